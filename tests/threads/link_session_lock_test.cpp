// The device session keeps every command together with its replies when several threads use the
// programmer at once: a polling thread, a thread reading chip memory and a thread that holds the
// session for a whole burn. Runs under ThreadSanitizer too.
#include "../link/link_sim_fixture.h"

#include "vexa/vexa_device.h"
#include "vexa/vexa_normal_command_ctrl.h"

#include <atomic>
#include <thread>

namespace {

class LinkSessionLockTest : public SimTest {};

} // namespace

TEST_F(LinkSessionLockTest, ConcurrentUsersNeverInterleaveCommandsAndReplies)
{
    VexaDevice vexa;
    ASSERT_EQ(vexa.findAndOpenDevice(), 1);
    vexasim::ChipState chip = vexasim::chip();
    for (std::size_t i = 0; i < chip.eeprom.size(); ++i)
        chip.eeprom[i] = static_cast<std::uint8_t>(i);
    vexasim::insertChipState(chip);

    std::atomic<bool> burning{true};
    std::atomic<int> check_failures{0};
    std::atomic<int> checks{0};
    std::atomic<int> read_failures{0};
    std::atomic<int> skipped_polls{0};

    // The connection monitor: polls, and skips a poll while another user holds the session.
    std::thread monitor([&] {
        while (burning) {
            VexaDevice::SessionHold hold = vexa.tryHoldSession();
            if (!hold.owns_lock()) {
                ++skipped_polls;
                std::this_thread::yield();
                continue;
            }
            const CheckVexaResult c = vexa.checkVexa({0x80});
            hold.unlock();
            ++checks;
            if (!c.ret || c.soft_v != 26)
                ++check_failures;
        }
    });
    // A second poller that simply blocks on each check.
    std::thread poller([&] {
        for (int i = 0; i < 40; ++i) {
            const CheckVexaResult c = vexa.checkVexa({0x81});
            if (!c.ret || c.chip_models.size() != 2)
                ++check_failures;
        }
    });
    // Chip memory reads: start, result, fetch and data reports.
    std::thread reader([&] {
        VexaNormalCommandCtrl ctrl(vexa);
        for (int i = 0; i < 20; ++i) {
            const ReadDataResult r = ctrl.getChipFun(VexaNormalCommandCtrl::CHIP_FUN_EEPROM, 0, 32, 1000);
            if (!r.ok || r.data.size() != 32 || r.data[31] != 31)
                ++read_failures;
        }
    });
    // A burn from the PC, holding the session for all its steps.
    bool burned = false;
    std::thread burner([&] {
        const VexaBytes pg = testProgram(1000);
        VexaDevice::SessionHold hold = vexa.holdSession();
        burned = vexa.dldConfigToChipFormPc({0x66, 0x12, 0x00}) && vexa.startProjectToChip(tableFor(pg), 0x10).ok &&
                 vexa.dldProjectToChipFronPc({pg}, nullptr) && vexa.dldToChipOverFromPc({0x10});
    });

    burner.join();
    poller.join();
    reader.join();
    burning = false;
    monitor.join();

    EXPECT_TRUE(burned);
    EXPECT_EQ(check_failures.load(), 0);
    EXPECT_EQ(read_failures.load(), 0);
    EXPECT_GT(checks.load(), 0);
    EXPECT_EQ(vexasim::chip().burn_count, 1);
}

TEST_F(LinkSessionLockTest, StopSignalCrossesThreads)
{
    VexaDevice vexa;
    ASSERT_EQ(vexa.findAndOpenDevice(), 1);
    const VexaBytes pg = testProgram(4000);
    ASSERT_TRUE(vexa.dldConfigToChipFormPc({0x66, 0x12, 0x00}));
    ASSERT_TRUE(vexa.startProjectToChip(tableFor(pg), 0x10).ok);
    vexasim::setUsbTiming(true);
    std::atomic<int> last_sent{0};
    std::thread stopper([&] {
        while (last_sent.load() < 512)
            std::this_thread::yield();
        vexa.setStopSing(true);
    });
    const bool ok = vexa.dldProjectToChipFronPc({pg}, [&](int, int, int sent) { last_sent = sent; }).ok;
    stopper.join();
    EXPECT_TRUE(ok);
    EXPECT_LT(last_sent.load(), 4000) << "the stream ended early";
    vexa.setStopSing(false);
}
