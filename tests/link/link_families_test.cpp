// The command families on the simulated programmer: generic data transfer and the peripheral
// functions, storing a project in the programmer, and burning the chip from the PC or from the
// programmer; success paths, acknowledgement and callback counts, stops and failures.
#include "link_sim_fixture.h"

#include "vexa/vexa_device.h"
#include "vexa/vexa_normal_command_ctrl.h"

#include <functional>
#include <thread>

using namespace vexasim;

namespace {

// Runs command exchanges against a simulated programmer and checks both what the caller gets back
// and which packets crossed the link. The fixture opens the device before each test, and ctrl
// issues its functions through that same device, so both share one transport and its receive
// queue. Tests that count packets clear the counters first, and a fault is armed just before the
// call that should meet it. Storing a project runs check, erase, stream, finish and configuration
// in that order; a burn runs start, an optional roll code, the data and the finish.
class FamilyTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        ASSERT_EQ(vexa.findAndOpenDevice(), 1);
    }

    // Fills in the parameters of several fault kinds at once, so a test names only the kind, the
    // command and how many replies pass first. With skip 1 the first reply gets through and the
    // second is hit.
    static Fault fault(FaultKind kind, std::uint8_t cmd, int skip = 0)
    {
        Fault f;
        f.kind = kind;
        f.cmd = cmd;
        f.skip = skip;
        f.other_cmd = 0x7F;
        f.short_len = 12;
        f.delay_ms = 1200;
        return f;
    }

    // Stores one program as the programmer's current project.
    void storeProject(const VexaBytes& pg, std::uint8_t option = 0x10)
    {
        // The answer to the check decides the rest: a project the programmer already holds needs
        // no erase and no stream, only the finish and the configuration. An ASSERT that fails here
        // returns from this helper alone, and the calling test goes on.
        const ProjectCheckResult chk = vexa.startDldProjectToVexa(projectName("Stored"), tableFor(pg));
        ASSERT_TRUE(chk.ok);
        if (!chk.same) {
            ASSERT_TRUE(vexa.eraseVexaDldProjectArea(5000));
            ASSERT_TRUE(vexa.dldProjectToVexa({pg}, nullptr));
        }
        ASSERT_TRUE(vexa.dldProjectToVexaOver({option}));
        ASSERT_TRUE(vexa.dldProjectConfigToVexa({0x66, 0x12, 0x00}));
    }

    // Configuration and start of a burn from the PC.
    void startPcBurn(const VexaBytes& pg)
    {
        ASSERT_TRUE(vexa.dldConfigToChipFormPc({0x66, 0x12, 0x00}));
        const StartChipResult st = vexa.startProjectToChip(tableFor(pg), 0x10);
        ASSERT_TRUE(st.ok);
        EXPECT_EQ(st.flags, (std::vector<bool>{true, true, true, true}));
    }

    VexaDevice vexa;
    VexaNormalCommandCtrl ctrl{vexa};
};

struct StreamCount {
    std::vector<int> sent;
    VexaDevice::ProgramProgressCallback callback()
    {
        // Keeps only the third argument, the bytes of the current program covered so far. The
        // lambda captures this, so the StreamCount must outlive the stream call that uses it.
        return [this](int, int, int s) { sent.push_back(s); };
    }
};

} // namespace

// ---------------------------------------------------------------- generic transfer

