// The serial ledger on both engines (an SQLite file, a PostgreSQL server started for the run):
// which serial a reservation gets, what each outcome does to it, series identity, the record
// rows, the schema's migrations, and the stores it refuses.
#include "line_a_series.h"
#include "chip/chip_type.h"
#include "production/ledger_burn.h"
#include "ledger/ledger_schema.h"
#include "ledger/production_stats.h"
#include "ledger/record_csv.h"
#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"
#include "project/project_image.h"
#include "unlock/password_hash.h"

#include "postgres_server.h"
#include "store_connection.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

enum class Engine { Sqlite, Postgres };

testcommon::PostgresServer* g_pg = nullptr;
QString g_pg_error;


// A series of its own whose rolling code is one byte: serials up to 0xFF.
SeriesKey tinySeries()
{
    SeriesKey k = lineA();
    k.project = QStringLiteral("Tiny");
    k.len = 1;
    k.unit_bytes = 1;
    k.bits = 8;
    return k;
}

UnitRecord rowFor(quint64 value, UnitResult result, const SeriesKey& key = lineA())
{
    UnitRecord r;
    r.time = QDateTime::currentDateTimeUtc();
    r.station = QStringLiteral("station 1");
    r.programmer = QStringLiteral("/dev/hidraw0");
    r.op = QStringLiteral("ann");
    r.project = key.project;
    r.chip = key.chip;
    r.mode = 2;
    r.pg_crc = 0x63C4;
    r.roll_data = key.text(value);
    r.result = result;
    return r;
}

class LedgerTest : public ::testing::TestWithParam<Engine> {
public:
    static void SetUpTestSuite() { testcommon::startSuiteServer(&g_pg, &g_pg_error); }
    static void TearDownTestSuite() { testcommon::stopSuiteServer(&g_pg); }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (GetParam() == Engine::Sqlite) {
            ASSERT_TRUE(store_location::parse(QStringLiteral("sqlite://") + dir.filePath(QStringLiteral("p.sqlite3")),
                                              &where, &error));
            return;
        }
        if (!testcommon::PostgresServer::available())
            GTEST_SKIP() << "PostgreSQL is not installed";
        ASSERT_NE(g_pg, nullptr) << g_pg_error.toStdString();
        static int n = 0;
        const QString db = QStringLiteral("ledger_%1").arg(++n);
        ASSERT_TRUE(g_pg->createDatabase(db, &error)) << error.toStdString();
        ASSERT_TRUE(store_location::parse(g_pg->url(db), &where, &error)) << error.toStdString();
    }

    std::unique_ptr<SerialLedger> openLedger()
    {
        auto l = std::make_unique<SerialLedger>();
        EXPECT_TRUE(l->open(where, &error)) << error.toStdString();
        return l;
    }

    quint64 reserveOk(SerialLedger& l, quint64 project_value, Reservation* res = nullptr, const SeriesKey& key = lineA())
    {
        Reservation r;
        EXPECT_TRUE(l.reserve(key, project_value, owner, rowFor(0, UnitResult::Ok), &r, &error)) << error.toStdString();
        if (res)
            *res = r;
        return r.value;
    }

    // Reserved and burned.
    quint64 burnOk(SerialLedger& l, quint64 project_value, const SeriesKey& key = lineA())
    {
        Reservation r;
        reserveOk(l, project_value, &r, key);
        EXPECT_TRUE(l.finish(r, SerialOutcome::Used, rowFor(r.value, UnitResult::Ok, key), &error)) << error.toStdString();
        return r.value;
    }

    void settle(SerialLedger& l, const Reservation& r, SerialOutcome o, UnitResult result)
    {
        EXPECT_TRUE(l.finish(r, o, rowFor(r.value, result), &error)) << error.toStdString();
    }

    std::vector<UnitRecord> rows(SerialLedger& l)
    {
        std::vector<UnitRecord> out;
        EXPECT_TRUE(l.forEachRecord(RecordFilter(), [&](const UnitRecord& r) {
            out.push_back(r);
            return true;
        }, &error));
        return out;
    }

    // A raw connection to the same store, for setting up old schemas.
    QSqlDatabase raw(const QString& name)
    {
        QSqlDatabase db = testcommon::storeConnection(where, name);
        EXPECT_TRUE(db.isOpen());
        return db;
    }

    // `where` points at a second, new store brought to schema `version` by the upgrade steps (its
    // file in `dir`, or a database of its own), holding the rows `inserts` add.
    void oldStore(int version, const QTemporaryDir& dir, const QStringList& inserts)
    {
        const QString name = QStringLiteral("v%1").arg(version);
        if (where.kind == StoreLocation::Kind::Sqlite) {
            where.path = dir.filePath(name + QStringLiteral(".sqlite3"));
        } else {
            where.database += QLatin1Char('_') + name;
            ASSERT_TRUE(g_pg->createDatabase(where.database, &error)) << error.toStdString();
        }
        {
            QSqlDatabase db = raw(QStringLiteral("make_") + name);
            QSqlQuery q(db);
            for (int v = 0; v < version; ++v) {
                for (const QString& st : ledger_schema::upgradeStatements(v, where.kind == StoreLocation::Kind::Postgres))
                    ASSERT_TRUE(q.exec(st)) << st.toStdString();
            }
            ASSERT_TRUE(q.exec(QStringLiteral("UPDATE schema_info SET version = %1").arg(version)));
            for (const QString& st : inserts)
                ASSERT_TRUE(q.exec(st)) << st.toStdString() << q.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("make_") + name);
    }

    // A record row of a store before the current schema, naming `programmer`.
    static QString oldRecordRow(const QString& programmer)
    {
        return QStringLiteral("INSERT INTO records (time, station, programmer, operator, project, chip, mode, pg_crc, "
                              "roll_data, result, seconds) VALUES ('2026-01-02T03:04:05.000Z', 's', '%1', 'o', 'Old', "
                              "'TRV4710-E10', 2, 1, '0001', 'ok', 0.5)")
            .arg(programmer);
    }

    // The rows of `sql` on a raw connection to the store.
    QList<QVariantList> rawRows(const QString& sql)
    {
        QList<QVariantList> out;
        {
            QSqlDatabase db = raw(QStringLiteral("raw_rows"));
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
            while (q.next()) {
                QVariantList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << q.value(i);
                out << row;
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("raw_rows"));
        return out;
    }

    QTemporaryDir dir;
    StoreLocation where;
    QString error;
    LedgerOwner owner{QStringLiteral("station 1"), QStringLiteral("/dev/hidraw0"), QStringLiteral("ann")};
};

} // namespace

// Fresh serials follow the project's value; a released serial is the next one handed out (the
// lowest first); an uncertain one never comes back; a used one is never handed out again.
TEST_P(LedgerTest, OutcomesDecideWhatComesBack)
{
    auto l = openLedger();
    Reservation a, b, c, d;
    EXPECT_EQ(reserveOk(*l, 0x100, &a), 0x100u);
    EXPECT_EQ(reserveOk(*l, 0x100, &b), 0x101u);
    EXPECT_EQ(reserveOk(*l, 0x100, &c), 0x102u);
    EXPECT_EQ(reserveOk(*l, 0x100, &d), 0x103u);
    settle(*l, a, SerialOutcome::Used, UnitResult::Ok);
    settle(*l, d, SerialOutcome::Released, UnitResult::Fail);
    settle(*l, c, SerialOutcome::Uncertain, UnitResult::Uncertain);
    settle(*l, b, SerialOutcome::Released, UnitResult::Fail);

    quint64 next = 0;
    ASSERT_TRUE(l->peekNext(lineA(), 0x100, &next, &error));
    EXPECT_EQ(next, 0x101u);
    EXPECT_EQ(reserveOk(*l, 0x100), 0x101u);
    EXPECT_EQ(reserveOk(*l, 0x100), 0x103u);
    EXPECT_EQ(reserveOk(*l, 0x100), 0x104u);  // 0x102 is uncertain: never again

    const std::vector<UnitRecord> r = rows(*l);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].roll_data, QStringLiteral("0000 0000 0100"));
    EXPECT_EQ(r[2].result, UnitResult::Uncertain);
    EXPECT_EQ(r[0].station, QStringLiteral("station 1"));
    EXPECT_EQ(r[0].pg_crc, 0x63C4u);
}

