// The gang view fed with site statuses, as a gang run sends them: one tile per site in a grid
// that fills the view and stays readable, the state, counts and verdict colour of each site, and
// the operator's clicks passed on.
#include "gui_fixture.h"
#include "tile_sight.h"

#include "gang/gang_view.h"
#include "gang/site_tile.h"
#include "ui_gangview.h"
#include "ui_sitetile.h"

#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

// Builds the least a tile needs: an identity, a connected link and a waiting step. Counts,
// verdict, serial and notice keep the defaults of SiteStatus, so each test sets just the fields it
// checks.
SiteStatus siteStatus(const QString& id, bool running = true)
{
    SiteStatus s;
    s.id = id;
    s.link = SiteStatus::Link::Connected;
    s.running = running;
    s.step = QStringLiteral("Waiting for a chip");
    return s;
}

class GangViewTest : public GuiTest {
protected:
    // English is chosen after the base fixture is up, because the tests compare label texts word
    // for word; ChineseTexts switches the language itself.
    void SetUp() override
    {
        GuiTest::SetUp();
        useEnglish();
    }

    // Sends one status per site with ids VX0000, VX0001 and so on. The ids differ, so each call
    // adds a tile; fifteen sites end at VX0014.
    void fill(GangView& view, int sites)
    {
        for (int i = 0; i < sites; ++i)
            view.showStatus(siteStatus(QStringLiteral("VX%1").arg(i, 4, 10, QLatin1Char('0'))));
    }
};

} // namespace

TEST_F(GangViewTest, GridIsNearlySquareAndFillsTheView)
{
    struct Case {
        int sites;
        int columns;
        int rows;
    };
    const Case cases[] = {{1, 1, 1}, {2, 2, 1}, {3, 2, 2}, {4, 2, 2}, {5, 3, 2}, {9, 3, 3}, {10, 4, 3}, {16, 4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sites);
        GangView view(*app().language);
        view.resize(1280, 740);
        view.show();
        fill(view, c.sites);
        QCoreApplication::processEvents();
        ASSERT_EQ(static_cast<int>(view.tiles().size()), c.sites);
        EXPECT_EQ(view.columns(), c.columns);
        QGridLayout* grid = view.form().tileGrid;
        int max_row = 0;
        for (SiteTile* t : view.tiles()) {
            int row = 0, col = 0, rs = 0, cs = 0;
            grid->getItemPosition(grid->indexOf(t), &row, &col, &rs, &cs);
            EXPECT_LT(col, c.columns);
            max_row = std::max(max_row, row);
        }
        EXPECT_EQ(max_row + 1, c.rows);
        expectAllReadableInSight(view);
        // The tiles share the view: together they cover most of it.
        QWidget* viewport = view.form().tileScrollArea->viewport();
        const SiteTile* first = view.tiles().front();
        EXPECT_GT(first->width() * c.columns, viewport->width() * 9 / 10);
        EXPECT_GT(first->height() * c.rows, viewport->height() * 8 / 10);
    }
}

TEST_F(GangViewTest, FewTilesGetLargerTextThanMany)
{
    GangView one(*app().language);
    one.resize(1280, 740);
    one.show();
    fill(one, 1);
    GangView sixteen(*app().language);
    sixteen.resize(1280, 740);
    sixteen.show();
    fill(sixteen, 16);
    QCoreApplication::processEvents();
    EXPECT_GT(one.tiles().front()->pointSize(), sixteen.tiles().front()->pointSize());
    EXPECT_LE(one.tiles().front()->pointSize(), SiteTile::MAX_POINT_SIZE);
}

TEST_F(GangViewTest, TooSmallAViewScrollsInsteadOfShrinkingTiles)
{
    GangView view(*app().language);
    view.resize(600, 400);
    view.show();
    fill(view, 16);
    QCoreApplication::processEvents();
    for (SiteTile* t : view.tiles()) {
        EXPECT_GE(t->width(), SiteTile::minimumTileSize().width());
        EXPECT_GE(t->height(), SiteTile::minimumTileSize().height());
        EXPECT_EQ(t->pointSize(), SiteTile::MIN_POINT_SIZE);
    }
    EXPECT_TRUE(waitFor([&] { return view.form().tileScrollArea->verticalScrollBar()->maximum() > 0; }, 2000));
}

