// The station as a front end sees it: one burn at a time on an attached programmer, with one
// store connection kept over the chips (opened again when its server restarted) and its events
// in order; a site stopped while another goes on; a found site that burns once while stopped.
#include "gang_fixture.h"

#include "postgres_server.h"

#include "download/plain_text_log.h"
#include "download/worker_guard.h"
#include "vexa/vexa_device.h"

using namespace gangtest;

namespace {

// An attached site: the front end's programmer and engine.
struct FrontEnd {
    // The engine is built from references to vexa and guard, so both are declared before it.
    // Members are destroyed in reverse order, so the engine also goes before the log it was given.
    VexaDevice vexa;
    WorkerGuard guard;
    PlainTextLog log{[](const QString&, bool) {}};
    DownloadEngine engine{vexa, english(), guard};
    // Opens the programmer at once, so a test calls addProgrammers before it constructs a
    // FrontEnd. A failed open is not reported here; the first test checks vexa.isOpen() itself.
    FrontEnd()
    {
        vexa.findAndOpenDevice();
        engine.setLog(&log);
    }
};

} // namespace

TEST_F(GangTest, BurnOnceKeepsOneStoreConnectionAndTellsEachBurnInOrder)
{
    addProgrammers(1);
    makeProject(DLD_CHIP_ONLY);
    FrontEnd front;
    ASSERT_TRUE(front.vexa.isOpen());
    // Declared after front and so destroyed before it: the programmer and engine attached below
    // outlive the station.
    Station station(english());
    ASSERT_TRUE(station.attach(QStringLiteral("window"), front.vexa, front.engine));
    // A second attach of the same id and programmer is refused, and the first one stays usable for
    // the burns below.
    EXPECT_FALSE(station.attach(QStringLiteral("window"), front.vexa, front.engine));

    // Guards events and burned, which the station's callbacks fill while the test thread waits and
    // counts.
    std::mutex m;
    QStringList events;
    std::vector<UnitBurnOutcome> burned;
    auto note = [&](const QString& e) {
        const std::lock_guard<std::mutex> lock(m);
        events << e;
    };
    station.on_burn_started = [&](const QString&) { note(QStringLiteral("started")); };
    station.on_store_asked = [&](const QString&, bool asking) { note(asking ? QStringLiteral("asking") : QStringLiteral("answered")); };
    station.on_reserved = [&](const QString&, const UnitBurnOutcome& o) { note(o.reserved ? QStringLiteral("reserved") : QStringLiteral("refused")); };
    station.on_chip = [&](const QString&, const ProductionChip&) { note(QStringLiteral("chip")); };
    // Records the event and the outcome under one lock, so a waiter that sees the new count also
    // finds "burned" in events. It can't call note() while holding m: note locks the same
    // non-recursive mutex and would deadlock.
    station.on_burned = [&](const QString&, const UnitBurnOutcome& o) {
        const std::lock_guard<std::mutex> lock(m);
        events << QStringLiteral("burned");
        burned.push_back(o);
    };
    auto burnedCount = [&] {
        const std::lock_guard<std::mutex> lock(m);
        return burned.size();
    };

    Station::BurnRequest request;
    request.store = options.store;
    request.burn.owner.station = QStringLiteral("bench");
    request.burn.owner.programmer = QStringLiteral("window");
    request.burn.store_when_needed = true;
    // Asks for the store's following serial with each outcome, which the loop over burned compares
    // with the series.
    request.burn.peek_next = true;
    for (std::size_t chip = 1; chip <= 3; ++chip) {
        vexasim::insertChip(4710, devs[0]);
        // A true return means the burn was accepted, not that it succeeded; the result comes later
        // through on_burned. Waiting for it keeps the next insertion from disturbing a running
        // burn, as the station takes one at a time.
        ASSERT_TRUE(station.burnOnce(QStringLiteral("window"), project, request));
        ASSERT_TRUE(waitFor([&] { return burnedCount() == chip; }));
    }
    // Three chips, one connection.
    EXPECT_EQ(station.storeOpens(QStringLiteral("window")), 1);
    // One serial more than there are chips: the third burn uses want[2], and the serial peeked
    // after it must be want[3].
    const std::vector<QString> want = serials(4);
    const std::vector<UnitRecord> recorded = rows();
    ASSERT_EQ(recorded.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(burned[i].settled) << burned[i].error.toStdString();
        EXPECT_EQ(burned[i].chip.serial, want[i]);
        EXPECT_EQ(recorded[i].roll_data, want[i]);
        // The store's next serial, peeked after the settle.
        ASSERT_TRUE(burned[i].next.has_value());
        // Works on a copy, so project keeps its own serial for later burns. Setting the peeked
        // serial there gives it the same text form as the entries of want.
        ProjectImage next = project;
        serial_series::setProjectSerial(next, *burned[i].next);
        EXPECT_EQ(next.getRollDataStr(), want[i + 1]);
    }
    // The store is asked and has answered before the serial is reserved, and the chip result comes
    // before the final outcome. Three burns must repeat these six events without interleaving, 18
    // in all.
    const QStringList one = {QStringLiteral("started"), QStringLiteral("asking"), QStringLiteral("answered"),
                             QStringLiteral("reserved"), QStringLiteral("chip"), QStringLiteral("burned")};
    EXPECT_EQ(events, one + one + one);
    const std::vector<SiteStatus> st = station.statuses();
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].passed, 3);
    // The serial last burned, not the peeked one, which would be want[3].
    EXPECT_EQ(st[0].last_serial, want[2]);

    // Another store: a connection of its own. A store that cannot be named: refused, nothing burned.
    Station::BurnRequest other = request;
    QString error;
    ASSERT_TRUE(store_location::parse(dir.filePath(QStringLiteral("other.sqlite3")), &other.store, &error));
    vexasim::insertChip(4710, devs[0]);
    ASSERT_TRUE(station.burnOnce(QStringLiteral("window"), project, other));
    ASSERT_TRUE(waitFor([&] { return burnedCount() == 4; }));
    EXPECT_TRUE(burned[3].settled);
    EXPECT_EQ(station.storeOpens(QStringLiteral("window")), 2);
    other.store_error = QStringLiteral("no such store");
    // Baseline for the refused burn: an unchanged count of this command afterwards shows that the
    // refusal came before it was sent to the programmer.
    const int sent = vexasim::received(0x43);
    // The request is still accepted; the refusal arrives as an outcome with reserved false and the
    // text of store_error.
    ASSERT_TRUE(station.burnOnce(QStringLiteral("window"), project, other));
    ASSERT_TRUE(waitFor([&] { return burnedCount() == 5; }));
    EXPECT_FALSE(burned[4].reserved);
    EXPECT_EQ(burned[4].error, QStringLiteral("no such store"));
    EXPECT_EQ(vexasim::received(0x43), sent);
    // A site the station found itself takes no burn of a front end.
    EXPECT_FALSE(station.burnOnce(QStringLiteral("nobody"), project, request));
}

