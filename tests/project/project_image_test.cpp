/*
 * These tests drive a project's chip choice, name, program placement and copying, reading both the
 * returned result and the fields left behind. Most start from projectOn, since address limits come
 * from the chip's memory size less its tail, and then fill program_file by hand or from a
 * temporary file. A refused name or address leaves the stored one as it was, while a failed
 * placement, data or reload check clears the program. Tables therefore refill the program or build
 * a new project for each row.
 */
#include "project/project_image.h"
#include "project_test_util.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace projtest;

namespace {

// The 4710 has 2048 words and no tail, the 4712 loses 5 words to its tail. A program of 2044 words
// from address 0 thus fits the first and not the last.
const QString CHIP_4710 = QStringLiteral("TRV4710-E10");
const QString CHIP_4711 = QStringLiteral("TRV4711-E10");
const QString CHIP_4712 = QStringLiteral("TRV4712-E10");

// Goes through setNameOfChip and not setChip, because only the lookup by name also sets
// chip_version.
ProjectImage projectOn(const QString& chip)
{
    ProjectImage pj(QStringLiteral("TRV470x Project"));
    pj.setNameOfChip(chips(), chip);
    return pj;
}

// Sizes are in bytes but the address is in words, hence the doubling. Data and size must change
// together. The address is written directly, past the limits of setProgramAddr, so the later
// checks can be given programs that do not fit.
void setProgramWords(ProjectImage& pj, int words, quint32 addr = 0)
{
    pj.program_file.pg_data = QByteArray(words * 2, '\0');
    pj.program_file.pg_size = quint32(words * 2);
    pj.program_file.pg_addr = addr;
}

TEST(ProjectImage, InitialValues)
{
    const ProjectImage pj(QStringLiteral("TRV470x Project"));
    EXPECT_FALSE(pj.chip.has_value());
    EXPECT_EQ(pj.project_name, "TRV470x Project");
    EXPECT_EQ(pj.dld_mode, DLD_VEXA_CHIP);
    EXPECT_EQ(pj.chip_version, CHIP_3051);
    EXPECT_EQ(pj.encode_sel, UN_ENCODE_MEM);
    EXPECT_EQ(pj.roll_area, PROGRAM_AREA);
    // With three words from 2044 the default rolling code ends before word 2047, inside a
    // 2048-word memory.
    EXPECT_EQ(pj.roll_addr, 2044);
    EXPECT_EQ(pj.roll_len, 3);
    EXPECT_EQ(pj.roll_data, (QVector<quint64>{0, 0, 0}));
    EXPECT_EQ(pj.roll_step, 1);
    EXPECT_EQ(pj.offline_times, 100);
    EXPECT_FALSE(pj.rst_time_sel_en);
    EXPECT_EQ(pj.rst_time_sel, 0);

    ProjectImage other = projectOn(CHIP_4712);
    other.roll_en = true;
    // Clearing also empties the name, so the result differs from a project built with a name.
    other.clear();
    EXPECT_TRUE(other.project_name.isEmpty());
    EXPECT_FALSE(other.chip.has_value());
    EXPECT_EQ(other.chip_ctrl.getName(), "");
    EXPECT_FALSE(other.roll_en);
}

TEST(ProjectImage, ChipByName)
{
    ProjectImage pj;
    pj.setNameOfChip(chips(), CHIP_4712);
    EXPECT_TRUE(pj.isNameChip(CHIP_4712));
    EXPECT_EQ(pj.chip_version, CHIP_3050);
    EXPECT_EQ(pj.chip_ctrl.getTailIdSize(), 5);

    // setChip alone keeps the version.
    pj.setChip(chips().getIndexChip(0));
    EXPECT_TRUE(pj.isNameChip(CHIP_4710));
    EXPECT_EQ(pj.chip_version, CHIP_3050);

    // An empty name does not remove the chip: the 4710 is in place afterwards, but the version
    // moves from CHIP_3050 to CHIP_3051.
    pj.setNameOfChip(chips(), QString());
    EXPECT_TRUE(pj.isNameChip(CHIP_4710));
    EXPECT_EQ(pj.chip_version, CHIP_3051);

    // An unknown name, unlike an empty one, leaves the project without a chip, and then not even
    // an empty name matches.
    pj.setNameOfChip(chips(), QStringLiteral("TRV9999"));
    EXPECT_FALSE(pj.chip.has_value());
    EXPECT_FALSE(pj.isNameChip(QString()));

    // The project's copy is its own.
    ProjectImage a = projectOn(CHIP_4710);
    a.chip->mem_size = 10;
    EXPECT_EQ(chips().getIndexChip(0)->mem_size, 2048);
}

TEST(ProjectImage, NameRule)
{
    // The check drops characters that are not allowed, then cuts to 26, and is ok only if nothing
    // was lost and the name is not empty. The order shows in the last row: one accented letter
    // plus 26 y gives 26 y, where cutting first would leave 25.
    struct {
        QString text;
        bool ok;
        QString accepted;
    } cases[] = {
        {"My Project_1.0-beta", true, "My Project_1.0-beta"},
        {"a/b", false, "ab"},
        {QString::fromUtf8("Pr\xC3\xBC" "fung"), false, "Prfung"},
        {"", false, ""},
        {"/", false, ""},
        {QString(26, 'x'), true, QString(26, 'x')},
        {QString(27, 'x'), false, QString(26, 'x')},
        {QString::fromUtf8("\xE9") + QString(26, 'y'), false, QString(26, 'y')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const ProjectNameCheck r = ProjectImage::checkProjectName(c.text);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.text, c.accepted);
        ProjectImage pj(QStringLiteral("old"));
        EXPECT_EQ(pj.setProjectName(c.text), c.ok);
        // The cleaned text is only a proposal: a refused name is not stored in its shortened form.
        EXPECT_EQ(pj.project_name, c.ok ? c.text : QStringLiteral("old"));
    }
}

TEST(ProjectImage, StoredName)
{
    ProjectImage pj;
    const QString full(26, 'N');
    ASSERT_TRUE(pj.setProjectName(full));
    const QByteArray stored = pj.getProjectNameBytes();
    // A name of full length fills all 26 bytes with no closing zero, so a reader must stop at the
    // field's size as well as at a zero.
    EXPECT_EQ(stored.size(), 26);
    EXPECT_EQ(stored.indexOf('\0'), -1);
    ProjectImage back;
    EXPECT_TRUE(back.setProjectBytesName(stored));
    EXPECT_EQ(back.project_name, full);

    ASSERT_TRUE(pj.setProjectName(QStringLiteral("abc")));
    EXPECT_EQ(pj.getProjectNameBytes(), QByteArray("abc") + QByteArray(23, '\0'));

    // The explicit lengths matter: without the 5, QByteArray would stop at the zero inside the
    // literal and that row would test only "ab". Bytes that hold no name at all are refused, like
    // characters outside the name rule.
    struct {
        QByteArray bytes;
        bool ok;
    } cases[] = {
        {QByteArray(), false},
        {QByteArray(26, '\0'), false},
        {QByteArray("ab\0cd", 5), true},
        {QByteArray("a\xC3\xBC", 3), false},
        {QByteArray("a/b"), false},
    };
    for (const auto& c : cases) {
        ProjectImage t(QStringLiteral("keep"));
        EXPECT_EQ(t.setProjectBytesName(c.bytes), c.ok) << c.bytes.toHex().constData();
    }
}

TEST(ProjectImage, BaseAddressRule)
{
    ProjectImage pj = projectOn(CHIP_4710);  // 2048 words, no tail
    // The highest address is the memory size less the program's words, counting an empty program
    // as one word: 2048 - 100 = 0x79C, and 2048 - 1 = 0x7FF. The suggestion is the nearest allowed
    // address and never goes below 0, which is why 3000 words at 5 suggest 0.
    struct {
        int words;
        qint64 addr;
        bool ok;
        qint64 suggestion;
    } cases[] = {
        {0, 0x800, false, 0x7FF},
        {0, 0x7FF, true, 0},
        {0, -5, false, 0},
        {100, 0x7A0, false, 0x79C},
        {100, 0x79C, true, 0},
        {3000, 0, true, 0},  // the memory start is accepted whatever the length
        {3000, 5, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addr);
        // 0x11 is a marker that no row asks for, so a refused address that was stored anyway would
        // show.
        setProgramWords(pj, c.words, 0x11);
        const ValueCheck r = pj.setProgramAddr(c.addr);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(pj.program_file.pg_addr, quint32(c.addr));
        } else {
            ASSERT_TRUE(r.suggestion.has_value());
            EXPECT_EQ(*r.suggestion, c.suggestion);
            EXPECT_EQ(pj.program_file.pg_addr, 0x11u);
        }
    }
    // The tail is excluded on every chip version.
    ProjectImage t = projectOn(CHIP_4712);
    setProgramWords(t, 0);
    // 2048 words less 5 for the tail less 1 for the empty program gives 2042, or 0x7FA.
    EXPECT_EQ(*t.setProgramAddr(0x800).suggestion, 0x7FA);
}

