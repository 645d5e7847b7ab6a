// Several programmers on one bus: scenarios that repeat a device, each programmer with its own
// feeder and timing, USB identities that belong to one state file, and threads that drive
// different programmers without waiting for each other.
#include "raw_host.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

using namespace vexasim;

namespace {

const std::string SCENARIOS = TRV_SOURCE_DIR "/sim/scenarios/";
const QString PROBE = QStringLiteral(TRV_BINARY_DIR "/tests/sim_preload_probe");
const QString SIM = QStringLiteral(TRV_BINARY_DIR "/sim/libvexasim.so");

// Each test starts from a fresh bus. TearDown also runs after a failed ASSERT, so a state file
// path in a temporary directory does not carry over into the next test; it is detached before the
// reset.
class SimGang : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override
    {
        setStateFile("");
        reset();
    }
};

// Comparing two vectors of these checks order as well as content, which is how the tests state
// that two views list the same programmers in the same sequence.
struct Ident {
    std::string path;
    std::string serial;
    bool operator==(const Ident& o) const { return path == o.path && serial == o.serial; }
};

std::vector<Ident> identities()
{
    std::vector<Ident> out;
    for (DeviceId id : programmers())
        out.push_back({devicePath(id), deviceSerial(id)});
    return out;
}

// What another process on the same scenario (and state file, when given) enumerates.
std::vector<Ident> identitiesInChild(const std::string& scenario, const QString& state_file)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable makes the loader bring in the simulator library ahead of the probe's other
    // libraries, so the probe enumerates simulated devices. It is set in the child's environment
    // alone.
    env.insert(QStringLiteral("LD_PRELOAD"), SIM);
    env.insert(QStringLiteral("VEXASIM_SCENARIO"), QString::fromStdString(scenario));
    // The child starts with a copy of the caller's environment. Without this removal, a state file
    // set for the test run itself would reach a child that is meant to have none.
    env.remove(QStringLiteral("VEXASIM_STATE"));
    if (!state_file.isEmpty())
        env.insert(QStringLiteral("VEXASIM_STATE"), state_file);
    p.setProcessEnvironment(env);
    p.start(PROBE, {QStringLiteral("ident")});
    std::vector<Ident> out;
    // A probe that does not start, takes longer than ten seconds or reports failure gives an empty
    // list. Callers must compare it with a list that is not empty or check its size, or the
    // failure goes unnoticed.
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return out;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // A usable line is a path and a serial separated by one space. The size check drops the
        // empty piece that split leaves after the last newline.
        if (parts.size() == 2)
            out.push_back({parts[0].toStdString(), parts[1].toStdString()});
    }
    return out;
}

// Paths and serials must each be unique on their own. Four programmers of which two share a serial
// give four paths but three serials, and the result is false. An empty list counts as distinct.
bool allDistinct(const std::vector<Ident>& ids)
{
    std::set<std::string> paths, serials;
    for (const Ident& i : ids) {
        paths.insert(i.path);
        serials.insert(i.serial);
    }
    return paths.size() == ids.size() && serials.size() == ids.size();
}

