// Every command that can make the programmer write a chip, met by every way its reply can go
// wrong, on the production path (serial store, ledger burn, engine, simulated programmer with
// its burn log): a chip that may hold its serial never gives it back, and the next chip gets a
// serial that no chip took before.
#include "download_fixture.h"

#include "burn_log.h"
#include "ledger/serial_ledger.h"
#include "ledger/serial_series.h"
#include "ledger/store_location.h"
#include "production/production_loop.h"

#include <QTemporaryDir>

#include <ostream>

using namespace dldtest;
using namespace std::chrono_literals;
using K = vexasim::FaultKind;

namespace {

constexpr int REPORT_WAIT_MS = 300;  // the engine's wait for a burn report in these tests
constexpr int LATE_MS = 500;          // later than every wait of the engine

struct WriteCommand {
    const char* name;
    int mode;
    uint8_t cmd;
    int report;  // 0: the first report of that code, 1: the second
};

struct MatrixCase {
    WriteCommand command;
    K kind;
};

std::ostream& operator<<(std::ostream& os, const MatrixCase& c)
{
    return os << c.command.name << " / fault " << int(c.kind);
}

const WriteCommand kCommands[] = {
    // The programmer's own burn: its start (acknowledgement, result) and the reports it sends.
    {"Mode0StartAck", DLD_VEXA_CHIP, 0x40, 0},
    {"Mode0StartResult", DLD_VEXA_CHIP, 0x40, 1},
    {"Mode0RollReport", DLD_VEXA_CHIP, 0x44, 0},
    {"Mode0FirstProgress", DLD_VEXA_CHIP, 0x41, 0},
    {"Mode0SecondProgress", DLD_VEXA_CHIP, 0x41, 1},
    {"Mode0Finish", DLD_VEXA_CHIP, 0x42, 0},
    // The burn from the computer.
    {"Mode2Config", DLD_CHIP_ONLY, 0x43, 0},
    {"Mode2StartAck", DLD_CHIP_ONLY, 0x40, 0},
    {"Mode2StartResult", DLD_CHIP_ONLY, 0x40, 1},
    {"Mode2Roll", DLD_CHIP_ONLY, 0x44, 0},
    {"Mode2FirstDataAck", DLD_CHIP_ONLY, 0x41, 0},
    {"Mode2SecondDataAck", DLD_CHIP_ONLY, 0x41, 1},
    {"Mode2Finish", DLD_CHIP_ONLY, 0x42, 0},
};

const K kKinds[] = {K::NoReply, K::ShortReply, K::WrongCommand, K::DelayedReply, K::UnplugOnReply};

const char* kindName(K k)
{
    switch (k) {
    case K::NoReply: return "NoReply";
    case K::ShortReply: return "Short";
    case K::WrongCommand: return "WrongCommand";
    case K::DelayedReply: return "Late";
    case K::UnplugOnReply: return "Unplug";
    default: return "Other";
    }
}

std::vector<MatrixCase> allCases()
{
    std::vector<MatrixCase> out;
    for (const WriteCommand& c : kCommands)
        for (const K k : kKinds)
            out.push_back({c, k});
    return out;
}

vexasim::Fault faultOf(const MatrixCase& c)
{
    vexasim::Fault f = simsetup::fault(c.kind, c.command.cmd, c.command.report);
    f.short_len = 3;
    f.other_cmd = c.command.cmd == 0x41 ? 0x42 : 0x41;
    f.delay_ms = c.kind == K::DelayedReply ? LATE_MS : 30;  // the unplugged programmer comes back
    return f;
}

} // namespace

