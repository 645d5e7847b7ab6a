// The blank check before and the read-back verify after a burn, on the simulated programmer's
// used chips and silent bit errors: a chip that is not blank is refused before anything is
// written; a chip written wrong fails with the address and both values and keeps its serial.
#include "download_fixture.h"

#include "cwd_guard.h"
#include "qt_printers.h"
#include "download/download_checks.h"
#include "settings/tool_config.h"
#include "settings/tool_settings.h"

#include <QTemporaryDir>

using namespace dldtest;

namespace {

void enableRoll(ProjectImage& pj, int area, qint64 addr, const QString& value)
{
    pj.roll_en = true;
    ASSERT_TRUE(pj.setRollArea(area));
    ASSERT_TRUE(pj.setRollDataLen(3).ok);
    ASSERT_TRUE(pj.setRollAddr(addr).ok);
    ASSERT_TRUE(pj.setRollCodeDatas(value).ok);
}

bool hasTitle(const RecordingLog& log, const char* text)
{
    for (const QString& t : log.titles())
        if (t == QLatin1String(text))
            return true;
    return false;
}

// A blank chip with some bytes programmed.
vexasim::ChipState chipWith(const char* area, int at, uint8_t value)
{
    vexasim::ChipState c;
    c.model = 4710;
    c.otp.assign(4096, 0xFF);
    c.eeprom.assign(32, 0xFF);
    c.cfg0.assign(32, 0xFF);
    c.cfg1.assign(32, 0xFF);
    c.chip_id = {0x66, 0x12};
    (QByteArray(area) == "otp" ? c.otp : QByteArray(area) == "cfg0" ? c.cfg0 : c.eeprom)[size_t(at)] = value;
    return c;
}

} // namespace

// Whatever the burn would write, program range, rolling code in program memory or configuration
// words, a programmed byte there refuses the chip before anything is written: the chip is as it
// was (read back through the chip read), the serial is not used. Bytes outside those ranges, and
// an EEPROM (rewritable), do not matter.
TEST_F(EngineTest, BlankCheckRefusesAChipThatIsNotBlankBeforeAnyWrite)
{
    struct Case {
        const char* name;
        int mode;
        vexasim::ChipState chip;
        bool refused;
        const char* where;  // the log's "Programmed" line
    };
    const Case cases[] = {
        {"used chip, mode 0", DLD_VEXA_CHIP, vexasim::usedChip(4710), true, ": => Programmed: config 0 0x00 = 0x10"},
        {"used chip, mode 2", DLD_CHIP_ONLY, vexasim::usedChip(4710), true, ": => Programmed: config 0 0x00 = 0x10"},
        {"last byte of the program range", DLD_CHIP_ONLY, chipWith("otp", 0x20 * 2 + 999, 0x7F), true,
         ": => Programmed: 0x0213 = 0x7FFF"},
        {"rolling-code word", DLD_VEXA_CHIP, chipWith("otp", 0x7F0 * 2 + 5, 0x00), true,
         ": => Programmed: 0x07F2 = 0x00FF"},
        {"configuration word 1", DLD_CHIP_ONLY, chipWith("cfg0", 3, 0x12), true, ": => Programmed: config 0 0x03 = 0x12"},
        {"word after the program range", DLD_CHIP_ONLY, chipWith("otp", 0x20 * 2 + 1000, 0x00), false, ""},
        {"configuration word 2", DLD_VEXA_CHIP, chipWith("cfg0", 4, 0x00), false, ""},
        {"EEPROM", DLD_CHIP_ONLY, chipWith("eeprom", 0, 0x00), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexasim::insertChipState(c.chip);
        ProjectImage pj;
        makeProject(pj, c.mode, program(1000), 0x20);
        enableRoll(pj, PROGRAM_AREA, 0x7F0, QStringLiteral("0000 0000 0042"));
        log.clear();

        const DownloadResult r = download(pj);
        if (!c.refused) {
            EXPECT_TRUE(r.ok) << r.reason.toStdString();
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, QStringLiteral("not blank"));
        EXPECT_EQ(r.chip_write, DownloadResult::ChipWrite::None);
        EXPECT_FALSE(r.serial.has_value());  // no serial burned
        EXPECT_EQ(pj.getRollDataStr(), QStringLiteral("0000 0000 0042"));
        EXPECT_TRUE(log.plain().contains(QString::fromLatin1(c.where))) << log.plain().join('\n').toStdString();
        EXPECT_TRUE(log.plain().contains(QStringLiteral(": => Cause: not blank")))
            << log.plain().join('\n').toStdString();
        EXPECT_FALSE(hasTitle(log, "Download the program to the chip from VEXA"));
        EXPECT_FALSE(hasTitle(log, "Start downloading programs to the chip"));

        const vexasim::ChipState after = vexasim::chip();
        EXPECT_EQ(after.otp, c.chip.otp);
        EXPECT_EQ(after.cfg0, c.chip.cfg0);
        EXPECT_EQ(after.burn_count, c.chip.burn_count);
        // and as the tool reads it back
        ASSERT_TRUE(fun.startFun());
        const VexaFunResult read = fun.runFun(VexaFunEngine::READ_CHIP_OTP, {});
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.data, c.chip.otp);
    }
}

