// The serial store when another program holds it or it fails under a burn: a held lock ends an
// operation after the store's time-out as "busy" and changes nothing; a settle that the store
// reported as done survives a crash of the server; a settle the store did not take leaves the
// chip's serial reserved (and then uncertain), never free, and the burn says it is not recorded.
// On an SQLite file and on a real PostgreSQL server.
#include "line_a_series.h"
#include "chip/chip_type.h"
#include "production/ledger_burn.h"
#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"
#include "project/project_image.h"
#include "settings/tool_config.h"
#include "settings/tool_settings.h"

#include "cwd_guard.h"
#include "file_size_limit.h"
#include "postgres_server.h"
#include "qt_printers.h"
#include "store_connection.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int SHORT_TIMEOUT_MS = 300;

const LedgerOwner OWNER{QStringLiteral("station 1"), QStringLiteral("/dev/hidraw0"), QStringLiteral("ann")};


UnitRecord okRow(quint64 value)
{
    UnitRecord r;
    r.time = QDateTime::currentDateTimeUtc();
    r.station = OWNER.station;
    r.programmer = OWNER.programmer;
    r.op = OWNER.op;
    r.project = QStringLiteral("Line A");
    r.chip = QStringLiteral("TRV4710-E10");
    r.mode = 2;
    r.roll_data = lineA().text(value);
    r.result = UnitResult::Ok;
    return r;
}

// The project LedgerBurn burns: Line A on the TRV4710-E10, serials from 0x10, mode 2.
ProjectImage lineAProject()
{
    ProjectImage pj(QStringLiteral("Line A"));
    ChipType chips;
    chips.loadChip();
    pj.setNameOfChip(chips, QStringLiteral("TRV4710-E10"));
    pj.dld_mode = DLD_CHIP_ONLY;
    pj.roll_en = true;
    pj.setRollCodeDatas(QStringLiteral("0000 0000 0010"));
    return pj;
}

// The engine's result of a chip burned with the reserved serial.
DownloadResult burned(const ReservedSerial& reserved)
{
    DownloadResult r;
    r.ok = true;
    r.chip_burned = true;
    r.chip_write = DownloadResult::ChipWrite::Written;
    r.roll_data = reserved.serial.text;
    r.serial = reserved.serial.value;
    return r;
}

void exec(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
}

// The state the store keeps for a serial of Line A ("" when it has no row).
QString serialState(QSqlDatabase& db, quint64 value)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT state FROM serials WHERE serial = ?"));
    q.addBindValue(serial_series::storeText(value));
    if (!q.exec() || !q.next())
        return QString();
    return q.value(0).toString();
}

int recordRows(QSqlDatabase& db, const QString& result)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM records WHERE result = ?"));
    q.addBindValue(result);
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

class StoreFaults : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override
    {
        for (const QString& name : connections) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }

    void useSqlite()
    {
        ASSERT_TRUE(store_location::parse(QStringLiteral("sqlite://") + dir.filePath(QStringLiteral("p.sqlite3")),
                                          &where, &error));
    }
    // A server of this test's own (some tests stop it).
    void usePostgres()
    {
        if (!testcommon::PostgresServer::available())
            GTEST_SKIP() << "PostgreSQL is not installed";
        pg = std::make_unique<testcommon::PostgresServer>();
        ASSERT_TRUE(pg->initCluster(&error)) << error.toStdString();
        ASSERT_TRUE(pg->createDatabase(QStringLiteral("line"), &error)) << error.toStdString();
        ASSERT_TRUE(store_location::parse(pg->url(QStringLiteral("line")), &where, &error)) << error.toStdString();
    }

    std::unique_ptr<SerialLedger> openLedger(int timeout_ms = SHORT_TIMEOUT_MS)
    {
        auto l = std::make_unique<SerialLedger>();
        l->setTimeoutMs(timeout_ms);
        EXPECT_TRUE(l->open(where, &error)) << error.toStdString();
        return l;
    }

    QSqlDatabase other(const QString& name)
    {
        connections << name;
        QSqlDatabase db = testcommon::storeConnection(where, name);
        EXPECT_TRUE(db.isOpen()) << db.lastError().text().toStdString();
        return db;
    }

    // A reservation refused as busy: soon after the time-out, with the busy words, nothing kept.
    void expectBusy(SerialLedger& l, const QElapsedTimer& since, const char* what)
    {
        SCOPED_TRACE(what);
        EXPECT_GE(since.elapsed(), SHORT_TIMEOUT_MS - 50);
        EXPECT_LT(since.elapsed(), 8000);
        EXPECT_TRUE(l.lastFailureBusy());
        EXPECT_TRUE(error.startsWith(QStringLiteral("the serial store is busy: ") + where.display())) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("0.3 s"))) << error.toStdString();
    }

    QTemporaryDir dir;
    StoreLocation where;
    QString error;
    std::unique_ptr<testcommon::PostgresServer> pg;
    QStringList connections;
};

} // namespace