// What defines the serials identifies the series; the ledger wins over a lower project value
// (and says so once), a higher one jumps forward; the supervisor's reset moves the series; a
// rolling code that has no value left refuses.
TEST_P(LedgerTest, SeriesIdentityProjectValueResetAndTheEnd)
{
    auto l = openLedger();
    EXPECT_EQ(burnOk(*l, 5), 5u);
    SeriesKey other_chip = lineA();
    other_chip.chip = QStringLiteral("TRV4711-E10");
    EXPECT_EQ(burnOk(*l, 5, other_chip), 5u);

    EXPECT_EQ(burnOk(*l, 1), 6u);
    EXPECT_EQ(burnOk(*l, 2), 7u);
    const QStringList notices = l->takeNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("0000 0000 0001 is below"))) << notices[0].toStdString();
    EXPECT_EQ(burnOk(*l, 0x50), 0x50u);
    EXPECT_EQ(burnOk(*l, 1), 0x51u);

    // A set-back moves the series, past the serials already burned (6 and 7).
    quint64 continues = 0;
    ASSERT_TRUE(l->resetSeries(lineA(), 6, &error, &continues)) << error.toStdString();
    EXPECT_EQ(continues, 8u);
    EXPECT_EQ(burnOk(*l, 1), 8u);

    const SeriesKey tiny = tinySeries();
    EXPECT_EQ(burnOk(*l, 0xFE, tiny), 0xFEu);
    EXPECT_EQ(burnOk(*l, 0xFE, tiny), 0xFFu);
    Reservation none;
    EXPECT_FALSE(l->reserve(tiny, 0xFE, owner, rowFor(0, UnitResult::Ok, tiny), &none, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no serial left"))) << error.toStdString();
}

// An empty store gets the whole schema; a store of the previous version is brought forward with
// its rows; a newer schema is refused with a clear message and left as it is.
TEST_P(LedgerTest, SchemaMigrations)
{
    {
        auto l = openLedger();
        ASSERT_TRUE(l->isOpen());
    }
    {
        QSqlDatabase db = raw(QStringLiteral("check_new"));
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT version FROM schema_info")) && q.next());
        EXPECT_EQ(q.value(0).toInt(), SerialLedger::SCHEMA_VERSION);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check_new"));

    // A second, empty store of version 1, with one record row.
    QTemporaryDir other;
    oldStore(1, other, {oldRecordRow(QStringLiteral("p"))});
    {
        auto l = openLedger();
        const std::vector<UnitRecord> r = rows(*l);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].project, QStringLiteral("Old"));
        EXPECT_EQ(r[0].reason, QString());
        EXPECT_EQ(reserveOk(*l, 1), 1u);
        // The store brought forward got an identity of its own.
        EXPECT_EQ(l->storeId().size(), 36) << l->storeId().toStdString();
    }
    {
        QSqlDatabase db = raw(QStringLiteral("make_v99"));
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE schema_info SET version = 99")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("make_v99"));
    SerialLedger newer;
    EXPECT_FALSE(newer.open(where, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("schema version 99 is newer than this tool knows (%1)").arg(SerialLedger::SCHEMA_VERSION)))
        << error.toStdString();
    EXPECT_TRUE(error.contains(where.display()));
}

// Thousands of record rows of a version-5 store: rows without a series and of two series, three
// stations and two programmers, every result, causes, rows over many clock hours, a time not in
// the tool's own form, and fields a CSV or COPY must quote or escape.
QStringList manyOldRows(int count)
{
    const char* results[] = {"ok", "ok", "ok", "fail", "uncertain", "stopped", "offline"};
    const char* reasons[] = {"", "no chip", "report, lost", "say \"hi\"\tand\\go\nnow"};
    QStringList values;
    for (int i = 0; i < count; ++i) {
        const QDateTime t = QDateTime(QDate(2026, 1, 2), QTime(3, 0), Qt::UTC).addSecs(qint64(i) * 47);
        const QString time = i == 5 ? QStringLiteral("2026-01-02T03:04:05Z")
                                    : t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
        const char* result = results[i % 7];
        const QString reason = QString::fromLatin1(std::strcmp(result, "fail") == 0 || std::strcmp(result, "uncertain") == 0
                                                       ? reasons[1 + i % 3]
                                                       : "");
        values << QStringLiteral("('%1', 'st%2', 'VXS-%3', '', 'o', '%4', 'TRV4710-E10', 2, %5, '%6', %7, '%6', '%8', '%9', 0.%10)")
                      .arg(time)
                      .arg(i % 3)
                      .arg(i % 2)
                      .arg(i % 4 == 0 ? QStringLiteral("Old, \"B\"") : QStringLiteral("Old"))
                      .arg(i)
                      .arg(i, 4, 16, QLatin1Char('0'))
                      .arg(i % 5 == 0 ? QStringLiteral("NULL") : QString::number(1 + i % 2))
                      .arg(QLatin1String(result), QString(reason).replace(QLatin1Char('\''), QStringLiteral("''")))
                      .arg(i % 1000, 3, 10, QLatin1Char('0'));
    }
    return {QStringLiteral("INSERT INTO records (time, station, programmer, programmer_path, operator, project, chip, mode, "
                           "pg_crc, roll_data, series_id, serial, result, reason, seconds) VALUES ") +
            values.join(QLatin1Char(','))};
}

// The figures as they were made before the store kept counters: every row of the filter, one at a time.
ProductionStats recount(SerialLedger& l, const RecordFilter& filter)
{
    ProductionTally tally(0);
    QString error;
    EXPECT_TRUE(l.forEachRecord(filter, [&](const UnitRecord& r) {
        tally.add(r);
        return true;
    }, &error)) << error.toStdString();
    return tally.take();
}

void expectSameFigures(const ProductionStats& a, const ProductionStats& b)
{
    EXPECT_EQ(a.passed, b.passed);
    EXPECT_EQ(a.failed, b.failed);
    EXPECT_EQ(a.uncertain, b.uncertain);
    EXPECT_EQ(a.stopped, b.stopped);
    EXPECT_EQ(a.offline, b.offline);
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.last, b.last);
    EXPECT_EQ(a.failures, b.failures);
    ASSERT_EQ(a.per_hour.keys(), b.per_hour.keys());
    for (auto it = a.per_hour.cbegin(); it != a.per_hour.cend(); ++it) {
        EXPECT_EQ(it.value().passed, b.per_hour.value(it.key()).passed) << it.key().toString().toStdString();
        EXPECT_EQ(it.value().other, b.per_hour.value(it.key()).other) << it.key().toString().toStdString();
    }
}

// The record's counters of a store brought to the current schema are filled from its rows, kept
// by every later burn, and give the figures a count of the rows gives, with any filter; the
// export streams the very lines the rows make; a counter changed behind the ledger's back is found.
TEST_P(LedgerTest, TheRecordsCountersFollowItsRowsAcrossTheMigration)
{
    constexpr int ROWS = 3000;
    QTemporaryDir other;
    oldStore(5, other, manyOldRows(ROWS));
    SerialLedger l;
    qint64 told = -1, of = -1;
    l.setProgress([&](qint64 done, qint64 total) {
        told = done;
        of = total;
    });
    ASSERT_TRUE(l.open(where, &error)) << error.toStdString();
    EXPECT_EQ(told, ROWS);
    EXPECT_EQ(of, ROWS);
    QList<CounterDifference> differences;
    ASSERT_TRUE(l.verifyCounters(&differences, &error)) << error.toStdString();
    EXPECT_TRUE(differences.isEmpty()) << differences.value(0).key.toStdString();

    const auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        const QDateTime mid = QDateTime(QDate(2026, 1, 2), QTime(9, 17, 33), Qt::UTC);
        for (const RecordFilter& filter :
             {RecordFilter(), RecordFilter{QStringLiteral("Old"), QDateTime(), QDateTime(), 0},
              RecordFilter{QString(), mid, QDateTime(), 0}, RecordFilter{QStringLiteral("Old"), mid, QDateTime(), 0},
              RecordFilter{QString(), QDateTime(), QDateTime(), 2}}) {
            SCOPED_TRACE(filter.project.toStdString() + " " + filter.since.toString().toStdString() + " " +
                         std::to_string(filter.series_id));
            ProductionQuery query;
            query.filter = filter;
            query.last_count = 3;
            ProductionStats counted;
            ASSERT_TRUE(production_stats::collect(l, query, &counted, &error)) << error.toStdString();
            const ProductionStats rows_say = recount(l, filter);
            expectSameFigures(counted, rows_say);
            // The last units, newest first, as the rows have them.
            std::vector<UnitRecord> all;
            ASSERT_TRUE(l.forEachRecord(filter, [&](const UnitRecord& r) {
                if (r.result != UnitResult::Offline)
                    all.push_back(r);
                return true;
            }, &error));
            ASSERT_EQ(counted.last_units.size(), std::min<int>(3, int(all.size())));
            for (int i = 0; i < counted.last_units.size(); ++i)
                EXPECT_EQ(counted.last_units[i].serial, all[all.size() - 1 - std::size_t(i)].roll_data);

            QByteArray streamed, made;
            qint64 rows = 0, made_rows = 0;
            ASSERT_TRUE(l.exportRecords(filter, [&](const QByteArray& lines) {
                streamed += lines;
                return true;
            }, &rows, &error)) << error.toStdString();
            ASSERT_TRUE(l.forEachRecord(filter, [&](const UnitRecord& r) {
                made += RecordCsv::csvLine(r).toUtf8() + '\n';
                ++made_rows;
                return true;
            }, &error));
            EXPECT_EQ(streamed, made);
            EXPECT_EQ(rows, made_rows);
        }
        ASSERT_TRUE(l.verifyCounters(&differences, &error)) << error.toStdString();
        EXPECT_TRUE(differences.isEmpty()) << differences.value(0).key.toStdString();
    };
    check("brought forward");

    // More burns: used, failed and uncertain serials, and a row without a serial.
    for (int i = 0; i < 4; ++i)
        burnOk(l, 1);
    Reservation r;
    reserveOk(l, 1, &r);
    settle(l, r, SerialOutcome::Released, UnitResult::Fail);
    reserveOk(l, 1, &r);
    settle(l, r, SerialOutcome::Uncertain, UnitResult::Uncertain);
    UnitRecord stopped = rowFor(0, UnitResult::Stopped);
    stopped.project = QStringLiteral("Old");
    ASSERT_TRUE(l.addRecord(stopped, &error)) << error.toStdString();
    check("after more burns");

    {
        QSqlDatabase db = raw(QStringLiteral("tamper"));
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE record_hours SET units = units + 1 WHERE result = 'stopped' AND station = 'station 1'")));
        ASSERT_TRUE(q.exec(QStringLiteral("DELETE FROM records WHERE id = (SELECT MAX(id) FROM records WHERE result = 'fail')")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("tamper"));
    ASSERT_TRUE(l.verifyCounters(&differences, &error)) << error.toStdString();
    ASSERT_EQ(differences.size(), 3);
    QStringList tables;
    for (const CounterDifference& d : differences)
        tables << d.table;
    tables.sort();
    EXPECT_EQ(tables, (QStringList{"record_hours", "record_hours", "record_totals"}));
    // Counted again from the rows, the counters agree once more.
    ASSERT_TRUE(l.fillCounters(&error)) << error.toStdString();
    ASSERT_TRUE(l.verifyCounters(&differences, &error)) << error.toStdString();
    EXPECT_TRUE(differences.isEmpty());
}

// A store from before the programmer's path had its own column: the rows that named the
// programmer by its USB path keep that path in the new column, those named by a serial number
// get none, and new rows carry both.
TEST_P(LedgerTest, TheProgrammersPathGetsItsOwnColumn)
{
    QTemporaryDir other;
    QStringList inserts;
    for (const char* programmer : {"/dev/hidraw3", "\\\\?\\hid#vid_1234", "VXS-1"})
        inserts << oldRecordRow(QLatin1String(programmer));
    oldStore(4, other, inserts);
    auto l = openLedger();
    ASSERT_TRUE(l->isOpen());
    Reservation res;
    reserveOk(*l, 1, &res);
    UnitRecord row = rowFor(res.value, UnitResult::Ok);
    row.programmer = QStringLiteral("VXS-2");
    row.programmer_path = QStringLiteral("/dev/hidraw4");
    ASSERT_TRUE(l->finish(res, SerialOutcome::Used, row, &error)) << error.toStdString();
    const std::vector<UnitRecord> r = rows(*l);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].programmer_path, QStringLiteral("/dev/hidraw3"));
    EXPECT_EQ(r[1].programmer_path, QStringLiteral("\\\\?\\hid#vid_1234"));
    EXPECT_EQ(r[2].programmer_path, QString());
    EXPECT_EQ(r[2].programmer, QStringLiteral("VXS-1"));
    EXPECT_EQ(r[3].programmer, QStringLiteral("VXS-2"));
    EXPECT_EQ(r[3].programmer_path, QStringLiteral("/dev/hidraw4"));
}

