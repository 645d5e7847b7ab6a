// Firmware update through the bootloader, and the scenario and state files.
#include "raw_host.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace vexasim;

namespace {

// Builds the six-byte payload of command 0x6A: image length, then the sum of its bytes, three
// bytes each. The mask keeps the sum within 24 bits, so a carry beyond that is dropped and both
// sides must wrap the same way.
Bytes params(const Bytes& img)
{
    uint32_t sum = 0;
    for (uint8_t b : img)
        sum += b;
    Bytes p;
    putLe(p, static_cast<uint32_t>(img.size()), 3);
    putLe(p, sum & 0xFFFFFF, 3);
    return p;
}

// Lays a version tag over the pattern from offset 64. std::copy does not grow the vector, so size
// must be at least 64 plus the tag length.
Bytes firmware(size_t size, const Versions& v)
{
    Bytes img = pattern(size, 5);
    const Bytes tag = makeVersionTag(v);
    std::copy(tag.begin(), tag.end(), img.begin() + 64);
    return img;
}

class SimBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
        // The short delay sets the scale for the sleeps in these tests: waits of 100 and 120 ms
        // are well past a 30 ms re-enumeration.
        setReenumerateDelayMs(30);
        setMode(kFirstProgrammer, DeviceKind::Bootloader);
        ASSERT_TRUE(h.open(kBootVendorId, kBootProductId));
    }
    RawHost h;
};

}  // namespace

TEST_F(SimBoot, ApplicationCheckBySizeAndSum)
{
    const Bytes held = appImage();
    // Both answers to 0x6A start with 0x55 for the accepted command. The second byte carries the
    // verdict: 0x55 when size and sum match the held image, 0xAA when they do not.
    EXPECT_EQ(h.exchange(0x6A, params(held)), (Bytes{0x55, 0x55}));
    Bytes other = held;
    // Flipping bit 0 changes the sum by one and leaves the length alone, so the sum by itself has
    // to reveal the difference.
    other[10] ^= 0x01;
    EXPECT_EQ(h.exchange(0x6A, params(other)), (Bytes{0x55, 0xAA}));
    EXPECT_EQ(h.exchange(0x6A), Bytes{0xAA});
}

TEST_F(SimBoot, UpdateWritesTheImageAndComesBackWithItsVersion)
{
    // two full buffers and a partial one: acknowledgements after 4154, 8246 and the end
    const Bytes img = firmware(2 * 4096 + 100, {2, 27, {4710, 4711, 4712}});
    // The 0xAA verdict is expected, since this image is not on the device yet. It does not end the
    // update: 0x6B and 0x6C carry no payload, so size and sum reach the bootloader through this
    // command.
    ASSERT_EQ(h.exchange(0x6A, params(img)), (Bytes{0x55, 0xAA}));
    ASSERT_EQ(h.exchange(0x6B, {}, 2000), (Bytes{0x55, 0x55}));
    ASSERT_EQ(h.exchange(0x6C), (Bytes{0x55, 0x55}));
    // Packets carry 62 bytes. 66 of them make 4092, so the 67th crosses 4096 at 4154; the 133rd
    // crosses 8192 at 8246; the 134th brings the last 46 bytes. That gives three acknowledgements.
    EXPECT_EQ(h.stream(0x6D, img, 4096, false), 3);
    // A timeout yields an empty report rather than no value, so size 0 means that no fourth
    // acknowledgement was queued.
    EXPECT_EQ(h.readRaw(30)->size(), 0u);
    ASSERT_EQ(h.exchange(0x6E, {}, 1000), (Bytes{0x55, 0x55}));
    EXPECT_EQ(appImage(), img);
    EXPECT_EQ(appWrites(), 1);

    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(deviceKind(), DeviceKind::Application);
    // The device returns under its application IDs, so the bootloader handle in h is of no use
    // here and a new host has to be opened.
    RawHost app;
    ASSERT_TRUE(app.open());
    auto r = app.exchange(0x10);
    ASSERT_TRUE(r);
    // Byte 1 of the check reply is the second version number and byte 3 the count of chip models,
    // so both must come from the tag inside the new image.
    EXPECT_EQ((*r)[1], 27);
    EXPECT_EQ((*r)[3], 3);
}