// The time-out comes from "[production] store_timeout=" in seconds; 10 s otherwise.
TEST_F(StoreFaults, TheTimeOutIsAToolSetting)
{
    CwdGuard here(dir.path());
    struct Case {
        const char* value;  // nullptr: no key
        int ms;
    };
    const Case cases[] = {{nullptr, 10000}, {"0.4", 400}, {"25", 25000}, {"soon", 10000}, {"0", 10000}, {"-3", 10000}};
    useSqlite();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        if (c.value)
            ASSERT_TRUE(ToolSettings::setValue(QStringLiteral("production/store_timeout"), QString::fromLatin1(c.value)));
        else
            ASSERT_TRUE(ToolSettings::remove(QStringLiteral("production/store_timeout")));
        const ToolConfig config = ToolConfig::read();
        EXPECT_EQ(config.store_timeout_ms, c.ms);
        StoreLocation at;
        ASSERT_TRUE(store_location::choose(where.display(), config, &at, &error)) << error.toStdString();
        SerialLedger l;
        ASSERT_TRUE(l.open(at, &error)) << error.toStdString();
        EXPECT_EQ(l.timeoutMs(), c.ms);
    }
}

// Another program writing the SQLite file (BEGIN IMMEDIATE held): a reservation, and the open of
// another ledger, end after the time-out as busy; once it lets go, the same serial comes.
TEST_F(StoreFaults, ASqliteWriterHoldingTheFileEndsAReservationAsBusy)
{
    useSqlite();
    auto ledger = openLedger();
    Reservation r;
    QSqlDatabase holder = other(QStringLiteral("holder"));
    exec(holder, QStringLiteral("BEGIN IMMEDIATE"));

    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(ledger->reserve(lineA(), 0x10, OWNER, okRow(0), &r, &error));
    expectBusy(*ledger, t, "reserve");
    {
        SerialLedger second;
        second.setTimeoutMs(SHORT_TIMEOUT_MS);
        t.start();
        EXPECT_FALSE(second.open(where, &error));
        expectBusy(second, t, "open");
    }

    exec(holder, QStringLiteral("ROLLBACK"));
    ASSERT_TRUE(ledger->reserve(lineA(), 0x10, OWNER, okRow(0), &r, &error)) << error.toStdString();
    EXPECT_EQ(r.value, 0x10u);
}