// A store of schema 5 with rows and a supervisor's password comes forward without users: its
// rows stay, its supervisor's password still decides, and its audit trail starts empty.
TEST_P(LedgerTest, AStoreFromBeforeUsersKeepsItsRowsAndItsSupervisorsPassword)
{
    QTemporaryDir other;
    QByteArray hash;
    ASSERT_TRUE(password_hash::make("boss", &hash, &error));
    oldStore(5, other, {oldRecordRow(QStringLiteral("VXS-1")),
                        QStringLiteral("UPDATE store_info SET supervisor_hash = '%1'").arg(QString::fromLatin1(hash))});
    auto l = openLedger();
    ASSERT_TRUE(l->isOpen());
    EXPECT_EQ(rows(*l).size(), 1u);
    bool any = true;
    ASSERT_TRUE(l->hasUsers(&any, &error)) << error.toStdString();
    EXPECT_FALSE(any);
    EXPECT_EQ(l->checkSupervisor("boss", nullptr, &error), SupervisorCheck::Granted);
    int audit_rows = 0;
    ASSERT_TRUE(l->forEachAudit(QDateTime(), [&](const AuditEntry&) {
        ++audit_rows;
        return true;
    }, &error));
    EXPECT_EQ(audit_rows, 0);
}

// A store of schema 9 with a row comes forward: the old row keeps empty trace columns (no count
// of its programmer's chips), and every settle from then on writes them, each programmer
// counting its own chips, a failed chip too; the export writes them as the CSV copy does.
TEST_P(LedgerTest, EachRowTracesItsUnitAndOlderRowsKeepEmptyValues)
{
    QTemporaryDir other;
    oldStore(9, other, {oldRecordRow(QStringLiteral("VXS-1"))});
    auto l = openLedger();
    ASSERT_TRUE(l->isOpen());
    const auto burn = [&](const QString& programmer, SerialOutcome outcome, UnitResult result) {
        Reservation r;
        reserveOk(*l, 0x10, &r);
        UnitRecord row = rowFor(r.value, result);
        row.programmer = programmer;
        row.tool_version = QStringLiteral("0.0.23");
        row.firmware = QStringLiteral("hardware 2, firmware 26");
        row.chip_id = QStringLiteral("0x1266");
        row.job = QStringLiteral("3");
        row.work_order = QStringLiteral("WO \"7\", A");
        row.lot = QStringLiteral("L1");
        row.serial_text = lineA().text(r.value);
        qint64 cycles = -1;
        EXPECT_TRUE(l->finish(r, outcome, row, &error, &cycles)) << error.toStdString();
        return cycles;
    };
    EXPECT_EQ(burn(QStringLiteral("VXS-1"), SerialOutcome::Used, UnitResult::Ok), 1);
    EXPECT_EQ(burn(QStringLiteral("VXS-2"), SerialOutcome::Used, UnitResult::Ok), 1);
    EXPECT_EQ(burn(QStringLiteral("VXS-1"), SerialOutcome::Released, UnitResult::Fail), 2);
    EXPECT_EQ(burn(QStringLiteral("VXS-1"), SerialOutcome::Used, UnitResult::Ok), 3);  // 0x12, given back

    const std::vector<UnitRecord> all = rows(*l);
    ASSERT_EQ(all.size(), 5u);
    const UnitRecord& old_row = all[0];
    EXPECT_EQ(old_row.project, QStringLiteral("Old"));
    for (const QString* empty : {&old_row.tool_version, &old_row.firmware, &old_row.chip_id, &old_row.job,
                                 &old_row.work_order, &old_row.lot, &old_row.serial_text})
        EXPECT_TRUE(empty->isEmpty());
    EXPECT_EQ(old_row.site_cycles, 0);
    const qint64 expected_cycles[] = {1, 1, 2, 3};
    for (int i = 1; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].tool_version, QStringLiteral("0.0.23"));
        EXPECT_EQ(all[i].firmware, QStringLiteral("hardware 2, firmware 26"));
        EXPECT_EQ(all[i].chip_id, QStringLiteral("0x1266"));
        EXPECT_EQ(all[i].job, QStringLiteral("3"));
        EXPECT_EQ(all[i].work_order, QStringLiteral("WO \"7\", A"));
        EXPECT_EQ(all[i].lot, QStringLiteral("L1"));
        EXPECT_EQ(all[i].serial_text, all[i].roll_data);
        EXPECT_EQ(all[i].site_cycles, expected_cycles[i - 1]);
    }

    QByteArray streamed, made;
    qint64 exported = 0;
    ASSERT_TRUE(l->exportRecords(RecordFilter(), [&](const QByteArray& lines) {
        streamed += lines;
        return true;
    }, &exported, &error)) << error.toStdString();
    for (const UnitRecord& r : all)
        made += RecordCsv::csvLine(r).toUtf8() + '\n';
    EXPECT_EQ(streamed, made);
    EXPECT_TRUE(streamed.split('\n').value(0).endsWith(",0.500,,,,,,,,")) << streamed.constData();
    const QByteArray last_trace = ",\"WO \"\"7\"\", A\",L1,3," + lineA().text(0x12).toUtf8();
    EXPECT_TRUE(streamed.split('\n').value(4).endsWith(last_trace)) << streamed.constData();
}

// A set-back never hands out a serial the ledger holds as burned (used, uncertain): the series
// continues past them; the supervisor sees them listed and frees those of scrapped chips, which
// are then burned again before fresh ones; one log row names the freeing.
TEST_P(LedgerTest, ASetBackPassesOverBurnedSerialsUntilASupervisorFreesThem)
{
    auto l = openLedger();
    for (int i = 0; i < 4; ++i)
        burnOk(*l, 0x10);  // 0x10..0x13 used
    Reservation uncertain, released;
    reserveOk(*l, 0x10, &uncertain);
    reserveOk(*l, 0x10, &released);
    settle(*l, uncertain, SerialOutcome::Uncertain, UnitResult::Uncertain);  // 0x14
    settle(*l, released, SerialOutcome::Released, UnitResult::Fail);        // 0x15 free
    burnOk(*l, 0x10);  // 0x15 again
    EXPECT_EQ(burnOk(*l, 0x10), 0x16u);
    EXPECT_EQ(burnOk(*l, 0x20), 0x20u);  // a jump: 0x17..0x1F never handed out

    quint64 continues = 0;
    ASSERT_TRUE(l->resetSeries(lineA(), 0x11, &error, &continues)) << error.toStdString();
    EXPECT_EQ(continues, 0x17u);
    quint64 next = 0;
    ASSERT_TRUE(l->peekNext(lineA(), 0x11, &next, &error));
    EXPECT_EQ(next, 0x17u);

    QList<HeldSerial> held;
    ASSERT_TRUE(l->heldSerials(lineA(), 0x11, 0x16, &held, &error)) << error.toStdString();
    ASSERT_EQ(held.size(), 6);
    EXPECT_EQ(held[0].value, 0x11u);
    EXPECT_EQ(held[3].value, 0x14u);
    EXPECT_EQ(held[3].state, QStringLiteral("uncertain"));
    EXPECT_EQ(held[0].station, QStringLiteral("station 1"));

    qint64 freed = 0;
    EXPECT_FALSE(l->freeSerials(lineA(), 0x12, 0x14, QStringLiteral("  "), owner, &freed, &error));
    ASSERT_TRUE(l->freeSerials(lineA(), 0x12, 0x14, QStringLiteral("chips 12 to 14 scrapped"), owner, &freed, &error))
        << error.toStdString();
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(burnOk(*l, 0x11), 0x12u);
    EXPECT_EQ(burnOk(*l, 0x11), 0x13u);
    EXPECT_EQ(burnOk(*l, 0x11), 0x14u);
    EXPECT_EQ(burnOk(*l, 0x11), 0x17u);
    // Freed once, burned again: held again.
    ASSERT_TRUE(l->heldSerials(lineA(), 0x12, 0x14, &held, &error));
    EXPECT_EQ(held.size(), 3);

    const QList<QVariantList> log = rawRows(QStringLiteral("SELECT action, detail FROM supervisor_log"));
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0][0].toString(), QStringLiteral("free"));
    EXPECT_TRUE(log[0][1].toString().contains(QStringLiteral("3 serial(s) from 0000 0000 0012 to 0000 0000 0014 "
                                                             "freed: chips 12 to 14 scrapped")))
        << log[0][1].toString().toStdString();
}

