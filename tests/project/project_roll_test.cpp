#include "fun/function.h"
#include "language/language_control.h"
#include "project/project_image.h"
#include "project_test_util.h"

#include <gtest/gtest.h>

using namespace projtest;

namespace {

// The name must be one that chips() knows, since the memory areas and all address limits come from
// the chip found.
ProjectImage projectOn(const char* chip)
{
    ProjectImage pj(QStringLiteral("TRV470x Project"));
    pj.setNameOfChip(chips(), QString::fromLatin1(chip));
    return pj;
}

TEST(RollingCode, AreaList)
{
    EXPECT_EQ(projectOn("TRV4710-E10").getChipMemAreaList(), (QList<int>{PROGRAM_AREA, EEPROM_AREA}));
    ProjectImage no_eeprom = projectOn("TRV4711-S14");
    EXPECT_EQ(no_eeprom.getChipMemAreaList(), QList<int>{PROGRAM_AREA});
    // A refused switch must leave the address alone too, or an EEPROM address would end up paired
    // with the program area.
    EXPECT_FALSE(no_eeprom.setRollArea(EEPROM_AREA));
    EXPECT_EQ(no_eeprom.roll_area, PROGRAM_AREA);
    EXPECT_EQ(no_eeprom.roll_addr, 2044);
    // Without a chip there is no memory to offer, so the list is empty.
    EXPECT_TRUE(ProjectImage().getChipMemAreaList().isEmpty());
}

TEST(RollingCode, AreaSwitchBothWays)
{
    ProjectImage pj = projectOn("TRV4710-E10");
    // The switch keeps the content and changes its units: three words become six bytes, and the
    // address restarts at 0.
    ASSERT_TRUE(pj.setRollArea(EEPROM_AREA));
    EXPECT_EQ(pj.roll_addr, 0);
    EXPECT_EQ(pj.roll_len, 6);
    EXPECT_EQ(pj.getRollDataStr(), "00 00 00 00 00 00");
    ASSERT_TRUE(pj.setRollArea(PROGRAM_AREA));
    // The address returns to four words below the end of free memory, 2048 - 4 = 2044, whether the
    // code has three words as here or four as further down.
    EXPECT_EQ(pj.roll_addr, 2044);
    EXPECT_EQ(pj.roll_len, 3);
    EXPECT_EQ(pj.getRollDataStr(), "0000 0000 0000");

    pj.roll_data = {0x1234, 0x0056, 0x789A};
    ASSERT_TRUE(pj.setRollArea(EEPROM_AREA));
    // Words are split low byte first, so 0x1234 becomes 34 12.
    EXPECT_EQ(pj.getRollDataStr(), "34 12 56 00 9A 78");
    EXPECT_EQ(pj.getRollDataListValue(), bytes({0x34, 0x12, 0x56, 0x00, 0x9A, 0x78}));
    EXPECT_TRUE(pj.setRollArea(EEPROM_AREA));  // same area: nothing changes
    EXPECT_EQ(pj.roll_len, 6);
    ASSERT_TRUE(pj.setRollArea(PROGRAM_AREA));
    EXPECT_EQ(pj.roll_data, (QVector<quint64>{0x1234, 0x0056, 0x789A}));

    // An odd number of EEPROM bytes leaves a short last word.
    ASSERT_TRUE(pj.setRollArea(EEPROM_AREA));
    ASSERT_TRUE(pj.setRollDataLen(3).ok);
    ASSERT_TRUE(pj.setRollArea(PROGRAM_AREA));
    // The length of 3 cut the bytes to 34 12 56. The first two join to 0x1234, and the single 56
    // becomes 0x0056.
    EXPECT_EQ(pj.roll_data, (QVector<quint64>{0x1234, 0x0056}));

    // A unit too wide for its width fails the conversion: four zero words.
    ASSERT_TRUE(pj.setRollArea(EEPROM_AREA));
    pj.roll_data = {0x1FF};
    ASSERT_TRUE(pj.setRollArea(PROGRAM_AREA));
    EXPECT_EQ(pj.roll_data, (QVector<quint64>{0, 0, 0, 0}));
    EXPECT_EQ(pj.roll_len, 4);
    EXPECT_EQ(pj.roll_addr, 2044);

    // On a chip with tail ID the end of free memory moves.
    ProjectImage tail = projectOn("TRV4712-E10");
    ASSERT_TRUE(tail.setRollArea(EEPROM_AREA));
    ASSERT_TRUE(tail.setRollArea(PROGRAM_AREA));
    // 2048 words less the 5 of the tail less 4 gives 2039.
    EXPECT_EQ(tail.roll_addr, 2039);
}

TEST(RollingCode, ChangeListData)
{
    // Units are turned into bytes and regrouped, with the byte order applied on both sides: 1, 2,
    // 3 in pairs, low byte first, give 0x0201 and a short 0x03. A value too wide for its unit,
    // such as 0x100 in one byte, fails the whole conversion, as do the unit widths 0 and 5.
    struct {
        QVector<quint64> list;
        int width, new_width;
        const char* order;
        bool ok;
        QVector<quint64> out;
    } cases[] = {
        {{0x0001, 0x0203}, 2, 1, "little", true, {0x01, 0x00, 0x03, 0x02}},
        {{0x0001, 0x0203}, 2, 1, "big", true, {0x00, 0x01, 0x02, 0x03}},
        {{1, 2, 3}, 1, 2, "little", true, {0x0201, 0x03}},
        {{1, 2, 3}, 1, 1, "little", true, {1, 2, 3}},
        {{0x100}, 1, 2, "little", false, {}},
        {{1}, 0, 1, "little", false, {}},
        {{1}, 2, 5, "little", false, {}},
    };
    for (const auto& c : cases) {
        const ListDataResult r = ProjectImage::changeListData(c.list, c.width, c.new_width, c.order);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.list, c.out);
        }
    }
    ProjectImage pj = projectOn("TRV4710-E10");
    // Only the data is replaced and roll_len stays at 3, yet four bytes come out: the byte form
    // follows the data, not the length field.
    pj.roll_data = {0x0001, 0x0203};
    EXPECT_EQ(pj.getRollDataListValue(), bytes({0x01, 0x00, 0x03, 0x02}));
    // Without EEPROM the EEPROM byte form is empty.
    ProjectImage none = projectOn("TRV4711-E10");
    // Set directly, because setRollArea refuses the EEPROM on this chip.
    none.roll_area = EEPROM_AREA;
    EXPECT_TRUE(none.getRollDataListValue().isEmpty());
}

