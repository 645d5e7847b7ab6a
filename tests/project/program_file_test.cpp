/*
 * Checks how a program gets from a HEX or binary file into a ProgramFile, and how it is then
 * reloaded, summed and scrambled. The HEX tests write short texts and compare what checkHexFile
 * reports with what loadHexFile stores. loadProgramFile picks the reader by the file's extension
 * and hands on the HEX error and its line; reloadProgramFile reads again when the file has
 * changed. A failed load must clear the object, so its state is checked after failures too. One
 * test lets a second thread rewrite the file while it is being loaded.
 */
#include "language/language_control.h"
#include "project/program_file.h"
#include "project/project_define.h"
#include "project_test_util.h"

#include <QDateTime>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace projtest;

namespace {

// One HEX text and what reading it must give. The image begins at start, the lowest address used,
// and not at address 0. For refused texts start and data are not compared.
struct HexCase {
    const char* what;
    QByteArray text;
    bool ok;
    quint32 start;
    QByteArray data;  // expected image when ok
};

// GoogleTest finds this overload through the namespace of HexCase, so it has to stay beside the
// type. Without it a failed case would be reported as the raw bytes of the struct.
void PrintTo(const HexCase& c, std::ostream* os) { *os << c.what; }

class HexLoadTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexLoadTest, ChecksAndLoads)
{
    const HexCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("p.hex");
    ASSERT_TRUE(writeFile(path, c.text));

    // The check stores nothing, yet it must accept and refuse the same texts as the load and
    // report the same start and size.
    const HexCheckResult check = ProgramFile::checkHexFile(path);
    EXPECT_EQ(check.ok, c.ok);

    ProgramFile pf;
    pf.pg_addr = 0x55;  // a load never changes the base address...
    const HexLoadResult load = pf.loadHexFile(path);
    // An assertion, because a load that disagrees with the table would make the checks in either
    // branch meaningless.
    ASSERT_EQ(load.ok, c.ok);
    if (c.ok) {
        EXPECT_EQ(check.start_addr, c.start);
        EXPECT_EQ(check.size, quint32(c.data.size()));
        EXPECT_EQ(load.start_addr, c.start);
        // EXPECT_EQ would print both images on a failure, and they can be 16 MiB each.
        EXPECT_TRUE(pf.pg_data == c.data) << "image of " << pf.pg_data.size() << " bytes differs";
        EXPECT_EQ(pf.pg_size, quint32(c.data.size()));
        EXPECT_EQ(pf.pg_addr, 0x55u);
        EXPECT_EQ(pf.pg_crc, 0u);  // ...and never computes the checksum
        EXPECT_EQ(pf.file_fmt, ".hex");
        EXPECT_TRUE(pf.isLoadFile());
    } else {
        // ...but a failed load clears everything.
        EXPECT_FALSE(pf.isLoadFile());
        EXPECT_FALSE(pf.isDataExist());
        EXPECT_EQ(pf.pg_addr, 0u);
    }
}

// As a record at address 0 this gives 04 0000 00 01020304 F2: the bytes before the checksum add up
// to 0x0E, and 0x100 - 0x0E = 0xF2.
const QByteArray D4 = bytes({1, 2, 3, 4});