// The supervisor's password lives in the store, as a hash: every connection (every station of
// the store) sees the same one; wrong tries make the next one wait, also for another connection;
// a change needs the old password; only a store without one takes an older tool's hash.
TEST_P(LedgerTest, TheSupervisorsPasswordLivesInTheStoreAndWrongTriesWait)
{
    auto a = openLedger();
    auto b = openLedger();
    bool set = true;
    ASSERT_TRUE(a->supervisorPasswordSet(&set, &error));
    EXPECT_FALSE(set);
    qint64 wait = -1;
    EXPECT_EQ(a->checkSupervisor("anything", &wait, &error), SupervisorCheck::NoPassword);
    ASSERT_EQ(a->setSupervisorPassword(QByteArray(), "boss", &wait, &error), SupervisorCheck::Granted)
        << error.toStdString();
    ASSERT_TRUE(b->supervisorPasswordSet(&set, &error));
    EXPECT_TRUE(set);
    EXPECT_EQ(b->checkSupervisor("boss", &wait, &error), SupervisorCheck::Granted);

    EXPECT_EQ(b->checkSupervisor("Boss", &wait, &error), SupervisorCheck::Wrong);
    EXPECT_EQ(wait, 0);
    EXPECT_EQ(b->checkSupervisor("boss ", &wait, &error), SupervisorCheck::Wrong);
    EXPECT_EQ(wait, 1);
    // The wait holds for every connection, even for the right password.
    EXPECT_EQ(a->checkSupervisor("boss", &wait, &error), SupervisorCheck::Waiting);
    EXPECT_GE(wait, 1);
    SerialLedger later;
    ASSERT_TRUE(later.open(where, &error));
    EXPECT_EQ(later.checkSupervisor("boss", &wait, &error), SupervisorCheck::Waiting);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(a->checkSupervisor("x", &wait, &error), SupervisorCheck::Wrong);
    EXPECT_EQ(wait, 2);  // growing
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(a->checkSupervisor("boss", &wait, &error), SupervisorCheck::Granted);
    EXPECT_EQ(a->checkSupervisor("x", &wait, &error), SupervisorCheck::Wrong);
    EXPECT_EQ(wait, 0);  // a right password starts the count again

    EXPECT_EQ(b->setSupervisorPassword("not it", "new", &wait, &error), SupervisorCheck::Wrong);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(b->setSupervisorPassword("boss", "new one", &wait, &error), SupervisorCheck::Granted)
        << error.toStdString();
    EXPECT_EQ(a->checkSupervisor("new one", &wait, &error), SupervisorCheck::Granted);
    bool adopted = true;
    ASSERT_TRUE(a->adoptSupervisorHash("$argon2id$v=19$m=65536,t=2,p=1$AAAAAAAAAAAAAAAAAAAAAA$"
                                       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                                       &adopted, &error));
    EXPECT_FALSE(adopted);  // the store has one
    EXPECT_EQ(a->checkSupervisor("new one", &wait, &error), SupervisorCheck::Granted);

    const QList<QVariantList> hash = rawRows(QStringLiteral("SELECT supervisor_hash FROM store_info"));
    ASSERT_EQ(hash.size(), 1);
    EXPECT_TRUE(hash[0][0].toString().startsWith(QStringLiteral("$argon2id$")));
    EXPECT_FALSE(hash[0][0].toString().contains(QStringLiteral("new one")));
}

// Every store keeps an identity of its own, the same for every connection; the first burn of a
// series in a store says so with the value it starts at, once.
TEST_P(LedgerTest, EachStoreKeepsItsOwnIdentity)
{
    auto a = openLedger();
    auto b = openLedger();
    EXPECT_EQ(a->storeId().size(), 36);
    EXPECT_EQ(a->storeId(), b->storeId());

    Reservation r;
    reserveOk(*a, 0x30, &r);
    EXPECT_TRUE(a->firstInStore());
    a->noteFirstInStore(lineA(), r.value);
    a->noteFirstInStore(lineA(), r.value);
    const QStringList notices = a->takeNotices();
    ASSERT_EQ(notices.size(), 1) << notices.join('\n').toStdString();
    EXPECT_TRUE(notices[0].startsWith(SerialLedger::FIRST_IN_STORE));
    EXPECT_TRUE(notices[0].contains(QStringLiteral("starts at 0000 0000 0030"))) << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains(a->storeId()));
    reserveOk(*b, 0x30, &r);
    EXPECT_FALSE(b->firstInStore());

    QTemporaryDir other_dir;
    StoreLocation other = where;
    if (where.kind == StoreLocation::Kind::Sqlite) {
        other.path = other_dir.filePath(QStringLiteral("other.sqlite3"));
    } else {
        other.database += QStringLiteral("_other");
        ASSERT_TRUE(g_pg->createDatabase(other.database, &error)) << error.toStdString();
    }
    SerialLedger c;
    ASSERT_TRUE(c.open(other, &error)) << error.toStdString();
    EXPECT_NE(c.storeId(), a->storeId());
}

