// What a download says when it fails or is stopped: the cause (the step and what the tool knows
// of the programmer's answer, its silence, the programmer gone, the chip) and what became of the
// chip. And the causes of the programmer functions of the programmer box.
#include "download_fixture.h"
#include "sim_setup.h"

#include <chrono>
#include <functional>
#include <thread>

using namespace dldtest;
using namespace std::chrono_literals;
using simsetup::fault;
using ChipWrite = DownloadResult::ChipWrite;

namespace {

const char* writeName(ChipWrite w)
{
    switch (w) {
    case ChipWrite::None: return "None";
    case ChipWrite::Written: return "Written";
    case ChipWrite::Uncertain: return "Uncertain";
    }
    return "?";
}

// A chip that already holds another program: every program word is 0000, so the blank-only
// bits of any other program cannot be set any more.
void insertUsedChip()
{
    vexasim::ChipState c = vexasim::chip();
    std::fill(c.otp.begin(), c.otp.end(), uint8_t(0));
    vexasim::insertChipState(c);
}

void armFault(vexasim::FaultKind kind, uint8_t cmd, int after_reports = 0, int skip = 0)
{
    vexasim::Fault f = fault(kind, cmd, skip);
    f.after_reports = after_reports;
    f.delay_ms = -1;
    vexasim::armFault(f);
}


} // namespace