TEST(ProjectImage, PlacementCheck)
{
    // The last word used may touch the end but not pass it: 2043 + 5 tail words = 2048 fits, and
    // so does 2000 + 48. The 3000-word row fails here although setProgramAddr accepts address 0
    // for any length, so this check is needed as well.
    struct {
        QString chip;
        int words;
        quint32 addr;
        bool ok;
    } cases[] = {
        {CHIP_4712, 2043, 0, true},  {CHIP_4712, 2044, 0, false}, {CHIP_4710, 2048, 0, true},
        {CHIP_4710, 2049, 0, false}, {CHIP_4710, 48, 2000, true}, {CHIP_4710, 49, 2000, false},
        {CHIP_4712, 3000, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        ProjectImage pj = projectOn(c.chip);
        setProgramWords(pj, c.words, c.addr);
        const ProgramAllowResult r = pj.checkProgramAllow();
        EXPECT_EQ(r.ok, c.ok);
        if (!c.ok) {
            // The word count has to travel in the result, because the failed check has already
            // cleared the program.
            EXPECT_EQ(r.words.value_or(0), quint32(c.words));
            EXPECT_FALSE(pj.program_file.isDataExist());
        }
    }
    ProjectImage empty = projectOn(CHIP_4710);
    const ProgramAllowResult r = empty.checkProgramAllow();
    EXPECT_FALSE(r.ok);
    // No count means that there was no program, which tells this failure from a program that is
    // too long.
    EXPECT_FALSE(r.words.has_value());
}

TEST(ProjectImage, DataCheckOfFirstWords)
{
    // On the 4712 a non-zero value is refused at words 0, 4, 5 and 7, and at word 2 when the
    // program starts there, while words 3 and 8 may hold data. The 4710 has no such limit at word
    // 4.
    struct {
        QString chip;
        quint32 addr;
        int word;  // chip word index made non-zero
        quint16 value;
        bool ok;
    } cases[] = {
        {CHIP_4712, 0, 3, 0x5555, true},  {CHIP_4712, 0, 4, 0x1234, false}, {CHIP_4712, 0, 0, 0x0001, false},
        {CHIP_4712, 0, 7, 0x8000, false}, {CHIP_4712, 0, 8, 0x1111, true},  {CHIP_4712, 2, 2, 0x00FF, false},
        {CHIP_4712, 2, 3, 0x00FF, true},  {CHIP_4712, 2, 5, 0x0100, false}, {CHIP_4712, 8, 8, 0x1234, true},
        {CHIP_4710, 0, 4, 0x1234, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.addr << "/" << c.word);
        ProjectImage pj = projectOn(c.chip);
        setProgramWords(pj, 16, c.addr);
        // Words are counted from the start of chip memory, not of the program: word 5 of a program
        // at 2 lies at byte (5 - 2) * 2 = 6. The check must report the chip's index too.
        const int offset = (c.word - int(c.addr)) * 2;
        pj.program_file.pg_data[offset] = char(c.value & 0xFF);  // little-endian words
        pj.program_file.pg_data[offset + 1] = char(c.value >> 8);
        const ProgramDatasResult r = pj.checkProgramDatas();
        EXPECT_EQ(r.ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.index, c.word);
            EXPECT_EQ(r.value, c.value);
            EXPECT_FALSE(pj.program_file.isDataExist());
        }
    }
}