// A series is its product, chip and area: another step, another case of the name or spaces
// around it continue the one series (above what it used, with the file's step); another chip or
// a name that is another word is another series.
TEST_P(LedgerTest, SeriesIsProductChipAndArea)
{
    struct Case {
        const char* what;
        QString project;
        qint64 step;
        quint64 expect;  // the serial the variant gets after 1, 2, 3 of "Line A" step 1
    };
    const std::vector<Case> cases{
        {"step 2", QStringLiteral("Line A"), 2, 4},
        {"lower case", QStringLiteral("line a"), 1, 4},
        {"trailing space", QStringLiteral("Line A "), 1, 4},
        {"spaces and case", QStringLiteral("  LINE A\t"), 1, 4},
        {"another product", QStringLiteral("Line B"), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir own;
        if (where.kind == StoreLocation::Kind::Sqlite) {
            where.path = own.filePath(QStringLiteral("s.sqlite3"));
        } else {
            static int n = 0;
            where.database = QStringLiteral("identity_%1").arg(++n);
            ASSERT_TRUE(g_pg->createDatabase(where.database, &error)) << error.toStdString();
        }
        auto l = openLedger();
        for (quint64 v = 1; v <= 3; ++v)
            EXPECT_EQ(burnOk(*l, 1), v);
        SeriesKey variant = lineA(c.step);
        variant.project = c.project;
        EXPECT_EQ(burnOk(*l, 1, variant), c.expect);
        if (c.step != 1) {
            EXPECT_EQ(burnOk(*l, 1, variant), c.expect + quint64(c.step));
            QList<SeriesState> series;
            ASSERT_TRUE(l->seriesOf(QString(), &series, &error));
            ASSERT_EQ(series.size(), 1);
            EXPECT_EQ(series[0].key.step, c.step);  // the series keeps the step last used
        }
    }
}

// A rolling code that shares words with a series of the same product and chip but is not its
// area is refused, naming that series, until a supervisor starts its series; another product may
// use the same words.
TEST_P(LedgerTest, OverlappingAreaIsRefusedUntilStartedExplicitly)
{
    auto l = openLedger();
    EXPECT_EQ(burnOk(*l, 1), 1u);  // 3 words at 0x7FC
    struct Case {
        qint64 addr, len;
        bool overlaps;
    };
    const std::vector<Case> cases{{0x7FD, 2, true}, {0x7FB, 4, true}, {0x7FA, 2, false}, {0x7FF, 1, false},
                                  {0x7FE, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        SeriesKey k = lineA();
        k.addr = c.addr;
        k.len = c.len;
        k.bits = int(16 * c.len);
        Reservation r;
        const bool reserved = l->reserve(k, 1, owner, rowFor(0, UnitResult::Ok, k), &r, &error);
        EXPECT_EQ(reserved, !c.overlaps) << error.toStdString();
        bool overlaps = false;
        SeriesKey other;
        ASSERT_TRUE(l->overlapOf(k, &overlaps, &other, &error)) << error.toStdString();
        if (!c.overlaps) {
            EXPECT_FALSE(overlaps);
            EXPECT_TRUE(l->finish(r, SerialOutcome::Released, rowFor(r.value, UnitResult::Fail, k), &error));
            continue;
        }
        EXPECT_TRUE(overlaps);
        EXPECT_EQ(other.addr, 0x7FC);
        EXPECT_TRUE(error.contains(QStringLiteral("shares words with the series Line A / TRV4710-E10, program 0x7fc x3")))
            << error.toStdString();
        quint64 next = 0;
        EXPECT_FALSE(l->peekNext(k, 1, &next, &error));  // nothing shows a serial it would not burn
    }
    SeriesKey moved = lineA();
    moved.addr = 0x7FD;
    moved.len = 2;
    moved.bits = 32;
    SeriesKey other_product = moved;
    other_product.project = QStringLiteral("Line B");
    EXPECT_EQ(burnOk(*l, 1, other_product), 1u);
    bool started = false;
    ASSERT_TRUE(l->startSeries(moved, &started, &error)) << error.toStdString();
    EXPECT_TRUE(started);
    EXPECT_EQ(burnOk(*l, 0x20, moved), 0x20u);
    EXPECT_EQ(burnOk(*l, 1, moved), 0x21u);
    EXPECT_EQ(burnOk(*l, 1), 2u);  // the old series goes on as it was
    ASSERT_TRUE(l->startSeries(moved, &started, &error));
    EXPECT_FALSE(started);  // there already
}

// The programmer's block: settled by the rolling code read back (below it used, from it on the
// programmer's), continued where the programmer stands (one serial a mode-0 chip), a chip it did
// not write goes back into the block, a copy that cannot be read back keeps the whole block from
// use, and a block that cannot grow is refused without moving the programmer's code.
// The next serial shown is the one the next reservation hands out, also when the series was set
// back below a programmer's block and below another burn's open reservation: both are passed over.
TEST_P(LedgerTest, TheNextSerialShownIsTheOneReservedNext)
{
    auto l = openLedger();
    quint64 first = 0;
    ASSERT_TRUE(l->handToProgrammer(lineA(), 1, ProgrammerCopy(), 5, true, owner, rowFor(0, UnitResult::Offline), &first,
                                    nullptr, &error, nullptr))
        << error.toStdString();  // the programmer holds 1..5
    Reservation open;
    reserveOk(*l, 1, &open);  // 6, its burn still running
    EXPECT_EQ(open.value, 6u);
    quint64 continues = 0;
    ASSERT_TRUE(l->resetSeries(lineA(), 1, &error, &continues)) << error.toStdString();
    quint64 shown = 0;
    ASSERT_TRUE(l->peekNext(lineA(), 1, &shown, &error)) << error.toStdString();
    Reservation next;
    reserveOk(*l, 1, &next);
    EXPECT_EQ(shown, next.value);
    EXPECT_EQ(next.value, 7u);
}

TEST_P(LedgerTest, TheProgrammersBlockIsSettledAndContinued)
{
    auto l = openLedger();
    const UnitRecord row = rowFor(0, UnitResult::Offline);
    LeftBehind left;
    auto hand = [&](const ProgrammerCopy& copy, qint64 count, bool chip, bool may_move, quint64* first,
                    Reservation* burn = nullptr) {
        Reservation own;
        LeftBehind behind;
        const bool ok = l->handToProgrammer(lineA(), 1, copy, count, may_move, owner, row, first,
                                            chip ? (burn ? burn : &own) : nullptr, &error, &behind);
        if (behind.count > 0)
            left = behind;
        return ok;
    };
    auto copyAt = [](quint64 code) {
        ProgrammerCopy c;
        c.read = true;
        c.code = code;
        return c;
    };
    quint64 first = 0;
    ASSERT_TRUE(hand(ProgrammerCopy(), 5, false, true, &first)) << error.toStdString();  // mode 1: 1..5
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(burnOk(*l, 1), 6u);  // the computer's burns come after the block
    QList<ProgrammerBlock> blocks;
    ASSERT_TRUE(l->programmerBlocks(lineA(), &blocks, &error));
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].first, 1u);
    EXPECT_EQ(blocks[0].count, 5);

    // It burned 1 and 2 on its own; a larger block cannot grow past 6 without moving it.
    EXPECT_FALSE(hand(copyAt(3), 10, false, false, &first));
    EXPECT_TRUE(error.contains(QStringLiteral("taken by other burns"))) << error.toStdString();
    // Within what it holds it may: 3 more from 3.
    ASSERT_TRUE(hand(copyAt(3), 3, false, false, &first)) << error.toStdString();
    EXPECT_EQ(first, 3u);
    // A mode-0 download that needs more than it holds moves it to fresh serials: 1 and 2 are
    // used, 3 to 5 kept from use.
    Reservation chip;
    ASSERT_TRUE(hand(copyAt(3), 3, true, true, &first, &chip)) << error.toStdString();
    EXPECT_EQ(chip.value, 7u);
    EXPECT_EQ(left.first, 3u);
    EXPECT_EQ(left.count, 3);
    EXPECT_TRUE(l->finish(chip, SerialOutcome::Used, rowFor(7, UnitResult::Ok), &error));
    // The next chip continues the block: one serial more, not a new block.
    ASSERT_TRUE(hand(copyAt(8), 3, true, true, &first, &chip)) << error.toStdString();
    EXPECT_EQ(chip.value, 8u);
    // Not written: 8 stays the programmer's next code.
    EXPECT_TRUE(l->returnToProgrammer(chip, owner, rowFor(8, UnitResult::Fail), &error)) << error.toStdString();
    quint64 next = 0;
    ASSERT_TRUE(l->peekProgrammerNext(lineA(), 1, owner.programmer, &next, &error));
    EXPECT_EQ(next, 8u);
    ASSERT_TRUE(hand(copyAt(8), 3, true, true, &first, &chip)) << error.toStdString();
    EXPECT_EQ(chip.value, 8u);
    EXPECT_TRUE(l->finish(chip, SerialOutcome::Used, rowFor(8, UnitResult::Ok), &error));
    EXPECT_EQ(burnOk(*l, 1), 12u);  // 9 to 11 are the programmer's
    // A copy that cannot be read back: its block is kept from use, a new one follows.
    ASSERT_TRUE(hand(ProgrammerCopy(), 2, false, true, &first)) << error.toStdString();
    EXPECT_EQ(first, 13u);
    EXPECT_TRUE(l->takeNotices().join('\n').contains(QStringLiteral("could not be read back")));

    // Nothing the programmer held or burned is handed to a burn from the computer, not even
    // what it held and did not burn.
    for (int i = 0; i < 4; ++i)
        EXPECT_GE(burnOk(*l, 1), 15u);
    // Once its copy is known to be overwritten, what the moved block left comes back.
    ASSERT_TRUE(l->giveBack(left, &error)) << error.toStdString();
    for (quint64 v = 3; v <= 5; ++v)
        EXPECT_EQ(burnOk(*l, 1), v);
    // A set-back below the block it holds (13, 14) does not hand those out.
    ASSERT_TRUE(l->resetSeries(lineA(), 12, &error)) << error.toStdString();
    for (int i = 0; i < 4; ++i) {
        const quint64 v = burnOk(*l, 1);
        EXPECT_TRUE(v != 13 && v != 14) << v;
    }
}

// A store of version 2 that kept series apart which are one now (another step, another case,
// a trailing space) joins them: no serial any of them used, reserved or gave back that another
// may have burned is handed out again; records follow the series.
TEST_P(LedgerTest, OldStoreJoinsTheSeriesOfOneIdentity)
{
    const bool pg = where.kind == StoreLocation::Kind::Postgres;
    {
        QSqlDatabase db = raw(QStringLiteral("make_v2"));
        QSqlQuery q(db);
        for (int v = 0; v < 2; ++v)
            for (const QString& s : ledger_schema::upgradeStatements(v, pg))
                ASSERT_TRUE(q.exec(s)) << s.toStdString();
        const QStringList fill{
            QStringLiteral("UPDATE schema_info SET version = 2"),
            // Line A step 1: 1..3 used, next 4; line a step 2: 1, 3 used, 5 given back, next 7;
            // "Line A " step 1: 1 used, 2 given back, next 3; Line B alone.
            QStringLiteral("INSERT INTO series (id, project, chip, area, addr, len, step, unit_bytes, next_serial) VALUES "
                           "(1, 'Line A', 'TRV4710-E10', 0, 2044, 3, 1, 2, '0000000000000004'), "
                           "(2, 'line a', 'TRV4710-E10', 0, 2044, 3, 2, 2, '0000000000000007'), "
                           "(3, 'Line A ', 'TRV4710-E10', 0, 2044, 3, 1, 2, '0000000000000003'), "
                           "(4, 'Line B', 'TRV4710-E10', 0, 2044, 3, 1, 2, '0000000000000002')"),
            QStringLiteral("INSERT INTO serials (series_id, serial, state) VALUES "
                           "(1, '0000000000000001', 'used'), (1, '0000000000000002', 'used'), "
                           "(1, '0000000000000003', 'used'), (2, '0000000000000001', 'used'), "
                           "(2, '0000000000000003', 'used'), (2, '0000000000000005', 'free'), "
                           "(3, '0000000000000001', 'used'), (3, '0000000000000002', 'free'), "
                           "(4, '0000000000000001', 'used')"),
            QStringLiteral("INSERT INTO records (time, station, programmer, operator, project, chip, mode, pg_crc, "
                           "roll_data, series_id, serial, result, seconds) VALUES ('2026-01-02T03:04:05.000Z', 's', "
                           "'p', 'o', 'line a', 'TRV4710-E10', 2, 1, '0000 0000 0003', 2, '0000000000000003', 'ok', 0.5)"),
        };
        for (const QString& s : fill)
            ASSERT_TRUE(q.exec(s)) << s.toStdString() << q.lastError().text().toStdString();
        if (pg) {
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT setval('series_id_seq', 4)")));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("make_v2"));
    auto l = openLedger();
    const QStringList notices = l->takeNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("\"Line A\", \"line a\", \"Line A \""))) << notices[0].toStdString();
    QList<SeriesState> series;
    ASSERT_TRUE(l->seriesOf(QString(), &series, &error)) << error.toStdString();
    ASSERT_EQ(series.size(), 2);
    EXPECT_EQ(series[0].key.project, QStringLiteral("Line A"));
    // 2 was given back by "Line A " but used by "Line A"; 5 was given back by "line a" and is
    // above what the others used: it is the one serial that comes back.
    std::set<quint64> got;
    for (int i = 0; i < 3; ++i)
        got.insert(burnOk(*l, 1));
    EXPECT_EQ(got, (std::set<quint64>{5, 7, 8}));
    EXPECT_EQ(burnOk(*l, 1, [] {
                  SeriesKey b = lineA();
                  b.project = QStringLiteral("Line B");
                  return b;
              }()),
              2u);
    RecordFilter f;
    f.series_id = series[0].id;
    int joined = 0;
    ASSERT_TRUE(l->forEachRecord(f, [&](const UnitRecord& r) {
        joined += r.project == QStringLiteral("line a") ? 1 : 0;
        return true;
    }, &error));
    EXPECT_EQ(joined, 1);
}