TEST(RollingCode, AddressRule)
{
    ProjectImage pj = projectOn("TRV4710-E10");
    ASSERT_TRUE(pj.setRollArea(EEPROM_AREA));
    ASSERT_TRUE(pj.setRollDataLen(3).ok);
    // The highest address is the area's size less the length: 29 + 3 reaches the end of the EEPROM
    // at 32, 2045 + 3 the end of the program memory at 2048. A refusal suggests the nearest
    // allowed address, and 0 for a negative one. Address 0 is accepted even for a length of 40.
    struct {
        int area;
        qint64 len;
        qint64 addr;
        bool ok;
        qint64 suggestion;
    } cases[] = {
        {EEPROM_AREA, 3, 29, true, 0},     {EEPROM_AREA, 3, 30, false, 29},  {EEPROM_AREA, 3, -1, false, 0},
        {EEPROM_AREA, 40, 0, true, 0},     {PROGRAM_AREA, 3, 2045, true, 0}, {PROGRAM_AREA, 3, 2046, false, 2045},
        {PROGRAM_AREA, 3, -3, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addr);
        pj.roll_area = c.area;
        // Written past setRollDataLen, as 40 is more than the 8 bytes that getRollMaxLen gives.
        pj.roll_len = c.len;
        // No row asks for 7, so it shows whether a refused address was stored.
        pj.roll_addr = 7;
        const ValueCheck r = pj.setRollAddr(c.addr);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(pj.roll_addr, c.ok ? c.addr : 7);
        if (!c.ok) {
            // No row expects -99, so a missing suggestion fails the comparison instead of ending
            // the test on an empty optional.
            EXPECT_EQ(r.suggestion.value_or(-99), c.suggestion);
        }
    }
}

