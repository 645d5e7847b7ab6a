// Faults the download meets on the simulated programmer, and stopping a download: each fault
// ends the run as failed at the step that met it, with no rolling-code advance and the monitor
// resumed; a stop leaves after the current device call without a final line.
#include "download_fixture.h"
#include "sim_setup.h"

#include <chrono>
#include <thread>

using namespace dldtest;
using namespace std::chrono_literals;

using simsetup::fault;
using simsetup::waitReceived;

TEST_F(EngineTest, EachStepFaultEndsTheDownloadAsFailed)
{
    using K = vexasim::FaultKind;
    struct Case {
        const char* name;
        int mode;
        bool roll;
        vexasim::Fault f;
        const char* failing_title;
    };
    vexasim::Fault short_erase = fault(K::ShortReply, 0x31);
    short_erase.short_len = 2;
    vexasim::Fault foreign_finish = fault(K::WrongCommand, 0x33);
    foreign_finish.other_cmd = 0x34;
    vexasim::Fault foreign_end = fault(K::WrongCommand, 0x42);
    foreign_end.other_cmd = 0x41;
    vexasim::Fault unplug_vexa = fault(K::UnplugMidStream, 0x32);
    unplug_vexa.after_reports = 3;
    vexasim::Fault unplug_chip = fault(K::UnplugMidStream, 0x41);
    unplug_chip.after_reports = 3;
    vexasim::Fault removed_vexa = fault(K::ChipRemovedMidBurn, 0);
    removed_vexa.after_reports = 1;
    vexasim::Fault removed_pc = fault(K::ChipRemovedMidBurn, 0);
    removed_pc.after_reports = 2;

    const Case cases[] = {
        {"no acknowledgement of the project check", DLD_VEXA_CHIP, false, fault(K::NoReply, 0x30),
         "Detect the VEXA project program"},
        {"no result of the project check", DLD_VEXA_ONLY, false, fault(K::NoReply, 0x30, 1),
         "Detect the VEXA project program"},
        {"short erase acknowledgement", DLD_VEXA_CHIP, false, short_erase, "Erase VEXA project program prestore"},
        {"unplugged while streaming to the programmer", DLD_VEXA_ONLY, false, unplug_vexa,
         "Download the program to VEXA"},
        {"foreign reply to the finish", DLD_VEXA_CHIP, false, foreign_finish, "Verify download result"},
        {"no reply to the configuration", DLD_VEXA_CHIP, false, fault(K::NoReply, 0x34),
         "Download the configuration to VEXA"},
        {"no reply to the rolling code", DLD_VEXA_CHIP, true, fault(K::NoReply, 0x37),
         "Download the roll code to VEXA"},
        {"model mismatch in the programmer burn", DLD_VEXA_CHIP, false, fault(K::ChipModelMismatch, 0),
         "Download the program to the chip from VEXA"},
        {"no rolling-code report", DLD_VEXA_CHIP, true, fault(K::NoReply, 0x44), "Download the roll code to the chip"},
        {"chip removed during the programmer burn", DLD_VEXA_CHIP, false, removed_vexa, "Download the program to chip"},
        {"no end report", DLD_VEXA_CHIP, false, fault(K::NoReply, 0x42),
         "Download the program to the end of chip verification"},
        {"no reply to the chip configuration", DLD_CHIP_ONLY, false, fault(K::NoReply, 0x43),
         "Start downloading programs to the chip"},
        {"model mismatch at the start from the computer", DLD_CHIP_ONLY, false, fault(K::ChipModelMismatch, 0),
         "Start downloading programs to the chip"},
        {"short reply to the rolling code", DLD_CHIP_ONLY, true, fault(K::ShortReply, 0x44),
         "Download the roll code to the chip"},
        {"unplugged while streaming to the chip", DLD_CHIP_ONLY, false, unplug_chip, "Download the program to chip"},
        {"chip removed during the burn from the computer", DLD_CHIP_ONLY, true, removed_pc,
         "Download the program to chip"},
        {"foreign reply to the end", DLD_CHIP_ONLY, false, foreign_end,
         "Download the program to the end of chip verification"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexasim::reset();
        vexa.close();
        ASSERT_EQ(vexa.findAndOpenDevice(), 1);
        vexasim::armFault(c.f);
        RecordingLog own_log;
        engine.setLog(&own_log);
        ProjectImage pj;
        makeProject(pj, c.mode);
        pj.roll_en = c.roll;
        const QString roll_before = pj.getRollDataStr();
        const int continues_before = continues.load();

        const DownloadResult r = download(pj);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.stopped);
        EXPECT_FALSE(r.chip_burned);
        const QStringList titles = own_log.titles();
        ASSERT_GE(titles.size(), 2);
        EXPECT_EQ(titles.back(), QStringLiteral("Download failed!"));
        EXPECT_EQ(titles[titles.size() - 2], QString::fromLatin1(c.failing_title));
        EXPECT_FALSE(own_log.contains(QStringLiteral("Download successfully!")));
        EXPECT_EQ(own_log.last().colors, QStringList{QStringLiteral("#c80000")});
        EXPECT_TRUE(own_log.last().tail);
        EXPECT_NE(r.chip_write, DownloadResult::ChipWrite::Written);  // its serial is not used up
        EXPECT_EQ(pj.getRollDataStr(), roll_before);
        EXPECT_EQ(continues.load(), continues_before + 1);
        EXPECT_FALSE(guard.isBusy());
        EXPECT_FALSE(vexa.isStop());
    }
    engine.setLog(&log);
}

