// Gang programming in the window, on several simulated programmers with chip feeders: the job
// strip offers the gang view only with more than one programmer, the view burns on every site
// (each counting its chips, a used chip failing in red), a site stops and starts on its own,
// sixteen tiles fit a 1280x800 window, and leaving stops the sites, brings the working page
// back with the job's counts and lets the connection monitor poll again; the job's target, its
// frozen file and its end hold for the gang view too, and a store that cannot be used keeps the
// working page with a message.
#include "../download_window/download_window_fixture.h"
#include "tile_sight.h"

#include "gang/gang_ctrl.h"

#include "ledger/serial_ledger.h"
#include "ledger/serial_series.h"
#include "ledger/store_location.h"

#include <QStackedWidget>

#include <atomic>
#include <chrono>
#include <thread>

#include <map>
#include <set>

class GangWindowTest : public DownloadWindowTest {
protected:
    void TearDown() override
    {
        if (window && window->gangCtrl())
            window->gangCtrl()->endRun();
        DownloadWindowTest::TearDown();
    }

    // `n` application-mode programmers on the bus: with a chip and a feeder each, or empty sockets.
    static void programmers(int n, bool feeders)
    {
        std::vector<vexasim::DeviceId> ids{vexasim::firstProgrammer()};
        for (int i = 1; i < n; ++i)
            ids.push_back(vexasim::addDevice(vexasim::DeviceKind::Application));
        for (vexasim::DeviceId id : ids) {
            if (feeders) {
                vexasim::insertChip(4710, id);
                vexasim::setChipFeeder(150, id);
            } else {
                vexasim::removeChip(id);
            }
        }
    }

    // A job of mode 2 with a rolling code, loaded from job.ini in the imported mode.
    void startJob()
    {
        loadJob(saveJob(1));
        ASSERT_TRUE(dlg().jobLocked());
    }

    GangCtrl& gang() { return *window->gangCtrl(); }
    GangView& view() { return *gang().view(); }
    QStackedWidget* stack() { return qobject_cast<QStackedWidget*>(dlg().parentWidget()); }

    // Into the gang view through the job strip's button.
    void enterGang(int programmers_expected)
    {
        gang().scanNow();
        ASSERT_TRUE(gang().switchButton()->isVisible());
        EXPECT_EQ(gang().switchButton()->text(), QStringLiteral("Gang view (%1 programmers)").arg(programmers_expected));
        gang().switchButton()->click();
        ASSERT_TRUE(gang().isShown());
        EXPECT_EQ(stack()->currentWidget(), gang().view());
        EXPECT_FALSE(monitor().isBusy()) << "the window's monitor still polls";
        EXPECT_FALSE(app().vexa->isOpen());
        ASSERT_TRUE(waitFor([&] { return static_cast<int>(view().tiles().size()) == programmers_expected; }, 10000));
    }

    void leaveGang()
    {
        view().form().backButton->click();
        ASSERT_TRUE(waitFor([&] { return !gang().isShown(); }, 20000));
        flush();
        EXPECT_EQ(stack()->currentWidget(), &dlg());
        EXPECT_FALSE(gang().isRunning());
        EXPECT_TRUE(monitor().isBusy()) << "the window's monitor did not resume";
        EXPECT_TRUE(waitFor([this] { return app().vexa->isOpen() && app().vexa->isVexaOk(); }, 10000));
    }

    static int passed(const SiteTile* t) { return t->status().passed; }
    // The job passed `target` chips and no site burns any more.
    bool targetReachedAndStopped(int target)
    {
        if (cfg().getInt(QStringLiteral("job_passed")) < target)
            return false;
        for (const SiteTile* t : view().tiles()) {
            if (t->status().running)
                return false;
        }
        return true;
    }
    // The tiles as words, for a failure's message.
    std::string dumpTiles()
    {
        QString text;
        for (const SiteTile* t : view().tiles()) {
            const SiteStatus& s = t->status();
            text += QStringLiteral("\n%1: running %2, link %3, chip %4, step '%5', passed %6, failed %7, notice '%8'")
                        .arg(s.id)
                        .arg(s.running)
                        .arg(static_cast<int>(s.link))
                        .arg(s.chip_present)
                        .arg(s.step)
                        .arg(s.passed)
                        .arg(s.failed)
                        .arg(s.notice);
        }
        return text.toStdString();
    }
};