TEST_F(SimBoot, OneAcknowledgementWhenTheLastPacketFillsABuffer)
{
    // 62 * 67 = 4154: the last packet of a 4100-byte image both fills a buffer and ends it
    const Bytes img = firmware(4100, {});
    ASSERT_TRUE(h.exchange(0x6A, params(img)));
    ASSERT_EQ(h.exchange(0x6B, {}, 2000), (Bytes{0x55, 0x55}));
    ASSERT_EQ(h.exchange(0x6C), (Bytes{0x55, 0x55}));
    // After 66 packets the device holds 4092 bytes, four short of a buffer. The 67th brings the
    // remaining 8, so both reasons to acknowledge fall on one packet and must produce one reply.
    EXPECT_EQ(h.stream(0x6D, img, 4096, false), 1);
    EXPECT_EQ(h.readRaw(30)->size(), 0u);
}

TEST_F(SimBoot, VerifyRefusesAnIncompleteImage)
{
    const Bytes img = firmware(1000, {});
    ASSERT_TRUE(h.exchange(0x6A, params(img)));
    ASSERT_EQ(h.exchange(0x6B, {}, 2000), (Bytes{0x55, 0x55}));
    ASSERT_EQ(h.exchange(0x6C), (Bytes{0x55, 0x55}));
    // One packet of 62 bytes leaves 938 of the announced 1000 outstanding when 0x6E asks for the
    // verdict.
    ASSERT_TRUE(h.send(0x6D, Bytes(img.begin(), img.begin() + 62)));
    EXPECT_EQ(h.exchange(0x6E, {}, 1000), (Bytes{0x55, 0xAA}));
    // Waits past the 30 ms delay, so a switch to the application started by mistake would be
    // visible in the next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(deviceKind(), DeviceKind::Bootloader);
    // data without start
    reset();
    setMode(kFirstProgrammer, DeviceKind::Bootloader);
    RawHost b;
    ASSERT_TRUE(b.open(kBootVendorId, kBootProductId));
    EXPECT_EQ(b.exchange(0x6D, pattern(62)), Bytes{0xAA});
}

TEST(SimFiles, ScenarioBuildsTheBusAndArmsFaults)
{
    reset();
    ASSERT_TRUE(loadScenarioText(R"({
        "devices": [
          {"kind": "unrelated"},
          {"kind": "application", "versions": [2, 25, 4710], "chip": {"model": 4711}, "current_ma": 1.25,
           "faults": [{"kind": "no_reply", "cmd": 16, "times": 1}]}
        ]})"));
    // The unrelated device comes first in the list, yet the calls without an ID below still read
    // the programmer behind it.
    ASSERT_EQ(devices().size(), 2u);
    EXPECT_EQ(versions().soft_v, 25);
    EXPECT_EQ(chip().model, 4711);
    EXPECT_TRUE(chip().eeprom.empty());
    RawHost h;
    ASSERT_TRUE(h.open());
    // The scenario armed one no_reply for command 16, which is 0x10. It swallows this check, and
    // the next one gets its answer.
    EXPECT_FALSE(h.exchange(0x10, {}, 50));
    auto r = h.exchange(0x10);
    ASSERT_TRUE(r);
    // One model follows the count: 0x66, 0x12 is 0x1266 = 4710, low byte first. The final pair is
    // the current in hundredths of a mA, so 1.25 becomes 125.
    EXPECT_EQ(*r, (Bytes{2, 25, 0, 1, 0x66, 0x12, 1, 1, 125, 0}));

    EXPECT_FALSE(loadScenarioText("{ nonsense"));
    EXPECT_FALSE(loadScenarioText(R"({"devices": [{"kind": "toaster"}]})"));
    EXPECT_EQ(devices().size(), 2u);  // unchanged by the bad ones
}

TEST(SimFiles, ShippedScenariosLoad)
{
    const QDir dir(QStringLiteral(TRV_SOURCE_DIR "/sim/scenarios"));
    const QStringList files = dir.entryList({"*.json"}, QDir::Files);
    // Guards the loop below: with a wrong directory the list would be empty and the test would
    // pass without loading anything.
    ASSERT_TRUE(files.contains("default.json"));
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        EXPECT_TRUE(loadScenario(dir.filePath(f).toStdString()));
    }
    // The loop leaves the bus of whichever file came last, so the default is loaded again before
    // its contents are checked.
    ASSERT_TRUE(loadScenario(dir.filePath("default.json").toStdString()));
    EXPECT_EQ(deviceKind(), DeviceKind::Application);
    EXPECT_EQ(versions().chip_models, (std::vector<uint16_t>{4710, 4711}));
    EXPECT_EQ(chip().model, 4710);
    EXPECT_TRUE(chip().inserted);
    reset();
}