TEST_F(FamilyTest, SendReadAndWriteReadExchanges)
{
    const VexaBytes data = testProgram(124);
    // The counters look from the programmer's side: received counts packets from the PC, sent
    // counts its replies. Clearing them keeps the device opening in SetUp out of the numbers.
    resetCounters();
    ASSERT_TRUE(ctrl.writeExtFlash(0x100, data));
    EXPECT_EQ(received(0x12), 2u) << "two data packets of 62 bytes";
    const ReadDataResult back = ctrl.readExtFlash(0x100, 124);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.data, data);

    resetCounters();
    EXPECT_TRUE(ctrl.twiSpeed(400)) << "parameter-only function";
    EXPECT_EQ(received(0x11), 1u);
    EXPECT_EQ(received(0x12), 0u);
    EXPECT_EQ(received(0x13), 1u);

    const ReadDataResult wr = ctrl.spiWriteRead({1, 2, 3}, 100);
    ASSERT_TRUE(wr.ok);
    EXPECT_EQ(wr.data, VexaBytes(100, 0xFF));

    resetCounters();
    EXPECT_FALSE(vexa.doWrDataFun(6, {}, 4, 1000).ok);
    EXPECT_EQ(counters().received_total, 0u) << "empty write data: nothing sent";

    const ReadDataResult id = ctrl.getChipFun(VexaNormalCommandCtrl::CHIP_FUN_ID, 0, 2);
    ASSERT_TRUE(id.ok);
    EXPECT_EQ(id.data, (VexaBytes{0x66, 0x12}));
}

TEST_F(FamilyTest, OtpReadsInFourPieces)
{
    ChipState c = chip();
    // Gives each 1024-byte block its own value: bytes 0 to 1023 hold 1, bytes 1024 to 2047 hold 2,
    // and so on, so a read from the wrong place shows in the data.
    for (std::size_t i = 0; i < c.otp.size(); ++i)
        c.otp[i] = static_cast<std::uint8_t>(i / 1024 + 1);
    insertChipState(c);
    for (std::uint32_t piece = 0; piece < 4; ++piece) {
        // The address counts 16-bit words while the length counts bytes. Piece 1 passes 512 and
        // gets the 1024 bytes from byte offset 1024, which all hold 2.
        const ReadDataResult r = vexa.doReadDataFun(
            VexaNormalCommandCtrl::GET_CHIP_FUN, VexaNormalCommandCtrl::chipFunReadParam(0, piece * 512), 1024, 1000);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.data, VexaBytes(1024, static_cast<std::uint8_t>(piece + 1)));
    }
    for (int f : {1, 2, 3}) {
        const ReadDataResult r = ctrl.getChipFun(f, 0, 32, 1000);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.data.size(), 32u);
    }
    removeChip();
    EXPECT_FALSE(ctrl.getChipFun(0, 0, 1024, 1000).ok);
}

TEST_F(FamilyTest, PeripheralOperations)
{
    EXPECT_TRUE(ctrl.spiWrite({1, 2, 3}, 7, 3));
    EXPECT_TRUE(ctrl.spiRead(8).ok);
    EXPECT_TRUE(ctrl.twiWrite(0x50, {1}));
    EXPECT_TRUE(ctrl.twiRead(0x50, 4).ok);
    EXPECT_TRUE(ctrl.uartWrite({0x41}, 1, 1, 0));
    EXPECT_TRUE(ctrl.uartRead(4, 50).ok);
    EXPECT_TRUE(ctrl.eraseExtFlash(0, (1LL << 24) + 1));
    EXPECT_TRUE(ctrl.setTrig(1, 10));
    EXPECT_TRUE(ctrl.getExtInterrupt().ok);
    EXPECT_TRUE(ctrl.setPowOutput(true));
    EXPECT_TRUE(ctrl.setPowVddOutput(false));
    EXPECT_TRUE(ctrl.setPowVddOutputVol(3));
    EXPECT_TRUE(ctrl.setHightPowOutput(false));
    EXPECT_TRUE(ctrl.setBeepOutputRun(2, 100, 50));
    EXPECT_TRUE(ctrl.setChipFun(1));
    const MeasureResult v = ctrl.getOutputVoltage();
    ASSERT_TRUE(v.ok);
    EXPECT_NEAR(v.value, 2056 * 3.288 / 4096 * 2, 1e-9);
    const MeasureResult i = ctrl.getLoadElectricity();
    ASSERT_TRUE(i.ok);
    EXPECT_NEAR(i.value, 12.5, 0.1);
    EXPECT_TRUE(ctrl.getAdcVoltage().ok);

    // Arguments that do not fit their fields fail before anything is sent.
    resetCounters();
    // The values that are too large miss by one: 1 << 24 is 16777216, just past three bytes, 65536
    // is just past two and 256 just past one. A zero first argument for the beep and a negative
    // flash address are refused as well.
    EXPECT_FALSE(ctrl.setTrig(0, 1 << 24));
    EXPECT_FALSE(ctrl.setBeepOutputRun(0, 100, 100));
    EXPECT_FALSE(ctrl.setBeepOutputRun(1, 65536, 100));
    EXPECT_FALSE(ctrl.setPowVddOutputVol(256));
    EXPECT_FALSE(ctrl.getChipFun(256, 0, 2).ok);
    EXPECT_FALSE(ctrl.readExtFlash(-1, 4).ok);
    EXPECT_EQ(counters().received_total, 0u);
}