TEST_F(EngineTest, AFailedDownloadSaysWhyAndWhatBecameOfTheChip)
{
    using K = vexasim::FaultKind;
    const QString refused_chip = QStringLiteral("the chip refused the write (already burned or not blank)");
    struct Case {
        const char* name;
        int mode;
        bool roll;
        std::function<void()> setup;
        ChipWrite write;
        QString reason;  // "" for success
        bool checks = false;  // the blank check and the verify (off: the burn steps meet the fault)
    };
    const Case cases[] = {
        {"used chip, blank check", DLD_CHIP_ONLY, false, insertUsedChip, ChipWrite::None, QStringLiteral("not blank"),
         true},
        {"no chip in the socket, blank check", DLD_VEXA_CHIP, true, [] { vexasim::removeChip(); }, ChipWrite::None,
         QStringLiteral("blank check: no chip"), true},
        {"used chip, burned from the computer", DLD_CHIP_ONLY, false, insertUsedChip, ChipWrite::None,
         QStringLiteral("program to the chip: ") + refused_chip},
        {"used chip, the programmer writes the serial first", DLD_VEXA_CHIP, true, insertUsedChip, ChipWrite::None,
         QStringLiteral("rolling code to the chip: ") + refused_chip},
        {"no chip in the socket", DLD_CHIP_ONLY, false, [] { vexasim::removeChip(); }, ChipWrite::None,
         QStringLiteral("burn start: no chip")},
        {"another chip model", DLD_VEXA_CHIP, false, [] { armFault(K::ChipModelMismatch, 0); }, ChipWrite::None,
         QStringLiteral("burn start: wrong chip model")},
        {"chip pulled during the burn from the computer", DLD_CHIP_ONLY, true,
         [] { armFault(K::ChipRemovedMidBurn, 0, 6); }, ChipWrite::Uncertain,
         QStringLiteral("program to the chip: no chip")},
        {"chip pulled during the programmer's burn", DLD_VEXA_CHIP, false,
         [] { armFault(K::ChipRemovedMidBurn, 0, 1); }, ChipWrite::Uncertain,
         QStringLiteral("program to the chip: no chip")},
        {"programmer unplugged while the chip is written", DLD_CHIP_ONLY, false,
         [] { armFault(K::UnplugMidStream, 0x41, 3); }, ChipWrite::Uncertain,
         QStringLiteral("program to the chip: programmer disconnected")},
        {"programmer unplugged while it stores the project", DLD_VEXA_ONLY, false,
         [] { armFault(K::UnplugMidStream, 0x32, 3); }, ChipWrite::None,
         QStringLiteral("program to the programmer: programmer disconnected")},
        {"the end of the programmer's burn never reported", DLD_VEXA_CHIP, false,
         [] { armFault(K::NoReply, 0x42); }, ChipWrite::Uncertain,
         QStringLiteral("end of the burn: no answer from the programmer")},
        {"no answer to the configuration", DLD_VEXA_CHIP, false, [] { armFault(K::NoReply, 0x34); },
         ChipWrite::None, QStringLiteral("configuration to the programmer: no answer from the programmer")},
        {"another command's reply to the finish", DLD_VEXA_CHIP, false,
         [] {
             vexasim::Fault f = fault(K::WrongCommand, 0x33);
             f.other_cmd = 0x34;
             vexasim::armFault(f);
         },
         ChipWrite::None, QStringLiteral("programmer verify: unexpected reply from the programmer")},
        {"burned from the computer", DLD_CHIP_ONLY, true, [] {}, ChipWrite::Written, QString()},
        {"burned by the programmer", DLD_VEXA_CHIP, true, [] {}, ChipWrite::Written, QString()},
        {"stored in the programmer only", DLD_VEXA_ONLY, true, [] {}, ChipWrite::None, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexasim::reset();
        vexa.close();
        ASSERT_EQ(vexa.findAndOpenDevice(), 1);
        c.setup();
        RecordingLog own_log;
        engine.setLog(&own_log);
        engine.setChecks({c.checks, c.checks});
        ProjectImage pj;
        makeProject(pj, c.mode);
        pj.roll_en = c.roll;
        ASSERT_TRUE(pj.setRollCodeDatas(QStringLiteral("0000 0000 0005")).ok);

        const DownloadResult r = download(pj);
        EXPECT_EQ(r.ok, c.reason.isEmpty());
        EXPECT_STREQ(writeName(r.chip_write), writeName(c.write));
        EXPECT_EQ(r.chip_burned, c.write == ChipWrite::Written);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.reason_text, c.reason);  // English operator
        if (c.reason.isEmpty())
            continue;
        // The failed step keeps its "Failure!"; one line with the cause comes before the final line.
        const QStringList plain = own_log.plain();
        ASSERT_GE(plain.size(), 2);
        EXPECT_EQ(plain[plain.size() - 2], QStringLiteral(": => Cause: ") + c.reason);
        EXPECT_TRUE(plain.contains(QStringLiteral(": => Failure! (t)")));
        EXPECT_TRUE(plain.back().startsWith(QStringLiteral("Download failed!")) ||
                    plain.back().endsWith(QStringLiteral("Download failed! (t)")));
    }
    engine.setLog(&log);
}

TEST_F(EngineTest, TheCauseIsInTheOperatorsLanguageAndStaysEnglishForRecords)
{
    DownloadEngine zh_engine(vexa, testcommon::chinese(), guard);
    RecordingLog zh_log;
    zh_engine.setLog(&zh_log);
    vexasim::removeChip();
    ProjectImage pj;
    makeProject(pj, DLD_CHIP_ONLY);
    ASSERT_TRUE(zh_engine.startDownload());
    const DownloadResult r = zh_engine.downloadRun(pj);
    EXPECT_EQ(r.reason, QStringLiteral("blank check: no chip"));
    EXPECT_EQ(r.reason_text, QStringLiteral("空白检查：没有芯片"));
    EXPECT_TRUE(zh_log.contains(QStringLiteral("原因: 空白检查：没有芯片")));
}