TEST_F(GangViewTest, TileShowsTheSiteAndTheVerdictOfItsLastChip)
{
    struct Case {
        const char* name;
        SiteStatus::Last last;
        const char* result_text;   // "" : no verdict shown
        const char* colour;        // in the tile's frame
        const char* last_line;
    };
    const Case cases[] = {
        {"none", SiteStatus::Last::None, "", "#b0b0b0", "Last serial: 0000 0000 0012"},
        {"pass", SiteStatus::Last::Pass, "PASS", "#1a8f2e", "Last serial: 0000 0000 0012"},
        {"fail", SiteStatus::Last::Fail, "FAIL", "#c62020", "Failed: not blank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GangView view(*app().language);
        view.resize(800, 600);
        view.show();
        SiteStatus s = siteStatus(QStringLiteral("VX0001"));
        s.chip_present = true;
        s.step = QStringLiteral("Verify");
        s.progress_max = 200;
        s.progress_value = 50;
        s.last_serial = QStringLiteral("0000 0000 0012");
        s.passed = 11;
        s.failed = 2;
        s.last = c.last;
        s.last_reason = QStringLiteral("not blank");
        view.showStatus(s);
        QCoreApplication::processEvents();
        SiteTile* t = view.tile(QStringLiteral("VX0001"));
        ASSERT_NE(t, nullptr);
        Ui::SiteTileFace& f = t->form();
        EXPECT_EQ(f.idLabel->text(), QStringLiteral("VX0001"));
        EXPECT_EQ(f.stateLabel->text(), QStringLiteral("Connected · chip in"));
        EXPECT_EQ(f.stepLabel->text(), QStringLiteral("Verify"));
        EXPECT_EQ(f.progressBar->value() * 4, f.progressBar->maximum());
        EXPECT_EQ(f.serialLabel->text(), QString::fromUtf8(c.last_line));
        EXPECT_EQ(f.countLabel->text(), QStringLiteral("Passed 11 · Failed 2"));
        EXPECT_EQ(f.runButton->text(), QStringLiteral("Stop"));
        EXPECT_EQ(f.resultLabel->text(), QString::fromUtf8(c.result_text));
        EXPECT_EQ(f.resultLabel->isVisible(), *c.result_text != '\0');
        EXPECT_TRUE(t->styleSheet().contains(QString::fromLatin1(c.colour))) << t->styleSheet().toStdString();
        if (c.last != SiteStatus::Last::None) {
            // Readable: white on the full colour.
            EXPECT_TRUE(f.resultLabel->styleSheet().contains(QStringLiteral("color: white")));
            EXPECT_TRUE(f.resultLabel->styleSheet().contains(QString::fromLatin1(c.colour)));
        }
        EXPECT_EQ(view.form().totalsLabel->text(), QStringLiteral("1 sites · 1 running · passed 11 / failed 2"));
    }
}

// A site that stopped by itself: red all over with ALARM and the reason, until it is started
// again; then the tile shows its last chip as before.
TEST_F(GangViewTest, ATileOfASiteStoppedByItsAlarmIsRedWithTheReason)
{
    GangView view(*app().language);
    view.resize(800, 600);
    view.show();
    SiteStatus s = siteStatus(QStringLiteral("VX0001"));
    s.running = false;
    s.step = QStringLiteral("Take the chip out");
    s.failed = 3;
    s.last = SiteStatus::Last::Fail;
    s.last_reason = QStringLiteral("not blank");
    s.alarm = QStringLiteral("Stopped by itself: the last 3 chips failed. Only a supervisor starts it again.");
    view.showStatus(s);
    QCoreApplication::processEvents();
    SiteTile* t = view.tile(QStringLiteral("VX0001"));
    ASSERT_NE(t, nullptr);
    Ui::SiteTileFace& f = t->form();
    // The reason in the step's line (shortened to the tile, whole in its tooltip).
    EXPECT_TRUE(f.stepLabel->text().startsWith(QStringLiteral("Stopped by itself: the last 3"))) << f.stepLabel->text().toStdString();
    EXPECT_TRUE(f.stepLabel->text() == s.alarm || f.stepLabel->toolTip() == s.alarm);
    EXPECT_EQ(f.resultLabel->text(), QStringLiteral("ALARM"));
    EXPECT_TRUE(f.resultLabel->isVisible());
    EXPECT_TRUE(t->styleSheet().contains(QStringLiteral("#f6b8b8"))) << t->styleSheet().toStdString();
    EXPECT_EQ(f.runButton->text(), QStringLiteral("Start"));

    s.alarm.clear();
    s.running = true;
    view.showStatus(s);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.stepLabel->text(), QStringLiteral("Take the chip out"));
    EXPECT_EQ(f.resultLabel->text(), QStringLiteral("FAIL"));
    EXPECT_FALSE(t->styleSheet().contains(QStringLiteral("#f6b8b8")));
}