TEST_F(FamilyTest, TransferFailuresStopTheExchange)
{
    struct Case {
        const char* what;
        Fault f;
        std::uint64_t fetches;  // fetch packets that may still go out
    };
    // The step that fails decides how far the exchange gets. A bad start reply or result report
    // ends it before a 0x17 fetch goes out; the second data report is lost only after one fetch.
    const std::vector<Case> cases{
        {"no start reply", fault(FaultKind::NoReply, 0x15), 0},
        {"foreign start reply", fault(FaultKind::WrongCommand, 0x15), 0},
        {"short result report", fault(FaultKind::ShortReply, 0x16), 0},
        {"foreign result report", fault(FaultKind::WrongCommand, 0x16), 0},
        {"missing second data report", fault(FaultKind::NoReply, 0x17, 1), 1},
        {"late result report", fault(FaultKind::DelayedReply, 0x16), 0},
    };
    for (const Case& c : cases) {
        // Leftovers of the previous case get time to arrive and are then dropped, so they cannot
        // be taken for answers in this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        vexa.free_all_rx();
        clearFaults();
        resetCounters();
        armFault(c.f);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(ctrl.getChipFun(0, 0, 100, 1000).ok) << c.what;
        // One timeout of 1000 ms plus a margin: a failed step must end the whole call, with no
        // further waits for later steps.
        EXPECT_LT(msSince(t0), 1300) << c.what;
        EXPECT_EQ(received(0x17), c.fetches) << c.what;
    }
    // Outlasts the 1200 ms delay of the last case, so its late report is already in the queue when
    // the queue is emptied.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    vexa.free_all_rx();
    clearFaults();
    armFault(fault(FaultKind::NoReply, 0x14));
    EXPECT_FALSE(ctrl.setPowOutput(true, 300));
    armFault(fault(FaultKind::WrongCommand, 0x13));
    EXPECT_FALSE(ctrl.setPowOutput(true, 300));
    armFault(fault(FaultKind::NoReply, 0x1B));
    EXPECT_FALSE(ctrl.spiWriteRead({1}, 4, 5, 0, 300).ok);
}

// ---------------------------------------------------------------- project to programmer

