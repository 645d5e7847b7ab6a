// Rich-text helpers, hex-text reading and the small text helpers of Function.
#include "fun/function.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Exercises the text and display helpers of Function: tables of input and expected output cover
// the rich-text tags, the reading of hex text, file dialog filters and screen scaling, and shorter
// tests cover style sheets, delays and icons. Each test makes its own Function or calls its static
// methods, so they do not depend on one another's order. The expected strings are compared in
// full, so a changed blank or attribute order in the output fails them.
struct HtmlCase {
    QString txt;
    QColor color;
    int size;
    bool bold;
    QString expected;
};

TEST(FunctionRichText, HtmlStr)
{
    // Each colour channel becomes two lower-case hex digits: 200 is c8, so (0, 200, 0) is written
    // #00c800. Bold wraps the font tag from outside. Empty text gives an empty string, not an
    // empty pair of tags.
    const HtmlCase cases[] = {
        {"Ok", QColor(0, 200, 0), 4, true, "<b><font color=#00c800 size=4>Ok</font></b>"},
        {"Fail", QColor(200, 0, 0), 3, false, "<font color=#c80000 size=3>Fail</font>"},
        {"Addr", QColor(0, 0, 255), 5, false, "<font color=#0000ff size=5>Addr</font>"},
        {"Q?", QColor(255, 100, 0), 2, true, "<b><font color=#ff6400 size=2>Q?</font></b>"},
        {"", QColor(0, 200, 0), 4, true, ""},
    };
    const Function f;
    for (const HtmlCase& c : cases)
        EXPECT_EQ(f.getHtmlStr(c.txt, c.color, c.size, c.bold), c.expected) << c.txt.toStdString();
    // Pins the defaults: black, size 3, not bold.
    EXPECT_EQ(f.getHtmlStr(QStringLiteral("x")), QStringLiteral("<font color=#000000 size=3>x</font>"));
}

TEST(FunctionRichText, HtmlColorStr)
{
    const Function f;
    EXPECT_EQ(f.getHtmlColorStr(QStringLiteral("1.2 s"), QColor(100, 100, 100)), QStringLiteral("<font color=#646464>1.2 s</font>"));
    EXPECT_EQ(f.getHtmlColorStr(QStringLiteral("label"), QColor(150, 150, 150)), QStringLiteral("<font color=#969696>label</font>"));
    EXPECT_EQ(f.getHtmlColorStr(QStringLiteral("x")), QStringLiteral("<font color=#000000>x</font>"));
    // Empty text yields no tag here either, even with a colour given.
    EXPECT_EQ(f.getHtmlColorStr(QString(), QColor(1, 2, 3)), QString());
}

// One reading of hex text: n is the number of bytes per value, text the tidied form handed back,
// and values the numbers read. A false ok does not mean empty values.
struct HexCase {
    const char* txt;
    int n;
    const char* order;
    bool ok;
    const char* text;
    std::vector<quint64> values;
};

// Automatic breaks count digits from the start of the text, not from the last blank. With two
// bytes per value a break falls after every fourth digit, so "12 3456789" becomes 12, 34, 5678 and
// 9. A character that is no hex digit acts as a separator and clears ok, but the digits around it
// are still read.
TEST(FunctionHexText, CheckGetHexDatas)
{
    // A group with an odd digit count is padded by byte order. For "123", little takes the bytes
    // 01 23 and gives 0x2301, while big takes 12 03 and gives 0x1203.
    const HexCase cases[] = {
        {"1234 5678", 2, "little", true, "1234 5678", {0x3412, 0x7856}},
        {"12345678", 2, "little", true, "1234 5678", {0x3412, 0x7856}},
        {"12345678", 2, "big", true, "1234 5678", {0x1234, 0x5678}},
        {"123", 2, "little", true, "123", {0x2301}},
        {"123", 2, "big", true, "123", {0x1203}},
        {"12 3456789", 2, "little", true, "12 34 5678 9", {0x12, 0x34, 0x7856, 0x09}},
        {"1 234", 1, "little", true, "1 2 34", {0x01, 0x02, 0x34}},
        {"12,34", 1, "little", false, "12 34", {0x12, 0x34}},
        {"abcdefg", 2, "little", false, "abcd ef ", {0xcdab, 0xef}},
        {"   ", 2, "little", false, "", {}},
        {"", 1, "little", false, "", {}},
        {"xyz", 1, "little", false, "", {}},
        // Case kept, surrounding blanks trimmed, runs of blanks collapsed.
        {"  aB   Cd  ", 1, "little", true, "aB Cd", {0xab, 0xcd}},
        // A separator right at the automatic split does not double the blank.
        {"1234 5678 9a", 2, "big", true, "1234 5678 9a", {0x1234, 0x5678, 0x9a}},
        // Width 4: eight digits a value; a seven-digit group is padded by order.
        {"1234567", 4, "little", true, "1234567", {0x67452301}},
        {"1234567", 4, "big", true, "1234567", {0x12345607}},
        {"0102030405060708", 8, "little", true, "0102030405060708", {0x0807060504030201ull}},
        {"ffffffffffffffff", 8, "big", true, "ffffffffffffffff", {0xffffffffffffffffull}},
        // Several separators in a row and a tab (not a blank) mark the text bad but still read.
        {"12\t34", 1, "little", false, "12 34", {0x12, 0x34}},
        {"12-,34", 1, "big", false, "12 34", {0x12, 0x34}},
        // A width below 1 counts as 1.
        {"1234", 0, "little", true, "12 34", {0x12, 0x34}},
        // Non-ASCII digits are not hex digits.
        {"1\xd9\xa3", 1, "little", false, "1 ", {0x01}},
    };
    const Function f;
    for (const HexCase& c : cases) {
        const HexDatas r = f.checkGetHexDatas(QString::fromUtf8(c.txt), c.n, QString::fromLatin1(c.order));
        // Width and order belong in the trace because the same text appears in several rows.
        SCOPED_TRACE(std::string(c.txt) + " n=" + std::to_string(c.n) + " " + c.order);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.text, QString::fromLatin1(c.text));
        // Copied into a std::vector so that both sides of the comparison have the same type.
        EXPECT_EQ(std::vector<quint64>(r.values.begin(), r.values.end()), c.values);
    }
}