TEST(RollingCode, LengthRule)
{
    ProjectImage pj = projectOn("TRV4710-E10");
    pj.roll_data = {1, 2, 3};
    ValueCheck r = pj.setRollDataLen(0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(*r.suggestion, 1);
    r = pj.setRollDataLen(5);  // 2044 + 5 > 2048
    EXPECT_FALSE(r.ok);
    // The suggestion is the room left from the present address: 2048 - 2044 = 4.
    EXPECT_EQ(*r.suggestion, 4);
    ASSERT_TRUE(pj.setRollDataLen(4).ok);
    // Growing adds zeros at the end and shrinking drops units from the end, so the data always has
    // as many units as the length set.
    EXPECT_EQ(pj.roll_data, (QVector<quint64>{1, 2, 3, 0}));
    ASSERT_TRUE(pj.setRollDataLen(2).ok);
    EXPECT_EQ(pj.roll_data, (QVector<quint64>{1, 2}));
    // The limit does not depend on the current length of 2. It is 8 bytes in either area, so 4
    // words here and 8 units in the EEPROM.
    EXPECT_EQ(pj.getRollMaxLen(), 4);
    ASSERT_TRUE(pj.setRollArea(EEPROM_AREA));
    EXPECT_EQ(pj.getRollMaxLen(), 8);
}

TEST(RollingCode, ValueFromText)
{
    // The 2 and 3 lie beyond the first 256 characters, so only the 1 is read. The string must
    // outlive the table, which keeps just a pointer to its characters.
    const std::string wide = "1" + std::string(300, ' ') + "2 3";
    // Text is ok only if it gives exactly as many units as the length, here 3, with no foreign
    // characters. Digits without spaces are split by unit width, four for a word and two for a
    // byte. The shown text keeps the typed digits and case, while the stored form is rebuilt from
    // the units, in upper case and filled with zeros. Commas split units but still make the text
    // not ok.
    struct {
        int area;
        const char* text;
        bool ok;
        const char* shown;
        QVector<quint64> units;
        const char* stored;
    } cases[] = {
        {PROGRAM_AREA, "1 2 3", true, "1 2 3", {1, 2, 3}, "0001 0002 0003"},
        {PROGRAM_AREA, "0001 0002", false, "0001 0002", {1, 2, 0}, "0001 0002 0000"},
        {PROGRAM_AREA, "0001 0002 0003 0004", false, "0001 0002 0003", {1, 2, 3}, "0001 0002 0003"},
        {PROGRAM_AREA, "000100020003", true, "0001 0002 0003", {1, 2, 3}, "0001 0002 0003"},
        {PROGRAM_AREA, "12,34,56", false, "12 34 56", {0x12, 0x34, 0x56}, "0012 0034 0056"},
        {PROGRAM_AREA, "", false, "", {0, 0, 0}, "0000 0000 0000"},
        {EEPROM_AREA, "a b c", true, "a b c", {0xA, 0xB, 0xC}, "0A 0B 0C"},
        {EEPROM_AREA, "abcdef01", false, "ab cd ef", {0xAB, 0xCD, 0xEF}, "AB CD EF"},
        {PROGRAM_AREA, "12 3456789", false, "12 34 5678", {0x12, 0x34, 0x5678}, "0012 0034 5678"},
        // Text far beyond the 8 bytes a rolling code holds is not read past its first 256
        // characters: reading stays linear however long the stored text is.
        {PROGRAM_AREA, wide.c_str(),
         false, "1", {1, 0, 0}, "0001 0000 0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ProjectImage pj = projectOn("TRV4710-E10");
        if (c.area == EEPROM_AREA) {
            ASSERT_TRUE(pj.setRollArea(EEPROM_AREA));
            // Must follow the area switch, which has just turned three words into six bytes.
            ASSERT_TRUE(pj.setRollDataLen(3).ok);
        }
        const RollTextResult r = pj.setRollCodeDatas(QString::fromLatin1(c.text));
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.text, c.shown);
        // The units are stored even if the text is refused: two words out of three become 1, 2, 0,
        // and surplus units are dropped.
        EXPECT_EQ(pj.roll_data, c.units);
        EXPECT_EQ(pj.getRollDataStr(), c.stored);
    }
}

// A rolling-code text of hundreds of thousands of characters (a damaged or hostile settings
// file) is read at once, not shortened one character at a time.
TEST(RollingCode, VeryLongTextIsReadAtOnce)
{
    QString text;
    // Half a million characters. The first 256 already hold 51 full groups, far more than the
    // three that are kept.
    for (int i = 0; i < 100000; ++i)
        text += QStringLiteral("0001 ");
    ProjectImage pj = projectOn("TRV4710-E10");
    const RollTextResult r = pj.setRollCodeDatas(text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "0001 0001 0001");
    EXPECT_EQ(pj.roll_data, (QVector<quint64>{1, 1, 1}));
}

// Text with more units than the rolling code holds shows its first units: the result equals
// shortening the regrouped text from its end until it reads back as the units kept.
TEST(RollingCode, ShortenedTextReadsBackAsTheUnitsKept)
{
    const Function fun;
    // Mixes digits in both cases with separators and a g, which is no hex digit, so the texts
    // reach the regrouping, comma and foreign character paths.
    const QString alphabet = QStringLiteral("0123456789abcdefAF  ,g");
    // A fixed seed gives the same 3000 texts on every run, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition, and the upper bits are used because the low bits of
    // such a generator repeat quickly.
    quint32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 3000; ++round) {
        const int area = int(next() % 2);
        const int len = 1 + int(next() % 4);
        QString text;
        const int n = int(next() % 40);
        for (int i = 0; i < n; ++i)
            text += alphabet.at(int(next() % quint32(alphabet.size())));
        ProjectImage pj = projectOn("TRV4710-E10");
        if (area == EEPROM_AREA) {
            ASSERT_TRUE(pj.setRollArea(EEPROM_AREA));
        }
        // Any length from 1 to 4 fits both areas: 2044 + 4 just reaches 2048. It is set after the
        // switch, which would double it.
        ASSERT_TRUE(pj.setRollDataLen(len).ok);
        const int width = area == EEPROM_AREA ? 1 : 2;
        const HexDatas hex = fun.checkGetHexDatas(text, width, QStringLiteral("big"));
        // Shortening happens only if there are more units than the length, so other texts have
        // nothing to compare.
        if (hex.values.size() <= len)
            continue;
        QString shown = hex.text;
        const QVector<quint64> kept = hex.values.mid(0, len);
        // The slow reference: drop one character at a time and parse again until exactly the kept
        // units come back. The first match is the longest such text.
        while (!shown.isEmpty()) {
            shown.chop(1);
            if (fun.checkGetHexDatas(shown, width, QStringLiteral("big")).values == kept)
                break;
        }
        SCOPED_TRACE(text.toStdString());
        const RollTextResult r = pj.setRollCodeDatas(text);
        EXPECT_FALSE(r.ok);
        // The longest match can end in a separator, which the result does not show.
        EXPECT_EQ(r.text, shown.trimmed());
        EXPECT_EQ(pj.roll_data, kept);
    }
}