// A programmer that shares its serial number with another one says so first on its tile, the
// whole warning in the line's tooltip.
TEST_F(GangViewTest, ATileWarnsOfASharedSerialNumber)
{
    GangView view(*app().language);
    view.resize(800, 600);
    view.show();
    SiteStatus s = siteStatus(QStringLiteral("/dev/hidraw7"));
    s.chip_present = true;
    s.warning = QStringLiteral("two programmers report serial VX0001: they are told apart by their USB port, which "
                               "changes when re-plugged");
    view.showStatus(s);
    QCoreApplication::processEvents();
    SiteTile* t = view.tile(QStringLiteral("/dev/hidraw7"));
    ASSERT_NE(t, nullptr);
    const QLabel& state = *t->form().stateLabel;
    EXPECT_TRUE(state.text().startsWith(QStringLiteral("⚠ two programmers report serial VX0001"))) << state.text().toStdString();
    EXPECT_TRUE(state.toolTip().contains(s.warning)) << state.toolTip().toStdString();
}

TEST_F(GangViewTest, StatesOfASiteInWords)
{
    struct Case {
        SiteStatus::Link link;
        bool chip;
        bool running;
        const char* site_step;
        const char* state;
        const char* step;
        const char* button;
        bool button_enabled;
    };
    // A site's own step wins; without one a running site shows its notice, a stopped one "Stopped".
    const Case cases[] = {
        {SiteStatus::Link::Absent, false, true, "", "Not connected", "Insert a chip", "Stop", true},
        {SiteStatus::Link::Connected, false, false, "", "Connected · no chip", "Stopped", "Start", true},
        {SiteStatus::Link::Connected, true, false, "Finished", "Connected · chip in", "Finished", "Start", true},
        {SiteStatus::Link::Bootloader, false, false, "", "In its bootloader · no chip", "Stopped", "Start", true},
        {SiteStatus::Link::Updating, true, true, "Waiting for a chip", "Updating its firmware · chip in",
         "Waiting for a chip", "Stop", false},
    };
    GangView view(*app().language);
    view.resize(800, 600);
    view.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        SiteStatus s = siteStatus(QStringLiteral("VX0001"), c.running);
        s.link = c.link;
        s.chip_present = c.chip;
        s.step = QString::fromUtf8(c.site_step);
        s.notice = QStringLiteral("Insert a chip");
        view.showStatus(s);
        QCoreApplication::processEvents();
        Ui::SiteTileFace& f = view.tile(QStringLiteral("VX0001"))->form();
        EXPECT_EQ(f.stateLabel->text(), QString::fromUtf8(c.state));
        EXPECT_EQ(f.stepLabel->text(), QString::fromUtf8(c.step));
        EXPECT_EQ(f.runButton->text(), QString::fromUtf8(c.button));
        EXPECT_EQ(f.runButton->isEnabled(), c.button_enabled);
    }
    EXPECT_EQ(view.tiles().size(), 1u);
}