TEST_F(GangWindowTest, OneProgrammerLeavesTheWindowAsItWas)
{
    programmers(1, true);
    startWindow();
    startJob();
    gang().scanNow();
    EXPECT_EQ(gang().programmersSeen(), 1);
    EXPECT_FALSE(gang().switchButton()->isVisible());
    EXPECT_EQ(stack()->currentWidget(), &dlg());
    // Without a job there is nothing to offer, whatever is on the bus.
    vexasim::addDevice(vexasim::DeviceKind::Application);
    gang().scanNow();
    EXPECT_TRUE(gang().switchButton()->isVisible());
    cfgCtrl().leaveJob();
    flush();
    gang().scanNow();
    EXPECT_FALSE(gang().switchButton()->isVisible());
}

TEST_F(GangWindowTest, AStoreThatCannotBeUsedKeepsTheWorkingPage)
{
    programmers(2, true);
    startWindow();
    startJob();
    // A folder where the store's file should be.
    qputenv("TRV_STORE", QByteArray("sqlite://") + QFile::encodeName(work_dir.path()));
    gang().scanNow();
    ASSERT_TRUE(gang().switchButton()->isVisible());
    const int boxes = desk().boxes.size();
    gang().switchButton()->click();
    flush();
    EXPECT_FALSE(gang().isShown());
    EXPECT_FALSE(gang().isRunning());
    EXPECT_EQ(stack()->currentWidget(), &dlg());
    ASSERT_EQ(desk().boxes.size(), boxes + 1);
    EXPECT_EQ(desk().boxes.last().title, QStringLiteral("Gang programming"));
    EXPECT_TRUE(desk().boxes.last().txt.startsWith(QStringLiteral("The gang run could not start: ")))
        << desk().boxes.last().txt.toStdString();
    EXPECT_TRUE(desk().boxes.last().txt.contains(work_dir.path())) << desk().boxes.last().txt.toStdString();
    // The window's monitor took its programmer back; nothing was burned.
    EXPECT_TRUE(monitor().isBusy());
    EXPECT_TRUE(waitFor([this] { return app().vexa->isOpen() && app().vexa->isVexaOk(); }, 10000));
    EXPECT_EQ(cfg().getInt(QStringLiteral("job_passed")) + cfg().getInt(QStringLiteral("job_failed")), 0);
}