// A burn that writes one word wrong and reports success: the verify reads it back and fails the
// chip with the word's address and both values; the chip holds its serial (it is used).
TEST_F(EngineTest, VerifyFindsASilentBitErrorWithAddressAndValues)
{
    for (const int mode : {DLD_VEXA_CHIP, DLD_CHIP_ONLY}) {
        SCOPED_TRACE(mode);
        vexasim::insertChip(4710);
        vexasim::Fault f;
        f.kind = vexasim::FaultKind::SilentBitError;
        f.word = 12;
        vexasim::armFault(f);
        ProjectImage pj;
        makeProject(pj, mode, program(1000));
        enableRoll(pj, PROGRAM_AREA, 0x7F0, QStringLiteral("0000 0000 0042"));

        const DownloadResult r = download(pj);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.chip_burned);
        EXPECT_EQ(r.chip_write, DownloadResult::ChipWrite::Written);
        // program(): byte i = (7 i + 3) mod 251, so word 12 is AB B2, and bit 0 of AB came out 0
        EXPECT_EQ(r.reason, QStringLiteral("verify mismatch at 0x000C: expected 0xB2AB, read 0xB2AA"));
        EXPECT_EQ(r.roll_data, QStringLiteral("0000 0000 0042"));
        EXPECT_EQ(r.serial, std::optional<quint64>(0x42));  // the serial is used
        EXPECT_EQ(vexasim::chip().otp[0x7F0 * 2 + 4], 0x42);
        EXPECT_EQ(vexasim::chip().otp[24], 0xAA);
        EXPECT_TRUE(hasTitle(log, "Verify the chip (read back)"));
        EXPECT_TRUE(log.plain().last().endsWith(QLatin1String("Download failed! (t)")));
    }
}

// Switched off, the checks are not made: a used chip meets the burn (and the chip refuses it),
// a silent bit error passes as a success.
TEST_F(EngineTest, ChecksSwitchedOff)
{
    engine.setChecks({false, false});
    vexasim::insertChipState(vexasim::usedChip(4710));
    ProjectImage pj;
    makeProject(pj, DLD_CHIP_ONLY, program(1000));
    DownloadResult r = download(pj);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.reason, QStringLiteral("not blank"));
    EXPECT_FALSE(hasTitle(log, "Blank check of the chip"));

    vexasim::insertChip(4710);
    vexasim::Fault f;
    f.kind = vexasim::FaultKind::SilentBitError;
    f.word = 3;
    vexasim::armFault(f);
    r = download(pj);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(hasTitle(log, "Verify the chip (read back)"));
    EXPECT_EQ(vexasim::chip().otp[6], uint8_t(program(1000)[6] ^ 0x01));
}

// Clean burns pass both checks whatever they write: a rolling code in the EEPROM, a rolling-code-
// only download, a read-protected chip (its program memory reads as zeros: not compared).
TEST_F(EngineTest, CleanBurnsPassBothChecks)
{
    struct Case {
        const char* name;
        int mode;
        int area;
        bool program;
        bool protect;
    };
    const Case cases[] = {
        {"EEPROM rolling code, mode 0", DLD_VEXA_CHIP, EEPROM_AREA, true, false},
        {"rolling code only, mode 2", DLD_CHIP_ONLY, PROGRAM_AREA, false, false},
        {"read-protected, mode 2", DLD_CHIP_ONLY, PROGRAM_AREA, true, true},
        {"read-protected, mode 0, EEPROM", DLD_VEXA_CHIP, EEPROM_AREA, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexasim::insertChip(4710);
        ProjectImage pj;
        makeProject(pj, c.mode, c.program ? program(500) : QByteArray());
        pj.encode_sel = c.protect ? ENCODE_MEM : UN_ENCODE_MEM;
        enableRoll(pj, c.area, c.area == EEPROM_AREA ? 4 : 0x7F0,
                   c.area == EEPROM_AREA ? QStringLiteral("12 34 56") : QStringLiteral("0000 0000 0042"));
        log.clear();
        const DownloadResult r = download(pj);
        EXPECT_TRUE(r.ok) << r.reason.toStdString();
        EXPECT_TRUE(hasTitle(log, "Blank check of the chip"));
        EXPECT_TRUE(hasTitle(log, "Verify the chip (read back)"));
        EXPECT_EQ(log.contains(QStringLiteral(
                      "Read-protected chip: its program memory cannot be read back and is not compared")),
                  c.protect);
    }
}

TEST(DownloadChecksSettings, ToolSettingsSwitchEachCheckOff)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CwdGuard cwd(dir.path());
    DownloadChecks c = DownloadChecks::of(ToolConfig::read());
    EXPECT_TRUE(c.blank_check);
    EXPECT_TRUE(c.verify);
    ASSERT_TRUE(ToolSettings::setValue(QStringLiteral("production/blank_check"), QStringLiteral("false")));
    ASSERT_TRUE(ToolSettings::setValue(QStringLiteral("production/verify"), QStringLiteral("true")));
    c = DownloadChecks::of(ToolConfig::read());
    EXPECT_FALSE(c.blank_check);
    EXPECT_TRUE(c.verify);
    ASSERT_TRUE(ToolSettings::setValue(QStringLiteral("production/verify"), QStringLiteral("off")));
    EXPECT_FALSE(DownloadChecks::of(ToolConfig::read()).verify);
}