// An image has last - first + 1 bytes. Upper address 0x0002 with offset 0x0010 puts a byte at
// 0x20010, so together with a byte at 0 the image has 0x20011 bytes. A segment address is
// multiplied by 16: 0x12340 + 5 = 0x12345. Bytes at 0 and 0xFFFFFF span 0x1000000, the largest
// size accepted. Data at 0xFFFFFFFC ends on the last 32-bit address, where one past the end no
// longer fits in 32 bits. An empty data record counts by its address: 0 and a byte at 2 give three
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexLoadTest,
    ::testing::Values(
        HexCase{"with start codes", hexLines({hexRecord(0, 0x0000, D4), HEX_EOF}), true, 0, D4},
        HexCase{"without start codes", hexLines({hexRecord(0, 0x0000, D4, false), "00000001FF"}), true, 0, D4},
        HexCase{"several leading colons, blanks and CR LF",
                "  ::" + hexRecord(0, 0x0010, D4, false) + "  \r\n\r\n\t" + HEX_EOF + "\r\n", true, 0x10, D4},
        HexCase{"blanks between digit pairs", ":04 0000 00 01020304 F2\n", true, 0, D4},
        HexCase{"only an end-of-file record", hexLines({HEX_EOF}), false, 0, {}},
        HexCase{"only address records",
                hexLines({hexRecord(4, 0, bytes({0, 1})), hexRecord(2, 0, bytes({0x10, 0})), HEX_EOF}), false, 0, {}},
        HexCase{"empty file", QByteArray(), false, 0, {}},
        HexCase{"only an empty data record", hexLines({hexRecord(0, 0x0010, {}), HEX_EOF}), false, 0, {}},
        HexCase{"an empty data record beside data still counts for the span",
                hexLines({hexRecord(0, 0x0000, {}), hexRecord(0, 0x0002, bytes({7}))}), true, 0, bytes({0, 0, 7})},
        HexCase{"UTF-8 byte-order mark before the first record",
                "\xEF\xBB\xBF" + hexLines({hexRecord(0, 0x0000, D4), HEX_EOF}), true, 0, D4},
        HexCase{"byte-order mark anywhere else",
                hexLines({hexRecord(0, 0x0000, D4)}) + "\xEF\xBB\xBF" + hexLines({HEX_EOF}), false, 0, {}},
        HexCase{"records after end of file still read",
                hexLines({hexRecord(0, 0, bytes({0xAA})), HEX_EOF, hexRecord(0, 1, bytes({0xBB}))}), true, 0,
                bytes({0xAA, 0xBB})},
        HexCase{"gap reads as zero bytes",
                hexLines({hexRecord(0, 0x0024, bytes({5, 6})), hexRecord(0, 0x0020, bytes({1, 2}))}), true, 0x20,
                bytes({1, 2, 0, 0, 5, 6})},
        HexCase{"later record wins where records overlap",
                hexLines({hexRecord(0, 0, bytes({1, 2, 3, 4})), hexRecord(0, 1, bytes({9, 8}))}), true, 0,
                bytes({1, 9, 8, 4})},
        HexCase{"segment address record",
                hexLines({hexRecord(2, 0, bytes({0x12, 0x34})), hexRecord(0, 0x0005, bytes({7}))}), true,
                0x12345, bytes({7})},
        HexCase{"linear address record",
                hexLines({hexRecord(4, 0, bytes({0x00, 0x02})), hexRecord(0, 0x0010, bytes({7})),
                          hexRecord(4, 0, bytes({0x00, 0x00})), hexRecord(0, 0x0000, bytes({1}))}),
                true, 0, [] { QByteArray b(0x20011, '\0'); b[0] = 1; b[0x20010] = 7; return b; }()},
        HexCase{"top of the 32-bit space", hexLines({hexRecord(4, 0, bytes({0xFF, 0xFF})), hexRecord(0, 0xFFFC, D4)}),
                true, 0xFFFFFFFC, D4},
        HexCase{"segment record of length 3", hexLines({hexRecord(2, 0, bytes({0, 1, 0})), hexRecord(0, 0, D4)}),
                false, 0, {}},
        HexCase{"linear record of length 1", hexLines({hexRecord(4, 0, bytes({1})), hexRecord(0, 0, D4)}), false, 0,
                {}},
        HexCase{"types 3 and 5 of any length ignored",
                hexLines({hexRecord(3, 0, bytes({1, 2, 3, 4, 5})), hexRecord(5, 0, bytes({9})), hexRecord(0, 0, D4)}),
                true, 0, D4},
        HexCase{"wrong record checksum", hexLines({hexRecord(0, 0, D4), ":0400040001020304EF"}), false, 0, {}},
        HexCase{"length byte larger than the data", hexLines({":0500000001020304F1"}), false, 0, {}},
        HexCase{"length byte smaller than the data", hexLines({":0300000001020304F3"}), false, 0, {}},
        HexCase{"record too short", hexLines({":00"}), false, 0, {}},
        HexCase{"odd number of digits", hexLines({":0400000001020304F"}), false, 0, {}},
        HexCase{"non-hex character", hexLines({":04000000010203G4F2"}), false, 0, {}},
        HexCase{"blank inside a digit pair", hexLines({":04000000010 20304F2"}), false, 0, {}},
        HexCase{"colon inside the record", hexLines({":04000000:01020304F2"}), false, 0, {}},
        HexCase{"data span above 16 MiB is refused",
                hexLines({hexRecord(0, 0, D4), hexRecord(4, 0, bytes({0xFF, 0xFF})), hexRecord(0, 0xFFF0, D4)}),
                false, 0, {}},
        HexCase{"data span of exactly 16 MiB loads",
                hexLines({hexRecord(0, 0, bytes({1})), hexRecord(4, 0, bytes({0x00, 0xFF})),
                          hexRecord(0, 0xFFFF, bytes({2}))}),
                true, 0, [] { QByteArray b(0x1000000, '\0'); b[0] = 1; b[0xFFFFFF] = 2; return b; }()}));