TEST_F(EngineTest, ModelMismatchIsShownByTheStartLines)
{
    vexasim::armFault(fault(vexasim::FaultKind::ChipModelMismatch, 0));
    ProjectImage pj;
    makeProject(pj, DLD_CHIP_ONLY);
    EXPECT_FALSE(download(pj).ok);
    EXPECT_TRUE(log.contains(QStringLiteral("The download program was successfully detected")));
    EXPECT_TRUE(log.contains(QStringLiteral("Succeeded in entering download mode")));
    EXPECT_TRUE(log.contains(QStringLiteral("The chip models are different")));
    EXPECT_EQ(vexasim::received(0x41), 0u);
}

TEST_F(EngineTest, ProgrammerThatIsNotOpenFailsAtOnce)
{
    vexa.close();
    ProjectImage pj;
    makeProject(pj, DLD_VEXA_CHIP);
    const DownloadResult r = download(pj);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(log.plain(), QStringList({QStringLiteral("1. Start downloading ..."),
                                        QStringLiteral(": => VEXA Connect Fail"),
                                        QStringLiteral("2. Download failed! (t)")}));
    EXPECT_EQ(continues.load(), 1);
}

// An erase that never ends: the download gives up after its 5 s wait and fails.
TEST_F(EngineTest, EraseThatNeverEndsFailsAfterItsWait)
{
    vexasim::armFault(fault(vexasim::FaultKind::NoReply, 0x31, 1));  // the erase never reports its end
    ProjectImage pj;
    makeProject(pj, DLD_VEXA_CHIP);
    const auto t0 = std::chrono::steady_clock::now();
    const DownloadResult r = download(pj);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(r.ok);
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 20s);
    EXPECT_EQ(log.titles().mid(log.titles().size() - 2),
              QStringList({QStringLiteral("Erase VEXA project program prestore"), QStringLiteral("Download failed!")}));
    EXPECT_EQ(vexasim::received(0x32), 0u);
}

