// The production loop in-process on the chip feeder: chips burned one after another with their
// record, a stop raised during a burn, serial numbers continued from a record, damaged records.
#include "download_fixture.h"

#include "download/production_loop.h"
#include "download/production_record.h"

#include <QFile>
#include <QTemporaryDir>

#include <condition_variable>
#include <thread>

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
        return o;
    }

    QTemporaryDir dir;
    QString record;
    ProjectImage pj;
    std::atomic<bool> stop{false};
    ProductionLoop loop{engine, vexa, pj};
    std::vector<ProductionChip> reported;
    std::thread watchdog;
    std::mutex watch_mutex;
    std::condition_variable watch_cv;
    bool finished = false;
    std::atomic<bool> timed_out{false};
};

TEST_F(LoopTest, BurnsChipAfterChipWithConsecutiveSerials)
{
    const ProductionSummary s = loop.run(loopOf(3));
    ASSERT_TRUE(s.ran) << s.error.toStdString();
    EXPECT_EQ(s.chips, 3);
    EXPECT_EQ(s.failed, 0);
    EXPECT_FALSE(s.stopped);
    EXPECT_GT(s.wait_insert_s, 0.0);  // the feeder's gap
    // Each chip the feeder took out holds its own serial (the last one leaves 3 ms after its burn).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<vexasim::ChipState> fed = vexasim::fedChips();
    ASSERT_EQ(fed.size(), 3u);
    for (std::size_t i = 0; i < fed.size(); ++i) {
        EXPECT_EQ(fed[i].otp[2044 * 2 + 4], 0x10 + i);
        EXPECT_EQ(reported[i].result.roll_data, QStringLiteral("0000 0000 001%1").arg(i));
    }
    const QList<QByteArray> lines = readAll(record).split('\n');
    ASSERT_EQ(lines.size(), 5);  // header, three chips, the empty piece after the last line break
    EXPECT_EQ(lines[0], ProductionRecord::HEADER.toUtf8());
    EXPECT_TRUE(lines[3].contains(",Engine test,TRV4710-E10,2,0000 0000 0012,"));
    EXPECT_EQ(pj.getRollDataStr(), QStringLiteral("0000 0000 0013"));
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
}

TEST_F(LoopTest, RecordContinuesTheSerialsOfItsProject)
{
    ASSERT_TRUE(writeAll(record, ProductionRecord::HEADER.toUtf8() + "\n"
                "2024-05-01T10:00:00+02:00,Engine test,TRV4710-E10,2,0000 0000 0100,1,ok,0.100\n"
                "2024-05-01T10:00:01+02:00,Other,TRV4710-E10,2,0000 0000 0900,1,ok,0.100\n"
                "2024-05-01T10:00:02+02:00,Engine test,TRV4711-E10,2,0000 0000 0800,1,ok,0.100\n"
                "2024-05-01T10:00:03+02:00,Engine test,TRV4710-E10,2,0000 0000 0105,1,ok,0.100\n"
                "2024-05-01T10:00:04+02:00,Engine test,TRV4710-E10,2,0000 0000 0106,1,fail,0.100\n"
                "2024-05-01T10:00:05+02:00,Engine test,TRV4710-E1"));  // cut short by a crash
    const ProductionSummary s = loop.run(loopOf(1));
    ASSERT_TRUE(s.ran) << s.error.toStdString();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].result.roll_data, QStringLiteral("0000 0000 0106"));
    const QByteArray all = readAll(record);
    EXPECT_TRUE(all.endsWith(",Engine test,TRV4710-E10,2,0000 0000 0106," +
                             QByteArray::number(pj.program_file.pg_crc) + ",ok," +
                             QByteArray::number(reported[0].result.seconds, 'f', 3) + "\n"));
    EXPECT_TRUE(all.contains("TRV4710-E1\n"));  // the cut line was ended before the new one
}

TEST_F(LoopTest, RefusesARecordItCannotUse)
{
    struct Case {
        QByteArray content;
        const char* says;
    };
    const Case cases[] = {
        {"name,value\n1,2\n", "is not a production record"},
        {ProductionRecord::HEADER.toUtf8() + "\nT,Engine test,TRV4710-E10,2,zz,1,ok,0.1\n", "does not fit the project"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeAll(record, c.content));
        const ProductionSummary s = loop.run(loopOf(1));
        EXPECT_FALSE(s.ran);
        EXPECT_TRUE(s.error.contains(QString::fromLatin1(c.says))) << s.error.toStdString();
        EXPECT_EQ(readAll(record), c.content);  // nothing written
    }
    ProductionOptions bad = loopOf(1);
    bad.record_path = dir.filePath(QStringLiteral("no/such/folder/rec.csv"));
    EXPECT_FALSE(loop.run(bad).ran);
    EXPECT_EQ(vexasim::counters().received[0x40], 0u);
}

TEST_F(LoopTest, CsvFieldsAreQuotedWhenNeeded)
{
    RecordLine l;
    l.time = QStringLiteral("T");
    l.project = QStringLiteral("a,b");
    l.chip = QStringLiteral("say \"x\"");
    l.ok = true;
    const QString line = ProductionRecord::csvLine(l);
    EXPECT_EQ(line, QStringLiteral("T,\"a,b\",\"say \"\"x\"\"\",0,,0,ok,0.000"));
    EXPECT_EQ(ProductionRecord::splitCsv(line),
              QStringList({"T", "a,b", "say \"x\"", "0", "", "0", "ok", "0.000"}));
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
        EXPECT_EQ(reported[0].roll_planned, QStringLiteral("0000 0000 0010"));
        EXPECT_TRUE(reported[1].result.ok);
        for (const QString& n : notices)
            EXPECT_FALSE(n.contains(QStringLiteral("does not answer"))) << n.toStdString();
        EXPECT_EQ(vexasim::openHandles(vexasim::firstProgrammer()), 1);
        EXPECT_EQ(vexa.devicePath(), path_before);
    }
}