TEST_F(GangViewTest, LongTextsAreShortenedAndKeptWhole)
{
    GangView view(*app().language);
    view.resize(1280, 740);
    view.show();
    fill(view, 15);
    const QString path = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4.3/1-4.3.2/1-4.3.2:1.0/"
                                        "0003:4710:5001.0042/hidraw/hidraw12");
    SiteStatus s = siteStatus(path);
    s.last = SiteStatus::Last::Fail;
    s.last_reason = QStringLiteral("program to the chip: the programmer did not answer");
    view.showStatus(s);
    QCoreApplication::processEvents();
    SiteTile* t = view.tile(path);
    ASSERT_NE(t, nullptr);
    QLabel* id = t->form().idLabel;
    EXPECT_NE(id->text(), path);
    EXPECT_TRUE(id->text().contains(QChar(0x2026)));
    EXPECT_TRUE(id->text().startsWith(QStringLiteral("/sys")));
    EXPECT_TRUE(id->text().endsWith(QStringLiteral("hidraw12")));
    EXPECT_LE(id->fontMetrics().horizontalAdvance(id->text()), id->width());
    EXPECT_EQ(id->toolTip(), path);

    // Any other line ends in an ellipsis, the whole line in its tooltip.
    QLabel* cause = t->form().serialLabel;
    EXPECT_TRUE(cause->text().startsWith(QStringLiteral("Failed: program to the chip")));
    EXPECT_TRUE(cause->text().endsWith(QChar(0x2026)));
    EXPECT_LE(cause->fontMetrics().horizontalAdvance(cause->text()), cause->width());
    EXPECT_EQ(cause->toolTip(), QStringLiteral("Failed: ") + s.last_reason);
    // Made wider, the tile shows the line whole again.
    view.resize(2600, 740);
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitFor([&] { return !cause->text().endsWith(QChar(0x2026)); }, 2000)) << cause->text().toStdString();
    EXPECT_EQ(cause->text(), QStringLiteral("Failed: ") + s.last_reason);
}

TEST_F(GangViewTest, ClicksArePassedOnAndStatusesOfOtherSitesLeaveATileAlone)
{
    GangView view(*app().language);
    view.show();
    QSignalSpy start_site(&view, &GangView::start_site);
    QSignalSpy stop_site(&view, &GangView::stop_site);
    QSignalSpy start_all(&view, &GangView::start_all);
    QSignalSpy stop_all(&view, &GangView::stop_all);
    QSignalSpy leave(&view, &GangView::leave);
    view.showStatus(siteStatus(QStringLiteral("A"), true));
    view.showStatus(siteStatus(QStringLiteral("B"), false));
    view.showStatus(siteStatus(QString()));  // no identity: no tile
    ASSERT_EQ(view.tiles().size(), 2u);

    view.tile(QStringLiteral("A"))->form().runButton->click();
    view.tile(QStringLiteral("B"))->form().runButton->click();
    ASSERT_EQ(stop_site.size(), 1);
    EXPECT_EQ(stop_site.at(0).at(0).toString(), QStringLiteral("A"));
    ASSERT_EQ(start_site.size(), 1);
    EXPECT_EQ(start_site.at(0).at(0).toString(), QStringLiteral("B"));

    // Without a run the bar's buttons do nothing.
    view.form().startAllButton->click();
    view.form().stopAllButton->click();
    EXPECT_EQ(start_all.size() + stop_all.size(), 0);
    view.setRunActive(true);
    view.form().startAllButton->click();
    view.form().stopAllButton->click();
    view.form().backButton->click();
    EXPECT_EQ(start_all.size(), 1);
    EXPECT_EQ(stop_all.size(), 1);
    EXPECT_EQ(leave.size(), 1);

    // A tile ignores a status of another site.
    SiteStatus other = siteStatus(QStringLiteral("B"));
    other.passed = 7;
    view.tile(QStringLiteral("A"))->setStatus(other);
    EXPECT_EQ(view.tile(QStringLiteral("A"))->status().passed, 0);

    view.clearSites();
    EXPECT_TRUE(view.tiles().empty());
    EXPECT_EQ(view.form().totalsLabel->text(), QStringLiteral("0 sites · 0 running · passed 0 / failed 0"));
}

TEST_F(GangViewTest, ChineseTexts)
{
    app().language->selLanguageMode(0);
    GangView view(*app().language);
    view.show();
    SiteStatus s = siteStatus(QStringLiteral("VX0001"));
    s.passed = 3;
    view.showStatus(s);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.form().startAllButton->text(), QString::fromUtf8(u8"全部开始"));
    EXPECT_EQ(view.tile(QStringLiteral("VX0001"))->form().countLabel->text(), QString::fromUtf8(u8"通过 3 · 失败 0"));
    app().language->selLanguageMode(1);
    view.retranslate();
    EXPECT_EQ(view.form().startAllButton->text(), QStringLiteral("Start all"));
    EXPECT_EQ(view.tile(QStringLiteral("VX0001"))->form().countLabel->text(), QStringLiteral("Passed 3 · Failed 0"));
}