class WriteFaultMatrix : public EngineTest, public ::testing::WithParamInterface<MatrixCase> {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        log_path = dir.filePath(QStringLiteral("burn.log"));
        burn_log = std::make_unique<burnlog::Scope>(log_path);
        StoreLocation where;
        QString error;
        ASSERT_TRUE(store_location::parse(dir.filePath(QStringLiteral("store.sqlite3")), &where, &error));
        ASSERT_TRUE(ledger.open(where, &error)) << error.toStdString();
        engine.setBurnReportWaitMs(REPORT_WAIT_MS);
        engine.setChecks({false, false});
        makeProject(pj, GetParam().command.mode, program(1000));
        pj.roll_en = true;
        ASSERT_TRUE(pj.setRollCodeDatas(QStringLiteral("0000 0000 0010")).ok);
        loop.on_chip = [this](const ProductionChip& c) { chips.push_back(c); };
    }
    void TearDown() override
    {
        burn_log.reset();
        EngineTest::TearDown();
    }

    // One chip on the production path.
    ProductionSummary burnOne()
    {
        ProductionOptions o;
        o.owner.station = QStringLiteral("bench");
        o.owner.programmer = QStringLiteral("sim");
        return loop.run(o);
    }

    // The programmer answers again, with nothing left over from the fault, and a blank chip waits.
    void nextChipReady()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().kind == K::DelayedReply ? LATE_MS + 100 : 60));
        vexasim::clearFaults();
        vexa.close();
        ASSERT_EQ(vexa.findAndOpenDevice(), 1);
        vexa.free_all_rx();
        vexasim::insertChip(4710);
    }

    // How the burn log spells the serial shown as `text`.
    QString logCode(const QString& text) const
    {
        ProjectImage other;
        makeProject(other, pj.dld_mode, program(1000));
        other.roll_en = true;
        EXPECT_TRUE(other.setRollCodeDatas(text).ok);
        return QString::fromLatin1(other.getRollDataListValue().toHex().toUpper());
    }

    int timesBurned(const QString& serial_text) const
    {
        return burnlog::count(burnlog::read(log_path), pj.roll_area, int(pj.roll_addr), logCode(serial_text));
    }

    QTemporaryDir dir;
    QString log_path;
    std::unique_ptr<burnlog::Scope> burn_log;
    SerialLedger ledger;
    ProjectImage pj;
    ProductionLoop loop{engine, vexa, pj, ledger};
    std::vector<ProductionChip> chips;
};

TEST_P(WriteFaultMatrix, NoSerialThatAChipMayHoldIsGivenBackOrBurnedAgain)
{
    vexasim::armFault(faultOf(GetParam()));
    const ProductionSummary faulted = burnOne();
    ASSERT_TRUE(faulted.ran) << faulted.error.toStdString();
    ASSERT_EQ(chips.size(), 1u);
    const ProductionChip first = chips[0];
    EXPECT_EQ(first.roll_planned, QStringLiteral("0000 0000 0010"));
    // The write command was sent and no refusal came: the chip may hold the serial. (A lost
    // progress report in the middle of the programmer's burn is no fault: the later ones tell.)
    EXPECT_NE(first.result.chip_write, DownloadResult::ChipWrite::None) << first.result.reason.toStdString();
    EXPECT_NE(first.row.result, UnitResult::Fail);
    // The start result lost while the programmer burns: its rolling-code report came in its place
    // and names the serial.
    if (GetParam().command.mode == DLD_VEXA_CHIP && GetParam().command.cmd == 0x40 &&
        GetParam().command.report == 1 && GetParam().kind == K::NoReply) {
        EXPECT_EQ(first.result.roll_data, first.roll_planned);
    }

    // The store would not hand the serial out again.
    SeriesKey key;
    quint64 own = 0, next = 0;
    QString error;
    ASSERT_TRUE(serial_series::fromProject(pj, &key, &own));
    ASSERT_TRUE(ledger.peekNext(key, own, &next, &error)) << error.toStdString();
    EXPECT_NE(key.text(next), first.roll_planned);

    nextChipReady();
    const ProductionSummary clean = burnOne();
    ASSERT_TRUE(clean.ran) << clean.error.toStdString();
    ASSERT_EQ(chips.size(), 2u);
    const ProductionChip& second = chips[1];
    EXPECT_TRUE(second.result.ok) << second.result.reason.toStdString();
    EXPECT_NE(second.result.roll_data, first.roll_planned);
    EXPECT_EQ(timesBurned(second.result.roll_data), 1);

    // Counted outside the tool: no serial twice, and none the store gave back in the log.
    const QList<burnlog::Entry> burns = burnlog::read(log_path);
    EXPECT_GE(burns.size(), 1);
    EXPECT_EQ(burnlog::duplicates(burns), 0);
    ASSERT_TRUE(ledger.forEachRecord(RecordFilter(), [&](const UnitRecord& row) {
        if (row.result == UnitResult::Fail) {
            EXPECT_EQ(timesBurned(row.roll_data), 0) << "given back, yet burned: " << row.roll_data.toStdString();
        }
        return true;
    }, &error)) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(EveryWriteCommand, WriteFaultMatrix, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& param) {
                             return std::string(param.param.command.name) + kindName(param.param.kind);
                         });