// A refused HEX text says what is wrong and on which line (lines end with LF, CR LF or CR),
// in both languages: the window's "Load failed!" and hex-info show it.
TEST(ProgramFile, ARefusedHexNamesTheLineAndTheFault)
{
    const QByteArray good = hexRecord(0, 0, D4);
    // 261 bytes are 5 for length, address, type and checksum and 256 of data, one more than a
    // length byte can state. The length byte here is 0 and does not match either, so the case also
    // fixes which of the two errors is reported.
    QByteArray long_record = ":" + QByteArray(2 * 261, '0');
    struct Case {
        const char* what;
        QByteArray text;
        HexError error;
        // Counted from 1; 0 marks a fault of the whole file, such as no data or too large a span.
        int line;
        const char* english;
    };
    const Case cases[] = {
        {"wrong checksum on the second line", hexLines({good, ":0400040001020304EF"}), HexError::BadChecksum, 2,
         "line 2: wrong record checksum"},
        {"CR LF and blank lines count as editors count them", good + "\r\n\r\n:04000000010203G4F2\r\n",
         HexError::BadDigit, 3, "line 3: a character that is not a hexadecimal digit"},
        {"a lone CR ends a line", good + "\r:0400000001020304F\r", HexError::OddDigits, 2,
         "line 2: an odd number of hexadecimal digits"},
        {"blank inside a digit pair", hexLines({":04000000010 20304F2"}), HexError::OddDigits, 1,
         "line 1: an odd number of hexadecimal digits"},
        {"record too short", hexLines({good, good, ":00"}), HexError::RecordTooShort, 3,
         "line 3: a record shorter than 5 bytes (length, address, type, checksum)"},
        {"length byte larger than the data", hexLines({":0500000001020304F1"}), HexError::LengthMismatch, 1,
         "line 1: the length byte does not match the record's data bytes"},
        {"more than 255 data bytes", hexLines({long_record}), HexError::RecordTooLong, 1,
         "line 1: a record longer than 255 data bytes"},
        {"linear record of length 1", hexLines({hexRecord(4, 0, bytes({1})), good}), HexError::BadExtendedAddress, 1,
         "line 1: an extended address record without exactly 2 address bytes"},
        {"no data record", hexLines({HEX_EOF}), HexError::NoData, 0, "the file holds no data record"},
        {"data span above 16 MiB",
         hexLines({good, hexRecord(4, 0, bytes({0xFF, 0xFF})), hexRecord(0, 0xFFF0, D4)}), HexError::SpanTooLarge, 0,
         "the data spans more than 16 MiB"},
    };
    // Loading has to come before the choice of language and the first call of hexErrorText, which
    // takes its wording from this object.
    LanguageControl language;
    ASSERT_TRUE(language.loadLanguage());
    language.selLanguageMode(LanguageControl::LANGUAGE_ENGLISH);
    QTemporaryDir dir;
    const QString path = dir.filePath("p.hex");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(path, c.text));
        ProgramFile pf;
        const HexLoadResult r = pf.loadHexFile(path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.error_line, c.line);
        EXPECT_EQ(ProgramFile::hexErrorText(r.error, r.error_line, language), QString::fromUtf8(c.english));
        // The same object is loaded again right after a failure. The general loader has to pass on
        // the same error and line as the HEX reader.
        const ProgramLoadResult load = pf.loadProgramFile(path);
        EXPECT_EQ(load.hex_error, c.error);
        EXPECT_EQ(load.hex_error_line, c.line);
    }
    ProgramFile pf;
    EXPECT_EQ(pf.loadHexFile(dir.filePath("missing.hex")).error, HexError::Unreadable);
    // The file still holds the text of the last row, whose fault has no line. A row added at the
    // end of the table changes what is read here.
    EXPECT_EQ(pf.loadHexFile(dir.filePath("p.hex")).error_line, 0);
    language.selLanguageMode(LanguageControl::LANGUAGE_CHINESE);
    EXPECT_EQ(ProgramFile::hexErrorText(HexError::BadChecksum, 2, language), QString::fromUtf8(u8"第 2 行：记录校验和错误"));
    // Without an error there is no text, not even a line number.
    EXPECT_TRUE(ProgramFile::hexErrorText(HexError::None, 0, language).isEmpty());
}

