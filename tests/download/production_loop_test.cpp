// The production loop in-process on the chip feeder: chips burned one after another with serials
// from the ledger and their record rows, a stop raised during a burn, serials continued from the
// ledger, record files it cannot use, a store that refuses.
#include "download_fixture.h"

#include "ledger/record_csv.h"
#include "ledger/serial_ledger.h"
#include "production/production_loop.h"

#include <QFile>
#include <QDateTime>
#include <QTemporaryDir>

#include <condition_variable>
#include <thread>

#include <sys/stat.h>

using namespace dldtest;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace

class LoopTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        record = dir.filePath(QStringLiteral("rec.csv"));
        StoreLocation where;
        QString error;
        ASSERT_TRUE(store_location::parse(dir.filePath(QStringLiteral("store.sqlite3")), &where, &error));
        ASSERT_TRUE(ledger.open(where, &error)) << error.toStdString();
        vexasim::setChipFeeder(30);
        makeProject(pj, DLD_CHIP_ONLY);
        pj.roll_en = true;
        ASSERT_TRUE(pj.setRollCodeDatas(QStringLiteral("0000 0000 0010")).ok);
        loop.on_chip = [this](const ProductionChip& c) { reported.push_back(c); };
        loop.setStopFlag(&stop);
        // A loop that waits for a chip that never comes would wait for ever: end it as a failure.
        watchdog = std::thread([this] {
            std::unique_lock<std::mutex> lock(watch_mutex);
            if (!watch_cv.wait_for(lock, std::chrono::seconds(30), [this] { return finished; })) {
                timed_out = true;
                stop = true;
            }
        });
    }
    void TearDown() override
    {
        {
            const std::lock_guard<std::mutex> lock(watch_mutex);
            finished = true;
        }
        watch_cv.notify_all();
        watchdog.join();
        EXPECT_FALSE(timed_out.load()) << "the loop did not end by itself";
        EngineTest::TearDown();
    }

    ProductionOptions loopOf(int count) const
    {
        ProductionOptions o;
        o.loop = true;
        o.count = count;
        o.poll_ms = 5;
        o.record_path = record;
        o.owner.station = QStringLiteral("bench 1");
        o.owner.programmer = QStringLiteral("sim");
        return o;
    }

    QTemporaryDir dir;
    QString record;
    ProjectImage pj;
    SerialLedger ledger;
    std::atomic<bool> stop{false};
    ProductionLoop loop{engine, vexa, pj, ledger};
    std::vector<ProductionChip> reported;
    std::thread watchdog;
    std::mutex watch_mutex;
    std::condition_variable watch_cv;
    bool finished = false;
    std::atomic<bool> timed_out{false};
};

std::vector<UnitRecord> storeRows(SerialLedger& ledger)
{
    std::vector<UnitRecord> rows;
    QString error;
    EXPECT_TRUE(ledger.forEachRecord(RecordFilter(), [&](const UnitRecord& r) {
        rows.push_back(r);
        return true;
    }, &error)) << error.toStdString();
    return rows;
}

TEST_F(LoopTest, BurnsChipAfterChipWithConsecutiveSerials)
{
    const ProductionSummary s = loop.run(loopOf(3));
    ASSERT_TRUE(s.ran) << s.error.toStdString();
    EXPECT_EQ(s.chips, 3);
    EXPECT_EQ(s.failed, 0);
    EXPECT_FALSE(s.stopped);
    EXPECT_GT(s.wait_insert_s, 0.0);  // the feeder's gap
    // Each chip the feeder took out holds its own serial (the last one leaves at the next check
    // command: the host may read it back before).
    vexa.checkVexa();
    const std::vector<vexasim::ChipState> fed = vexasim::fedChips();
    ASSERT_EQ(fed.size(), 3u);
    for (std::size_t i = 0; i < fed.size(); ++i) {
        EXPECT_EQ(fed[i].otp[2044 * 2 + 4], 0x10 + i);
        EXPECT_EQ(reported[i].result.roll_data, QStringLiteral("0000 0000 001%1").arg(i));
        EXPECT_EQ(reported[i].row.result, UnitResult::Ok);
    }
    // The CSV copy holds exactly the store's rows.
    const QList<QByteArray> lines = readAll(record).split('\n');
    ASSERT_EQ(lines.size(), 5);  // header, three chips, the empty piece after the last line break
    EXPECT_EQ(lines[0], RecordCsv::HEADER.toUtf8());
    const std::vector<UnitRecord> rows = storeRows(ledger);
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QString::fromUtf8(lines[i + 1]), RecordCsv::csvLine(rows[i]));
    EXPECT_TRUE(lines[3].contains(",bench 1,sim,"));
    EXPECT_TRUE(lines[3].contains(",Engine test,TRV4710-E10,2,0000 0000 0012,"));
    // The project is left as it was; the ledger's next serial is the one after the last.
    EXPECT_EQ(pj.getRollDataStr(), QStringLiteral("0000 0000 0010"));
    SeriesKey key;
    quint64 own = 0, next = 0;
    ASSERT_TRUE(serial_series::fromProject(pj, &key, &own));
    QString error;
    ASSERT_TRUE(ledger.peekNext(key, own, &next, &error));
    EXPECT_EQ(next, 0x13u);
}