// Blank means more than unburned here: the chip must be in the socket and be a 4710, so a scenario
// with another model fails too. An otp without bytes would pass, since all_of holds for an empty
// range.
bool blank(const ChipState& c)
{
    return c.inserted && c.model == 4710 && c.burn_count == 0 &&
           std::all_of(c.otp.begin(), c.otp.end(), [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

TEST_F(SimGang, ShippedGangScenariosHoldDistinctProgrammersEachWithABlankChipAndAFeeder)
{
    struct Case {
        const char* file;
        size_t programmers;
        bool usb_timing;
    };
    for (const Case& c : {Case{"gang4.json", 4, true}, Case{"gang16.json", 16, true}, Case{"gang4_fast.json", 4, false}}) {
        SCOPED_TRACE(c.file);
        // Each load replaces the bus of the previous case, which is why the count goes from 4 to
        // 16 and back to 4 without a reset in between.
        ASSERT_TRUE(loadScenario(SCENARIOS + c.file));
        const std::vector<DeviceId> ids = programmers();
        ASSERT_EQ(ids.size(), c.programmers);
        for (DeviceId id : ids) {
            EXPECT_EQ(deviceKind(id), DeviceKind::Application);
            EXPECT_TRUE(blank(chip(id)));
            EXPECT_EQ(usbTiming(id), c.usb_timing);
        }
        const std::vector<Ident> mine = identities();
        EXPECT_TRUE(allDistinct(mine));

        // hidapi reports the same identities, in the same order
        std::vector<Ident> listed;
        hid_device_info* list = hid_enumerate(kAppVendorId, kAppProductId);
        for (hid_device_info* i = list; i; i = i->next) {
            // A device may have no serial, and building a wstring from null is not allowed, hence
            // the empty fallback. The narrowing to char takes each wide character as it is, which
            // suits plain ASCII serials.
            const std::wstring w = i->serial_number ? i->serial_number : L"";
            listed.push_back({i->path, std::string(w.begin(), w.end())});
        }
        hid_free_enumeration(list);
        EXPECT_EQ(listed, mine);
    }
}

TEST_F(SimGang, ACountRepeatsAnEntryAndEachCopyHasItsOwnFeederAndTiming)
{
    ASSERT_TRUE(loadScenarioText(R"({
        "usb_timing": false, "burn_block_ms": 2,
        "devices": [
          { "kind": "application", "count": 3, "chip_feeder_ms": 0,
            "feeder_chips": [ { "used": true } ], "chip": { "model": 4710 } },
          { "kind": "application", "usb_timing": true, "burn_block_ms": 7, "chip": { "model": 4711 } }
        ] })"));
    // The three copies come first and the second entry follows as ids[3]. The values at the top of
    // the scenario apply to the copies, while ids[3] has its own timing of true and 7 ms.
    const std::vector<DeviceId> ids = programmers();
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_TRUE(allDistinct(identities()));
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(blank(chip(ids[k])));
        EXPECT_FALSE(usbTiming(ids[k]));
        EXPECT_EQ(burnBlockMs(ids[k]), 2);
    }
    EXPECT_EQ(chip(ids[3]).model, 4711);
    EXPECT_TRUE(usbTiming(ids[3]));
    EXPECT_EQ(burnBlockMs(ids[3]), 7);

    // The simulator-wide values reach the devices without values of their own.
    setUsbTiming(true);
    setBurnBlockMs(1);
    EXPECT_TRUE(usbTiming(ids[0]));
    EXPECT_EQ(burnBlockMs(ids[0]), 1);
    EXPECT_EQ(burnBlockMs(ids[3]), 7);
    // A value set for one device wins over the simulator-wide one: ids[0] reports 5 ms while
    // ids[1] still follows the wide setting.
    setDeviceTiming(ids[0], false, 5);
    EXPECT_FALSE(usbTiming(ids[0]));
    EXPECT_EQ(burnBlockMs(ids[0]), 5);
    EXPECT_TRUE(usbTiming(ids[1]));
    // An empty optional removes the device's own value instead of setting one, so ids[0] falls
    // back to the wide settings made above, true and 1 ms.
    setDeviceTiming(ids[0], std::nullopt, std::nullopt);
    EXPECT_TRUE(usbTiming(ids[0]));
    EXPECT_EQ(burnBlockMs(ids[0]), 1);
    // The burns below talk to ids[1] and ids[2], which follow the wide value, so they run without
    // USB pacing.
    setUsbTiming(false);

    // A burn on the second programmer: its feeder swaps its chip for its own first feeder chip;
    // the others keep their chips and their feeder lists.
    StoredProject pj;
    pj.number = 1;
    pj.finished = true;
    pj.option = 0x10;
    pj.config = {0x66, 0x12, 0x00};  // factory ID 4710, reset-time byte
    // Zeros differ from the 0xFF of an unused chip in every byte, so a chip burned with this
    // program cannot pass blank().
    pj.programs = {Bytes(256, 0x00)};
    pj.program_addrs = {0};
    // The project goes to all four devices, so a burn that reached the wrong programmer would find
    // something to write there and show up in the checks of the neighbours.
    for (DeviceId id : ids)
        putProject(pj, true, id);
    ASSERT_TRUE(offlineBurn(ids[1]));
    RawHost host;
    ASSERT_TRUE(host.openPath(devicePath(ids[1])));
    // The check command drives the feeder. With chip_feeder_ms at 0 no sleep is needed: one check
    // takes the burned chip out and the next brings the new one in.
    ASSERT_TRUE(host.exchange(0x10, {0}));  // the burned chip leaves
    EXPECT_FALSE(chip(ids[1]).inserted);
    ASSERT_TRUE(host.exchange(0x10, {0}));  // the empty socket is seen: the next chip comes
    EXPECT_EQ(fedChips(ids[1]).size(), 1u);
    const ChipState next = chip(ids[1]);
    EXPECT_TRUE(next.inserted);
    // The incoming chip is marked as used in the scenario, so a count of 1 tells it apart from a
    // fresh chip, which would have 0.
    EXPECT_EQ(next.burn_count, 1) << "the used chip from its own feeder list";
    for (DeviceId id : {ids[0], ids[2]}) {
        EXPECT_TRUE(fedChips(id).empty());
        EXPECT_TRUE(blank(chip(id)));
    }
    // The list holds a single chip, and ids[1] has already taken it. If the copies shared one
    // list, this programmer would find it used up.
    ASSERT_TRUE(offlineBurn(ids[2]));
    ASSERT_TRUE(host.openPath(devicePath(ids[2])));
    for (int k = 0; k < 2; ++k)
        ASSERT_TRUE(host.exchange(0x10, {0}));
    EXPECT_EQ(chip(ids[2]).burn_count, 1) << "each copy got the feeder list";
}

TEST_F(SimGang, ABadCountRefusesTheScenarioAndKeepsTheBus)
{
    ASSERT_TRUE(loadScenario(SCENARIOS + "gang4_fast.json"));
    const std::vector<Ident> before = identities();
    // The values cover zero, a negative number, a string, a number above the limit and a fraction.
    // Each is pasted into the JSON unquoted, so only \"four\" arrives as a string and 2.5 stays a
    // number.
    for (const char* count : {"0", "-2", "\"four\"", "65", "2.5"}) {
        SCOPED_TRACE(count);
        const std::string text = std::string(R"({"devices": [ { "kind": "application", "count": )") + count + "} ] }";
        EXPECT_FALSE(loadScenarioText(text));
        // Compares paths and serials with those from before, so a scenario that was refused
        // halfway through must not have renumbered or replaced a device.
        EXPECT_EQ(identities(), before);
    }
}

TEST_F(SimGang, PathsAndSerialsBelongToTheStateFileAndSurviveAModeChangeBySerial)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string a = QDir(dir.path()).filePath(QStringLiteral("a.json")).toStdString();
    const std::string b = QDir(dir.path()).filePath(QStringLiteral("b.json")).toStdString();
    ASSERT_TRUE(loadScenario(SCENARIOS + "gang4_fast.json"));

    const std::vector<Ident> none = identities();
    // Setting a state file changes the identities of the bus already loaded; the scenario is not
    // read again for it.
    setStateFile(a);
    const std::vector<Ident> with_a = identities();
    setStateFile(b);
    const std::vector<Ident> with_b = identities();
    // Joins three views of the same four devices, twelve entries in total. One path or serial
    // repeated between two of the views is enough to fail the check.
    std::vector<Ident> all = none;
    all.insert(all.end(), with_a.begin(), with_a.end());
    all.insert(all.end(), with_b.begin(), with_b.end());
    EXPECT_TRUE(allDistinct(all)) << "no run without a state file or with another one shows these programmers";
    EXPECT_EQ(usbToken().size(), 8u);

    // the same file, however it is named, gives the same identities
    ASSERT_TRUE(QFile::link(dir.path(), dir.path() + QStringLiteral("-link")));
    // This spelling goes through a symbolic link and a dot segment, so as text it differs from a.
    // Equal identities therefore require the path to be resolved before they are derived from it.
    setStateFile((dir.path() + QStringLiteral("-link/./a.json")).toStdString());
    EXPECT_EQ(identities(), with_a);
    // The link lies next to the temporary directory, not inside it, so QTemporaryDir would leave
    // it behind.
    QFile::remove(dir.path() + QStringLiteral("-link"));
    setStateFile("");
    EXPECT_EQ(identities(), none);

    // a programmer keeps its serial in the bootloader; its path follows the mode
    const DeviceId second = programmers()[1];
    setMode(second, DeviceKind::Bootloader);
    EXPECT_EQ(deviceSerial(second), none[1].serial);
    EXPECT_NE(devicePath(second), none[1].path);
    // Opening by the serial noted in application mode is how a host finds the same programmer
    // again after the switch, when its path and its IDs have changed.
    hid_device* boot = hid_open(kBootVendorId, kBootProductId,
                                std::wstring(none[1].serial.begin(), none[1].serial.end()).c_str());
    ASSERT_NE(boot, nullptr);
    hid_close(boot);
    setMode(second, DeviceKind::Application);
    EXPECT_EQ(devicePath(second), none[1].path);
}

TEST_F(SimGang, ProcessesSharingAStateFileSeeTheSameProgrammersAndOthersDoNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = QDir(dir.path()).filePath(QStringLiteral("bench.json"));
    const std::string scenario = SCENARIOS + "gang4_fast.json";
    ASSERT_TRUE(loadScenario(scenario));
    setStateFile(state.toStdString());
    const std::vector<Ident> here = identities();

    // The file has no contents yet, so the two processes can agree only through its path and the
    // scenario, not through anything stored.
    EXPECT_EQ(identitiesInChild(scenario, state), here) << "before the file exists";
    insertChip(4711, programmers()[2]);  // the state file is written
    ASSERT_TRUE(QFile::exists(state));
    EXPECT_EQ(identitiesInChild(scenario, state), here) << "after it was written";

    const std::vector<Ident> elsewhere = identitiesInChild(scenario, QString());
    // The size check must precede allDistinct: a failed probe returns an empty list, and the
    // devices listed here would then pass as distinct by themselves.
    ASSERT_EQ(elsewhere.size(), here.size());
    std::vector<Ident> both = here;
    both.insert(both.end(), elsewhere.begin(), elsewhere.end());
    EXPECT_TRUE(allDistinct(both)) << "a run without a state file has programmers of its own";
}

TEST_F(SimGang, TheStateFileKeepsEachProgrammersNumberWhenTheBusesDiffer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = QDir(dir.path()).filePath(QStringLiteral("bench.json"));
    const std::string scenario = SCENARIOS + "gang4_fast.json";
    ASSERT_TRUE(loadScenario(scenario));
    setStateFile(state.toStdString());
    removeDevice(programmers()[0]);  // unplugged for good: the others keep their numbers
    const std::vector<Ident> here = identities();
    // After the removal, index 0 is the programmer that used to be second. The change makes the
    // simulator save, and the file now describes three devices under their old numbers.
    insertChip(4711, programmers()[0]);  // writes the state file

    // the other process starts from the full scenario; the file gives the first three devices
    // the numbers this one knows them by, and the fourth one a number of its own
    const std::vector<Ident> there = identitiesInChild(scenario, state);
    ASSERT_EQ(there.size(), 4u);
    // The child's first device takes the path and serial of the second programmer of the original
    // bus, and so on for three. Its fourth has no entry in the file and must not collide with
    // them.
    EXPECT_EQ(std::vector<Ident>(there.begin(), there.begin() + 3), here);
    EXPECT_TRUE(allDistinct(there));
}

TEST_F(SimGang, ProgrammersSavingAtOnceLeaveTheNewestStateOfEachInTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string state = QDir(dir.path()).filePath(QStringLiteral("gang.json")).toStdString();
    const std::string scenario = SCENARIOS + "gang4_fast.json";
    ASSERT_TRUE(loadScenario(scenario));
    setStateFile(state);
    StoredProject pj;
    pj.number = 1;
    pj.finished = true;
    pj.config = {0x66, 0x12, 0x00};
    pj.programs = {Bytes(256, 0x00)};
    pj.program_addrs = {0};
    pj.roll.present = true;
    pj.roll.area = 1;
    pj.roll.step = 1;
    // The code starts at zero and moves by one per step, so its final value equals the number of
    // commands that were saved.
    pj.roll.code = {0, 0, 0, 0};
    const std::vector<DeviceId> ids = programmers();
    for (DeviceId id : ids)
        putProject(pj, true, id);

    // each thread advances its programmer's rolling code, one saved change per command
    std::vector<std::thread> threads;
    // Worker threads count their failures here and leave the assertions to the main thread after
    // the join, since an ASSERT inside the lambda would end that lambda and not the test.
    std::atomic<int> failures{0};
    for (size_t k = 0; k < ids.size(); ++k)
        threads.emplace_back([&, k] {
            RawHost host;
            if (!host.openPath(devicePath(ids[k]))) {
                ++failures;
                return;
            }
            // The counts differ, 40, 50, 60 and 70, so the threads finish at different times. A
            // late save by one programmer must not put an older state of a finished one back into
            // the file.
            for (size_t n = 0; n < 40 + 10 * k; ++n)
                if (host.exchange(0x37, {2}, 1000) != Bytes{0x55})
                    ++failures;
        });
    for (auto& t : threads)
        t.join();
    ASSERT_EQ(failures, 0);

    setStateFile("");
    // Loading the scenario anew drops the projects held in memory, so the codes checked below can
    // only come from the file.
    ASSERT_TRUE(loadScenario(scenario));
    ASSERT_TRUE(loadState(state));
    for (size_t k = 0; k < ids.size(); ++k) {
        const auto saved = project(1, programmers()[k]);
        ASSERT_TRUE(saved);
        // The code has its low byte last, and the largest count is 70, so the first three bytes
        // stay zero.
        EXPECT_EQ(saved->roll.code, (Bytes{0, 0, 0, static_cast<uint8_t>(40 + 10 * k)})) << "programmer " << k;
    }
}

// Eight programmers under the USB timing model, each driven by its own thread: every one keeps
// the exchange rate that a programmer has alone (the simulator holds no lock while a report
// waits for its slot, and a report wakes only the threads of its own programmer). With a state
// file, the commands that change nothing do not pay for writing it.
TEST_F(SimGang, EightProgrammersTalkingAtOnceEachKeepTheirRate)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kDevices = 8;
    constexpr auto kRun = std::chrono::milliseconds(600);

    // exchanges per second of each device, all started together
    auto run = [&](int n) {
        // Sized before the threads start and not resized later. Each thread increments its own
        // element, so the counters need no lock.
        std::vector<int> done(static_cast<size_t>(n), 0);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        const std::vector<DeviceId> ids = programmers();
        for (int k = 0; k < n; ++k)
            threads.emplace_back([&, k] {
                RawHost host;
                // A thread that cannot open its device leaves its count at 0, and the rate of 0
                // then fails the checks at the end.
                if (!host.openPath(devicePath(ids[static_cast<size_t>(k)])))
                    return;
                while (!go)
                    std::this_thread::yield();
                // Each thread measures its own 600 ms from the moment it passes the gate, so one
                // that was slow to open still gets a full period.
                const auto end = std::chrono::steady_clock::now() + kRun;
                while (std::chrono::steady_clock::now() < end)
                    if (host.exchange(0x10, {0}, 500))
                        ++done[static_cast<size_t>(k)];
            });
        go = true;
        for (auto& t : threads)
            t.join();
        std::vector<double> rates;
        // Scales the count to one second: 300 exchanges in 600 ms give 500 per second.
        for (int d : done)
            rates.push_back(d * 1000.0 / kRun.count());
        return rates;
    };

    for (const bool with_state : {false, true}) {
        SCOPED_TRACE(with_state ? "with a state file" : "without a state file");
        ASSERT_TRUE(loadScenarioText(R"({"usb_timing": true, "devices": [ { "count": 8, "chip": {} } ] })"));
        setStateFile(with_state ? QDir(dir.path()).filePath(QStringLiteral("gang.json")).toStdString() : "");
        // One thread drives the first device while the other seven stay idle on the same bus.
        // Measuring this right before the joint run makes the limit relative to the machine: 400
        // alone demands at least 240 from the slowest.
        const double alone = run(1).front();
        const std::vector<double> together = run(kDevices);
        const double slowest = *std::min_element(together.begin(), together.end());
        std::printf("exchanges/s: one programmer alone %.0f; %d at once, slowest %.0f, fastest %.0f\n", alone,
                    kDevices, slowest, *std::max_element(together.begin(), together.end()));
        // Two reports of 1 ms allow about 500 exchanges per second, so 200 leaves room for a
        // loaded machine.
        EXPECT_GT(alone, 200.0) << "an exchange costs two reports of about 1 ms";
        EXPECT_GE(slowest, 0.6 * alone) << "devices that waited for each other would fall to about 1/8";
    }
}