// A record is right when all its bytes, checksum included, add up to 0 modulo 256: 00 00 00 01 FF
// gives 0x100. With F3 in place of F2 the first record gives 0x101. An empty record is refused
// although its sum is 0.
TEST(ProgramFile, CheckHexLineCrc)
{
    EXPECT_TRUE(ProgramFile::checkHexLineCrc(QByteArray::fromHex("0400000001020304F2")));
    EXPECT_TRUE(ProgramFile::checkHexLineCrc(QByteArray::fromHex("00000001FF")));
    EXPECT_FALSE(ProgramFile::checkHexLineCrc(QByteArray::fromHex("0400000001020304F3")));
    EXPECT_FALSE(ProgramFile::checkHexLineCrc(QByteArray()));
}

TEST(ProgramFile, ExtensionChoosesTheReader)
{
    QTemporaryDir dir;
    const QByteArray hex = hexLines({hexRecord(0, 0x0100, D4), HEX_EOF});
    // The same text is written under each name, so only the extension can make the difference.
    // Upper and lower case are treated alike, and a file called just ".hex" counts as having no
    // extension and is read as binary.
    struct {
        const char* name;
        bool as_hex;
        const char* fmt;
    } cases[] = {{"a.HEX", true, ".hex"}, {"a.Hex", true, ".hex"}, {"a.bin", false, ".bin"},
                 {"a.txt", false, ".txt"}, {"noext", false, ""},    {".hex", false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(writeFile(path, hex));
        ProgramFile pf;
        const ProgramLoadResult r = pf.loadProgramFile(path);
        ASSERT_TRUE(r.ok);
        // Only the HEX reader fills in a start address. A binary file carries none, so a caller
        // has to test the optional before using it.
        EXPECT_EQ(r.start_addr.has_value(), c.as_hex);
        EXPECT_EQ(pf.file_fmt, c.fmt);
        if (c.as_hex) {
            EXPECT_EQ(*r.start_addr, 0x100u);
            EXPECT_EQ(pf.pg_data, D4);
        } else {
            EXPECT_EQ(pf.pg_data, hex);  // the text itself is the program
        }
    }
}

TEST(ProgramFile, BinaryLoad)
{
    QTemporaryDir dir;
    ProgramFile pf;
    const QString empty = dir.filePath("empty.bin");
    ASSERT_TRUE(writeFile(empty, QByteArray()));
    // An empty file loads successfully: the file counts as loaded but there is no program. A
    // caller that needs bytes has to ask isDataExist and not only isLoadFile.
    EXPECT_TRUE(pf.loadBinfile(empty));
    EXPECT_TRUE(pf.isLoadFile());
    EXPECT_FALSE(pf.isDataExist());

    // The failure has to undo the loaded state that the empty file left behind.
    EXPECT_FALSE(pf.loadBinfile(dir.filePath("missing.bin")));
    EXPECT_FALSE(pf.isLoadFile());

    // Larger than any program: refused, the previous program is cleared.
    ASSERT_TRUE(pf.loadBinfile(empty));
    const QString big = dir.filePath("big.bin");
    {
        // Setting the length saves writing the bytes, and one byte over the limit is enough. The
        // braces close the file before it is loaded.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(PROGRAM_MAX_BYTES + 1));
    }
    EXPECT_FALSE(pf.loadBinfile(big));
    EXPECT_FALSE(pf.isLoadFile());
    EXPECT_TRUE(pf.pg_data.isEmpty());
}

TEST(ProgramFile, FileNameIsRelativeToTheWorkingDirectory)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("sub");
    ASSERT_TRUE(writeFile(dir.filePath("sub/p.bin"), "ab"));
    // Names are kept relative to the working folder, so dir has to be current before the load. The
    // guard is declared after dir and therefore destroyed before the folder is removed.
    CwdGuard cwd(dir.path());
    ProgramFile pf;
    ASSERT_TRUE(pf.loadProgramFile(dir.filePath("sub/p.bin")).ok);
    EXPECT_EQ(pf.file_name, "sub/p.bin");
    EXPECT_EQ(pf.getRelFileName(), "sub/p.bin");
    // The paths are compared as text, so the expected one is brought to the same normal form
    // first.
    EXPECT_EQ(pf.getAbsFileName(), QDir::cleanPath(dir.filePath("sub/p.bin")));
    EXPECT_GT(pf.file_mtime, 0.0);
    // A file that does not exist is not remembered: the call clears the earlier name and its time
    // instead of keeping them.
    EXPECT_FALSE(pf.setFileName(dir.filePath("missing.bin")));
    EXPECT_TRUE(pf.file_name.isEmpty());
    EXPECT_EQ(pf.file_mtime, 0.0);
}