TEST_F(GangTest, ASiteStoppedWhileAnotherGoesOn)
{
    addProgrammers(2);
    makeProject(DLD_CHIP_ONLY);
    ASSERT_TRUE(start());
    // Both sites must have passed a chip first, so the stop meets a working loop and there is
    // progress to compare.
    ASSERT_TRUE(waitFor([&] { return seenOf(serialOf(devs[0]), true) >= 1 && seenOf(serialOf(devs[1]), true) >= 1; }));
    const QString stopped = serialOf(devs[0]);
    gang->stopSite(stopped);
    auto runningOf = [&](const QString& id) {
        for (const SiteStatus& s : gang->statuses())
            if (s.id == id)
                return s.running;
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return !runningOf(stopped); }));
    // Read after the site has stopped running, since a chip in work when stopSite was called may
    // still be counted.
    const int at_stop = seenOf(stopped, true);
    const int other_at_stop = seenOf(serialOf(devs[1]), true);
    // Three more chips on the other site give the stopped one time to burn, so an unchanged count
    // means something.
    ASSERT_TRUE(waitFor([&] { return seenOf(serialOf(devs[1]), true) >= other_at_stop + 3; }));
    EXPECT_EQ(seenOf(stopped, true), at_stop);
    EXPECT_TRUE(runningOf(serialOf(devs[1])));
    gang->stopAll();
    const StationSummary summary = gang->wait();
    ASSERT_EQ(summary.sites.size(), 2u);
    EXPECT_EQ(summary.sites[0].chips + summary.sites[1].chips, summary.chips);
    // Each site kept its one connection over its chips.
    EXPECT_EQ(gang->storeOpens(stopped), 1);
}