TEST_F(FamilyTest, StoresAProjectAndManagesIt)
{
    const VexaBytes pg = testProgram(300);
    ProjectCheckResult chk = vexa.startDldProjectToVexa(projectName("Test"), tableFor(pg));
    ASSERT_TRUE(chk.ok);
    EXPECT_FALSE(chk.same);
    ASSERT_TRUE(vexa.eraseVexaDldProjectArea(5000));
    resetCounters();
    StreamCount count;
    ASSERT_TRUE(vexa.dldProjectToVexa({pg}, count.callback()));
    // At 62 bytes per packet, four packets carry 248 bytes and the fifth the last 52. That fifth
    // packet both passes the 256-byte buffer and ends the program, so 300 is the only report after
    // the opening 0.
    EXPECT_EQ(count.sent, (std::vector<int>{0, 300}));
    EXPECT_EQ(received(0x32), 5u);
    EXPECT_EQ(sent(0x32), 2u) << "the full first buffer and the final 44 bytes";
    ASSERT_TRUE(vexa.dldProjectToVexaOver({0x10}));
    ASSERT_TRUE(vexa.dldProjectConfigToVexa({0x66, 0x12, 0x13}));
    const ProjectConfigResult cfg = vexa.getProjectConfigFromVexa();
    ASSERT_TRUE(cfg.ok);
    EXPECT_EQ(cfg.cfg, (VexaBytes{0x66, 0x12, 0x13}));
    ASSERT_TRUE(vexa.dldProjectRollCodeToVexa(1, 0x10, {0x01, 0x02}, 3));
    ASSERT_TRUE(vexa.setProjectRollCodeIncrease());
    const RollCodeResult roll = vexa.getProjectRollCodeFromVexa();
    ASSERT_TRUE(roll.ok);
    EXPECT_EQ(roll.area, 1);
    EXPECT_EQ(roll.addr, 0x10);
    EXPECT_EQ(roll.step, 3);
    EXPECT_EQ(roll.roll_code.size(), 2u);
    EXPECT_FALSE(vexa.dldProjectRollCodeToVexa(1, 0, VexaBytes(9, 1), 1)) << "more than 8 code bytes";

    // After this call with 1 as its last argument, the calls with 0 below are accepted or refused
    // by whether their password matches.
    ASSERT_TRUE(vexa.setProjectOffline(0, 10, vexa_bytes::fromString("pw"), 1));
    EXPECT_FALSE(vexa.setProjectOffline(0, 20, vexa_bytes::fromString("wrong"), 0));
    EXPECT_TRUE(vexa.setProjectOffline(0, 20, vexa_bytes::fromString("pw"), 0));
    OfflineLimits lim = *offline(0);
    lim.total = 10;
    // More used than allowed, to show that both numbers come back as stored, with neither cut to
    // fit the other.
    lim.used = 12;
    ASSERT_TRUE(setOffline(0, lim));
    const OfflineResult off = vexa.getProjectOffline(0);
    ASSERT_TRUE(off.ok);
    EXPECT_EQ(off.times, 10u);
    EXPECT_EQ(off.used, 12u);

    chk = vexa.startDldProjectToVexa(projectName("Test"), tableFor(pg));
    ASSERT_TRUE(chk.ok);
    EXPECT_TRUE(chk.same) << "an identical project is stored now";

    // ok tells that the exchange worked, result whether a project was deleted. Index 7 holds none,
    // so the exchange succeeds with result 0.
    DeleteResult del = vexa.deleteVexaProject(7);
    ASSERT_TRUE(del.ok);
    EXPECT_EQ(del.result, 0);
    del = vexa.deleteVexaProject(0);
    ASSERT_TRUE(del.ok);
    EXPECT_EQ(del.result, 1);
    EXPECT_FALSE(vexa.getProjectOffline(0).ok) << "no current project any more";
}

