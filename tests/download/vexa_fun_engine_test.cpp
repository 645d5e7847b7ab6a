// The programmer functions on the simulated programmer: delete, offline set and get, the chip
// reads with their dumps; the frame around each (monitor, lock, worker guard).
#include "download_fixture.h"
#include "sim_setup.h"

using namespace dldtest;

namespace {

// Runs the programmer functions against the simulator and checks three things: the returned
// result, the log text and what the simulator holds afterwards. A call goes through run(), which
// claims the shared worker guard with startFun() and then lets runFun() do the work and release
// the guard. The callbacks set in SetUp() write into one list, so the order of monitor and lock
// calls can be compared. The log keeps growing over several runs in one test, which is why later
// checks look only at its tail.
struct FunFrame {
    std::vector<std::string> calls;
};

using simsetup::storedProject;

} // namespace

class FunTest : public EngineTest {
protected:
    void SetUp() override
    {
        // This override replaces the base version, so the simulator and engine setup there happens
        // only through this call.
        EngineTest::SetUp();
        VexaFunCallbacks cb;
        cb.suspend_monitor = [this] { frame.calls.push_back("suspend"); };
        cb.continue_monitor = [this] { frame.calls.push_back("continue"); };
        cb.face_enable = [this](bool en) { frame.calls.push_back(en ? "unlock" : "lock"); };
        fun.setCallbacks(cb);
    }
    VexaFunResult run(int cmd, const VexaFunParams& params = VexaFunParams())
    {
        // A refused start returns a default result without running anything. After a successful
        // start runFun() must follow, because it gives the guard back.
        if (!fun.startFun())
            return VexaFunResult{};
        return fun.runFun(cmd, params);
    }
    FunFrame frame;
};

TEST_F(FunTest, DeleteAllOrOneProject)
{
    vexasim::putProject(storedProject(1));
    vexasim::putProject(storedProject(2));

    // ID 5 is not stored. Deleting a missing project still counts as success, and deleted = 0
    // tells it apart from a real deletion.
    VexaFunParams one;
    one.project_id = 5;
    const VexaFunResult absent = run(VexaFunEngine::DELETE_PROJECT_CMD, one);
    EXPECT_TRUE(absent.ok);
    EXPECT_EQ(absent.deleted, std::optional<quint8>(0));
    EXPECT_EQ(log.plain(), QStringList({QStringLiteral("1. Delete Project"),
                                        QStringLiteral(": => Delete the project program ID 5 in VEXA"),
                                        QStringLiteral(": => No project program exists, no need to delete!")}));
    EXPECT_TRUE(log.lines().front().clear);

    // Default parameters name no project, which means all of them. Two were stored yet deleted is
    // 1, so the value is not a count of projects.
    const VexaFunResult all = run(VexaFunEngine::DELETE_PROJECT_CMD);
    EXPECT_EQ(all.deleted, std::optional<quint8>(1));
    // The first run left three lines, so mid(3) starts at the second run's title.
    EXPECT_EQ(log.plain().mid(3), QStringList({QStringLiteral("1. Delete Project"),
                                               QStringLiteral(": => Delete all project programs in VEXA"),
                                               QStringLiteral(": => Success! (t)")}));
    EXPECT_TRUE(vexasim::projects().empty());
    // Both runs leave the same four entries, even the one that found nothing to delete. The
    // monitor is suspended before the lock, and the two are undone in reverse order.
    EXPECT_EQ(frame.calls, std::vector<std::string>({"suspend", "lock", "unlock", "continue", "suspend", "lock",
                                                     "unlock", "continue"}));
}

TEST_F(FunTest, OfflineGetShowsARemainderNeverBelowZero)
{
    vexasim::putProject(storedProject(3));
    vexasim::OfflineLimits lim;
    lim.present = true;
    lim.password = std::vector<uint8_t>(8, 0);
    lim.total = 100;
    // More uses than the total allows: an unsigned 100 - 120 would wrap to a huge number, so the
    // remainder has to be held at 0.
    lim.used = 120;
    vexasim::setOffline(3, lim);
    VexaFunParams p;
    p.project_id = 3;
    const VexaFunResult r = run(VexaFunEngine::GET_PJ_OFFLINE_CMD, p);
    ASSERT_TRUE(r.offline.has_value());
    EXPECT_EQ(r.offline->remain, 0u);
    EXPECT_EQ(log.plain(), QStringList({QStringLiteral("1. Offline Get"), QStringLiteral(": => Get VEXA ID 3 project"),
                                        QStringLiteral(": => Success! (t)"), QStringLiteral(": => Total times: 100"),
                                        QStringLiteral(": => Used times: 120"),
                                        QStringLiteral(": => Remaining times: 0")}));
    EXPECT_EQ(VexaFunEngine::remainTimes(10, 3), 7u);

    p.project_id = 9;  // no such project
    EXPECT_FALSE(run(VexaFunEngine::GET_PJ_OFFLINE_CMD, p).ok);
    EXPECT_EQ(log.plain().mid(log.plain().size() - 2),
              QStringList({QStringLiteral(": => Failure! (t)"), QStringLiteral(": => Cause: offline get: no such project")}));
}