TEST_F(GangTest, AFoundSiteBurnsOnceWhileStoppedAndStartsAgainAfter)
{
    addProgrammers(2);
    makeProject(DLD_CHIP_ONLY);
    // The sites are found but wait for startSite, which leaves them free for a single burn.
    options.start_stopped = true;
    ASSERT_TRUE(start());
    std::mutex m;
    std::vector<UnitBurnOutcome> burned;
    gang->on_burned = [&](const QString&, const UnitBurnOutcome& o) {
        const std::lock_guard<std::mutex> lock(m);
        burned.push_back(o);
    };
    const QString one = serialOf(devs[0]);
    Station::BurnRequest request;
    request.store = options.store;
    request.burn.owner.station = QStringLiteral("bench");
    // The request names no programmer, yet the recorded row must carry the site's serial number.
    ASSERT_TRUE(gang->burnOnce(one, project, request));
    ASSERT_TRUE(waitFor([&] {
        const std::lock_guard<std::mutex> lock(m);
        return !burned.empty();
    }));
    EXPECT_TRUE(burned[0].settled) << burned[0].error.toStdString();
    EXPECT_TRUE(burned[0].chip.result.ok) << burned[0].chip.result.reason.toStdString();
    const std::vector<UnitRecord> recorded = rows();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].programmer, one);
    EXPECT_EQ(recorded[0].roll_data, serials(1)[0]);
    EXPECT_EQ(seenOf(one, true), 1);
    // The second site was never started, so a single burn on the first must leave its count at 0.
    EXPECT_EQ(seenOf(serialOf(devs[1]), true), 0);
    // Back to waiting for its Start; a site whose loop runs takes no burn once.
    ASSERT_TRUE(waitFor([&] {
        for (const SiteStatus& s : gang->statuses())
            if (s.id == one)
                return !s.running;
        return false;
    }));
    ASSERT_TRUE(gang->startSite(one));
    EXPECT_FALSE(gang->burnOnce(one, project, request));
    // The chip it burned must go out first; the feeder brings the next.
    ASSERT_TRUE(waitFor([&] { return seenOf(one, true) >= 2; }));
    gang->stopAll();
    gang->wait();
    // The loop went on with the connection the single burn had opened; a separate one would make
    // this 2.
    EXPECT_EQ(gang->storeOpens(one), 1);
}

TEST_F(GangTest, AKeptConnectionIsOpenedAgainWhenItsServerRestarted)
{
    if (!testcommon::PostgresServer::available())
        GTEST_SKIP() << "PostgreSQL is not installed";
    // Declared before the station, so the server outlives the station and the connection it keeps.
    testcommon::PostgresServer pg;
    QString error;
    ASSERT_TRUE(pg.initWithDatabase(QStringLiteral("station"), &error)) << error.toStdString();
    Station::BurnRequest request;
    ASSERT_TRUE(store_location::parse(pg.url(QStringLiteral("station")), &request.store, &error));
    request.burn.owner.station = QStringLiteral("bench");
    request.burn.owner.programmer = QStringLiteral("window");
    addProgrammers(1);
    makeProject(DLD_CHIP_ONLY);
    FrontEnd front;
    Station station(english());
    ASSERT_TRUE(station.attach(QStringLiteral("window"), front.vexa, front.engine));
    std::mutex m;
    std::vector<UnitBurnOutcome> burned;
    station.on_burned = [&](const QString&, const UnitBurnOutcome& o) {
        const std::lock_guard<std::mutex> lock(m);
        burned.push_back(o);
    };
    // Here n is the total number of outcomes expected so far, not the number to add. The lambda
    // returns a bool, so it uses EXPECT_TRUE: ASSERT_TRUE would need a void return.
    auto burnOne = [&](std::size_t n) {
        vexasim::insertChip(4710, devs[0]);
        EXPECT_TRUE(station.burnOnce(QStringLiteral("window"), project, request));
        return waitFor([&] {
            const std::lock_guard<std::mutex> lock(m);
            return burned.size() == n;
        });
    };
    ASSERT_TRUE(burnOne(1));
    ASSERT_TRUE(burnOne(2));
    // Checked before the restart, so that a second opening later can be put down to the restart
    // alone.
    EXPECT_EQ(station.storeOpens(QStringLiteral("window")), 1);
    // The server restarts while the station is idle: the next burn finds its connection broken
    // and opens it again, as a burn with a connection of its own would.
    ASSERT_TRUE(pg.stopServer(&error)) << error.toStdString();
    ASSERT_TRUE(pg.startServer(&error)) << error.toStdString();
    ASSERT_TRUE(burnOne(3));
    for (const UnitBurnOutcome& o : burned)
        EXPECT_TRUE(o.settled) << o.error.toStdString();
    // Two openings for three burns: one at the start and one after the restart.
    EXPECT_EQ(station.storeOpens(QStringLiteral("window")), 2);
    // The third chip gets the third serial of the series, so the broken connection used up no
    // number.
    EXPECT_EQ(burned[2].chip.serial, serials(3)[2]);
}