TEST_F(GangWindowTest, FourSitesBurnCountFailAndStopOnTheirOwn)
{
    programmers(4, true);
    startWindow();
    startJob();
    enterGang(4);
    // Keys an operator hits by habit leave the gang view where it is.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Tab})
        QTest::keyClick(&view(), key);
    flush();
    EXPECT_TRUE(gang().isShown());
    EXPECT_EQ(stack()->currentWidget(), gang().view());

    // Every site burns and counts its own chips once started.
    view().form().startAllButton->click();
    ASSERT_TRUE(waitFor([&] {
        for (const SiteTile* t : view().tiles()) {
            if (passed(t) < 2)
                return false;
        }
        return true;
    }, 60000));
    for (const SiteTile* t : view().tiles()) {
        EXPECT_EQ(t->status().last, SiteStatus::Last::Pass);
        EXPECT_TRUE(t->styleSheet().contains(QStringLiteral("#1a8f2e")));
        EXPECT_FALSE(t->status().last_serial.isEmpty());
    }

    // A used chip from one feeder fails that site in red, with its cause.
    const vexasim::DeviceId third = vexasim::devices().at(2);
    vexasim::setFeederChips({vexasim::usedChip(4710)}, third);
    SiteTile* failing = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (SiteTile* t : view().tiles()) {
            if (t->status().failed > 0)
                failing = t;
        }
        return failing != nullptr;
    }, 30000));
    ASSERT_TRUE(waitFor([&] { return failing->status().last == SiteStatus::Last::Fail; }, 5000));
    EXPECT_TRUE(failing->styleSheet().contains(QStringLiteral("#c62020")));
    EXPECT_EQ(failing->form().resultLabel->text(), QStringLiteral("FAIL"));
    EXPECT_TRUE(failing->form().serialLabel->text().contains(QStringLiteral("not blank")))
        << failing->form().serialLabel->text().toStdString();
    int failures = 0;
    for (const SiteTile* t : view().tiles())
        failures += t->status().failed;
    EXPECT_EQ(failures, 1);
    // The refused chip stays in its socket until the operator takes it out; a blank one follows.
    vexasim::removeChip(third);
    ASSERT_TRUE(waitFor([&] { return !failing->status().chip_present; }, 10000)) << dumpTiles();
    vexasim::insertChip(4710, third);
    ASSERT_TRUE(waitFor([&] { return failing->status().last == SiteStatus::Last::Pass; }, 15000)) << dumpTiles();
    EXPECT_TRUE(failing->styleSheet().contains(QStringLiteral("#1a8f2e")));

    // One site stops: it burns no more while the others go on; started again, it burns again.
    SiteTile* stopped = view().tiles().front();
    stopped->form().runButton->click();
    ASSERT_TRUE(waitFor([&] { return !stopped->status().running; }, 15000));
    EXPECT_EQ(stopped->form().runButton->text(), QStringLiteral("Start"));
    const int held = passed(stopped);
    std::map<QString, int> others;
    for (const SiteTile* t : view().tiles())
        others[t->id()] = passed(t);
    ASSERT_TRUE(waitFor([&] {
        for (const SiteTile* t : view().tiles()) {
            if (t != stopped && passed(t) < others[t->id()] + 2)
                return false;
        }
        return true;
    }, 60000)) << dumpTiles();
    EXPECT_EQ(passed(stopped), held);
    stopped->form().runButton->click();
    ASSERT_TRUE(waitFor([&] { return stopped->status().running && passed(stopped) > held; }, 30000));

    // Stop all, then Start all: every site stops and burns again.
    view().form().stopAllButton->click();
    ASSERT_TRUE(waitFor([&] {
        for (const SiteTile* t : view().tiles()) {
            if (t->status().running)
                return false;
        }
        return true;
    }, 15000)) << dumpTiles();
    std::map<QString, int> before_start;
    for (const SiteTile* t : view().tiles())
        before_start[t->id()] = passed(t);
    view().form().startAllButton->click();
    ASSERT_TRUE(waitFor([&] {
        for (const SiteTile* t : view().tiles()) {
            if (!t->status().running || passed(t) <= before_start[t->id()])
                return false;
        }
        return true;
    }, 30000)) << dumpTiles();

    // Back on the working page: every chip counted in the job, the strip's next serial from the store.
    leaveGang();
    int total_passed = 0;
    int total_failed = 0;
    for (const SiteTile* t : view().tiles()) {
        total_passed += t->status().passed;
        total_failed += t->status().failed;
    }
    EXPECT_EQ(cfg().getInt(QStringLiteral("job_passed")), total_passed);
    EXPECT_EQ(cfg().getInt(QStringLiteral("job_failed")), total_failed);
    const QString next = f().rollingCodeDataLineEdit->text();
    EXPECT_NE(next, serial(1));
    EXPECT_TRUE(f().jobLabel->text().contains(QStringLiteral("next serial ") + next)) << f().jobLabel->text().toStdString();
    EXPECT_TRUE(f().jobLabel->text().contains(QStringLiteral("passed %1 / failed %2").arg(total_passed).arg(total_failed)))
        << f().jobLabel->text().toStdString();
    EXPECT_TRUE(gang().switchButton()->isVisible());
}

TEST_F(GangWindowTest, SixteenTilesFitA1280By800Window)
{
    programmers(16, false);
    startWindow();
    startJob();
    window->resize(1280, 800);
    flush();
    enterGang(16);
    ASSERT_TRUE(waitFor([&] {
        for (const SiteTile* t : view().tiles()) {
            if (t->status().link != SiteStatus::Link::Connected)
                return false;
        }
        return true;
    }, 20000));
    flush();
    EXPECT_EQ(window->size(), QSize(1280, 800));
    EXPECT_EQ(view().columns(), 4);
    expectAllReadableInSight(view());
    std::set<QString> ids;
    for (const SiteTile* t : view().tiles())
        ids.insert(t->id());
    EXPECT_EQ(ids.size(), 16u);
    leaveGang();
}

TEST_F(GangWindowTest, TheJobsTargetAndItsFrozenFileHoldForEverySite)
{
    programmers(2, true);
    startWindow();
    startJob();
    f().jobTargetSpinBox->setValue(6);
    enterGang(2);
    EXPECT_EQ(view().form().targetSpinBox->value(), 6);
    view().form().startAllButton->click();

    // The target reached stops every site; none passes a chip beyond it.
    ASSERT_TRUE(waitFor([&] { return targetReachedAndStopped(6); }, 30000)) << dumpTiles();
    const int passed_now = cfg().getInt(QStringLiteral("job_passed"));
    EXPECT_EQ(passed_now, 6);
    EXPECT_EQ(view().message(), QStringLiteral("target reached"));

    // The job's file changed on disk: started again, no site burns, and the view says why.
    {
        QFile file(QDir::current().absoluteFilePath(QStringLiteral("job.ini")));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("\n; edited\n");
    }
    cfg().setConfig(QStringLiteral("job_target"), 0);
    view().form().startAllButton->click();
    ASSERT_TRUE(waitFor([&] { return view().message().contains(QStringLiteral("job.ini")); }, 15000)) << dumpTiles();
    EXPECT_TRUE(view().message().contains(QStringLiteral("changed"))) << view().message().toStdString();
    QTest::qWait(500);
    EXPECT_EQ(cfg().getInt(QStringLiteral("job_passed")), passed_now);

    // The supervisor ends the job (through a menu, the view still up): the view goes with it.
    cfgCtrl().leaveJob();
    gang().scanNow();
    ASSERT_TRUE(waitFor([&] { return !gang().isShown(); }, 20000));
    EXPECT_EQ(stack()->currentWidget(), &dlg());
    EXPECT_TRUE(monitor().isBusy());
    EXPECT_FALSE(gang().switchButton()->isVisible());
}