TEST_F(FunTest, OfflineSetSendsThePasswordFilledToEightBytes)
{
    struct Case {
        QString password;
        std::vector<uint8_t> sent;
    };
    const Case cases[] = {
        {QStringLiteral("abc"), {'a', 'b', 'c', 0, 0, 0, 0, 0}},
        {QStringLiteral("12345678"), {'1', '2', '3', '4', '5', '6', '7', '8'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        EXPECT_EQ(VexaFunEngine::getKeyValue(c.password), c.sent);
        // Every case needs a fresh simulator and a newly opened device. A password left by the
        // case before would refuse the next one, as the mismatch at the end of this test shows.
        vexasim::reset();
        vexa.close();
        ASSERT_EQ(vexa.findAndOpenDevice(), 1);
        vexasim::putProject(storedProject(1));
        // No project ID is set, so the current project is the target, as the log line checked
        // below says.
        VexaFunParams p;
        p.set_offl_times = 77;
        p.key = VexaFunEngine::getKeyValue(c.password);
        EXPECT_TRUE(run(VexaFunEngine::SET_PJ_OFFLINE_CMD, p).ok);
        EXPECT_EQ(vexasim::offline(0)->password, c.sent);
        EXPECT_EQ(vexasim::offline(0)->total, 77u);
    }
    EXPECT_TRUE(VexaFunEngine::getKeyValue(QString()).empty());
    EXPECT_EQ(log.plain().mid(log.plain().size() - 4),
              QStringList({QStringLiteral("1. Offline Set"), QStringLiteral(": => Set the VEXA current project"),
                           QStringLiteral(": => Times: 77"), QStringLiteral(": => Success! (t)")}));

    // A stored password that does not match refuses the change (mode 0).
    VexaFunParams wrong;
    // This relies on the last loop case, which left "12345678" stored in the current project.
    wrong.key = VexaFunEngine::getKeyValue(QStringLiteral("other"));
    EXPECT_FALSE(run(VexaFunEngine::SET_PJ_OFFLINE_CMD, wrong).ok);
}

TEST_F(FunTest, OtpReadDumpsAllWordsAndOffersToSave)
{
    vexasim::ChipState chip = vexasim::chip();
    // The value wraps at 256, but since 3 is odd it takes all 256 values before it repeats, so
    // misplaced bytes within such a stretch show up.
    for (std::size_t i = 0; i < chip.otp.size(); ++i)
        chip.otp[i] = uint8_t(i * 3);
    vexasim::insertChipState(chip);

    const VexaFunResult r = run(VexaFunEngine::READ_CHIP_OTP);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.offer_save);
    EXPECT_EQ(r.data, chip.otp);
    std::vector<LogLine> dump;
    // Dump rows carry no head, which separates them from the title and the success line.
    for (const LogLine& l : log.lines())
        if (l.head == dld_head::NONE)
            dump.push_back(l);
    // Four pieces of 1024 bytes make 32 lines each. A line of 32 bytes covers 16 words, so the
    // last address is 127 * 16 = 2032, or 0x07F0.
    ASSERT_EQ(dump.size(), 128u);
    EXPECT_EQ(dump.front().texts.front(), QStringLiteral("0x0000: "));
    EXPECT_EQ(dump[1].texts.front(), QStringLiteral("0x0010: "));
    EXPECT_EQ(dump[32].texts.front(), QStringLiteral("0x0200: "));  // second piece, word address 512
    EXPECT_EQ(dump.back().texts.front(), QStringLiteral("0x07F0: "));
    // Colours run parallel to the texts: blue for the address, the default for the data.
    EXPECT_EQ(dump.front().colors, QStringList({QStringLiteral("#0000ff"), QString()}));
    EXPECT_TRUE(dump.front().texts.back().startsWith(QStringLiteral("00 03 06 09 0C")));
    EXPECT_EQ(log.plain().front(), QStringLiteral("1. Read the chip OTP"));
    EXPECT_EQ(log.plain().back(), QStringLiteral(": => Success! (t)"));
}

// A piece that fails ends the read: the pieces before stay in the log, nothing is offered.
TEST_F(FunTest, OtpReadStopsAtAFailedPiece)
{
    vexasim::Fault f;
    f.kind = vexasim::FaultKind::NoReply;
    f.cmd = 0x16;  // result report of the third read
    // Two result reports pass and the third is lost, so exactly two pieces arrive.
    f.skip = 2;
    vexasim::armFault(f);
    const VexaFunResult r = run(VexaFunEngine::READ_CHIP_OTP);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.offer_save);
    // The 2 * 1024 bytes already read stay in the result, so data that is not empty does not mean
    // the read succeeded; ok and offer_save decide that.
    EXPECT_EQ(r.data.size(), 2048u);
    // One title, 64 dump lines for the two good pieces, then the failure and its cause.
    EXPECT_EQ(log.plain().size(), 1u + 64u + 2u);
    EXPECT_EQ(log.plain().mid(64 + 1), QStringList({QStringLiteral(": => Failure! (t)"),
                                                    QStringLiteral(": => Cause: chip read: no answer from the programmer")}));
    EXPECT_EQ(r.reason, QStringLiteral("chip read: no answer from the programmer"));
}

