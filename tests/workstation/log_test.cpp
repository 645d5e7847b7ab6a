// The log: exact HTML of its pieces and lines, numbering, the time since the log began, and
// the lines reaching the dialog's pane.
#include "gui_fixture.h"

#include "log/log_line_builder.h"
#include "ui_trv470xdldface.h"
#include "workstation/log_ctrl.h"
#include "workstation/trv470x_dld_dlg.h"

#include <QPlainTextEdit>
#include <QTextBlock>

namespace {

// In the HTML the channels appear as two hexadecimal digits each: GREEN (0, 200, 0) becomes
// #00c800 and GREY, 150 three times, #969696.
const QColor BLACK(0, 0, 0);
const QColor GREEN(0, 200, 0);
const QColor GREY(150, 150, 150);
const QColor BLUE(0, 0, 255);

// A clock the test moves by hand.
struct FakeClock {
    // In seconds. The start is far from zero, so a line showing the raw clock value instead of a
    // difference would stand out.
    double now = 1000.0;
    LogLineBuilder::Clock fn()
    {
        // The function reads `now` through this object, so later changes are seen by the builder.
        // The clock must stay in place and outlive the builder that uses it.
        return [this] { return now; };
    }
};

} // namespace

TEST(LogLineBuilder, GoldenLines)
{
    FakeClock clock;
    LogLineBuilder log(clock.fn());

    // The fourth argument begins a new log: the number starts at 1 and the time base becomes
    // 1000.0. Head 1 puts the number in front and makes the text bold and size 4.
    EXPECT_EQ(log.line(QStringLiteral("Erase VEXA project program prestore"), BLACK, false, true, 1),
              QStringLiteral("<b><font color=#0000ff size=4>1.</font></b>"
                             "<b><font color=#000000 size=4>Erase VEXA project program prestore</font></b>"));

    clock.now = 1000.812;
    // Head 2 gives the arrow instead of a number, and the last argument appends the time: 1000.812
    // - 1000.0 = 0.812.
    EXPECT_EQ(log.line(QStringLiteral("Success!"), GREEN, false, false, 2, true),
              QStringLiteral("<font color=#ff6400>: => </font><font color=#00c800>Success!</font>"
                             "<font color=#646464> (0.812s)</font>"));

    // Three texts but two colours: the text without a colour of its own falls back to black.
    EXPECT_EQ(log.listLine({QStringLiteral("Address: "), QStringLiteral("0x7FC"), QStringLiteral("third")}, {GREY, BLUE},
                           false, false, 2),
              QStringLiteral("<font color=#ff6400>: => </font><font color=#969696>Address: </font>"
                             "<font color=#0000ff>0x7FC</font><font color=#000000>third</font>"));

    // A numbered list line makes every text size 4 and bold; the number advanced to 2.
    EXPECT_EQ(log.listLine({QStringLiteral("a"), QStringLiteral("b")}, {GREEN}, true, false, 1),
              QStringLiteral("<b><font color=#0000ff size=4>2.</font></b><b><font color=#00c800 size=4>a</font></b>"
                             "<b><font color=#000000 size=4>b</font></b><br>"));
}