// A defined series: the counter keeps to its range and refuses past its end, a list is burned in
// order with given-back values first and uncertain ones never, a pseudo-random series hands out
// each code of its range once across ledgers, and a store of version 5 takes a definition.
SeriesDefinition counterOf(quint64 first, quint64 last, SerialFormat format = SerialFormat::AsciiDec)
{
    SeriesDefinition d;
    d.source = SerialSource::Counter;
    d.format = format;
    d.first = first;
    d.last = last;
    return d;
}

TEST_P(LedgerTest, ADefinedRangeIsNeverLeft)
{
    auto l = openLedger();
    // Refused when the range does not fit the format in the rolling code's 6 bytes.
    EXPECT_FALSE(l->defineSeries(lineA(), counterOf(100000, 1000000), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("does not fit ascii-dec in 6 byte(s)"))) << error.toStdString();
    ASSERT_TRUE(l->defineSeries(lineA(), counterOf(100000, 100004), &error)) << error.toStdString();
    Reservation a, b;
    reserveOk(*l, 7, &a);  // the project's own rolling code does not move a defined series
    EXPECT_EQ(a.serial, 100000u);
    EXPECT_EQ(series_definition::formOf(a.def, a.serial, 6), QStringLiteral("100000"));
    EXPECT_EQ(burnOk(*l, 0), 100001u);
    EXPECT_EQ(burnOk(*l, 0), 100002u);
    reserveOk(*l, 0, &b);
    settle(*l, b, SerialOutcome::Released, UnitResult::Fail);
    EXPECT_EQ(burnOk(*l, 0), 100003u);  // given back: first again
    Reservation last;
    reserveOk(*l, 0, &last);
    EXPECT_EQ(last.serial, 100004u);
    settle(*l, last, SerialOutcome::Uncertain, UnitResult::Uncertain);
    settle(*l, a, SerialOutcome::Used, UnitResult::Ok);
    // The uncertain one at the end is not reused: the series is used up, and says how.
    Reservation none;
    EXPECT_FALSE(l->reserve(lineA(), 0, owner, rowFor(0, UnitResult::Ok), &none, &error));
    EXPECT_TRUE(error.contains(QString::fromUtf8("series Line A has no serial left: 100000\u2013100004 used")))
        << error.toStdString();
    quint64 next = 0;
    EXPECT_FALSE(l->peekNext(lineA(), 0, &next, &error));
    SeriesUsage usage;
    ASSERT_TRUE(l->usageOf(lineA(), &usage, &error)) << error.toStdString();
    EXPECT_EQ(usage.total, 5u);
    EXPECT_EQ(usage.used, 4u);
    EXPECT_EQ(usage.uncertain, 1u);
    EXPECT_EQ(usage.remaining, 0u);
    EXPECT_TRUE(usage.low);
    // A wider range goes on above the last serial handed out; the source cannot change now.
    ASSERT_TRUE(l->defineSeries(lineA(), counterOf(100000, 100005), &error)) << error.toStdString();
    EXPECT_EQ(burnOk(*l, 0), 100005u);
    SeriesDefinition list;
    list.source = SerialSource::List;
    EXPECT_FALSE(l->defineSeries(lineA(), list, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("its source cannot change"))) << error.toStdString();
}

TEST_P(LedgerTest, AListIsBurnedInOrderEachValueOnce)
{
    auto l = openLedger();
    SeriesDefinition list;
    list.source = SerialSource::List;
    list.format = SerialFormat::AsciiHex;
    qint64 imported = 0;
    QList<ListRefusal> refused;
    ASSERT_TRUE(l->defineSeries(lineA(), list, &error)) << error.toStdString();
    // A repeat within the list, a value too wide and a non-value refuse the whole import.
    EXPECT_FALSE(l->importList(lineA(), {QStringLiteral("# customer 7"), QStringLiteral("00A001"), QStringLiteral(""),
                                         QStringLiteral("00A002"), QStringLiteral("00a001"), QStringLiteral("1000000"),
                                         QStringLiteral("xyz")},
                               &imported, &refused, &error));
    ASSERT_EQ(refused.size(), 3);
    EXPECT_EQ(refused[0].line, 5);
    EXPECT_TRUE(refused[0].why.contains(QStringLiteral("repeats line 2"))) << refused[0].why.toStdString();
    EXPECT_EQ(refused[1].line, 6);
    EXPECT_EQ(refused[2].line, 7);
    quint64 next = 0;
    EXPECT_FALSE(l->peekNext(lineA(), 0, &next, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("its list is empty"))) << error.toStdString();

    ASSERT_TRUE(l->importList(lineA(), {QStringLiteral("00A001"), QStringLiteral("00A002"), QStringLiteral("00B000"),
                                        QStringLiteral("000001")},
                              &imported, &refused, &error))
        << error.toStdString();
    EXPECT_EQ(imported, 4);
    Reservation a, b, c;
    reserveOk(*l, 0, &a);
    reserveOk(*l, 0, &b);
    reserveOk(*l, 0, &c);
    EXPECT_EQ(a.serial, 0xA001u);
    EXPECT_EQ(b.serial, 0xA002u);
    EXPECT_EQ(c.serial, 0xB000u);
    settle(*l, a, SerialOutcome::Used, UnitResult::Ok);
    settle(*l, b, SerialOutcome::Released, UnitResult::Fail);
    settle(*l, c, SerialOutcome::Uncertain, UnitResult::Uncertain);
    // Against what the list holds already: the used one and one still to come.
    EXPECT_FALSE(l->importList(lineA(), {QStringLiteral("00C000"), QStringLiteral("00A001"), QStringLiteral("000001")},
                               &imported, &refused, &error));
    ASSERT_EQ(refused.size(), 2);
    EXPECT_EQ(refused[0].line, 2);
    EXPECT_TRUE(refused[0].why.contains(QStringLiteral("used it already"))) << refused[0].why.toStdString();
    EXPECT_EQ(refused[1].line, 3);
    QList<quint64> unused;
    ASSERT_TRUE(l->unusedValues(lineA(), &unused, &error)) << error.toStdString();
    EXPECT_EQ(unused, (QList<quint64>{0xA002, 0x0001}));
    Reservation again;
    reserveOk(*l, 0, &again);
    EXPECT_EQ(again.serial, 0xA002u);  // given back: first
    EXPECT_EQ(burnOk(*l, 0), 3u);       // the fourth value; the uncertain third never again
    EXPECT_FALSE(l->reserve(lineA(), 0, owner, rowFor(0, UnitResult::Ok), &again, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("all 4 values of its list used"))) << error.toStdString();
    // A further list continues the used-up one.
    ASSERT_TRUE(l->importList(lineA(), {QStringLiteral("00C000")}, &imported, &refused, &error)) << error.toStdString();
    reserveOk(*l, 0, &again);
    EXPECT_EQ(again.serial, 0xC000u);
}