TEST(SimFiles, StateFileKeepsProjectsAndChips)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string path = tmp.filePath("state.json").toStdString();
    reset();
    setStateFile(path);
    StoredProject pj;
    pj.number = 3;
    pj.image = projectImage("kept", 0, pattern(10));
    pj.name = "kept";
    pj.programs = {pattern(10)};
    pj.program_addrs = {0};
    pj.finished = true;
    pj.config = {0x66, 0x12, 0};
    pj.offline = {true, Bytes(8, 'k'), 5, 2};
    putProject(pj);
    insertChip(4712);
    setMode(kFirstProgrammer, DeviceKind::Bootloader);
    ASSERT_TRUE(QFile::exists(QString::fromStdString(path)));

    // Detach before the reset, so that clearing the memory happens with no state file set and
    // loadState has the saved data to read.
    setStateFile("");
    reset();
    EXPECT_TRUE(projects().empty());
    ASSERT_TRUE(loadState(path));
    ASSERT_EQ(projects().size(), 1u);
    EXPECT_EQ(project(3)->name, "kept");
    EXPECT_EQ(project(3)->programs[0], pattern(10));
    EXPECT_EQ(offline(3)->used, 2u);
    // The test does not select a project itself; 3 became current through putProject, and that
    // choice has to survive in the file too.
    EXPECT_EQ(currentProject(), 3);
    EXPECT_EQ(chip().model, 4712);
    EXPECT_EQ(deviceKind(), DeviceKind::Bootloader);
    reset();
}

// Two processes that share one state file (two programs preloaded on the simulator) change
// different projects of the same programmer, command by command: every change of both is kept,
// as on one real device.
TEST(SimFiles, ProcessesSharingAStateFileActAsOneDevice)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string path = tmp.filePath("state.json").toStdString();
    reset();
    setStateFile(path);
    const Bytes pw{'p', 'w', 0, 0, 0, 0, 0, 0};
    // Both projects are stored before the fork, so each child starts with the same two and
    // afterwards changes just its own.
    for (const int n : {1, 2}) {
        StoredProject pj;
        pj.number = n;
        pj.name = "shared" + std::to_string(n);
        pj.image = projectImage(pj.name, 0, pattern(10));
        pj.programs = {pattern(10)};
        pj.program_addrs = {0};
        pj.finished = true;
        pj.config = {0x66, 0x12, 0};
        pj.offline = {true, pw, 0, 0};
        putProject(pj, false);
    }
    constexpr uint32_t kRounds = 25;
    std::vector<pid_t> children;
    for (const int n : {1, 2}) {
        // From here each child has its own copy of the simulator's memory, and the file is what
        // connects them. A child that wrote back its old copy of the other project would undo the
        // sibling's progress.
        const pid_t pid = ::fork();
        if (pid == 0) {
            RawHost h;
            if (!h.open())
                ::_exit(2);
            int failures = 0;
            for (uint32_t i = 1; i <= kRounds; ++i) {
                // The payload is 15 bytes: a zero, the project number, eight password bytes, the
                // new total in four bytes and a closing zero.
                Bytes set{0, static_cast<uint8_t>(n)};
                set.insert(set.end(), pw.begin(), pw.end());
                putLe(set, i, 4);
                set.push_back(0);
                if (h.exchange(0x35, set) != Bytes{0x55})
                    ++failures;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    // The parent's memory still holds the totals of 0 from before the fork, so the result has to
    // be read from the file. Each child counted up to 25, and a lost last write would show as a
    // smaller total.
    setStateFile("");
    reset();
    ASSERT_TRUE(loadState(path));
    ASSERT_TRUE(offline(1) && offline(2));
    EXPECT_EQ(offline(1)->total, kRounds);
    EXPECT_EQ(offline(2)->total, kRounds);
    reset();
}