TEST_F(FamilyTest, ProjectCheckWithSeveralProgramsAndBadInput)
{
    const VexaBytes a = testProgram(100);
    const VexaBytes b = testProgram(200);
    const VexaBytes c = testProgram(50);
    VexaProgramTable table = tableFor(a);
    for (auto [addr, pg] : {std::pair<std::uint32_t, const VexaBytes*>{0x200, &b}, {0x400, &c}}) {
        // A table holds four numbers per program: address, size, checksum and 0. tableFor gave the
        // first four and the loop appends four each for b and c, which makes twelve.
        table.insert(table.end(), {addr, static_cast<std::uint32_t>(pg->size()), Vexa2CommandPack().calcProgramCrc(*pg), 0});
    }
    resetCounters();
    const ProjectCheckResult chk = vexa.startDldProjectToVexa(projectName("Three"), table);
    ASSERT_TRUE(chk.ok);
    EXPECT_EQ(received(0x30), 2u) << "73 bytes: HEAD and TAIL";
    ASSERT_TRUE(vexa.eraseVexaDldProjectArea(5000));
    StreamCount count;
    ASSERT_TRUE(vexa.dldProjectToVexa({a, b, c}, count.callback()));
    // The count starts again at 0 for each program. All three fit within one 256-byte buffer, so
    // each gives just a start and an end report.
    EXPECT_EQ(count.sent, (std::vector<int>{0, 100, 0, 200, 0, 50}));

    resetCounters();
    // A name one byte over 26, a table of five numbers, which is no multiple of four, and an empty
    // program list must all be turned down locally, as the zero count shows.
    EXPECT_FALSE(vexa.startDldProjectToVexa(VexaBytes(27, 'a'), tableFor(a)).ok);
    EXPECT_FALSE(vexa.startDldProjectToVexa(projectName("x"), {0, 1, 2, 3, 4}).ok);
    EXPECT_FALSE(vexa.dldProjectToVexa({}, nullptr));
    EXPECT_EQ(counters().received_total, 0u);

    armFault(fault(FaultKind::WrongCommand, 0x30));
    EXPECT_FALSE(vexa.startDldProjectToVexa(projectName("x"), tableFor(a)).ok) << "foreign acknowledgement";
    // Skip 1 lets the acknowledgement through and drops the result report behind it, so the first
    // reply alone must not count as success. The erase below is tested the same way.
    armFault(fault(FaultKind::NoReply, 0x30, 1));
    EXPECT_FALSE(vexa.startDldProjectToVexa(projectName("x"), tableFor(a), 300).ok) << "no result report";
    armFault(fault(FaultKind::NoReply, 0x31, 1));
    EXPECT_FALSE(vexa.eraseVexaDldProjectArea(300)) << "no erase result";
}

TEST_F(FamilyTest, ProgramStreamAcknowledgements)
{
    const VexaBytes pg512 = testProgram(512);
    ASSERT_TRUE(vexa.startDldProjectToVexa(projectName("A"), tableFor(pg512)).ok);
    ASSERT_TRUE(vexa.eraseVexaDldProjectArea(5000));
    resetCounters();
    StreamCount count;
    ASSERT_TRUE(vexa.dldProjectToVexa({pg512}, count.callback()));
    // The fifth packet reaches 310 bytes and so fills the first 256-byte buffer, which brings the
    // report at 310. Eight packets make 496 bytes, and the ninth carries the last 16 and completes
    // the second buffer.
    EXPECT_EQ(count.sent, (std::vector<int>{0, 310, 512}));
    EXPECT_EQ(sent(0x32), 2u);
    EXPECT_EQ(received(0x32), 9u);

    const VexaBytes pg256 = testProgram(256);
    ASSERT_TRUE(vexa.startDldProjectToVexa(projectName("B"), tableFor(pg256)).ok);
    ASSERT_TRUE(vexa.eraseVexaDldProjectArea(5000));
    resetCounters();
    StreamCount exact;
    ASSERT_TRUE(vexa.dldProjectToVexa({pg256}, exact.callback()));
    EXPECT_EQ(exact.sent, (std::vector<int>{0, 256}));
    // The program ends exactly on the buffer limit, so the full buffer is also the end and no
    // second reply may be waited for.
    EXPECT_EQ(sent(0x32), 1u);

    // Only one of the two acknowledgements after the last packet of 300 bytes arrives.
    const VexaBytes pg300 = testProgram(300);
    ASSERT_TRUE(vexa.startDldProjectToVexa(projectName("C"), tableFor(pg300)).ok);
    ASSERT_TRUE(vexa.eraseVexaDldProjectArea(5000));
    // The fifth packet fills the first buffer and ends the program, so two replies are due
    // together. Skip 1 loses the second, and the first must not pass for both.
    armFault(fault(FaultKind::NoReply, 0x32, 1));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(vexa.dldProjectToVexa({pg300}, nullptr, 300));
    EXPECT_LT(msSince(t0), 600);
}