TEST_P(LedgerTest, APseudoRandomSeriesNeverRepeatsAcrossLedgers)
{
    const SeriesKey key = tinySeries();
    SeriesDefinition random;
    random.source = SerialSource::Random;
    random.format = SerialFormat::Binary;
    random.first = 0x10;
    random.last = 0xEF;  // 224 codes
    {
        auto l = openLedger();
        ASSERT_TRUE(l->defineSeries(key, random, &error)) << error.toStdString();
        // Its range is fixed once codes were handed out; its key never leaves the store.
        Reservation r;
        reserveOk(*l, 0, &r, key);
        random.last = 0xEE;
        EXPECT_FALSE(l->defineSeries(key, random, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("its range cannot change"))) << error.toStdString();
    }
    std::set<quint64> codes;
    std::atomic<bool> ok{true};
    {
        auto first = openLedger();
        Reservation r;
        reserveOk(*first, 0, &r, key);  // the count goes on past the reservation above
        EXPECT_EQ(r.value, 1u);
        codes.insert(r.serial);
    }
    std::mutex lock;
    auto burner = [&] {
        SerialLedger l;
        QString e;
        if (!l.open(where, &e)) {
            ok = false;
            return;
        }
        for (int i = 0; i < 111; ++i) {
            Reservation r;
            if (!l.reserve(key, 0, owner, rowFor(0, UnitResult::Ok), &r, &e) ||
                !l.finish(r, SerialOutcome::Used, rowFor(0, UnitResult::Ok, key), &e)) {
                ok = false;
                return;
            }
            const std::lock_guard<std::mutex> hold(lock);
            codes.insert(r.serial);
        }
    };
    std::thread a(burner), b(burner);
    a.join();
    b.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(codes.size(), 223u);  // with the first reservation's, every code of the range once
    EXPECT_GE(*codes.begin(), 0x10u);
    EXPECT_LE(*codes.rbegin(), 0xEFu);
    auto l = openLedger();
    Reservation r;
    EXPECT_FALSE(l->reserve(key, 0, owner, rowFor(0, UnitResult::Ok), &r, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("has no serial left: 10\u2013EF used"))) << error.toStdString();
}

TEST_P(LedgerTest, AStoreOfVersion5TakesADefinition)
{
    QTemporaryDir other;
    oldStore(5, other, {oldRecordRow(QStringLiteral("p"))});
    auto l = openLedger();
    EXPECT_EQ(rows(*l).size(), 1u);
    EXPECT_EQ(burnOk(*l, 9), 9u);  // a classic series as before
    ASSERT_TRUE(l->defineSeries(lineA(), counterOf(20, 30), &error)) << error.toStdString();
    EXPECT_EQ(burnOk(*l, 9), 20u);
    const std::vector<UnitRecord> r = rows(*l);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].roll_data, QStringLiteral("0000 0000 0014"));
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const ::testing::TestParamInfo<Engine>& i) {
                             return std::string(i.param == Engine::Sqlite ? "Sqlite" : "Postgres");
                         });

// Store names: what is accepted, what is refused (a password in the name is never repeated).
TEST(StoreLocationTest, Names)
{
    struct Case {
        const char* name;
        bool ok;
        const char* display_or_error;
    };
    const Case cases[] = {
        {"sqlite:///var/lib/line/p.sqlite3", true, "sqlite:///var/lib/line/p.sqlite3"},
        {"/var/lib/line/p.sqlite3", true, "sqlite:///var/lib/line/p.sqlite3"},
        {"postgresql://line@db.example:6543/production", true, "postgresql://line@db.example:6543/production"},
        {"postgres://line@10.0.0.5/production", true, "postgresql://line@10.0.0.5:5432/production"},
        {"postgresql://line:s3cret@db/production", false, "must not carry a password"},
        {"postgresql://db/production", false, "postgresql://USER@HOST:PORT/DB"},
        {"postgresql://line@db", false, "names no database"},
        {"sqlite://relative.sqlite3", false, "sqlite:///ABSOLUTE/PATH"},
        {"mysql://line@db/p", false, "unknown kind of store"},
        {"", false, "empty store name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreLocation loc;
        QString error;
        EXPECT_EQ(store_location::parse(QString::fromLatin1(c.name), &loc, &error), c.ok);
        const QString said = c.ok ? loc.display() : error;
        EXPECT_TRUE(said.contains(QString::fromLatin1(c.display_or_error))) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("s3cret")));
    }
}

// --store, then TRV_STORE, then the tool settings file, then the default file under
// $XDG_DATA_HOME.
TEST(StoreLocationTest, ChoiceOrder)
{
    QTemporaryDir dir;
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QByteArray old_store = qgetenv("TRV_STORE");
    const QByteArray old_xdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("xdg")).toUtf8());
    qunsetenv("TRV_STORE");
    StoreLocation loc;
    QString error;
    ASSERT_TRUE(store_location::choose(QString(), ToolConfig::read(), &loc, &error));
    EXPECT_EQ(loc.path, dir.filePath(QStringLiteral("xdg/trv470x-download-tool/production.sqlite3")));
    QFile ini(dir.filePath(QStringLiteral("TRV470x Download Tool.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[production]\nstore=sqlite:///from/settings.sqlite3\n");
    ini.close();
    ASSERT_TRUE(store_location::choose(QString(), ToolConfig::read(), &loc, &error));
    EXPECT_EQ(loc.path, QStringLiteral("/from/settings.sqlite3"));
    qputenv("TRV_STORE", "postgresql://env@127.0.0.1:1/db");
    ASSERT_TRUE(store_location::choose(QString(), ToolConfig::read(), &loc, &error));
    EXPECT_EQ(loc.display(), QStringLiteral("postgresql://env@127.0.0.1:1/db"));
    ASSERT_TRUE(store_location::choose(QStringLiteral("sqlite:///from/cli.sqlite3"), ToolConfig::read(), &loc, &error));
    EXPECT_EQ(loc.path, QStringLiteral("/from/cli.sqlite3"));
    qputenv("TRV_STORE", old_store);
    if (old_xdg.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", old_xdg);
    QDir::setCurrent(cwd);
}

// A store that cannot be reached or written is refused with its name; a password set up through
// libpq's own means opens the PostgreSQL store, and the name shown never carries it.
TEST(LedgerRefusals, UnreachableUnwritableAndPasswordProtectedStores)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Case {
        QString name;
        const char* says;
    };
    const Case cases[] = {
        {QStringLiteral("sqlite://") + dir.filePath(QStringLiteral("plain/p.sqlite3")), "cannot create the folder"},
        {QStringLiteral("sqlite://") + dir.path(), "not a regular file"},
        {QStringLiteral("postgresql://trv@127.0.0.1:1/none"), "cannot connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        StoreLocation loc;
        QString error;
        ASSERT_TRUE(store_location::parse(c.name, &loc, &error));
        SerialLedger l;
        EXPECT_FALSE(l.open(loc, &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("serial store ") + loc.display())) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.says))) << error.toStdString();
    }

    if (!testcommon::PostgresServer::available())
        GTEST_SKIP() << "PostgreSQL is not installed";
    testcommon::PostgresServer pg;
    QString error;
    const QString password = QStringLiteral("pw-for-the-line");
    ASSERT_TRUE(pg.initCluster(&error, password)) << error.toStdString();
    ASSERT_TRUE(pg.createDatabase(QStringLiteral("line"), &error, password)) << error.toStdString();
    StoreLocation loc;
    ASSERT_TRUE(store_location::parse(pg.url(QStringLiteral("line")), &loc, &error));
    const QByteArray old_pw = qgetenv("PGPASSWORD");
    const QByteArray old_pass_file = qgetenv("PGPASSFILE");
    qputenv("PGPASSFILE", dir.filePath(QStringLiteral("none")).toUtf8());
    qunsetenv("PGPASSWORD");
    {
        SerialLedger l;
        EXPECT_FALSE(l.open(loc, &error));
        EXPECT_TRUE(error.contains(loc.display())) << error.toStdString();
    }
    QFile pass(dir.filePath(QStringLiteral("pgpass")));
    ASSERT_TRUE(pass.open(QIODevice::WriteOnly));
    pass.write(QStringLiteral("127.0.0.1:%1:line:trv:%2\n").arg(pg.port()).arg(password).toUtf8());
    pass.close();
    pass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qputenv("PGPASSFILE", pass.fileName().toUtf8());
    {
        SerialLedger l;
        EXPECT_TRUE(l.open(loc, &error)) << error.toStdString();
        EXPECT_FALSE(loc.display().contains(password));
    }
    if (old_pass_file.isEmpty())
        qunsetenv("PGPASSFILE");
    else
        qputenv("PGPASSFILE", old_pass_file);
    if (!old_pw.isEmpty())
        qputenv("PGPASSWORD", old_pw);
}