// A stop raised while a chip burns lets that chip finish; it is recorded and the loop ends.
TEST_F(LoopTest, StopDuringABurnFinishesThatChip)
{
    loop.on_progress = [this](int max_value, int value) {
        if (reported.size() == 1 && max_value > 0 && value == max_value)
            stop = true;
    };
    const ProductionSummary s = loop.run(loopOf(0));
    ASSERT_TRUE(s.ran);
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.chips, 2);
    EXPECT_EQ(s.failed, 0);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_TRUE(reported[1].result.ok);
    EXPECT_EQ(readAll(record).count('\n'), 3);
    EXPECT_EQ(storeRows(ledger).size(), 2u);
}

// A second run of the same series continues where the ledger stands, whatever the project says;
// the notice that the ledger wins comes once. A chip that failed before anything was written
// gives its serial back, and the next chip takes it.
TEST_F(LoopTest, SerialsContinueFromTheLedgerAndAFailedChipGivesItsSerialBack)
{
    ASSERT_TRUE(loop.run(loopOf(2)).ran);
    ASSERT_TRUE(pj.setRollCodeDatas(QStringLiteral("0000 0000 0010")).ok);  // the file's value again
    QStringList notices;
    loop.on_notice = [&](const QString& t) {
        if (t.contains(QStringLiteral("serial store")))
            notices << t;
    };
    // The chip in the socket is another model: refused before the write.
    vexasim::setChipFeeder(0);
    vexasim::insertChip(4711);
    ProductionOptions once = loopOf(1);
    once.loop = false;
    const ProductionSummary failed = loop.run(once);
    ASSERT_TRUE(failed.ran);
    EXPECT_EQ(failed.failed, 1);
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[2].row.result, UnitResult::Fail);
    EXPECT_EQ(reported[2].row.roll_data, QStringLiteral("0000 0000 0012"));

    vexasim::insertChip(4710);
    vexasim::setChipFeeder(30);
    ASSERT_TRUE(loop.run(loopOf(2)).ran);
    ASSERT_EQ(reported.size(), 5u);
    EXPECT_EQ(reported[3].result.roll_data, QStringLiteral("0000 0000 0012"));  // given back, taken again
    EXPECT_EQ(reported[4].result.roll_data, QStringLiteral("0000 0000 0013"));
    ASSERT_EQ(notices.size(), 1) << notices.join('\n').toStdString();
    EXPECT_TRUE(notices[0].contains(QStringLiteral("below what the serial store has used")));
}

// Mode 0 with offline limits: the programmer's block is held once and every chip burns the next
// serial of it (not a new block a chip), given-back serials stay for the computer's burns, the
// notice that the store wins over the project's value comes once and before the first burn, and
// the store's next serial afterwards is what the programmer burns next.
TEST_F(LoopTest, ModeZeroWithOfflineLimitsBurnsOneSerialAChipFromTheProgrammersBlock)
{
    SeriesKey key;
    quint64 own = 0;
    QString error;
    ASSERT_TRUE(serial_series::fromProject(pj, &key, &own));
    Reservation given_back;
    UnitRecord row;
    row.project = pj.project_name;
    ASSERT_TRUE(ledger.reserve(key, own, LedgerOwner{}, row, &given_back, &error)) << error.toStdString();
    ASSERT_TRUE(ledger.finish(given_back, SerialOutcome::Released, row, &error)) << error.toStdString();  // 0x10 free
    pj.dld_mode = DLD_VEXA_CHIP;
    pj.offline_en = true;
    pj.offline_times = 3;
    QStringList events;
    loop.on_notice = [&](const QString& t) {
        if (t.contains(QStringLiteral("below what the serial store has used")))
            events << QStringLiteral("notice");
    };
    loop.on_chip = [&](const ProductionChip& c) { events << c.result.roll_data; };
    const ProductionSummary s = loop.run(loopOf(4));
    ASSERT_TRUE(s.ran) << s.error.toStdString();
    EXPECT_EQ(s.failed, 0);
    EXPECT_EQ(events, (QStringList{QStringLiteral("notice"), QStringLiteral("0000 0000 0011"),
                                   QStringLiteral("0000 0000 0012"), QStringLiteral("0000 0000 0013"),
                                   QStringLiteral("0000 0000 0014")}));
    EXPECT_EQ(pj.getRollDataStr(), QStringLiteral("0000 0000 0010"));  // the project is left alone
    quint64 next = 0;
    ASSERT_TRUE(ledger.peekProgrammerNext(key, own, QStringLiteral("sim"), &next, &error)) << error.toStdString();
    EXPECT_EQ(next, 0x15u);
    int blocks = 0;
    for (const UnitRecord& r : storeRows(ledger))
        blocks += r.result == UnitResult::Offline;
    EXPECT_EQ(blocks, 1);
    // The given-back serial goes to the next burn from the computer.
    ASSERT_TRUE(ledger.peekNext(key, own, &next, &error));
    EXPECT_EQ(next, 0x10u);
}