// Ten bytes do not fit in a quint64, and the two upper ones are lost. In little order these are
// the last in the text, 09 and 0a; in big order they are the first, 01 and 02.
TEST(FunctionHexText, WideValuesKeepTheirLow64Bits)
{
    const Function f;
    const HexDatas little = f.checkGetHexDatas(QStringLiteral("0102030405060708090a"), 10, QStringLiteral("little"));
    // Asserted, not just expected, because the next line reads the first element.
    ASSERT_EQ(little.values.size(), 1);
    EXPECT_EQ(little.values[0], 0x0807060504030201ull);
    const HexDatas big = f.checkGetHexDatas(QStringLiteral("0102030405060708090a"), 10, QStringLiteral("big"));
    ASSERT_EQ(big.values.size(), 1);
    EXPECT_EQ(big.values[0], 0x030405060708090aull);
}

// Opening puts all patterns into one filter entry. Saving makes one entry per pattern, joined by
// ";;", the separator Qt uses between selectable filters. Without a folder the start path is the
// bare file name.
TEST(FunctionFileDialogs, FilterAndStartPathTexts)
{
    EXPECT_EQ(Function::openFileFilter({}), QStringLiteral("File (*.*)"));
    EXPECT_EQ(Function::openFileFilter({"*.bin", "*.hex"}), QStringLiteral("File (*.bin *.hex)"));
    EXPECT_EQ(Function::saveFileFilter({}), QStringLiteral("File (*.*)"));
    EXPECT_EQ(Function::saveFileFilter({"*.bin", "*.hex"}), QStringLiteral("File (*.bin);;File (*.hex)"));
    EXPECT_EQ(Function::saveStartPath(QString(), QStringLiteral("a.ini")), QStringLiteral("a.ini"));
    EXPECT_EQ(Function::saveStartPath(QStringLiteral("/tmp/x"), QStringLiteral("a.ini")), QStringLiteral("/tmp/x/a.ini"));
}

TEST(FunctionStyles, StyleSheetsAreCachedAndCarryTheirKeyRules)
{
    const Function f;
    const QString scroll = f.getMyScrollBarContent();
    // Two separate objects must return equal text; the comparison is by content.
    EXPECT_EQ(scroll, Function().getMyScrollBarContent());
    EXPECT_TRUE(scroll.contains(QStringLiteral("rgba(0, 191, 255, 100)")));
    EXPECT_TRUE(scroll.contains(QStringLiteral("rgba(0, 191, 255, 30)")));
    EXPECT_TRUE(scroll.contains(QStringLiteral("add-line")));
    const QString tabs = f.getMyTabWidgetContent();
    EXPECT_TRUE(tabs.contains(QStringLiteral("padding: 4px 16px 4px 16px")));
    EXPECT_TRUE(tabs.contains(QStringLiteral("QTabWidget::pane { border: none; }")));
}

TEST(FunctionScreens, PercentForDpi)
{
    // 96 dpi counts as 100 percent, so 120 * 100 / 96 gives 125 and 144.2 lands close enough to
    // 150. Values away from the known steps fall back to 100: 240 dpi would be 250 percent and 110
    // dpi about 115.
    const std::pair<qreal, int> cases[] = {{96, 100}, {120, 125}, {144, 150}, {168, 175}, {192, 200},
                                           {72, 100}, {110, 100}, {240, 100}, {144.2, 150}};
    for (const auto& c : cases)
        EXPECT_EQ(Function::screenPercentForDpi(c.first), c.second) << c.first;
    // The offscreen platform has one screen; whatever it reports maps to a known percent.
    const int percent = Function().getCurrentScreenPercent();
    EXPECT_TRUE(percent == 100 || percent == 125 || percent == 150 || percent == 175 || percent == 200);
}

TEST(FunctionDelay, WaitsAtLeastTheGivenTime)
{
    const Function f;
    // Zero and a negative delay just have to return; their lower bound is 0.
    for (int ms : {0, -5, 3, 25}) {
        const auto start = std::chrono::steady_clock::now();
        f.delayMs(ms);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // No upper bound is checked, since the system may resume a waiting thread later than
        // asked. The steady clock keeps changes of the system time out of the measurement.
        EXPECT_GE(elapsed, std::chrono::milliseconds(ms > 0 ? ms : 0)) << ms;
    }
}

TEST(FunctionStyles, StyleIconOfTheApplicationStyle)
{
    const Function f;
    EXPECT_FALSE(f.getStyleIcon(9).isNull());  // message-box information
    // Numbers outside the style's range must give a null icon, so callers can pass any int and
    // test the result.
    EXPECT_TRUE(f.getStyleIcon(-1).isNull());
    EXPECT_TRUE(f.getStyleIcon(100000).isNull());
}

} // namespace