// One burn wrapped around a download result: what each result does to the serial and the row,
// and the mode-0 check that the programmer burned the serial that was reserved.
TEST(LedgerBurnTest, ResultsSettleTheSerialAndAForeignSerialStopsProduction)
{
    QTemporaryDir dir;
    StoreLocation where;
    QString error;
    ASSERT_TRUE(store_location::parse(dir.filePath(QStringLiteral("p.sqlite3")), &where, &error));
    SerialLedger ledger;
    ASSERT_TRUE(ledger.open(where, &error)) << error.toStdString();
    ProjectImage pj(QStringLiteral("Line A"));
    ChipType chips;
    chips.loadChip();
    pj.setNameOfChip(chips, QStringLiteral("TRV4710-E10"));
    pj.dld_mode = DLD_VEXA_CHIP;
    pj.roll_en = true;
    ASSERT_TRUE(pj.setRollCodeDatas(QStringLiteral("0000 0000 0010")).ok);
    const LedgerOwner owner{QStringLiteral("s"), QStringLiteral("p"), QStringLiteral("o")};

    using W = DownloadResult::ChipWrite;
    struct Case {
        const char* name;
        bool ok, stopped;
        W write;
        const char* reported;  // roll_data the engine reports; nullptr: what was reserved
        bool settles;
        UnitResult result;
        quint64 next_after;  // the next serial once settled
    };
    const Case cases[] = {
        {"burned", true, false, W::Written, nullptr, true, UnitResult::Ok, 0x11},
        {"refused before the write", false, false, W::None, nullptr, true, UnitResult::Fail, 0x11},
        {"end not confirmed", false, false, W::Uncertain, nullptr, true, UnitResult::Uncertain, 0x12},
        {"stopped before the write", false, true, W::None, nullptr, true, UnitResult::Stopped, 0x12},
        {"stopped during the write", false, true, W::Uncertain, nullptr, true, UnitResult::Stopped, 0x13},
        {"programmer burned another serial", true, false, W::Written, "0000 0000 0099", false, UnitResult::Uncertain, 0x14},
        {"programmer reported a code of another length", true, false, W::Written, "0099", false, UnitResult::Uncertain,
         0x15},
    };
    // The engine's number for a reported code: none unless it has the project's three words.
    const auto reportedSerial = [](const QString& text) -> std::optional<quint64> {
        const QStringList words = text.split(QLatin1Char(' '));
        if (words.size() != 3)
            return std::nullopt;
        quint64 v = 0;
        for (const QString& w : words)
            v = (v << 16) | w.toULongLong(nullptr, 16);
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LedgerBurn burn(ledger, owner);
        ReservedSerial reserved;
        ASSERT_TRUE(burn.reserve(pj, &reserved, &error)) << error.toStdString();
        ASSERT_TRUE(reserved.serial.has);
        DownloadResult r;
        r.ok = c.ok;
        r.stopped = c.stopped;
        r.chip_write = c.write;
        r.chip_burned = c.write == W::Written;
        r.roll_data = c.reported ? QString::fromLatin1(c.reported) : reserved.serial.text;
        r.serial = c.reported ? reportedSerial(QString::fromLatin1(c.reported)) : reserved.serial.value;
        UnitRecord row;
        EXPECT_EQ(burn.settle(pj, r, &row, &error), c.settles) << error.toStdString();
        if (!c.settles) {
            EXPECT_TRUE(error.contains(QStringLiteral("the programmer burned the rolling code ") +
                                       QString::fromLatin1(c.reported)))
                << error.toStdString();
        }
        EXPECT_EQ(row.result, c.result);
        SeriesKey key;
        quint64 own = 0, next = 0;
        ASSERT_TRUE(serial_series::fromProject(pj, &key, &own));
        ASSERT_TRUE(ledger.peekNext(key, 0x10, &next, &error));
        EXPECT_EQ(next, c.next_after);
    }
}

// A reservation whose process id now belongs to a later process (ids are reused, for example
// after a restart of the machine) is abandoned: the next ledger marks it uncertain. One of a
// process that still runs is left alone.
TEST(LedgerReclaim, AReusedProcessIdIsNotTheOwner)
{
    QTemporaryDir dir;
    StoreLocation where;
    QString error;
    ASSERT_TRUE(store_location::parse(dir.filePath(QStringLiteral("p.sqlite3")), &where, &error));
    const LedgerOwner owner{QStringLiteral("s"), QStringLiteral("p"), QStringLiteral("o")};
    SerialLedger first;
    ASSERT_TRUE(first.open(where, &error)) << error.toStdString();
    Reservation a, b;
    ASSERT_TRUE(first.reserve(lineA(), 1, owner, rowFor(0, UnitResult::Ok), &a, &error));
    ASSERT_TRUE(first.reserve(lineA(), 1, owner, rowFor(0, UnitResult::Ok), &b, &error));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reuse"));
        db.setDatabaseName(where.path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE serials SET pid_start = pid_start + 2 WHERE serial = '%1'")
                               .arg(serial_series::storeText(a.value))));
        ASSERT_EQ(q.numRowsAffected(), 1);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reuse"));

    SerialLedger next;
    ASSERT_TRUE(next.open(where, &error)) << error.toStdString();
    const QStringList notices = next.takeNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(lineA().text(a.value))) << notices[0].toStdString();
    std::vector<UnitRecord> rows;
    ASSERT_TRUE(next.forEachRecord(RecordFilter(), [&](const UnitRecord& r) {
        rows.push_back(r);
        return true;
    }, &error));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].result, UnitResult::Uncertain);
    // The live reservation is still this process's to settle.
    EXPECT_TRUE(first.finish(b, SerialOutcome::Used, rowFor(b.value, UnitResult::Ok), &error));
    Reservation c;
    ASSERT_TRUE(next.reserve(lineA(), 1, owner, rowFor(0, UnitResult::Ok), &c, &error));
    EXPECT_EQ(c.value, b.value + 1);
}

// Stations that start together on a store nobody has opened yet, and open and close it again
// and again (the last one to close a WAL store checkpoints it with the file to itself): every
// open gets the store and every reservation its own serial.
TEST(LedgerOpen, ManyConnectionsOpenAndCloseTheStoreAtOnce)
{
    QTemporaryDir dir;
    StoreLocation where;
    QString error;
    ASSERT_TRUE(store_location::parse(dir.filePath(QStringLiteral("fresh.sqlite3")), &where, &error));
    constexpr int kStations = 6;
    constexpr int kRounds = 60;
    std::atomic<int> ready{0};
    std::vector<QString> errors(kStations);
    std::vector<std::vector<quint64>> serials(kStations);
    std::vector<std::thread> stations;
    for (int i = 0; i < kStations; ++i) {
        stations.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kStations)
                std::this_thread::yield();
            const LedgerOwner owner{QStringLiteral("station %1").arg(i), QStringLiteral("p"), QStringLiteral("o")};
            for (int round = 0; round < kRounds; ++round) {
                SerialLedger ledger;
                Reservation r;
                if (!ledger.open(where, &errors[i]) || !ledger.reserve(lineA(), 1, owner, rowFor(0, UnitResult::Ok), &r, &errors[i])
                    || !ledger.finish(r, SerialOutcome::Used, rowFor(r.value, UnitResult::Ok), &errors[i]))
                    return;
                serials[i].push_back(r.value);
            }
        });
    }
    for (std::thread& t : stations)
        t.join();
    std::set<quint64> distinct;
    for (int i = 0; i < kStations; ++i) {
        EXPECT_TRUE(errors[i].isEmpty()) << "station " << i << ": " << errors[i].toStdString();
        distinct.insert(serials[i].begin(), serials[i].end());
    }
    EXPECT_EQ(distinct.size(), std::size_t(kStations * kRounds));
    EXPECT_EQ(*distinct.rbegin(), quint64(kStations * kRounds));
}

// A station holds on to the store file it opened: deleted, or replaced by another file, under
// the running station, the next reservation refuses (the rows would go where nobody reads them).
TEST(LedgerStoreFile, ADeletedOrReplacedStoreFileStopsTheNextReservation)
{
    QTemporaryDir dir;
    StoreLocation where;
    QString error;
    ASSERT_TRUE(store_location::parse(dir.filePath(QStringLiteral("p.sqlite3")), &where, &error));
    const LedgerOwner owner{QStringLiteral("station 1"), QStringLiteral("/dev/hidraw0"), QStringLiteral("ann")};
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "deleted");
        SerialLedger l;
        ASSERT_TRUE(l.open(where, &error)) << error.toStdString();
        Reservation r;
        ASSERT_TRUE(l.reserve(lineA(), 1, owner, rowFor(0, UnitResult::Ok), &r, &error)) << error.toStdString();
        ASSERT_TRUE(l.storeFileHeld(&error));
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(where.path + QLatin1String(suffix));
        if (replace) {
            SerialLedger fresh;
            ASSERT_TRUE(fresh.open(where, &error)) << error.toStdString();
        }
        EXPECT_FALSE(l.reserve(lineA(), 1, owner, rowFor(0, UnitResult::Ok), &r, &error));
        EXPECT_TRUE(error.contains(replace ? QStringLiteral("replaced by another file") : QStringLiteral("was removed")))
            << error.toStdString();
        quint64 back = 0;
        EXPECT_FALSE(l.resetSeries(lineA(), 1, &error, &back));
    }
}

// What the modes of a shared SQLite store's folder and file tell the station at start: a line for
// each setting that would lock the other users out, none for a store kept to its owner.
TEST(LedgerSharing, ModesThatLockOtherUsersOutAreNamed)
{
    struct Case {
        const char* what;
        mode_t folder, file;
        const char* says;  // nullptr: nothing said
    };
    const Case cases[] = {
        {"the user's own store", 0700, 0600, nullptr},
        {"shared the right way", 02770, 0660, nullptr},
        {"group file in an owner's folder", 0755, 0664, "its folder"},
        {"shared folder without setgid", 0770, 0660, "no setgid bit"},
        {"owner-only file in a shared folder", 02770, 0644, "writable by its owner only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("shared"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/p.sqlite3");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folder), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), c.file), 0);
        StoreLocation where;
        QString error;
        ASSERT_TRUE(store_location::parse(file, &where, &error));
        const QStringList notes = SerialLedger::sharingNotices(where);
        if (!c.says) {
            EXPECT_TRUE(notes.isEmpty()) << notes.join('\n').toStdString();
        } else {
            ASSERT_EQ(notes.size(), 1) << notes.join('\n').toStdString();
            EXPECT_TRUE(notes[0].contains(QLatin1String(c.says))) << notes[0].toStdString();
        }
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
}