TEST(ProjectImage, ProgramTableEntryAndData)
{
    ProjectImage pj = projectOn(CHIP_4710);
    pj.program_file.pg_data = QByteArray(1000, '\x01');
    pj.program_file.pg_size = 1000;
    ASSERT_TRUE(pj.setProgramAddr(0x10).ok);
    // The data was filled in by hand, so the checksum is set explicitly before the table entry is
    // read. A thousand bytes of 1 give 1000, as a byte sum would.
    pj.program_file.setProgramCrc();
    const ProgramTableEntry e = pj.getProgramImage();
    EXPECT_EQ(e.pg_addr, 0x10u);
    EXPECT_EQ(e.pg_size, 1000u);
    EXPECT_EQ(e.pg_crc, 1000u);
    EXPECT_EQ(e.crc32, 0u);
    // The table entry counts bytes, this getter counts 16-bit words.
    EXPECT_EQ(pj.getProgramSize(), 500u);
    EXPECT_EQ(pj.getProjectProgramDatas(), QList<QByteArray>{QByteArray(1000, '\x01')});
}

TEST(ProjectImage, ReloadProgramChecksAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.bin");
    ASSERT_TRUE(writeFile(path, QByteArray(200, '\0')));
    ProjectImage pj = projectOn(CHIP_4712);
    EXPECT_TRUE(pj.reloadProgram());  // no file: nothing to do
    ASSERT_TRUE(pj.program_file.loadProgramFile(path).ok);
    // 200 bytes are 100 words, so the program ends at 1892, below the 2043 free words. The later
    // 2000 bytes would end at 2792.
    ASSERT_TRUE(pj.setProgramAddr(0x700).ok);
    EXPECT_TRUE(pj.reloadProgram());

    // The file grows past the end of memory: the reload fails and clears the program.
    ASSERT_TRUE(writeFile(path, QByteArray(2000, '\0')));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Moving the time ahead makes the file clearly newer than the loaded one even if both writes
    // fall in the same clock tick. Qt sets a file time only on an open file.
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
    f.close();
    EXPECT_FALSE(pj.reloadProgram());
    EXPECT_FALSE(pj.program_file.isDataExist());
}

TEST(ProjectImage, CopyIsIndependent)
{
    ProjectImage a = projectOn(CHIP_4712);
    setProgramWords(a, 4);
    a.roll_data = {1, 2, 3};
    ProjectImage b;
    ASSERT_TRUE(b.copy(a));
    // Qt containers share their data until one side writes, so the source is changed after the
    // copy to prove that the two part.
    a.roll_data[0] = 9;
    a.program_file.pg_data[0] = 'x';
    a.chip->pin = 99;
    EXPECT_EQ(b.roll_data[0], 1u);
    EXPECT_EQ(b.program_file.pg_data[0], '\0');
    EXPECT_EQ(b.chip_ctrl.getPin(), 10);
    EXPECT_EQ(b.chip_version, CHIP_3050);
}

} // namespace