// Another session holding the series table (ACCESS EXCLUSIVE) ends a reservation after the
// time-out; one holding the record table ends the settle after the burn: the chip is reported
// burned and not recorded, and its serial stays reserved (never free), so the next burn gets the
// next one.
TEST_F(StoreFaults, APostgresTableLockEndsReservationsAndSettlesAsBusy)
{
    usePostgres();
    if (!pg)
        return;
    auto ledger = openLedger();
    ProjectImage pj = lineAProject();
    QSqlDatabase holder = other(QStringLiteral("holder"));

    exec(holder, QStringLiteral("BEGIN"));
    exec(holder, QStringLiteral("LOCK TABLE series IN ACCESS EXCLUSIVE MODE"));
    {
        LedgerBurn burn(*ledger, OWNER);
        QElapsedTimer t;
        t.start();
        ReservedSerial refused;
        EXPECT_FALSE(burn.reserve(pj, &refused, &error));
        expectBusy(*ledger, t, "reserve");
    }
    exec(holder, QStringLiteral("ROLLBACK"));

    LedgerBurn burn(*ledger, OWNER);
    ReservedSerial reserved;
    ASSERT_TRUE(burn.reserve(pj, &reserved, &error)) << error.toStdString();
    EXPECT_EQ(reserved.serial.text, QStringLiteral("0000 0000 0010"));
    EXPECT_EQ(pj.getRollDataStr(), QStringLiteral("0000 0000 0010"));  // the project is left alone
    exec(holder, QStringLiteral("BEGIN"));
    exec(holder, QStringLiteral("LOCK TABLE records IN ACCESS EXCLUSIVE MODE"));
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(burn.settle(pj, burned(reserved), nullptr, &error));
    expectBusy(*ledger, t, "settle");
    EXPECT_FALSE(burn.recorded());
    EXPECT_EQ(burn.chipSerial(), QStringLiteral("0000 0000 0010"));
    exec(holder, QStringLiteral("ROLLBACK"));

    EXPECT_EQ(serialState(holder, 0x10), QStringLiteral("reserved"));
    EXPECT_EQ(recordRows(holder, QStringLiteral("ok")), 0);
    quint64 from = 0;
    ASSERT_TRUE(burn.nextProjectValue(&from));
    LedgerBurn next(*ledger, OWNER);
    next.startFrom(from);
    ReservedSerial after;
    ASSERT_TRUE(next.reserve(pj, &after, &error)) << error.toStdString();
    EXPECT_EQ(after.serial.value, 0x11u);
    EXPECT_EQ(after.serial.text, QStringLiteral("0000 0000 0011"));

    // A station stuck inside its transaction with the series' row locked (FOR UPDATE): refused
    // as busy too, not with the driver's words.
    exec(holder, QStringLiteral("BEGIN"));
    exec(holder, QStringLiteral("SELECT id FROM series FOR UPDATE"));
    {
        LedgerBurn held(*ledger, OWNER);
        QElapsedTimer since;
        since.start();
        ReservedSerial refused;
        EXPECT_FALSE(held.reserve(pj, &refused, &error));
        expectBusy(*ledger, since, "row lock");
    }
    exec(holder, QStringLiteral("ROLLBACK"));
}

// Settles the store reported as committed are there after the server crashed right after them
// (stopped without a shut-down); none was kept only in the server's memory.
TEST_F(StoreFaults, PostgresSettlesReportedDoneSurviveACrashOfTheServer)
{
    usePostgres();
    if (!pg)
        return;
    constexpr int CHIPS = 8;
    {
        auto ledger = openLedger();
        for (int i = 0; i < CHIPS; ++i) {
            Reservation r;
            ASSERT_TRUE(ledger->reserve(lineA(), 0x10, OWNER, okRow(0), &r, &error)) << error.toStdString();
            ASSERT_TRUE(ledger->finish(r, SerialOutcome::Used, okRow(r.value), &error)) << error.toStdString();
        }
        ASSERT_TRUE(pg->stopServer(&error, /*immediate=*/true)) << error.toStdString();
    }
    ASSERT_TRUE(pg->startServer(&error)) << error.toStdString();
    QSqlDatabase db = other(QStringLiteral("after"));
    EXPECT_EQ(recordRows(db, QStringLiteral("ok")), CHIPS);
    for (int i = 0; i < CHIPS; ++i)
        EXPECT_EQ(serialState(db, 0x10 + quint64(i)), QStringLiteral("used")) << i;
}