TEST_F(FunTest, SmallAreasAndChipId)
{
    struct Case {
        int cmd;
        const char* title;
    };
    const Case cases[] = {
        {VexaFunEngine::READ_CHIP_EEPROM, "1. Read the chip EEPROM"},
        {VexaFunEngine::READ_CHIP_CONFIG0, "1. Read the chip Config0"},
        {VexaFunEngine::READ_CHIP_CONFIG1, "1. Read the chip Config1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const VexaFunResult r = run(c.cmd);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.data.size(), 32u);
        // Each of these reads adds three lines: the title, a single dump line for the 32 bytes and
        // the success line.
        const QStringList lines = log.plain().mid(log.plain().size() - 3);
        EXPECT_EQ(lines[0], QString::fromLatin1(c.title));
        EXPECT_EQ(lines[1], QStringLiteral("0x00: ") + QStringLiteral("FF ").repeated(31) + QStringLiteral("FF"));
        EXPECT_EQ(lines[2], QStringLiteral(": => Success! (t)"));
    }
    EXPECT_TRUE(run(VexaFunEngine::READ_CHIP_ID).ok);
    EXPECT_EQ(log.plain().mid(log.plain().size() - 3),
              QStringList({QStringLiteral("1. Read the chip ID"), QStringLiteral(": => 0x1266"),
                           QStringLiteral(": => Success! (t)")}));

    // With the socket empty the read fails with a cause of its own, not with a missing answer.
    vexasim::removeChip();
    EXPECT_FALSE(run(VexaFunEngine::READ_CHIP_ID).ok);
    EXPECT_EQ(log.plain().mid(log.plain().size() - 2),
              QStringList({QStringLiteral(": => Failure! (t)"), QStringLiteral(": => Cause: chip read: no chip")}));
}

// One worker at a time: a function cannot start while a download holds the programmer, and the
// reverse; a function that was not started does nothing.
TEST_F(FunTest, OnlyOneWorkerAtATime)
{
    // The download claims the guard here, before any work is done, so the function is refused from
    // this point until downloadRun() ends.
    ASSERT_TRUE(engine.startDownload());
    EXPECT_FALSE(fun.startFun());
    ProjectImage pj;
    makeProject(pj, DLD_CHIP_ONLY);
    // The outcome of the burn is not checked; what counts is that the guard is free afterwards,
    // which the next startFun() proves.
    engine.downloadRun(pj);
    ASSERT_TRUE(fun.startFun());
    EXPECT_FALSE(engine.startDownload());
    fun.runFun(VexaFunEngine::READ_CHIP_ID, VexaFunParams());
    EXPECT_FALSE(guard.isBusy());

    // The guard is free but not claimed now, so runFun() must refuse. The unchanged packet count
    // shows that nothing was sent to the programmer.
    const uint64_t before = vexasim::counters().received_total;
    EXPECT_FALSE(fun.runFun(VexaFunEngine::READ_CHIP_ID, VexaFunParams()).ok);
    EXPECT_EQ(vexasim::counters().received_total, before);

    // The idle callback fires once for a complete run, when the guard is released, and not when it
    // is claimed.
    int idle_calls = 0;
    guard.setIdleCallback([&] { ++idle_calls; });
    run(VexaFunEngine::READ_CHIP_ID);
    EXPECT_EQ(idle_calls, 1);
}
