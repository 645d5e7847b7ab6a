// Whole downloads in the three modes on the simulated programmer: the log, the chip afterwards,
// what was stored in the programmer and what the rolling code did.
#include "download_fixture.h"
#include "production/ledger_burn.h"

using namespace dldtest;

namespace {

// `at` counts bytes, while program addresses count 16-bit words, so callers pass the word address
// times two: word 0x7FC is byte 4088. The range at to at + n has to lie inside the 4096 byte
// array; nothing here checks it.
QByteArray otpBytes(const vexasim::ChipState& c, int at, int n)
{
    return QByteArray(reinterpret_cast<const char*>(c.otp.data()) + at, n);
}

// Takes the length from the vector and not from a terminator, so zero bytes inside the data
// survive and comparisons with a QByteArray cover the full length.
QByteArray toQ(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size()));
}

// Leaves the roll address at the project's default, which the tests below expect to be word 0x7FC.
// An ASSERT in here returns from this helper only: the calling test records the failure but runs
// on.
void enableRoll(ProjectImage& pj, int area, const QString& value)
{
    pj.roll_en = true;
    // The area goes first because the unit of the rolling code depends on it: the length and the
    // value text that follow are read in that unit, four hex digits a word in the program area and
    // two a byte in the EEPROM.
    ASSERT_TRUE(pj.setRollArea(area));
    ASSERT_TRUE(pj.setRollDataLen(3).ok);  // switching to EEPROM makes six byte units of three words
    ASSERT_TRUE(pj.setRollCodeDatas(value).ok);
}

} // namespace

