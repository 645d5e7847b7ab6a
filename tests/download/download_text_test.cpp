// Pure formatting: the hex dump layout, the plain-text log and the reported rolling code.
#include "download/download_engine.h"
#include "download/hex_dump.h"
#include "download/plain_text_log.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Compares the results of pure text functions with literal strings, so no programmer or fixture
// takes part. The dump cases get bytes from counting(), where a value equals its offset, so the
// data text shows which bytes landed on a line. The log cases hand PlainTextLog a callback that
// captures what it emits, then check the text and the clear flag of each call. The rolling code
// cases run through a table of widths and byte orders.
VexaBytes counting(int n)
{
    VexaBytes b(static_cast<std::size_t>(n));
    // The narrowing cast wraps at 256, so in the 1024-byte case offset 0x100 holds 00 again.
    for (int i = 0; i < n; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return b;
}

} // namespace

TEST(HexDump, LinesAddressesAndGroups)
{
    // line_d_n is the bytes per line, addr_n the hex digits of the address, once_n the bytes per
    // group and b_n the bytes per address step. A null first_data leaves the data text of that row
    // unchecked.
    struct Case {
        quint32 addr;
        int bytes, line_d_n, addr_n, once_n, b_n;
        std::size_t lines;
        const char* first_addr;
        const char* first_data;
        const char* last_addr;
    };
    // In the first row the last line starts at byte 31 * 32 = 992, which is 496 (0x1F0) words, and
    // 0x200 + 0x1F0 gives 0x03F0.
    const Case cases[] = {
        // OTP piece: 32 bytes a line, 4 digits, one group, word addresses
        {0x200, 1024, 32, 4, 32, 2, 32, "0x0200: ", nullptr, "0x03F0: "},
        // EEPROM: one line of 32 bytes, 2 digits
        {0, 32, 32, 2, 32, 2, 1, "0x00: ", nullptr, "0x00: "},
        // defaults: 16 bytes a line, 6 digits, byte addresses; the last line shorter
        {0x10, 20, 16, 6, 16, 1, 2, "0x000010: ", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", "0x000020: "},
        // groups of 4 joined by " - "
        {0, 10, 16, 4, 4, 1, 1, "0x0000: ", "00 01 02 03 - 04 05 06 07 - 08 09", "0x0000: "},
        // an odd byte count in words: the next address is truncated
        {0, 3, 2, 4, 2, 2, 2, "0x0000: ", "00 01", "0x0001: "},
        {0, 0, 16, 6, 16, 1, 0, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::vector<HexDumpLine> lines =
            hexDumpLines(c.addr, counting(c.bytes), c.line_d_n, c.addr_n, c.once_n, c.b_n);
        ASSERT_EQ(lines.size(), c.lines);
        // With no lines, front() and back() would be undefined and the expected texts are null
        // pointers.
        if (c.lines == 0)
            continue;
        EXPECT_EQ(lines.front().addr_text, QString::fromLatin1(c.first_addr));
        if (c.first_data) {
            EXPECT_EQ(lines.front().data_text, QString::fromLatin1(c.first_data));
        }
        EXPECT_EQ(lines.back().addr_text, QString::fromLatin1(c.last_addr));
    }
    // Both digits are upper case, a small value keeps its leading zero, and no space follows the
    // last byte.
    EXPECT_EQ(hexDumpLines(0, {0xAB, 0x0C}, 16, 6, 16, 1).front().data_text, QStringLiteral("AB 0C"));
}

TEST(PlainTextLog, NumbersHeadsAndTimes)
{
    QStringList out;
    std::vector<bool> clears;
    // Both containers grow once per emitted line, so out[i] and clears[i] describe the same call.
    PlainTextLog log([&](const QString& line, bool clear) {
        out << line;
        clears.push_back(clear);
    });
    log.logViewUpdate(QStringLiteral("First"), QString(), false, true, 1, false);
    // The list's texts are joined without a separator, and the colours leave no trace in the plain
    // text.
    log.logViewListUpdate({QStringLiteral("Times: "), QStringLiteral("5")}, {QStringLiteral("#969696")}, false, false,
                          2, false);
    log.logViewUpdate(QStringLiteral("Success!"), QStringLiteral("#00c800"), false, false, 2, true);
    log.logViewUpdate(QStringLiteral("Second"), QString(), false, false, 1, false);
    log.logViewUpdate(QStringLiteral("row"), QString(), false, false, 0, false);
    log.logViewUpdate(QStringLiteral("deep"), QString(), false, false, 4, false);
    // The clear flag restarts the numbering: this head becomes "1." although "2. Second" came
    // before.
    log.logViewUpdate(QStringLiteral("Again"), QString(), false, true, 1, false);
    ASSERT_EQ(out.size(), 7);
    EXPECT_EQ(out[0], QStringLiteral("1. First"));
    EXPECT_EQ(out[1], QStringLiteral(": => Times: 5"));
    // The elapsed time varies from run to run, so only its start and end are compared; "(0.0"
    // still demands less than 0.1 s.
    EXPECT_TRUE(out[2].startsWith(QStringLiteral(": => Success! (0.0")));
    EXPECT_TRUE(out[2].endsWith(QStringLiteral("s)")));
    EXPECT_EQ(out[3], QStringLiteral("2. Second"));
    EXPECT_EQ(out[4], QStringLiteral("row"));
    // Level 4 adds two "= " to the arrow of level 2.
    EXPECT_EQ(out[5], QStringLiteral(": = = => deep"));
    EXPECT_EQ(out[6], QStringLiteral("1. Again"));
    EXPECT_EQ(clears, std::vector<bool>({true, false, false, false, false, false, true}));
}

TEST(PlainTextLog, TimeBeforeAnyLogBeganIsZero)
{
    QString line;
    PlainTextLog log([&](const QString& l, bool) { line = l; });
    // No level 1 head came first, so there is no start time to measure from and the text is exact.
    log.logViewUpdate(QStringLiteral("x"), QString(), false, false, 2, true);
    EXPECT_EQ(line, QStringLiteral(": => x (0.000s)"));
}

TEST(DownloadEngineText, ReportedRollingCodeInWords)
{
    struct Case {
        VexaBytes bytes;
        int width;
        const char* endian;
        const char* text;
    };
    // Each word gets a leading space. Little endian with width 2 turns 01 00 into 0001; with width
    // 1 there is nothing to swap.
    const Case cases[] = {
        {{0x01, 0x00, 0x03, 0x02}, 2, "little", " 0001 0203"},
        {{0x01, 0x00, 0x03, 0x02}, 1, "little", " 01 00 03 02"},
        {{0x01, 0x00, 0x03, 0x02}, 2, "big", " 0100 0302"},
        {{0x01, 0x02}, 5, "little", ""},  // a width the regrouping refuses
        {{}, 2, "little", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DownloadEngine::rollWordsText(c.bytes, c.width, QString::fromLatin1(c.endian)),
                  QString::fromLatin1(c.text));
}