TEST_F(FamilyTest, StopEndsTheStreamBeforeItsNextPacket)
{
    const VexaBytes pg = testProgram(512);
    ASSERT_TRUE(vexa.startDldProjectToVexa(projectName("Stop"), tableFor(pg)).ok);
    ASSERT_TRUE(vexa.eraseVexaDldProjectArea(5000));
    resetCounters();
    std::vector<int> seen;
    const bool ok = vexa.dldProjectToVexa({pg, pg}, [&](int p, int, int s) {
        // Packs the program index and the byte count into one number: 310 is program 0 at 310
        // bytes, while program 1 would show as 1000 or more.
        seen.push_back(p * 1000 + s);
        // False for the opening report of 0 and first true at 310, so the stop falls inside the
        // first program with 202 bytes still to go.
        if (s >= 256)
            vexa.setStopSing(true);
    }).ok;
    EXPECT_TRUE(ok) << "a stop reports the result reached so far";
    EXPECT_EQ(received(0x32), 5u) << "five packets reach 310 bytes; none after the stop";
    EXPECT_EQ(seen, (std::vector<int>{0, 310})) << "the next program is not started";
    vexa.setStopSing(false);
}

// ---------------------------------------------------------------- download to chip

TEST_F(FamilyTest, BurnsTheChipFromThePc)
{
    const VexaBytes pg = testProgram(300);
    startPcBurn(pg);
    ASSERT_TRUE(vexa.dldRollCodeToChipFromPc({0, 0x00, 0x04, 1, 0x34, 0x12}));
    resetCounters();
    StreamCount count;
    ASSERT_TRUE(vexa.dldProjectToChipFronPc({pg}, count.callback()));
    EXPECT_EQ(count.sent, (std::vector<int>{0, 300}));
    EXPECT_EQ(sent(0x41), 2u);
    ASSERT_TRUE(vexa.dldToChipOverFromPc({0x10}));
    const ChipState c = chip();
    EXPECT_EQ(c.burn_count, 1);
    EXPECT_TRUE(std::equal(pg.begin(), pg.begin() + 0x40, c.otp.begin()));

    // The finish for a project without program data carries the option byte and 00.
    EXPECT_TRUE(vexa.dldToChipOverFromPc({0x10, 0x00}));
}

TEST_F(FamilyTest, PcBurnFailures)
{
    const VexaBytes pg = testProgram(600);
    startPcBurn(pg);
    Fault f = fault(FaultKind::UnplugMidStream, 0x41);
    // Three packets make 186 bytes, short of the 256 that bring an acknowledgement, so the stream
    // can notice the unplug only through a write that fails.
    f.after_reports = 3;
    f.delay_ms = -1;
    armFault(f);
    resetCounters();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(vexa.dldProjectToChipFronPc({pg}, nullptr));
    EXPECT_LT(msSince(t0), 300);
    EXPECT_EQ(received(0x41), 3u) << "no packet after the failed write";

    // The connection is dead after the unplug. It is closed, the fault cleared and the device
    // plugged in again before the search can find it.
    vexa.close();
    clearFaults();
    replug();
    ASSERT_EQ(vexa.findAndOpenDevice(), 1);
    armFault(fault(FaultKind::ChipModelMismatch, 0));
    ASSERT_TRUE(vexa.dldConfigToChipFormPc({0x66, 0x12, 0x00}));
    const StartChipResult st = vexa.startProjectToChip(tableFor(pg), 0x10);
    EXPECT_FALSE(st.ok);
    ASSERT_EQ(st.flags.size(), 4u);
    EXPECT_FALSE(st.flags[2] && st.flags[3]);
    EXPECT_FALSE(vexa.startProjectToChip({}, 0x10).ok);
    EXPECT_FALSE(vexa.dldConfigToChipFormPc({0x66})) << "refused by the device";
}