TEST(ProgramFile, ReloadFollowsTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.hex");
    ASSERT_TRUE(writeFile(path, hexLines({hexRecord(0, 0, bytes({1, 2}))})));

    ProgramFile pf;
    EXPECT_FALSE(pf.reloadProgramFile().ok);  // not from a file
    ASSERT_TRUE(pf.loadProgramFile(path).ok);
    // Differs from the record addresses used before and after, so the last check of pg_addr shows
    // that a reload does not take the address from the file.
    pf.setProgramAddr(0x40);

    // The file has not changed since the load, so it is not read again; ok without reread means
    // that the program in memory is still current.
    ProgramReloadResult r = pf.reloadProgramFile();
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.reread);

    // New content at another start address; the base address is kept.
    ASSERT_TRUE(writeFile(path, hexLines({hexRecord(0, 0x0010, bytes({3, 4, 5}))})));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // A write this soon after the load could carry the same modification time, and the reload
    // would then take the file as unchanged. Moving the time 10 seconds ahead rules that out.
    // setFileTime needs the file to be open.
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
    f.close();
    r = pf.reloadProgramFile();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.reread);
    EXPECT_EQ(pf.pg_data, bytes({3, 4, 5}));
    EXPECT_EQ(pf.pg_addr, 0x40u);

    // The copy in memory does not outlive its file: the reload fails and drops the program as
    // well.
    ASSERT_TRUE(QFile::remove(path));
    r = pf.reloadProgramFile();
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(pf.isLoadFile());
    EXPECT_FALSE(pf.isDataExist());
}

