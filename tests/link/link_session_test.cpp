// The device session on the simulated programmer: finding and opening, the check command,
// replies that are missing, short, late or foreign, and a device that vanishes.
#include "link_sim_fixture.h"

#include "vexa/vexa_device.h"

#include <thread>

using namespace vexasim;

namespace {

class SessionTest : public SimTest {
protected:
    // Fills in the details for several fault kinds at once, so a test names just the kind and the
    // command to hit. The 400 ms delay must stay longer than the session's wait for a reply, or a
    // delayed reply would count as a good one.
    static Fault fault(FaultKind kind, std::uint8_t cmd)
    {
        Fault f;
        f.kind = kind;
        f.cmd = cmd;
        f.other_cmd = 0x11;
        f.short_len = 20;
        f.delay_ms = 400;
        return f;
    }
};

} // namespace

TEST_F(SessionTest, OpensApplicationBeforeBootloaderAndSkipsHeldPaths)
{
    // The bootloader is added first but found second, so the order comes from the device kind. The
    // results are 1 for an application, 2 for a bootloader and 0 when no candidate is left.
    clearDevices();
    const DeviceId boot = addDevice(DeviceKind::Bootloader);
    const DeviceId app = addDevice(DeviceKind::Application);
    VexaDevice vexa;
    EXPECT_EQ(vexa.findAndOpenDevice(), 1);
    EXPECT_EQ(vexa.devicePath(), devicePath(app));
    EXPECT_EQ(vexa.checkOpenNextFindedDevice(), 2);
    EXPECT_EQ(vexa.devicePath(), devicePath(boot));
    EXPECT_EQ(vexa.checkOpenNextFindedDevice(), 0);
    EXPECT_TRUE(vexa.isOpen()) << "no candidate left: the last one stays open";
    vexa.close();

    // A path held by another handle is passed over, so the search goes straight to the bootloader
    // and has nothing after it.
    UsbHidDevice other_copy;
    ASSERT_TRUE(other_copy.open(devicePath(app)));
    EXPECT_EQ(vexa.findAndOpenDevice(), 2);
    EXPECT_EQ(vexa.checkOpenNextFindedDevice(), 0);
}

TEST_F(SessionTest, OtherGenerationAndNothing)
{
    clearDevices();
    VexaDevice vexa;
    EXPECT_EQ(vexa.checkOpenNextFindedDevice(), 0) << "before any search";
    EXPECT_EQ(vexa.findAndOpenDevice(), 0);
    // The unrelated HID device is ignored. The other generation gives 3 and still answers the
    // check command.
    addDevice(DeviceKind::UnrelatedHid);
    addDevice(DeviceKind::OtherGeneration);
    EXPECT_EQ(vexa.findAndOpenDevice(), 3);
    const CheckVexaResult c = vexa.checkVexa({0x80});
    ASSERT_TRUE(c.ret);
    EXPECT_EQ(c.soft_v, 12);
}

TEST_F(SessionTest, CheckDecodesTheDeviceReply)
{
    VexaDevice vexa;
    EXPECT_FALSE(vexa.checkVexa({0x80}).ret);
    EXPECT_EQ(counters().received_total, 0u) << "closed: nothing sent";

    ASSERT_EQ(vexa.findAndOpenDevice(), 1);
    setVersions(Versions{1, 26, {4710, 4711, 4712}});
    setChipCurrent(100.0);
    CheckVexaResult c = vexa.checkVexa({0x83});
    ASSERT_TRUE(c.ret);
    EXPECT_EQ(lastCheckParam(), 0x83);
    EXPECT_EQ(c.hard_v, 1);
    EXPECT_EQ(c.soft_v, 26);
    EXPECT_EQ(c.chip_models, (std::vector<std::uint16_t>{4710, 4711, 4712}));
    EXPECT_EQ(c.chip_state, 1);
    EXPECT_EQ(c.chip_check, 1);
    EXPECT_DOUBLE_EQ(c.chip_current, 100.0);

    setChipCheck(0);
    c = vexa.checkVexa({0x83});
    ASSERT_TRUE(c.ret);
    EXPECT_EQ(c.chip_check, 0);

    // This layout leaves out the trailing fields. chip_check reads 1 although the simulator was
    // last told 0, and the current reads -1.0: both are the decoder's values for missing fields.
    setCheckReplyLayout(2);
    removeChip();
    c = vexa.checkVexa();
    ASSERT_TRUE(c.ret);
    EXPECT_EQ(c.chip_state, 0);
    EXPECT_EQ(c.chip_check, 1);
    EXPECT_DOUBLE_EQ(c.chip_current, -1.0);
}

TEST_F(SessionTest, BadRepliesFailWithinTheWait)
{
    VexaDevice vexa;
    ASSERT_EQ(vexa.findAndOpenDevice(), 1);
    // DelayedReply comes last, so its late answer cannot arrive during another case.
    for (FaultKind kind : {FaultKind::NoReply, FaultKind::ShortReply, FaultKind::WrongCommand,
                           FaultKind::DelayedReply}) {
        vexa.free_all_rx();
        armFault(fault(kind, 0x10));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(vexa.checkVexa({0x80}).ret) << static_cast<int>(kind);
        EXPECT_LT(msSince(t0), 350) << static_cast<int>(kind);
    }
    // The late reply is drained, and the next check succeeds.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    // The 450 ms pause outlasts the 400 ms delay, so the late reply is already queued here. Left
    // in place, it could be taken for the answer to the next check.
    vexa.free_all_rx();
    EXPECT_TRUE(vexa.checkVexa({0x80}).ret);

    const auto t0 = std::chrono::steady_clock::now();
    VexaDevice::stransWait(20);
    EXPECT_GE(msSince(t0), 20);
}