// The station's session ended by the server (pg_terminate_backend) between the reservation and
// the settle: the settle fails, the chip is not recorded, and the next ledger marks its serial
// uncertain (with a row saying so) and hands out the one after it.
TEST_F(StoreFaults, APostgresSessionTerminatedBeforeTheSettleLeavesTheSerialUncertain)
{
    usePostgres();
    if (!pg)
        return;
    auto ledger = openLedger();
    ProjectImage pj = lineAProject();
    LedgerBurn burn(*ledger, OWNER);
    ReservedSerial reserved;
    ASSERT_TRUE(burn.reserve(pj, &reserved, &error)) << error.toStdString();

    QSqlDatabase admin = other(QStringLiteral("admin"));
    exec(admin, QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                               "application_name = 'trv470x-download-tool'"));
    EXPECT_FALSE(burn.settle(pj, burned(reserved), nullptr, &error));
    EXPECT_FALSE(burn.recorded());
    EXPECT_FALSE(ledger->lastFailureBusy());
    EXPECT_EQ(burn.chipSerial(), QStringLiteral("0000 0000 0010"));
    ledger.reset();

    auto after = openLedger();
    EXPECT_EQ(serialState(admin, 0x10), QStringLiteral("uncertain"));
    EXPECT_EQ(recordRows(admin, QStringLiteral("uncertain")), 1);
    EXPECT_EQ(recordRows(admin, QStringLiteral("ok")), 0);
    Reservation r;
    ASSERT_TRUE(after->reserve(lineA(), 0x10, OWNER, okRow(0), &r, &error)) << error.toStdString();
    EXPECT_EQ(r.value, 0x11u);
}

// A station whose connection broke (the server restarted) during a burn opens its ledger again
// and settles the chip: its own reservation is still its own (same owner number), so the record
// holds one row for the chip, "ok", and no "uncertain" row made on the reconnection.
TEST_F(StoreFaults, AStationReconnectedAfterARestartSettlesItsOwnReservation)
{
    usePostgres();
    if (!pg)
        return;
    auto ledger = openLedger();
    Reservation r;
    ASSERT_TRUE(ledger->reserve(lineA(), 0x10, OWNER, okRow(0), &r, &error)) << error.toStdString();
    ASSERT_TRUE(pg->stopServer(&error)) << error.toStdString();
    ASSERT_TRUE(pg->startServer(&error)) << error.toStdString();
    ASSERT_TRUE(ledger->open(where, &error)) << error.toStdString();
    ASSERT_TRUE(ledger->finish(r, SerialOutcome::Used, okRow(r.value), &error)) << error.toStdString();
    QSqlDatabase db = other(QStringLiteral("after"));
    EXPECT_EQ(recordRows(db, QStringLiteral("ok")), 1);
    EXPECT_EQ(recordRows(db, QStringLiteral("uncertain")), 0);
    EXPECT_EQ(serialState(db, 0x10), QStringLiteral("used"));
}

// The disk fills up under the SQLite file between the reservation and the settle: the settle
// fails (not as busy), the serial stays reserved, and the next burn gets the next serial.
TEST_F(StoreFaults, ASqliteDiskFullAtTheSettleKeepsTheSerialFromLaterBurns)
{
    useSqlite();
    auto ledger = openLedger();
    ProjectImage pj = lineAProject();
    LedgerBurn burn(*ledger, OWNER);
    ReservedSerial reserved;
    ASSERT_TRUE(burn.reserve(pj, &reserved, &error)) << error.toStdString();
    {
        // Every file stops growing where the write-ahead log stands now.
        const qint64 wal = QFileInfo(where.path + QStringLiteral("-wal")).size();
        ASSERT_GT(wal, 0);
        FileSizeLimit full{rlim_t(wal)};
        EXPECT_FALSE(burn.settle(pj, burned(reserved), nullptr, &error));
    }
    EXPECT_TRUE(error.startsWith(QStringLiteral("serial store ") + where.display())) << error.toStdString();
    EXPECT_FALSE(ledger->lastFailureBusy());
    EXPECT_FALSE(burn.recorded());
    EXPECT_EQ(burn.chipSerial(), QStringLiteral("0000 0000 0010"));

    QSqlDatabase db = other(QStringLiteral("reader"));
    EXPECT_EQ(serialState(db, 0x10), QStringLiteral("reserved"));
    EXPECT_EQ(recordRows(db, QStringLiteral("ok")), 0);
    quint64 from = 0;
    ASSERT_TRUE(burn.nextProjectValue(&from));
    LedgerBurn next(*ledger, OWNER);
    next.startFrom(from);
    ReservedSerial after;
    ASSERT_TRUE(next.reserve(pj, &after, &error)) << error.toStdString();
    EXPECT_EQ(after.serial.value, 0x11u);
    EXPECT_EQ(after.serial.text, QStringLiteral("0000 0000 0011"));
}