TEST(RollingCode, StepAndIncrement)
{
    ProjectImage pj = projectOn("TRV4710-E10");
    ValueCheck r = pj.setRollStep(256);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(*r.suggestion, 255);
    r = pj.setRollStep(-1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(*r.suggestion, 0);
    EXPECT_EQ(pj.roll_step, 1);

    // The last unit is the lowest, and a carry moves towards the front: 0xFE + 255 = 0x1FD leaves
    // FD and adds 1 to the unit before. If all units are full, the value wraps to zero. With a
    // step of 300, 0xFF + 300 = 0x22B leaves 2B, and the unit before gains 1 rather than 2.
    struct {
        int area;
        qint64 step;
        QVector<quint64> before, after;
    } cases[] = {
        {PROGRAM_AREA, 1, {0x0000, 0xFFFF}, {0x0001, 0x0000}},
        {PROGRAM_AREA, 1, {0xFFFF, 0xFFFF}, {0x0000, 0x0000}},
        {PROGRAM_AREA, 1, {0x0001, 0xFFFF, 0xFFFF}, {0x0002, 0x0000, 0x0000}},
        {PROGRAM_AREA, 0, {0x1234, 0xFFFF}, {0x1234, 0xFFFF}},
        {EEPROM_AREA, 255, {0x00, 0xFE}, {0x01, 0xFD}},
        {EEPROM_AREA, 2, {0x05}, {0x07}},
        {EEPROM_AREA, 300, {0x00, 0xFF}, {0x01, 0x2B}},  // a larger step from a file: one carry only
    };
    for (const auto& c : cases) {
        pj.roll_area = c.area;
        // Set directly, since setRollStep refuses anything above 255.
        pj.roll_step = c.step;
        pj.roll_data = c.before;
        pj.roll_len = c.before.size();
        pj.setRollCodeDataAdd();
        EXPECT_EQ(pj.roll_data, c.after);
    }
}

TEST(RollingCode, OverlapWithProgram)
{
    ProjectImage pj = projectOn("TRV4710-E10");
    // The program has 0x7FC words, which leaves exactly four words of a 2048-word memory for the
    // four-word rolling code.
    pj.program_file.pg_data = QByteArray(0x7FC * 2, '\0');
    pj.program_file.pg_size = 0x7FC * 2;
    pj.roll_len = 4;
    // Both ranges end before their last address plus one, so touching is allowed: a code at 0x7FC
    // starts right after a program at 0, and at 0x7FB it shares one word. Before a program at 4
    // the code fills words 0 to 3, but a program at 3 hits its last word. EEPROM is a separate
    // memory and cannot overlap.
    struct {
        quint32 pg_addr;
        qint64 roll_addr;
        int area;
        bool free;
    } cases[] = {
        {0, 0x7FC, PROGRAM_AREA, true},  {0, 0x7FB, PROGRAM_AREA, false}, {0, 0x7FB, EEPROM_AREA, true},
        {4, 0, PROGRAM_AREA, true},      {3, 0, PROGRAM_AREA, false},     {5, 5, PROGRAM_AREA, false},
    };
    for (const auto& c : cases) {
        pj.program_file.pg_addr = c.pg_addr;
        pj.roll_addr = c.roll_addr;
        pj.roll_area = c.area;
        EXPECT_EQ(pj.checkRollDataAndProgramOverlap(), c.free) << c.pg_addr << " " << c.roll_addr;
    }
    pj.program_file.clear();
    pj.roll_area = PROGRAM_AREA;
    EXPECT_TRUE(pj.checkRollDataAndProgramOverlap());
}

TEST(OfflineLimits, CountAndPassword)
{
    ProjectImage pj;
    EXPECT_TRUE(pj.setOfflineTimes(0));
    // The count may run from 0 to 9999999, both included. Refused counts leave the last accepted
    // one in place.
    EXPECT_TRUE(pj.setOfflineTimes(9999999));
    EXPECT_FALSE(pj.setOfflineTimes(10000000));
    EXPECT_FALSE(pj.setOfflineTimes(-1));
    EXPECT_EQ(pj.offline_times, 9999999);

    TextCheck r = pj.setOfflinePassword(QStringLiteral("123456789"));
    EXPECT_FALSE(r.ok);
    // The suggestion is cut to eight characters but not stored, so the caller has to set it again.
    EXPECT_EQ(r.suggestion.value_or(QString()), "12345678");
    EXPECT_TRUE(pj.offline_password.isEmpty());

    EXPECT_TRUE(pj.setOfflinePassword(QStringLiteral("abc")).ok);
    // The password travels in a fixed field of eight bytes, filled with zeros.
    EXPECT_EQ(pj.getOfflinePasswordBytes(), QByteArray("abc") + QByteArray(5, '\0'));
    EXPECT_TRUE(pj.isOfflinePasswordSet());

    // Only ASCII: every character travels as one byte.
    r = pj.setOfflinePassword(QString::fromUtf8("p\xC3\xA4ss"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.suggestion.value_or(QString()), "pss");
    EXPECT_EQ(pj.offline_password, "abc");

    r = pj.setOfflinePassword(QString());
    // Unlike the other refusals, an empty password reports failure and still removes the stored
    // one. Its byte form is then empty, not eight zeros.
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(pj.offline_password.isEmpty());
    EXPECT_TRUE(pj.getOfflinePasswordBytes().isEmpty());

    // Reading ends at the first zero and ignores what follows. The explicit length keeps those
    // later bytes in the input.
    EXPECT_TRUE(pj.setOfflinePasswordBytes(QByteArray("pw\0zzzzz", 8)));
    EXPECT_EQ(pj.offline_password, "pw");
    EXPECT_FALSE(pj.setOfflinePasswordBytes(QByteArray(8, '\0')));
    EXPECT_FALSE(pj.setOfflinePasswordBytes(QByteArray("\xE4\xF6", 2)));
}

TEST(ResetTime, Selection)
{
    ProjectImage pj;
    EXPECT_TRUE(pj.setRstTimeSelEn(true));
    EXPECT_TRUE(pj.getRstTimeSelEn());
    // The switch takes only a real bool. The number 1 is refused rather than converted, and the
    // earlier value stays.
    EXPECT_FALSE(pj.setRstTimeSelEn(QVariant(1)));
    EXPECT_TRUE(pj.getRstTimeSelEn());
    EXPECT_TRUE(pj.setRstTimeSel(7));
    // A number with a fraction type is accepted if it is whole, so 3.0 selects 3 but 2.5 is
    // refused. Text is refused even if it reads as a number, and the highest selection is 7.
    EXPECT_TRUE(pj.setRstTimeSel(QVariant(3.0)));
    EXPECT_EQ(pj.getRstTimeSel(), 3);
    EXPECT_FALSE(pj.setRstTimeSel(8));
    EXPECT_FALSE(pj.setRstTimeSel(-1));
    EXPECT_FALSE(pj.setRstTimeSel(QVariant(2.5)));
    EXPECT_FALSE(pj.setRstTimeSel(QVariant(QStringLiteral("2"))));
    EXPECT_EQ(pj.getRstTimeSel(), 3);
    EXPECT_EQ(ProjectImage::rstTimeSelText(1), "200 us");
    EXPECT_EQ(ProjectImage::rstTimeSelText(7), "256 ms");
}

TEST(OptionByte, Bits)
{
    ProjectImage a = projectOn("TRV4712-E10");
    a.reset_chip = true;
    a.encode_sel = ENCODE_MEM;
    a.roll_en = true;
    // The three settings together fill the low three bits. Passing true leaves out 0x04 and keeps
    // the other two.
    EXPECT_EQ(a.getOption(), 0x07);
    EXPECT_EQ(a.getOption(true), 0x03);
    ProjectImage b = projectOn("TRV4710-E10");
    // With none of the three settings on, the 4710 project still carries 0x10, which the argument
    // does not affect.
    EXPECT_EQ(b.getOption(), 0x10);
    EXPECT_EQ(b.getOption(true), 0x10);
}

TEST(ProjectCheck, ResultCodes)
{
    QTemporaryDir dir;
    // 1 means that the project can be used, and each negative code names one reason. A rolling
    // code alone is enough for the chip-only mode but gives -3 for the programmer-only mode, and
    // chip-only with nothing to write gives -2. The overlap row puts three words at 10, inside the
    // 32 words of the 64-byte program.
    struct {
        const char* what;
        int mode;
        bool program;
        bool roll;
        bool offline;
        const char* password;
        qint64 roll_addr;
        bool missing_file;
        int code;
    } cases[] = {
        {"chip only, rolling code, no program", DLD_CHIP_ONLY, false, true, false, "", 2044, false, 1},
        {"programmer only, rolling code, no program", DLD_VEXA_ONLY, false, true, false, "", 2044, false, -3},
        {"chip only, nothing", DLD_CHIP_ONLY, false, false, false, "", 2044, false, -2},
        {"offline without password", DLD_VEXA_CHIP, true, false, true, "", 2044, false, -4},
        {"offline with password", DLD_VEXA_CHIP, true, false, true, "pw", 2044, false, 1},
        {"rolling code on the program", DLD_VEXA_CHIP, true, true, false, "", 10, false, -5},
        {"program file gone", DLD_VEXA_CHIP, true, false, false, "", 2044, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProjectImage pj = projectOn("TRV4710-E10");
        pj.dld_mode = c.mode;
        if (c.program) {
            const QString path = dir.filePath(QStringLiteral("p.bin"));
            ASSERT_TRUE(writeFile(path, QByteArray(64, '\x01')));
            ASSERT_TRUE(pj.program_file.loadProgramFile(path).ok);
            // Removed only after loading, so the project still holds the data and the check has to
            // notice that the file itself is gone.
            if (c.missing_file)
                QFile::remove(path);
        }
        pj.roll_en = c.roll;
        pj.roll_addr = c.roll_addr;
        pj.offline_en = c.offline;
        // The result is ignored on purpose: rows with an empty password are refused here, which
        // leaves the project without one.
        pj.setOfflinePassword(QString::fromLatin1(c.password));
        const int code = pj.checkProjectImage();
        EXPECT_EQ(code, c.code);
        if (code < 0) {
            // Each negative code must have a message key. The macro compares the characters, where
            // a plain comparison would compare pointers.
            EXPECT_STRNE(ProjectImage::checkProjectImageMessage(code).key, "");
        }
    }
    EXPECT_STREQ(ProjectImage::checkProjectImageMessage(-5).text, "The roll code overlaps the program area");
}

// An overlap names both ranges, in either language: the program's words and the rolling code's.
TEST(ProjectCheck, AnOverlapNamesBothRanges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.bin"));
    ASSERT_TRUE(writeFile(path, QByteArray(64, '\x01')));
    ProjectImage pj = projectOn("TRV4710-E10");
    pj.dld_mode = DLD_VEXA_CHIP;
    ASSERT_TRUE(pj.program_file.loadProgramFile(path).ok);
    pj.roll_en = true;
    pj.roll_addr = 0x1E;
    const int code = pj.checkProjectImage();
    ASSERT_EQ(code, ProjectImage::CHECK_ROLL_PG_OVERLAP);
    LanguageControl language;
    language.loadLanguage();
    language.selLanguageMode(LanguageControl::LANGUAGE_ENGLISH);
    EXPECT_EQ(pj.checkProjectImageText(code, language),
              QStringLiteral("The roll code overlaps the program area: program 0x0000-0x001F, rolling code 0x001E-0x0020 "
                             "(word addresses in program memory)"));
    language.selLanguageMode(LanguageControl::LANGUAGE_CHINESE);
    const QString zh = pj.checkProjectImageText(code, language);
    EXPECT_TRUE(zh.startsWith(QStringLiteral("滚码与程序区重叠"))) << zh.toStdString();
    EXPECT_TRUE(zh.contains(QStringLiteral("0x0000-0x001F")) && zh.contains(QStringLiteral("0x001E-0x0020"))) << zh.toStdString();
    // Other results keep their plain texts.
    EXPECT_EQ(pj.checkProjectImageText(ProjectImage::CHECK_NO_PG_FILE, language), language.getStr("NO_PG_FILE"));
}

} // namespace