TEST_F(SessionTest, VanishedDeviceIsFoundAgain)
{
    VexaDevice vexa;
    ASSERT_EQ(vexa.findAndOpenDevice(), 1);
    unplug();
    const auto t0 = std::chrono::steady_clock::now();
    // isOpen alone does not show that the device is present; a failed command does, and a new
    // search is needed to reach it again.
    EXPECT_FALSE(vexa.checkVexa({0x80}).ret);
    EXPECT_LT(msSince(t0), 250);
    EXPECT_TRUE(vexa.isOpen()) << "the transport keeps its state until the next open or close";
    EXPECT_EQ(vexa.findAndOpenDevice(), 0);
    vexa.close();
    replug();
    ASSERT_EQ(vexa.findAndOpenDevice(), 1);
    EXPECT_TRUE(vexa.checkVexa({0x80}).ret);
}

TEST_F(SessionTest, StopSignalAndStateFlags)
{
    VexaDevice vexa;
    EXPECT_FALSE(vexa.isStop());
    vexa.setStopSing(true);
    EXPECT_TRUE(vexa.isStop());
    vexa.setStopSing();
    EXPECT_FALSE(vexa.isStop());
    vexa.setDeviceState(true, false);
    EXPECT_TRUE(vexa.isVexaOk());
    EXPECT_FALSE(vexa.isChipOk());
}

TEST_F(SessionTest, FirmwareUpdateCommandsFindTheDeviceAcrossModes)
{
    setReenumerateDelayMs(50);
    VexaDevice vexa;
    ASSERT_EQ(vexa.findAndOpenDevice(), 1);
    ASSERT_TRUE(vexa.jumpToBootloader());
    bool found = false;
    // The device leaves the bus and returns after 50 ms, so a single search could miss it. The
    // loop retries every 20 ms, up to 30 times.
    for (int i = 0; i < 30 && !found; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        found = vexa.findAndOpenBootloader();
    }
    ASSERT_TRUE(found);

    VexaBytes image(2 * 4096, 0x5A);
    const VexaBytes tag = makeVersionTag(Versions{3, 27, {4710}});
    // The tag inside the image sets the version the simulated device reports once the image runs,
    // which is checked as 27 below.
    std::copy(tag.begin(), tag.end(), image.begin() + 100);
    // 2 means the installed application differs from the image. The update then runs in a fixed
    // order: erase, start, write, and finally check and jump.
    EXPECT_EQ(vexa.checkVexaApp(image), 2);
    ASSERT_TRUE(vexa.eraseVexaApp());
    ASSERT_TRUE(vexa.startDldApp());
    // Clearing the counters here limits the 0x6D counts below to the packets of dldApp.
    resetCounters();
    int calls = 0;
    int last_sent = -1;
    ASSERT_TRUE(vexa.dldApp(image, [&](int size, int sent) {
        EXPECT_EQ(size, 8192);
        ++calls;
        last_sent = sent;
    }));
    // At 62 bytes per packet, 8192 bytes need 133 packets, the last one carrying 8. The callback
    // also runs once at the start, which makes 134.
    EXPECT_EQ(calls, 134);
    EXPECT_EQ(last_sent, 8192);
    EXPECT_EQ(received(0x6D), 133u);
    EXPECT_EQ(sent(0x6D), 2u);
    ASSERT_TRUE(vexa.checkAppAndJumpRun());
    found = false;
    for (int i = 0; i < 100 && !found; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        found = vexa.findAndOpenObjDevice();
    }
    ASSERT_TRUE(found);
    const CheckVexaResult c = vexa.checkVexa({0x80});
    ASSERT_TRUE(c.ret);
    EXPECT_EQ(c.soft_v, 27);

    ASSERT_TRUE(vexa.jumpToBootloader());
    found = false;
    for (int i = 0; i < 30 && !found; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        found = vexa.findAndOpenBootloader();
    }
    ASSERT_TRUE(found);
    // The same image gave 2 before the update and gives 1 now that it is installed.
    EXPECT_EQ(vexa.checkVexaApp(image), 1);
    EXPECT_FALSE(vexa.dldApp({}, nullptr));

    Fault f = fault(FaultKind::NoReply, 0x6D);
    // The fault is bound to 0x6D, so the erase and start commands still succeed and the first
    // missing reply is met inside dldApp.
    armFault(f);
    ASSERT_TRUE(vexa.eraseVexaApp());
    ASSERT_TRUE(vexa.startDldApp());
    calls = 0;
    EXPECT_FALSE(vexa.dldApp(VexaBytes(100, 1), [&](int, int) { ++calls; }));
    EXPECT_EQ(calls, 2) << "100 bytes: the start and the first packet, then the missing acknowledgement";
    // A foreign reply gives 0, which keeps a failed exchange apart from the two real answers 1 and
    // 2.
    armFault(fault(FaultKind::WrongCommand, 0x6A));
    EXPECT_EQ(vexa.checkVexaApp(image), 0);
    armFault(fault(FaultKind::ShortReply, 0x6B));
    EXPECT_FALSE(vexa.eraseVexaApp());
}