// The log of a download from the computer, line by line, as the step table gives it.
TEST_F(EngineTest, ChipOnlyDownloadWritesTheStepLog)
{
    ProjectImage pj;
    makeProject(pj, DLD_CHIP_ONLY);
    enableRoll(pj, PROGRAM_AREA, QStringLiteral("0000 0000 0001"));
    pj.rst_time_sel_en = true;
    // This is a selector and not a time: 3 appears in the log as 8 ms, and in the configuration
    // byte as 0x10 + 3.
    pj.rst_time_sel = 3;

    const DownloadResult r = download(pj);
    EXPECT_TRUE(r.ok);
    // The whole list is compared, so an added, missing or reordered line fails the test. The
    // ranges follow from the data: 0x0000 - 0x01F3 is 500 words, and the three words of the
    // rolling code occupy 0x07FC - 0x07FE.
    EXPECT_EQ(log.plain(), QStringList({
        QStringLiteral("1. Start downloading ..."),
        QStringLiteral("2. Download the \"Engine test\" project program"),
        QStringLiteral("3. Blank check of the chip"),
        QStringLiteral(": => Configuration area 0: 0x00 - 0x03"),
        QStringLiteral(": => Program area: 0x0000 - 0x01F3"),
        QStringLiteral(": => Program area: 0x07FC - 0x07FE"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("4. Start downloading programs to the chip"),
        QStringLiteral(": => Transmission chip configuration(Current Chip: TRV4710-E10, Power-on reset time "
                       "selection:8 ms) Success!"),
        QStringLiteral(": => The download program was successfully detected"),
        QStringLiteral(": => Succeeded in entering download mode"),
        QStringLiteral(": => Consistent chip model"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("5. Download the roll code to the chip"),
        QStringLiteral(": => Storage area selection: Program area"),
        QStringLiteral(": => Address: 0x7FC"),
        QStringLiteral(": => Roll value: 0000 0000 0001"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("6. Download the program to chip"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("7. Download the program to the end of chip verification"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("8. Verify the chip (read back)"),
        QStringLiteral(": => Program area: 0x0000 - 0x01F3"),
        QStringLiteral(": => Program area: 0x07FC - 0x07FE"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("9. Download successfully! (t)"),
    }));

    // The indexes below are positions in the list above, counted from 0: 8 is the chip
    // configuration line, 14 the storage area and 15 the roll address. Inserting a log line before
    // them shifts these indexes too.
    const std::vector<LogLine> lines = log.lines();
    EXPECT_TRUE(lines.front().clear);
    EXPECT_EQ(lines.front().colors, QStringList{QStringLiteral("#6400ff")});
    EXPECT_EQ(lines[1].colors, QStringList{QStringLiteral("#ff6400")});
    EXPECT_EQ(lines[2].colors, QStringList{QString()});  // titles: black
    // One entry for each coloured piece of the line, with an empty string where a piece has no
    // colour of its own. The label and its value are separate pieces, so changing how the line is
    // put together changes this list even if its text stays the same.
    EXPECT_EQ(lines[8].colors, QStringList({"#969696", "", "#969696", "#ff6400", "#969696", "#c800ff", "#969696",
                                            "#00c800"}));
    EXPECT_EQ(lines[14].colors, QStringList({"#969696", "#c86400"}));
    EXPECT_EQ(lines[15].colors, QStringList({"#969696", "#0000ff"}));
    EXPECT_EQ(lines.back().colors, QStringList{QStringLiteral("#00c800")});
    for (const LogLine& l : lines)
        EXPECT_FALSE(l.br);
    // The suspend and the continue have to pair up: one of each for the whole download, not one
    // for each step.
    EXPECT_EQ(suspends.load(), 1);
    EXPECT_EQ(continues.load(), 1);
    EXPECT_EQ(last_progress_max.load(), 1000);
    EXPECT_EQ(last_progress.load(), 1000);
}

TEST_F(EngineTest, ProgrammerThenChipDownloadWritesTheStepLog)
{
    // Here the project is stored in the programmer first (steps 3 to 9) and burned from there
    // (steps 10 to 16). The rolling code is therefore logged twice, with its address and step
    // value when stored, and with the value alone when it reaches the chip.
    ProjectImage pj;
    makeProject(pj, DLD_VEXA_CHIP);
    enableRoll(pj, PROGRAM_AREA, QStringLiteral("0000 0000 0001"));
    pj.rst_time_sel_en = true;
    pj.rst_time_sel = 3;
    pj.offline_en = true;
    pj.setOfflinePassword(QStringLiteral("pw"));

    EXPECT_TRUE(download(pj).ok);
    EXPECT_EQ(log.plain(), QStringList({
        QStringLiteral("1. Start downloading ..."),
        QStringLiteral("2. Download the \"Engine test\" project program"),
        QStringLiteral("3. Detect the VEXA project program"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("4. Erase VEXA project program prestore"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("5. Download the program to VEXA"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("6. Verify download result"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("7. Download the configuration to VEXA"),
        QStringLiteral(": => Current Chip:TRV4710-E10"),
        QStringLiteral(": => Power-on reset time selection:8 ms"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("8. Download the roll code to VEXA"),
        QStringLiteral(": => Storage area selection: Program area"),
        QStringLiteral(": => Address: 0x7FC"),
        QStringLiteral(": => Roll value: 0000 0000 0001"),
        QStringLiteral(": => Step value: 1"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("9. Setting offline download"),
        QStringLiteral(": => Times: 100"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("10. Blank check of the chip"),
        QStringLiteral(": => Configuration area 0: 0x00 - 0x03"),
        QStringLiteral(": => Program area: 0x0000 - 0x01F3"),
        QStringLiteral(": => Program area: 0x07FC - 0x07FE"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("11. Download the program to the chip from VEXA"),
        QStringLiteral(": => The download program was successfully detected"),
        QStringLiteral(": => Succeeded in entering download mode"),
        QStringLiteral(": => Consistent chip model"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("12. Download the roll code to the chip"),
        QStringLiteral(": => Roll value: 0000 0000 0001"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("13. Download the program to chip"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("14. Download the program to the end of chip verification"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("15. Verify the chip (read back)"),
        QStringLiteral(": => Program area: 0x0000 - 0x01F3"),
        QStringLiteral(": => Program area: 0x07FC - 0x07FE"),
        QStringLiteral(": => Success! (t)"),
        QStringLiteral("16. Download successfully! (t)"),
    }));
    // The offline limits went to the current project, set without a password comparison.
    const auto limits = vexasim::offline(0);
    // Has to stop the test when it fails, because the next lines dereference the optional.
    ASSERT_TRUE(limits.has_value());
    EXPECT_EQ(limits->total, 100u);
    // The password is held in a field of eight bytes, filled up with zeros: two characters and six
    // zeros here. The explicit length is needed because a literal taken as a C string would end at
    // the first zero.
    EXPECT_EQ(toQ(limits->password), QByteArray("pw\0\0\0\0\0\0", 8));
}

// After a whole download the chip holds the program at its base address, the rolling code at its
// address in the chip's byte order, and the configuration words; the code advanced once.
TEST_F(EngineTest, BurnedChipHoldsProgramRollingCodeAndConfiguration)
{
    // For the program area roll_addr is a word address and for the EEPROM a byte address; pg_addr
    // is in words in either case. The checks after the download convert them accordingly.
    struct Case {
        int mode;
        int area;
        quint32 pg_addr;
        qint64 roll_addr;
        bool reset;
        bool encrypt;
    };
    // Each burning mode meets both storage areas, and the four rows cover the four combinations of
    // reset and encrypt. The rolling code lies clear of the program: in the third row it takes
    // words 0x20 to 0x22, below a program that begins at 0x100.
    const Case cases[] = {
        {DLD_VEXA_CHIP, PROGRAM_AREA, 0x10, 0x7F0, true, false},
        {DLD_VEXA_CHIP, EEPROM_AREA, 0, 5, false, true},
        {DLD_CHIP_ONLY, PROGRAM_AREA, 0x100, 0x20, false, false},
        {DLD_CHIP_ONLY, EEPROM_AREA, 0x7, 29, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " area " << c.area);
        // A fresh chip for each case, so that the blank check passes and burn_count below is 1 and
        // not a running total.
        vexasim::insertChip(4710);
        ProjectImage pj;
        const QByteArray pg = program(600, c.mode);
        makeProject(pj, c.mode, pg, c.pg_addr);
        pj.reset_chip = c.reset;
        pj.encode_sel = c.encrypt ? ENCODE_MEM : UN_ENCODE_MEM;
        pj.rst_time_sel_en = true;
        pj.rst_time_sel = 3;
        pj.roll_en = true;
        // Area, length, address and value are set in this order, each checked before the next,
        // since the later settings are interpreted for the area chosen here. Both value texts hold
        // three units: three words or three bytes.
        ASSERT_TRUE(pj.setRollArea(c.area));
        ASSERT_TRUE(pj.setRollDataLen(3).ok);
        ASSERT_TRUE(pj.setRollAddr(c.roll_addr).ok);
        const QString value = c.area == PROGRAM_AREA ? QStringLiteral("1234 0056 789A") : QStringLiteral("12 34 56");
        ASSERT_TRUE(pj.setRollCodeDatas(value).ok);

        const DownloadResult r = download(pj);
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.chip_burned);
        EXPECT_EQ(r.roll_data, value);
        EXPECT_EQ(r.pg_crc, pj.program_file.pg_crc);
        // The serial is the digits of the rolling code read as one hexadecimal number with the
        // spaces dropped, most significant unit first: "12 34 56" gives 0x123456. Three words make
        // 48 bits, hence the 64-bit type.
        EXPECT_EQ(r.serial, c.area == PROGRAM_AREA ? std::optional<quint64>(0x12340056789AULL)
                                                   : std::optional<quint64>(0x123456));
        EXPECT_EQ(pj.getRollDataStr(), value);  // the engine leaves the project alone

        const vexasim::ChipState chip = vexasim::chip();
        EXPECT_EQ(chip.burn_count, 1);
        EXPECT_EQ(otpBytes(chip, int(c.pg_addr) * 2, pg.size()), pg);
        // Words are stored low byte first, but their order stays: 1234 0056 789A becomes 34 12, 56
        // 00, 9A 78. EEPROM units are single bytes and appear as written. The length of 6 is given
        // because the data contains a zero byte.
        if (c.area == PROGRAM_AREA)
            EXPECT_EQ(otpBytes(chip, int(c.roll_addr) * 2, 6), QByteArray("\x34\x12\x56\x00\x9A\x78", 6));
        else
            EXPECT_EQ(toQ(chip.eeprom).mid(int(c.roll_addr), 3), QByteArray("\x12\x34\x56", 3));
        // Option byte without the rolling-code bit, reset-time byte 0x10 + 3, factory ID 4710.
        const quint8 option = quint8((c.reset ? 0x01 : 0) | (c.encrypt ? 0x02 : 0) | (CHIP_3051 << 4));
        // Bit 0 is the reset setting, bit 1 the encryption, and the chip type sits in the upper
        // four bits. For the four cases the two low bits are 1, 2, 0 and 3.
        EXPECT_EQ(chip.cfg0[0], option);
        // The factory ID is stored low byte first: 4710 is 0x1266, so 0x66 comes before 0x12.
        EXPECT_EQ(std::vector<uint8_t>(chip.cfg0.begin() + 1, chip.cfg0.begin() + 4),
                  std::vector<uint8_t>({0x13, 0x66, 0x12}));
    }
}

TEST_F(EngineTest, ChipOnlyOptionByteCarriesRollingBitAtStartNotAtEnd)
{
    ProjectImage pj;
    makeProject(pj, DLD_CHIP_ONLY);
    enableRoll(pj, PROGRAM_AREA, QStringLiteral("0000 0000 0007"));
    ASSERT_TRUE(download(pj).ok);
    const std::vector<uint8_t> start = vexasim::lastPayload(0x40);  // mark, function, block (option last)
    // Calling back() on an empty vector is undefined, so a start command that was not sent has to
    // end the test here.
    ASSERT_FALSE(start.empty());
    // 0x14 is the final option byte 0x10 with the rolling-code bit 0x04 added. The end command
    // below carries 0x10 alone, and that is the value the chip keeps.
    EXPECT_EQ(start.back(), 0x14);
    EXPECT_EQ(vexasim::lastPayload(0x42), std::vector<uint8_t>{0x10});
    // The factory ID 4710 low byte first, then the reset-time byte. With the selection off that
    // byte is plain 0, without the 0x10 it carries when a time is selected.
    EXPECT_EQ(vexasim::lastPayload(0x43), std::vector<uint8_t>({0x66, 0x12, 0x00}));  // reset time off: 0
}

// Mode 1 stores the project and writes no chip; a second download of the same project skips the
// transfer and still sends the configuration, the rolling code and the offline limits.
TEST_F(EngineTest, ProgrammerOnlyStoresWithoutBurningAndSkipsAnIdenticalProject)
{
    ProjectImage pj;
    makeProject(pj, DLD_VEXA_ONLY);
    enableRoll(pj, EEPROM_AREA, QStringLiteral("01 02 03"));
    pj.offline_en = true;
    pj.setOfflinePassword(QStringLiteral("secret"));

    const DownloadResult first = download(pj);
    ASSERT_TRUE(first.ok);
    EXPECT_FALSE(first.chip_burned);
    // The result describes what went into a chip. Storing a rolling code in the programmer uses no
    // serial, so both the text and the serial stay unset even though the project has a code.
    EXPECT_TRUE(first.roll_data.isEmpty());
    EXPECT_FALSE(first.serial.has_value());
    EXPECT_EQ(vexasim::chip().burn_count, 0);
    // The full 4096 bytes are compared with the blank value 0xFF, which also catches a stray write
    // outside the program's range.
    EXPECT_EQ(vexasim::chip().otp, std::vector<uint8_t>(4096, 0xFF));
    // Exactly one stored project is required before front() is used below, and the second download
    // depends on finding it.
    ASSERT_EQ(vexasim::projects().size(), 1u);
    EXPECT_EQ(vexasim::projects().front().programs.front(), std::vector<uint8_t>(pj.program_file.pg_data.begin(),
                                                                                 pj.program_file.pg_data.end()));
    EXPECT_FALSE(log.contains(QStringLiteral("Download the program to the chip from VEXA")));

    // Clears the counts of the first download but not the stored project, so the numbers below
    // belong to the second download alone.
    vexasim::resetCounters();
    // Only the offline limit and the rolling code change. Neither counts as a difference of the
    // project, so the program is still recognised as the one already stored.
    pj.offline_times = 42;
    pj.setRollCodeDatas(QStringLiteral("0A 0B 0C"));
    const DownloadResult second = download(pj);
    ASSERT_TRUE(second.ok);
    EXPECT_TRUE(log.contains(
        QStringLiteral("VEXA already has the same project program, no need to repeat the download")));
    EXPECT_EQ(vexasim::received(0x31), 0u);
    EXPECT_EQ(vexasim::received(0x32), 0u);
    EXPECT_EQ(vexasim::received(0x33), 1u);
    EXPECT_EQ(vexasim::received(0x34), 1u);
    EXPECT_EQ(vexasim::received(0x37), 1u);
    EXPECT_EQ(vexasim::received(0x35), 1u);
    const auto stored = vexasim::project(0);
    ASSERT_TRUE(stored.has_value());
    // Skipping the transfer must not leave old settings behind: the stored project now has the new
    // code and the limit of 42.
    EXPECT_EQ(stored->roll.code, std::vector<uint8_t>({0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(stored->offline.total, 42u);
    EXPECT_EQ(vexasim::chip().burn_count, 0);
    EXPECT_FALSE(second.serial.has_value());
}

// Mode 2 with a rolling code and no program: no configuration and start, the rolling code is
// written, the empty transfer succeeds at once and the end call carries the option byte and a 0.
TEST_F(EngineTest, ChipOnlyWithoutProgramWritesOnlyTheRollingCode)
{
    ProjectImage pj;
    makeProject(pj, DLD_CHIP_ONLY, QByteArray());
    enableRoll(pj, PROGRAM_AREA, QStringLiteral("0000 0000 00FF"));
    // A project without a program still passes the check as long as it has a rolling code to
    // write.
    ASSERT_EQ(pj.checkProjectImage(), 1);

    const DownloadResult r = download(pj);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(vexasim::received(0x43), 0u);
    EXPECT_EQ(vexasim::received(0x40), 0u);
    EXPECT_EQ(vexasim::received(0x41), 0u);
    // Two bytes here, against the single option byte sent at the end of a download that has a
    // program.
    EXPECT_EQ(vexasim::lastPayload(0x42), std::vector<uint8_t>({0x10, 0x00}));
    // Word 2044 is 0x7FC, the default roll address. The value 00FF ends up as FF 00, low byte
    // first.
    EXPECT_EQ(otpBytes(vexasim::chip(), 2044 * 2, 6), QByteArray("\x00\x00\x00\x00\xFF\x00", 6));
    EXPECT_FALSE(log.contains(QStringLiteral("Start downloading programs to the chip")));
    EXPECT_EQ(r.serial, std::optional<quint64>(0xFF));
    EXPECT_EQ(pj.getRollDataStr(), QStringLiteral("0000 0000 00FF"));
}

// Each chip gets the serial its download is given (three in a row, the last carrying into the
// next word), in both burning modes; the project keeps its own rolling code.
TEST_F(EngineTest, EachChipGetsTheSerialItsDownloadIsGiven)
{
    for (const int mode : {DLD_VEXA_CHIP, DLD_CHIP_ONLY}) {
        SCOPED_TRACE(mode);
        ProjectImage pj;
        makeProject(pj, mode);
        enableRoll(pj, PROGRAM_AREA, QStringLiteral("0000 0000 0001"));
        QStringList burned;
        for (int chip = 0; chip < 3; ++chip) {
            // A chip that has been burned is no longer blank and would be refused, so each serial
            // needs a new one.
            vexasim::insertChip(4710);
            // Gives 0xFFFE, 0xFFFF and 0x10000. The third no longer fits the last word and becomes
            // 0000 0001 0000.
            const quint64 value = 0xFFFE + quint64(chip);
            const DownloadResult r = download(pj, downloadSerialOf(pj, value));
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.serial, std::optional<quint64>(value));
            burned << r.roll_data;
            QByteArray expected;
            // Rebuilds the chip's bytes from the reported text, low byte of each word first:
            // "FFFE" becomes FE FF. This shows that the chip agrees with the result; the list
            // after the loop ties the result to the values that were asked for.
            for (const QString& word : r.roll_data.split(' ')) {
                const quint16 w = quint16(word.toUInt(nullptr, 16));
                expected += char(w & 0xFF);
                expected += char(w >> 8);
            }
            EXPECT_EQ(otpBytes(vexasim::chip(), 2044 * 2, 6), expected);
        }
        EXPECT_EQ(burned, QStringList({"0000 0000 FFFE", "0000 0000 FFFF", "0000 0001 0000"}));
        // The serial is passed beside the project and never written into it, so the same project
        // can serve the next chip unchanged.
        EXPECT_EQ(pj.getRollDataStr(), QStringLiteral("0000 0000 0001"));
    }
}