// A stop while the worker waits inside the erase: the programmer stays taken until that call
// has ended, nothing is sent afterwards and no final line is written.
TEST_F(EngineTest, StopDuringAnEraseKeepsTheProgrammerTakenUntilTheWorkerEnds)
{
    vexasim::armFault(fault(vexasim::FaultKind::NoReply, 0x31, 1));  // the erase never reports its end
    ProjectImage pj;
    makeProject(pj, DLD_VEXA_CHIP);
    ASSERT_TRUE(engine.startDownload());
    DownloadResult r;
    std::thread worker([&] { r = engine.downloadRun(pj); });
    ASSERT_TRUE(waitReceived(0x31, 1));

    EXPECT_TRUE(engine.stopDownload());
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(log.plain().back(), QStringLiteral("5. Stop"));
    EXPECT_EQ(log.last().colors, QStringList{QStringLiteral("#c80000")});
    // The worker still waits for the erase: no other download or function may start.
    EXPECT_TRUE(guard.isBusy());
    EXPECT_FALSE(engine.startDownload());
    EXPECT_FALSE(fun.startFun());
    EXPECT_TRUE(guard.waitIdle(10000));
    worker.join();

    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.ok);
    // No result line, no final line: only what became of the chip.
    EXPECT_EQ(log.plain().mid(log.plain().size() - 2),
              QStringList({QStringLiteral("5. Stop"), QStringLiteral(": => Chip not burned")}));
    EXPECT_EQ(vexasim::received(0x32), 0u);
    EXPECT_EQ(vexasim::received(0x33), 0u);
    EXPECT_EQ(continues.load(), 1);
    EXPECT_FALSE(vexa.isStop());

    // Afterwards a download starts and runs normally.
    vexasim::clearFaults();
    EXPECT_TRUE(download(pj).ok);
}

TEST_F(EngineTest, StopDuringTheStreamToTheChipEndsAtAPacketBoundary)
{
    vexasim::setUsbTiming(true);
    ProjectImage pj;
    makeProject(pj, DLD_CHIP_ONLY, program(4000));
    pj.roll_en = true;
    const DownloadResult r = stoppedDownload(pj, 0x41, 10);

    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.chip_burned);
    EXPECT_LT(vexasim::received(0x41), 60u);  // a whole program is 65 packets
    EXPECT_EQ(vexasim::received(0x42), 0u);
    EXPECT_NE(r.chip_write, DownloadResult::ChipWrite::Written);  // its serial is not used up
    EXPECT_EQ(vexasim::chip().burn_count, 0);
}

// Once the programmer has started burning it goes on by itself and uses up the rolling code: a
// stop then still says the chip holds its serial (it is used), and the project is left as it was.
TEST_F(EngineTest, StopAfterTheProgrammerStartedBurningStillReportsTheSerialBurned)
{
    ProjectImage pj;
    const DownloadResult r = stoppedWhileTheProgrammerBurns(pj);

    EXPECT_TRUE(r.stopped);
    EXPECT_NE(r.chip_write, DownloadResult::ChipWrite::None);
    EXPECT_EQ(r.serial, std::optional<quint64>(5));
    EXPECT_EQ(pj.getRollDataStr(), QStringLiteral("0000 0000 0005"));
    EXPECT_EQ(vexasim::chip().burn_count, 1);
    // The chip holds the serial where the project puts it (its first words, little-endian).
    const vexasim::ChipState chip = vexasim::chip();
    const int at = int(pj.roll_addr) * 2;
    EXPECT_EQ(std::vector<uint8_t>(chip.otp.begin() + at, chip.otp.begin() + at + 6),
              std::vector<uint8_t>({0x00, 0x00, 0x00, 0x00, 0x05, 0x00}));
}

TEST_F(EngineTest, StopWithoutADownloadDoesNothing)
{
    EXPECT_FALSE(engine.stopDownload());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(vexa.isStop());
    // A run that was never started does nothing either.
    ProjectImage pj;
    makeProject(pj, DLD_CHIP_ONLY);
    const DownloadResult r = engine.downloadRun(pj);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(vexasim::counters().received_total, 0u);
    EXPECT_EQ(suspends.load(), 0);
}