// A chip's failure leaves the programmer's own end report in the input queue; the download
// drops it, so the next command reads its own answer and the programmer stays usable.
TEST_F(EngineTest, AFailedChipLeavesNoStaleReplyForTheNextCommand)
{
    struct Case {
        const char* name;
        int mode;
    };
    for (const Case& c : {Case{"programmer burn", DLD_VEXA_CHIP}, Case{"burn from the computer", DLD_CHIP_ONLY}}) {
        SCOPED_TRACE(c.name);
        vexasim::reset();
        vexa.close();
        ASSERT_EQ(vexa.findAndOpenDevice(), 1);
        vexasim::Fault f = fault(vexasim::FaultKind::ChipRemovedMidBurn, 0);
        f.after_reports = c.mode == DLD_CHIP_ONLY ? 6 : 1;
        vexasim::armFault(f);
        ProjectImage pj;
        makeProject(pj, c.mode, program(2000));
        ASSERT_FALSE(download(pj).ok);
        const CheckVexaResult check = vexa.checkVexa({0x80});
        EXPECT_TRUE(check.ret);
        EXPECT_EQ(check.chip_state, 0);
        vexasim::insertChip(4710);
        EXPECT_TRUE(download(pj).ok);
    }
}

// A check command skips a report another exchange left behind instead of failing on it.
TEST_F(EngineTest, TheCheckCommandSkipsAReplyLeftOver)
{
    // The configuration's reply comes after the download gave up waiting for it.
    vexasim::armFault(simsetup::delayedReply(0x34, 0, 2300));
    ProjectImage pj;
    makeProject(pj, DLD_VEXA_ONLY);
    const DownloadResult r = download(pj);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, QStringLiteral("configuration to the programmer: no answer from the programmer"));
    std::this_thread::sleep_for(500ms);  // the late reply is in the queue now
    EXPECT_TRUE(vexa.checkVexa({0x80}).ret);
}

TEST_F(EngineTest, AStopStillSaysWhatBecameOfTheChip)
{
    // Mode 0, stopped after the programmer started: it burns on, the worker reads its reports
    // to the end, and the chip is burned with its serial.
    ProjectImage pj;
    DownloadResult r = stoppedWhileTheProgrammerBurns(pj);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(writeName(r.chip_write), "Written");
    EXPECT_TRUE(r.chip_burned);
    EXPECT_EQ(r.roll_data, QStringLiteral("0000 0000 0005"));
    EXPECT_EQ(r.reason, QStringLiteral("stopped"));
    EXPECT_EQ(vexasim::chip().burn_count, 1);
    EXPECT_EQ(r.serial, std::optional<quint64>(5));
    QStringList plain = log.plain();
    ASSERT_GE(plain.size(), 2);
    EXPECT_TRUE(plain[plain.size() - 2].endsWith(QStringLiteral(". Stop")));
    EXPECT_EQ(plain.back(), QStringLiteral(": => Chip burned with serial 0000 0000 0005"));

    // Mode 2, stopped while the program streams into the chip: part of it may be written.
    vexasim::reset();
    vexa.close();
    ASSERT_EQ(vexa.findAndOpenDevice(), 1);
    vexasim::setUsbTiming(true);
    RecordingLog own_log;
    engine.setLog(&own_log);
    makeProject(pj, DLD_CHIP_ONLY, program(4000));
    r = stoppedDownload(pj, 0x41, 10);
    EXPECT_TRUE(r.stopped);
    EXPECT_STREQ(writeName(r.chip_write), "Uncertain");
    EXPECT_EQ(own_log.plain().back(),
              QStringLiteral(": => Chip state unknown: the burn began and its end was not confirmed"));
    engine.setLog(&log);
}

TEST_F(EngineTest, AStopBeforeTheChipIsTouchedSaysItIsNotBurned)
{
    vexasim::armFault(fault(vexasim::FaultKind::NoReply, 0x31, 1));  // the erase never reports its end
    ProjectImage pj;
    makeProject(pj, DLD_VEXA_CHIP);
    const DownloadResult r = stoppedDownload(pj, 0x31, 1);
    EXPECT_TRUE(r.stopped);
    EXPECT_STREQ(writeName(r.chip_write), "None");
    EXPECT_EQ(log.plain().back(), QStringLiteral(": => Chip not burned"));
    EXPECT_EQ(vexasim::received(0x40), 0u);
}