TEST_F(LoopTest, RefusesARecordItCannotUseBeforeAnyChip)
{
    const QString fifo = dir.filePath(QStringLiteral("fifo.csv"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        QString path;
        QByteArray content;  // written first unless empty
        const char* says;
    };
    const Case cases[] = {
        {record, "name,value\n1,2\n", "is not a production record"},
        {record, "time,project,chip,mode,roll_data,pg_crc,result,seconds\n", "is not a production record"},
        {fifo, {}, "not a regular file"},
        {dir.path(), {}, "cannot open the record"},
        {dir.filePath(QStringLiteral("no/such/folder/rec.csv")), {}, "cannot open the record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " " + c.content.toStdString());
        if (!c.content.isEmpty()) {
            ASSERT_TRUE(writeAll(c.path, c.content));
        }
        ProductionOptions o = loopOf(1);
        o.record_path = c.path;
        const ProductionSummary s = loop.run(o);
        EXPECT_FALSE(s.ran);
        EXPECT_TRUE(s.error.contains(QString::fromLatin1(c.says))) << s.error.toStdString();
        if (!c.content.isEmpty()) {
            EXPECT_EQ(readAll(c.path), c.content);  // nothing written
        }
    }
    EXPECT_EQ(vexasim::counters().received[0x40], 0u);
    EXPECT_TRUE(storeRows(ledger).empty());
}

// A store that cannot be used stops the loop before the chip is touched.
TEST_F(LoopTest, NoChipIsBurnedWithoutAReservation)
{
    ledger.close();
    const ProductionSummary s = loop.run(loopOf(3));
    EXPECT_TRUE(s.error.contains(QStringLiteral("serial store"))) << s.error.toStdString();
    EXPECT_EQ(s.chips, 0);
    EXPECT_EQ(vexasim::counters().received[0x40], 0u);
    EXPECT_TRUE(vexasim::fedChips().empty());
}

TEST(RecordCsvTest, FieldsAreQuotedWhenNeeded)
{
    UnitRecord r;
    r.time = QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0), Qt::UTC);
    r.station = QStringLiteral("a,b");
    r.project = QStringLiteral("say \"x\"");
    r.reason = QStringLiteral("two\nlines");
    r.pg_crc = 0x63C4;
    r.result = UnitResult::Fail;
    EXPECT_EQ(RecordCsv::csvLine(r),
              QStringLiteral("2026-05-01T10:00:00.000Z,\"a,b\",,,,\"say \"\"x\"\"\",,0,,0x000063C4,fail,\"two\nlines\",0.000,"
                             ",,,,,,,"));
}