// Each failed exchange says why in its own result: the programmer's refusal with its answer
// byte, a reply that is not the answer, silence, a closed transport; and a later exchange does
// not change what an earlier result says.
TEST_F(FamilyTest, EachFailedExchangeSaysWhyInItsOwnResult)
{
    const VexaBytes cfg{0x66, 0x12, 0x00};
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::function<LinkFailure()> run;
        LinkFault fault;
        int answer;
    };
    // Each case prepares the link in setup and makes one call in run. An answer of -1 means that
    // no refusal byte came back. The last case fails before sending, so its fault stays None
    // although the call did not succeed.
    const Case cases[] = {
        {"refused by the programmer", [] {}, [&] { return vexa.dldConfigToChipFormPc({0x66}).failure; },
         LinkFault::Refused, 0xAA},
        {"no such project to read", [] {}, [&] { return vexa.getProjectOffline(9).failure; }, LinkFault::Refused, 0xAA},
        {"another command's reply", [] { armFault(fault(FaultKind::WrongCommand, 0x43)); },
         [&] { return vexa.dldConfigToChipFormPc(cfg).failure; }, LinkFault::BadReply, -1},
        {"a short reply", [] { armFault(fault(FaultKind::ShortReply, 0x43)); },
         [&] { return vexa.dldConfigToChipFormPc(cfg).failure; }, LinkFault::BadReply, -1},
        {"no reply", [] { armFault(fault(FaultKind::NoReply, 0x43)); },
         [&] { return vexa.dldConfigToChipFormPc(cfg).failure; }, LinkFault::NoAnswer, -1},
        {"transport closed", [&] { vexa.close(); }, [&] { return vexa.dldConfigToChipFormPc(cfg).failure; },
         LinkFault::Gone, -1},
        {"transport closed, check", [&] { vexa.close(); }, [&] { return vexa.checkVexa({0x80}).failure; },
         LinkFault::Gone, -1},
        {"nothing sent", [] {}, [&] { return vexa.startProjectToChip({}, 0x10).failure; }, LinkFault::None, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearFaults();
        // The cases that close the transport leave it closed for the next one.
        if (!vexa.isOpen()) {
            ASSERT_EQ(vexa.findAndOpenDevice(), 1);
        }
        vexa.free_all_rx();
        c.setup();
        const LinkFailure failure = c.run();
        EXPECT_EQ(static_cast<int>(failure.fault), static_cast<int>(c.fault));
        EXPECT_EQ(failure.answer, c.answer);
    }

    // A refusal, then an exchange answered well: each result keeps its own outcome.
    clearFaults();
    vexa.free_all_rx();
    // The first result is read only after the second exchange: a failure kept in the device
    // instead of in the result would have been overwritten by then.
    const LinkStatus refused = vexa.dldConfigToChipFormPc({0x66});
    const LinkStatus accepted = vexa.dldConfigToChipFormPc(cfg);
    EXPECT_TRUE(refused.failure.refused());
    EXPECT_TRUE(accepted.ok);
    EXPECT_EQ(static_cast<int>(accepted.failure.fault), static_cast<int>(LinkFault::None));
}

TEST_F(FamilyTest, BurnsTheChipFromTheProgrammer)
{
    const VexaBytes pg = testProgram(600);
    storeProject(pg, 0x14);
    ASSERT_TRUE(vexa.dldProjectRollCodeToVexa(0, 0x400, {0x01, 0x00}, 1));
    const StartChipResult st = vexa.startProjectToChipFromVexa();
    ASSERT_TRUE(st.ok);
    EXPECT_EQ(st.flags, (std::vector<bool>{true, true, true, true}));
    const ReadDataResult roll = vexa.dldRollCodeToChipFromVexa();
    ASSERT_TRUE(roll.ok);
    EXPECT_EQ(roll.data, (VexaBytes{0x01, 0x00}));
    ProgressResult p;
    int reports = 0;
    // The programmer burns from its own stored copy, and each call fetches one progress report.
    // The loop ends when position reaches 600; a failed call leaves the test through ASSERT
    // instead of repeating.
    do {
        p = vexa.dldProjectToChipFromVexa();
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.size, 600u);
        ++reports;
    } while (p.position < p.size);
    EXPECT_GE(reports, 1);
    EXPECT_TRUE(vexa.dldToChipOverFromVexa());
    EXPECT_EQ(chip().burn_count, 1);

    removeChip();
    const StartChipResult none = vexa.startProjectToChipFromVexa();
    EXPECT_FALSE(none.ok);
    ASSERT_GE(none.flags.size(), 2u);
    EXPECT_FALSE(none.flags[1]) << "the chip did not enter download mode";
}