TEST(LogLineBuilder, PiecesAndBodies)
{
    // The head picks the prefix: 0 none, 1 the number, 2 the plain arrow, and above that one more
    // "= " for each step. An invalid colour leaves unnumbered text unwrapped, while a numbered
    // line falls back to black.
    struct Case {
        const char* what;
        QString txt;
        QColor color;
        int head;
        bool br;
        QString expected;
    };
    const Case cases[] = {
        {"plain black", "0x0000: 00 01", BLACK, 0, false, "<font color=#000000>0x0000: 00 01</font>"},
        {"no colour: HTML unchanged", "<i>raw</i>", QColor(), 0, false, "<i>raw</i>"},
        {"depth 1", "x", BLACK, 3, false, "<font color=#ff6400>: = => </font><font color=#000000>x</font>"},
        {"depth 2", "x", BLACK, 4, false, "<font color=#ff6400>: = = => </font><font color=#000000>x</font>"},
        {"line break", "x", QColor(), 0, true, "x<br>"},
        {"empty text", "", GREEN, 2, false, "<font color=#ff6400>: => </font>"},
        {"numbered without colour", "Stop", QColor(), 1, false,
         "<b><font color=#0000ff size=4>1.</font></b><b><font color=#000000 size=4>Stop</font></b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new builder for each case, so the numbered one begins at 1 whatever its place in the
        // table.
        LogLineBuilder log;
        EXPECT_EQ(log.line(c.txt, c.color, c.br, false, c.head), c.expected);
    }
}

TEST(LogLineBuilder, NumberingAndElapsedTimeStartAgainWithEachLog)
{
    FakeClock clock;
    LogLineBuilder log(clock.fn());

    // A result line before any log began shows 0.000 and starts the time base.
    EXPECT_TRUE(log.line(QStringLiteral("r"), GREEN, false, false, 2, true).endsWith(" (0.000s)</font>"));
    // The line before set the time base to 1000.0, so this moves the clock to 1002.5 and the next
    // result shows 2.500.
    clock.now += 2.5;
    EXPECT_TRUE(log.line(QStringLiteral("r"), GREEN, false, false, 2, true).endsWith(" (2.500s)</font>"));

    // The jump shows that a new log takes its own time base: the result line after it reads 0.000
    // and not 1000.000.
    clock.now = 2000.0;
    EXPECT_TRUE(log.line(QStringLiteral("a"), BLACK, false, true, 1).startsWith("<b><font color=#0000ff size=4>1."));
    EXPECT_TRUE(log.line(QStringLiteral("r"), GREEN, false, false, 2, true).endsWith(" (0.000s)</font>"));
    log.line(QStringLiteral("param"), GREY, false, false, 2);  // parameter lines keep the number
    EXPECT_TRUE(log.line(QStringLiteral("b"), BLACK, false, false, 1).startsWith("<b><font color=#0000ff size=4>2."));
    // Measured from the beginning of the log at 2000.0. The numbered line "b" in between did not
    // move the base.
    clock.now = 2001.25;
    EXPECT_TRUE(log.line(QStringLiteral("r"), GREEN, false, false, 2, true).endsWith(" (1.250s)</font>"));
    // The number the next numbered line will get: 1 and 2 are used up.
    EXPECT_EQ(log.logNumber(), 3);

    clock.now = 3000.0;
    EXPECT_TRUE(log.line(QStringLiteral("c"), BLACK, false, true, 1).startsWith("<b><font color=#0000ff size=4>1."));
    clock.now = 3000.004;
    EXPECT_TRUE(log.line(QStringLiteral("r"), GREEN, false, false, 2, true).endsWith(" (0.004s)</font>"));
}

class LogCtrlTest : public GuiTest {};

TEST_F(LogCtrlTest, LinesReachThePaneAndClearBeginsANewLog)
{
    Trv470xDldDlg dlg(app(), nullptr);
    dlg.initFace();
    LogCtrl* log = dlg.logCtrl();
    ASSERT_NE(log, nullptr);
    QPlainTextEdit* pane = dlg.face().plainTextEdit;

    // Must disappear: the next line begins a new log, which clears the pane.
    log->logViewUpdate(QStringLiteral("old"));
    log->logViewUpdate(QStringLiteral("Start downloading ..."), QColor(100, 0, 255), false, true, 1);
    log->logViewListUpdate({QStringLiteral("Times: "), QStringLiteral("100")}, {GREY, QColor(100, 200, 0)}, false,
                           false, 2);
    log->logViewUpdate(QStringLiteral("Download successfully!"), GREEN, false, false, 1, true);
    // The lines arrive while this waits. One line is one block, so three blocks mean that "old"
    // was removed and the three later lines are there.
    ASSERT_TRUE(waitFor([&] { return pane->document()->blockCount() == 3; }));
    QStringList lines;
    for (QTextBlock b = pane->document()->begin(); b.isValid(); b = b.next())
        lines << b.text();
    EXPECT_EQ(lines.at(0), QStringLiteral("1.Start downloading ..."));
    EXPECT_EQ(lines.at(1), QStringLiteral(": => Times: 100"));
    // The real clock runs here, so just the beginning of the time is compared; the result must
    // come within about a tenth of a second of the first line.
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("2.Download successfully! (0.0"))) << lines.at(2).toStdString();
    // Two numbered lines were written, so 3 is next; the parameter line between them took no
    // number.
    EXPECT_EQ(log->logNumber(), 3);
}