// A file begun in an earlier layout keeps it: the rows appended to a file from before the
// programmer's path had its own column have no path, those appended to one from before the
// columns that trace each unit have none of them; a new file has every column.
TEST(RecordCsvTest, AFileKeepsItsLayout)
{
    QTemporaryDir dir;
    UnitRecord r;
    r.time = QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0), Qt::UTC);
    r.station = QStringLiteral("s");
    r.programmer = QStringLiteral("VXS-1");
    r.programmer_path = QStringLiteral("/dev/hidraw3");
    r.result = UnitResult::Ok;
    r.firmware = QStringLiteral("hardware 2, firmware 26");
    r.chip_id = QStringLiteral("0x4710");
    r.site_cycles = 7;
    const QByteArray old_row = "2026-04-01T10:00:00.000Z,s,/dev/hidraw3,o,P,TRV4710-E10,2,0001,63C4,ok,,0.5\n";
    const QByteArray path_row = "2026-04-01T10:00:00.000Z,s,VXS-1,/dev/hidraw3,o,P,TRV4710-E10,2,0001,0x000063C4,ok,,0.5\n";
    struct Case {
        const char* what;
        QByteArray before;
        QByteArray after;
    };
    const Case cases[] = {
        {"new file", {},
         RecordCsv::HEADER.toUtf8() + "\n2026-05-01T10:00:00.000Z,s,VXS-1,/dev/hidraw3,,,,0,,0x00000000,ok,,0.000,,"
                                      "\"hardware 2, firmware 26\",0x4710,,,,7,\n"},
        {"layout before the trace columns", RecordCsv::HEADER_WITHOUT_TRACE.toUtf8() + "\n" + path_row,
         RecordCsv::HEADER_WITHOUT_TRACE.toUtf8() + "\n" + path_row +
             "2026-05-01T10:00:00.000Z,s,VXS-1,/dev/hidraw3,,,,0,,0x00000000,ok,,0.000\n"},
        {"earlier layout", RecordCsv::HEADER_WITHOUT_PATH.toUtf8() + "\n" + old_row,
         RecordCsv::HEADER_WITHOUT_PATH.toUtf8() + "\n" + old_row + "2026-05-01T10:00:00.000Z,s,VXS-1,,,,0,,0x00000000,ok,,0.000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QString::fromLatin1(c.what) + QStringLiteral(".csv"));
        if (!c.before.isEmpty()) {
            ASSERT_TRUE(writeAll(path, c.before));
        }
        RecordCsv csv;
        QString error;
        ASSERT_TRUE(csv.open(path, &error)) << error.toStdString();
        ASSERT_TRUE(csv.append(r, &error)) << error.toStdString();
        EXPECT_EQ(readAll(path), c.after);
    }
}

// A failed chip leaves the programmer answering: the loop neither reports it silent nor reopens
// it, and the next chip burns. (The programmer's own burn reports its failure twice, and the
// burn from the computer acknowledges each packet sent after the chip left; neither reply may
// be taken for the answer to the next command.) The failed chip names the serial it was to get.
TEST_F(LoopTest, AFailedChipLeavesTheProgrammerAnswering)
{
    for (const int mode : {DLD_VEXA_CHIP, DLD_CHIP_ONLY}) {
        SCOPED_TRACE(mode);
        vexasim::reset();
        vexa.close();
        ASSERT_EQ(vexa.findAndOpenDevice(), 1);
        vexasim::setChipFeeder(30);
        makeProject(pj, mode, program(2000));
        pj.roll_en = true;
        ASSERT_TRUE(pj.setRollCodeDatas(QStringLiteral("0000 0000 0010")).ok);
        reported.clear();
        record = dir.filePath(QStringLiteral("rec%1.csv").arg(mode));
        vexasim::Fault f;
        f.kind = vexasim::FaultKind::ChipRemovedMidBurn;
        f.after_reports = mode == DLD_CHIP_ONLY ? 6 : 1;
        vexasim::armFault(f);
        QStringList notices;
        loop.on_notice = [&](const QString& text) {
            notices << text;
            // The operator puts a new chip in once the failed one is out.
            if (text.startsWith(QStringLiteral("Insert a chip")))
                vexasim::insertChip(4710);
        };
        const std::string path_before = vexa.devicePath();

        const ProductionSummary s = loop.run(loopOf(2));
        ASSERT_TRUE(s.ran) << s.error.toStdString();
        EXPECT_EQ(s.chips, 2);
        EXPECT_EQ(s.failed, 1);
        ASSERT_EQ(reported.size(), 2u);
        EXPECT_FALSE(reported[0].result.ok);
        // The serial the ledger reserved for the failed chip (the series goes on across modes).
        EXPECT_EQ(reported[0].roll_planned, reported[0].row.roll_data);
        EXPECT_NE(reported[1].result.roll_data, reported[0].roll_planned);
        EXPECT_TRUE(reported[1].result.ok);
        for (const QString& n : notices)
            EXPECT_FALSE(n.contains(QStringLiteral("does not answer"))) << n.toStdString();
        EXPECT_EQ(vexasim::openHandles(vexasim::firstProgrammer()), 1);
        EXPECT_EQ(vexa.devicePath(), path_before);
    }
}