TEST_F(GangWindowTest, OpeningTheViewBurnsNothingBeforeASitesStart)
{
    programmers(2, true);
    startWindow();
    startJob();
    enterGang(2);
    // Every socket holds a blank chip; the sites watch them and wait for their Start.
    ASSERT_TRUE(waitFor([&] {
        for (const SiteTile* t : view().tiles()) {
            if (t->status().link != SiteStatus::Link::Connected || !t->status().chip_present)
                return false;
        }
        return true;
    }, 10000)) << dumpTiles();
    QTest::qWait(800);
    for (SiteTile* t : view().tiles()) {
        EXPECT_FALSE(t->status().running);
        EXPECT_EQ(t->status().passed + t->status().failed, 0) << dumpTiles();
        EXPECT_EQ(t->form().runButton->text(), QStringLiteral("Start"));
        EXPECT_EQ(t->status().step, QStringLiteral("Ready: press Start"));
    }
    EXPECT_EQ(cfg().getInt(QStringLiteral("job_passed")) + cfg().getInt(QStringLiteral("job_failed")), 0);

    // One site's Start burns the chip in its socket; the other still waits for its own.
    SiteTile* first = view().tiles().front();
    SiteTile* second = view().tiles().back();
    first->form().runButton->click();
    ASSERT_TRUE(waitFor([&] { return passed(first) >= 1; }, 15000)) << dumpTiles();
    EXPECT_EQ(passed(second) + second->status().failed, 0) << dumpTiles();
    leaveGang();
}

TEST_F(GangWindowTest, AFailedChipMustBeTakenOutBeforeItsSiteBurnsAgain)
{
    programmers(2, false);
    const vexasim::DeviceId used = vexasim::devices().at(0);
    const vexasim::DeviceId blank = vexasim::devices().at(1);
    vexasim::insertChipState(vexasim::usedChip(4710), used);
    vexasim::insertChip(4710, blank);
    startWindow();
    startJob();
    enterGang(2);
    const QString used_id = QString::fromStdString(vexasim::deviceSerial(used));
    SiteTile* failing = view().tile(used_id);
    ASSERT_NE(failing, nullptr) << dumpTiles();

    view().form().startAllButton->click();
    ASSERT_TRUE(waitFor([&] { return failing->status().failed == 1; }, 15000)) << dumpTiles();
    ASSERT_TRUE(waitFor([&] { return failing->status().step == QStringLiteral("Take the chip out"); }, 5000)) << dumpTiles();

    // Stopped and started again with the refused chip still in its socket: it is not burned
    // again, the site asks for it to be taken out.
    for (QPushButton* button : {view().form().stopAllButton, view().form().startAllButton}) {
        button->click();
        ASSERT_TRUE(waitFor([&] { return failing->status().running == (button == view().form().startAllButton); }, 15000))
            << dumpTiles();
    }
    QTest::qWait(800);
    EXPECT_EQ(failing->status().failed, 1) << dumpTiles();
    EXPECT_EQ(failing->status().step, QStringLiteral("Take the chip out")) << dumpTiles();
    EXPECT_EQ(cfg().getInt(QStringLiteral("job_failed")), 1);

    // Also when the site waits for its Start: a chip taken out while it is stopped counts.
    failing->form().runButton->click();
    ASSERT_TRUE(waitFor([&] { return !failing->status().running; }, 15000)) << dumpTiles();
    vexasim::removeChip(used);
    ASSERT_TRUE(waitFor([&] { return !failing->status().chip_present; }, 10000)) << dumpTiles();
    vexasim::insertChip(4710, used);
    ASSERT_TRUE(waitFor([&] { return failing->status().chip_present; }, 10000)) << dumpTiles();
    failing->form().runButton->click();
    ASSERT_TRUE(waitFor([&] { return passed(failing) == 1; }, 15000)) << dumpTiles();
    EXPECT_EQ(failing->status().failed, 1);
    leaveGang();
}