TEST(ProgramFile, ReloadOfAFileThatTurnedBadClears)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.hex");
    ASSERT_TRUE(writeFile(path, hexLines({hexRecord(0, 0, bytes({1, 2}))})));
    ProgramFile pf;
    ASSERT_TRUE(pf.loadProgramFile(path).ok);
    // The bytes 01 and 01 add up to 2 and would need FE. The time is moved on below so that the
    // reload really reads this text; otherwise the old program could pass as current.
    ASSERT_TRUE(writeFile(path, ":0100000001FF\n"));  // wrong checksum
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
    f.close();
    EXPECT_FALSE(pf.reloadProgramFile().ok);
    EXPECT_FALSE(pf.isLoadFile());
}

TEST(ProgramFile, ProgramChecksum)
{
    ProgramCrc crc;
    // A zero byte counts as 256: 1 + 256 + 255 = 512, and 1024 zeros give 1024 * 256 = 262144.
    // Zeros at the end of a program therefore change the sum too, and only an empty program gives
    // 0.
    EXPECT_EQ(crc.calcProgramCrc(bytes({1, 0, 0xFF})), 512u);
    EXPECT_EQ(crc.calcProgramCrc(QByteArray(1024, '\0')), 262144u);
    EXPECT_EQ(crc.calcProgramCrc(QByteArray()), 0u);

    ProgramFile pf;
    pf.pg_data = bytes({1, 0, 0xFF});
    pf.setProgramCrc();
    EXPECT_EQ(pf.pg_crc, 512u);
    // A given value is stored as it is, without a look at pg_data, while -1 or no argument
    // computes the sum from the data.
    pf.setProgramCrc(77);
    EXPECT_EQ(pf.pg_crc, 77u);
    pf.setProgramCrc(-1);
    EXPECT_EQ(pf.pg_crc, 512u);
    // Negative addresses are refused through the return value; 0 is the lowest address accepted.
    EXPECT_FALSE(pf.setProgramAddr(-1));
    EXPECT_TRUE(pf.setProgramAddr(0));
}

TEST(ProgramFile, Scrambler)
{
    // Key 0xA4: the register runs A4 52 29 -> 0 (bit 0 of 0x29 set), so from byte 4 on
    // the bytes pass unchanged.
    const QByteArray in = bytes({0x00, 0x00, 0x00, 0x00, 0x11, 0x22});
    // The bytes are combined with the register by XOR, so zero input shows the register itself:
    // 0xA4, half of it 0x52, half of that 0x29. The last two bytes meet a register of 0.
    EXPECT_EQ(ProgramFile::encodeDatas(in, 0xA4), bytes({0xA4, 0x52, 0x29, 0x00, 0x11, 0x22}));
    // With a key whose low bits are all zero the register takes eight steps to drain.
    EXPECT_EQ(ProgramFile::encodeDatas(QByteArray(9, '\0'), 0x80),
              bytes({0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}));

    QByteArray all;
    for (int i = 0; i < 300; ++i)
        all.append(char(i * 7));
    // Decoding is the same call with the same key. This works because XOR undoes itself, and only
    // as long as the register depends on the key and not on the data. Key 0 belongs in the list as
    // the case that changes nothing.
    for (const int key : {0x00, 0x01, 0x5A, 0xA5, 0xFF})
        EXPECT_EQ(ProgramFile::encodeDatas(ProgramFile::encodeDatas(all, quint8(key)), quint8(key)), all);

    ProgramFile pf;
    pf.pg_data = all;
    // This call takes no key. The second object gets only the original length and the scrambled
    // bytes, so these must be enough for setDatasDecode to restore the program.
    const QByteArray enc = pf.getEncodeDatas();
    EXPECT_NE(enc, all);
    ProgramFile back;
    back.pg_size = quint32(all.size());
    back.setDatasDecode(enc);
    EXPECT_EQ(back.pg_data, all);
    // Decoding also sets the checksum, and it is the sum of the restored bytes, not of the
    // scrambled ones.
    EXPECT_EQ(back.pg_crc, ProgramCrc().calcProgramCrc(all));
}