// One check that gets no reply, or a garbled one, is asked again before the loop gives the
// programmer up as silent and reopens it.
TEST_F(LoopTest, OneLostCheckReplyKeepsTheProgrammerOpen)
{
    struct Case {
        const char* name;
        vexasim::FaultKind kind;
    };
    for (const Case& c : {Case{"no reply", vexasim::FaultKind::NoReply},
                          Case{"short reply", vexasim::FaultKind::ShortReply}}) {
        SCOPED_TRACE(c.name);
        reported.clear();
        record = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".csv"));
        vexasim::Fault f;
        f.kind = c.kind;
        f.cmd = 0x10;
        f.short_len = 3;
        // The loop's first check, while a chip waits in the socket. (A reply lost while the feeder
        // swaps chips would hide the empty socket from the loop, which would then wait for the
        // new chip to be taken out.)
        f.skip = 0;
        vexasim::armFault(f);
        QStringList notices;
        loop.on_notice = [&](const QString& text) { notices << text; };
        const ProductionSummary s = loop.run(loopOf(2));
        ASSERT_TRUE(s.ran) << s.error.toStdString();
        EXPECT_EQ(s.failed, 0);
        EXPECT_EQ(reported.size(), 2u);
        for (const QString& n : notices)
            EXPECT_FALSE(n.contains(QStringLiteral("does not answer"))) << n.toStdString();
    }
}

// A used chip among blank ones from the feeder: refused as not blank before anything is written,
// its serial not used, so the next chip (put in by hand after the used one is taken out) gets it.
TEST_F(LoopTest, AUsedChipFromTheFeederIsRefusedAndItsSerialGoesToTheNextChip)
{
    vexasim::setFeederChips({vexasim::usedChip(4710)});
    std::thread swap;
    loop.on_chip = [this, &swap](const ProductionChip& c) {
        reported.push_back(c);
        if (c.result.ok)
            return;
        // The operator takes the refused chip out and puts a blank one in.
        swap = std::thread([] {
            vexasim::removeChip();
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            vexasim::insertChip(4710);
        });
    };
    const ProductionSummary s = loop.run(loopOf(3));
    if (swap.joinable())
        swap.join();
    ASSERT_TRUE(s.ran) << s.error.toStdString();
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_TRUE(reported[0].result.ok);
    EXPECT_FALSE(reported[1].result.ok);
    EXPECT_EQ(reported[1].result.reason, QStringLiteral("not blank"));
    EXPECT_EQ(reported[1].result.chip_write, DownloadResult::ChipWrite::None);
    EXPECT_EQ(reported[1].roll_planned, QStringLiteral("0000 0000 0011"));
    EXPECT_TRUE(reported[2].result.ok);
    EXPECT_EQ(reported[2].result.roll_data, QStringLiteral("0000 0000 0011"));
    EXPECT_EQ(reported[2].result.serial, std::optional<quint64>(0x11));
    EXPECT_EQ(pj.getRollDataStr(), QStringLiteral("0000 0000 0010"));  // the project is left alone
    SeriesKey key;
    quint64 own = 0, next = 0;
    QString error;
    ASSERT_TRUE(serial_series::fromProject(pj, &key, &own));
    ASSERT_TRUE(ledger.peekNext(key, own, &next, &error)) << error.toStdString();
    EXPECT_EQ(next, 0x12u);
}

// Right after a chip is taken out the loop polls fast, so the next chip is seen a few
// milliseconds after it goes in: a feeder gap of 400 ms sees many more polls than the loop's own
// pace of 20 ms could make (21 at most), and exactly one of them finds the chip.
TEST_F(LoopTest, AChipPutInSoonAfterTheOneBeforeIsSeenByTheFastPolls)
{
    vexasim::setChipFeeder(400);
    ProductionOptions o = loopOf(2);
    o.poll_ms = 20;
    int chips_seen = 0;
    int empty_polls = 0;
    bool waiting_second = false;
    loop.on_stage = [&](ProductionStage s) {
        waiting_second = s == ProductionStage::WaitInsert && reported.size() == 1;
    };
    loop.on_check = [&](bool answered, bool chip) {
        if (!waiting_second || !answered)
            return;
        if (chip)
            ++chips_seen;
        else
            ++empty_polls;
    };
    const ProductionSummary s = loop.run(o);
    ASSERT_TRUE(s.ran) << s.error.toStdString();
    EXPECT_EQ(s.chips, 2);
    EXPECT_EQ(chips_seen, 1);
    EXPECT_GE(empty_polls, 40) << "the wait for the second chip was polled at the slow pace";
}