TEST_F(GangWindowTest, AReachedTargetStopsEverySiteUntilItIsRaised)
{
    programmers(4, true);
    startWindow();
    startJob();
    enterGang(4);
    // The view sets the job's target as the job strip does.
    view().form().targetSpinBox->setValue(5);
    EXPECT_EQ(cfg().getInt(QStringLiteral("job_target")), 5);
    EXPECT_EQ(f().jobTargetSpinBox->value(), 5);

    auto allStopped = [&] {
        for (const SiteTile* t : view().tiles()) {
            if (t->status().running)
                return false;
        }
        return true;
    };
    auto tilesPassed = [&] {
        int n = 0;
        for (const SiteTile* t : view().tiles())
            n += passed(t);
        return n;
    };
    view().form().startAllButton->click();
    ASSERT_TRUE(waitFor([&] { return tilesPassed() >= 5 && allStopped(); }, 30000)) << dumpTiles();
    flush();
    EXPECT_EQ(tilesPassed(), 5) << dumpTiles();
    EXPECT_EQ(cfg().getInt(QStringLiteral("job_passed")), 5);
    EXPECT_EQ(view().message(), QStringLiteral("target reached"));

    // Start all (or one site's Start) burns nothing while the target stays reached.
    view().form().startAllButton->click();
    view().tiles().front()->form().runButton->click();
    QTest::qWait(800);
    flush();
    EXPECT_TRUE(allStopped()) << dumpTiles();
    EXPECT_EQ(tilesPassed(), 5) << dumpTiles();
    EXPECT_EQ(view().message(), QStringLiteral("target reached"));

    // Raised, the sites go on up to the new target.
    view().form().targetSpinBox->setValue(8);
    EXPECT_EQ(f().jobTargetSpinBox->value(), 8);
    EXPECT_TRUE(view().message().isEmpty()) << view().message().toStdString();
    view().form().startAllButton->click();
    ASSERT_TRUE(waitFor([&] { return tilesPassed() >= 8 && allStopped(); }, 30000)) << dumpTiles();
    flush();
    EXPECT_EQ(tilesPassed(), 8) << dumpTiles();
    EXPECT_EQ(cfg().getInt(QStringLiteral("job_passed")), 8);
    leaveGang();
}

// Another station burns the job's series through the same store while two sites burn: each tile
// names the serial its last chip got, as the record's row of that site has it, not the rolling
// code the job showed when the run began.
TEST_F(GangWindowTest, EachTileNamesTheSerialItsLastChipGotWithAnotherStationInBetween)
{
    programmers(2, true);
    startWindow();
    startJob();
    f().jobTargetSpinBox->setValue(6);
    SeriesKey key;
    quint64 own = 0;
    ASSERT_TRUE(serial_series::fromProject(*app().cfg_project, &key, &own));
    StoreLocation where;
    QString error;
    ASSERT_TRUE(store_location::choose(QString(), ToolConfig::read(), &where, &error)) << error.toStdString();
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::thread station2([&] {
        SerialLedger ledger;
        QString why;
        if (!ledger.open(where, &why))
            return;
        const LedgerOwner owner{QStringLiteral("station 2"), QStringLiteral("/dev/hidraw9"), QStringLiteral("bob")};
        while (!stop.load()) {
            Reservation r;
            UnitRecord row;
            row.project = key.project;
            row.chip = key.chip;
            if (ledger.reserve(key, own, owner, row, &r, &why)) {
                row.programmer = owner.programmer;
                row.roll_data = key.text(r.value);
                row.result = UnitResult::Ok;
                ledger.finish(r, SerialOutcome::Used, row, &why);
                ++taken;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    enterGang(2);
    view().form().startAllButton->click();
    const bool ended = waitFor([&] { return targetReachedAndStopped(6); }, 30000);
    stop = true;
    station2.join();
    ASSERT_TRUE(ended) << dumpTiles();
    EXPECT_GT(taken.load(), 0);

    // The last row of each site in the record.
    SerialLedger ledger;
    ASSERT_TRUE(ledger.open(where, &error)) << error.toStdString();
    std::map<QString, QString> last_row;
    ledger.forEachRecord(RecordFilter(), [&](const UnitRecord& r) {
        last_row[r.programmer] = r.roll_data;
        return true;
    }, &error);
    for (const SiteTile* t : view().tiles()) {
        SCOPED_TRACE(t->id().toStdString());
        ASSERT_EQ(last_row.count(t->id()), 1u);
        EXPECT_EQ(t->status().last_serial, last_row[t->id()]);
        EXPECT_EQ(t->status().last, SiteStatus::Last::Pass);
    }
}