// A build rewriting the program file while the tool reads it (at start-up, or before a
// download): the file is cut to nothing and written again, chunk by chunk, over and over. Every
// read must end in a failure or in a program read from one state of the file, never in a fault.
TEST(ProgramFile, FileRewrittenWhileReadNeverFaults)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.hex");
    QByteArray image;
    QByteArray text;
    // 8192 records of 16 bytes make an image of 128 KiB. A record's own address has 16 bits, so
    // rec * 16 wraps to 0 at record 4096; the linear address record written there raises the upper
    // half to 1 and keeps the data contiguous.
    for (int rec = 0; rec < 8192; ++rec) {
        QByteArray data;
        for (int i = 0; i < 16; ++i)
            data.append(char(rec * 16 + i * 7));
        if (rec % 4096 == 0)
            text += hexRecord(4, 0, bytes({0, rec / 4096})) + "\n";
        text += hexRecord(0, quint16(rec * 16), data) + "\n";
        image += data;
    }
    ASSERT_TRUE(writeFile(path, text));

    // Read by the writer while this thread sets it, so it has to be atomic; a plain bool would be
    // a data race.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        QFile f(path);
        // This mode does not truncate the file on opening. Unbuffered, each write goes straight to
        // the file, so a load can meet it at any chunk boundary.
        if (!f.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
            return;
        const int chunk = 16 * 1024;
        while (!stop) {
            f.resize(0);
            f.seek(0);
            for (int at = 0; at < text.size() && !stop; at += chunk)
                f.write(text.constData() + at, qMin(chunk, text.size() - at));
        }
    });
    for (int i = 0; i < 150; ++i) {
        ProgramFile pf;
        const ProgramLoadResult r = pf.loadProgramFile(path);
        if (r.ok) {
            // HEX text loads without an end-of-file record, so a file cut after a whole record
            // gives a shorter program. That is why the image is compared with a prefix and not
            // with the whole.
            ASSERT_LE(pf.pg_data.size(), image.size());
            ASSERT_TRUE(pf.pg_data == image.left(pf.pg_data.size())) << "a mixed image at round " << i;
        } else {
            ASSERT_FALSE(pf.isDataExist());
        }
        // This reads the file anew and may see another state than the load above, so the two
        // results cannot be compared; only the upper bound holds.
        const HexCheckResult c = ProgramFile::checkHexFile(path);
        if (c.ok) {
            ASSERT_LE(c.size, quint32(image.size()));
        }
    }
    stop = true;
    // The writer uses path, text and stop by reference and must have ended before they go out of
    // scope. It must also be done before the file is written whole below, or two writers would mix
    // their text.
    writer.join();
    // Once the file stands still it loads whole.
    ASSERT_TRUE(writeFile(path, text));
    ProgramFile pf;
    ASSERT_TRUE(pf.loadProgramFile(path).ok);
    EXPECT_TRUE(pf.pg_data == image);
}

TEST(ProgramFile, FixtureFileLoads)
{
    ProgramFile pf;
    // TRV_FIXTURES_DIR has to be a string literal, because it is joined with the rest of the path
    // at compile time.
    const ProgramLoadResult r = pf.loadProgramFile(QStringLiteral(TRV_FIXTURES_DIR "/project/sample.hex"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(*r.start_addr, 0u);
    EXPECT_EQ(pf.pg_size, 200u);
}

} // namespace