TEST_F(EngineTest, ProgrammerFunctionsSayWhyTheyFailed)
{
    vexasim::StoredProject stored = simsetup::storedProject(1);
    stored.offline.present = true;
    stored.offline.password = std::vector<uint8_t>(8, 0);
    stored.offline.password[0] = 'a';
    vexasim::putProject(stored);
    struct Case {
        const char* name;
        int cmd;
        int project;
        const char* password;
        QString reason;
    };
    const Case cases[] = {
        {"wrong offline password", VexaFunEngine::SET_PJ_OFFLINE_CMD, 1, "b",
         QStringLiteral("offline set: wrong offline password")},
        {"offline set of a project that does not exist", VexaFunEngine::SET_PJ_OFFLINE_CMD, 9, "a",
         QStringLiteral("offline set: no such project")},
        {"offline get of a project that does not exist", VexaFunEngine::GET_PJ_OFFLINE_CMD, 9, "",
         QStringLiteral("offline get: no such project")},
        {"right password", VexaFunEngine::SET_PJ_OFFLINE_CMD, 1, "a", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VexaFunParams p;
        p.project_id = c.project;
        p.key = VexaFunEngine::getKeyValue(QString::fromLatin1(c.password));
        ASSERT_TRUE(fun.startFun());
        const VexaFunResult r = fun.runFun(c.cmd, p);
        EXPECT_EQ(r.ok, c.reason.isEmpty());
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.reason_text, c.reason);
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(log.plain().back(), QStringLiteral(": => Cause: ") + c.reason);
        }
    }
}

namespace {

// A log that, at the first "Failure!" line, lets another thread ask the programmer for its state,
// as the connection monitor of the window may do at any moment.
class MonitorAtFailureLog : public RecordingLog {
public:
    explicit MonitorAtFailureLog(VexaDevice& vexa) : m_vexa(vexa) {}
    void logViewUpdate(const QString& txt, const QString& color, bool br, bool clear, int head, bool tail) override
    {
        RecordingLog::logViewUpdate(txt, color, br, clear, head, tail);
        if (txt == english().getStr("RET_FAIL") && !m_asked) {
            m_asked = true;
            std::thread monitor([this] { m_check_ok = m_vexa.checkVexa({0x80}).ret; });
            monitor.join();
        }
    }
    bool checked() const { return m_asked && m_check_ok; }

private:
    VexaDevice& m_vexa;
    bool m_asked = false;
    bool m_check_ok = false;
};

} // namespace

// The cause of a failure is what the failed exchange itself came to: an exchange of another
// thread between the failure and its cause (the monitor's check, answered well) changes neither
// the cause nor what the download says became of the chip.
TEST_F(EngineTest, AnExchangeOfAnotherThreadDoesNotChangeAFailuresCause)
{
    MonitorAtFailureLog monitor_log(vexa);
    insertUsedChip();
    engine.setLog(&monitor_log);
    engine.setChecks({false, false});
    ProjectImage pj;
    makeProject(pj, DLD_CHIP_ONLY);
    const DownloadResult r = download(pj);
    engine.setLog(&log);
    EXPECT_TRUE(monitor_log.checked());
    EXPECT_EQ(r.reason,
              QStringLiteral("program to the chip: the chip refused the write (already burned or not blank)"));
    EXPECT_STREQ(writeName(r.chip_write), writeName(ChipWrite::None));

    MonitorAtFailureLog fun_log(vexa);
    fun.setLog(&fun_log);
    VexaFunParams p;
    p.project_id = 9;
    ASSERT_TRUE(fun.startFun());
    const VexaFunResult offline = fun.runFun(VexaFunEngine::GET_PJ_OFFLINE_CMD, p);
    fun.setLog(&log);
    EXPECT_TRUE(fun_log.checked());
    EXPECT_EQ(offline.reason, QStringLiteral("offline get: no such project"));
}
