// The firmware update flow against the simulated programmer: from its application, from its
// bootloader and from another generation, the identical image only started, each failure with
// what it leaves in the programmer, a broken-off write, and stopping.
#include "firmware_test_util.h"
#include "qt_printers.h"
#include "vexasim_control.h"

#include "vexa/vexa_device.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using vexasim::DeviceKind;
using vexasim::FaultKind;

// The version list in the shipped image's tag. OLDER differs from it in the software version alone
// (25 against 26), so that one number tells whether an update took.
const vexasim::Versions EXPECTED{2, 26, {4710, 4711}};
const vexasim::Versions OLDER{2, 25, {4710, 4711}};

bool sameVersions(const vexasim::Versions& a, const vexasim::Versions& b)
{
    return a.hard_v == b.hard_v && a.soft_v == b.soft_v && a.chip_models == b.chip_models;
}

// Everything the callbacks reported during one run.
struct Trace {
    // Stages in the order they were reported. Each progress pair is (max, value): max is 100 in
    // the percentage phases and the image's byte count while the image is written.
    std::vector<FirmwareUpdateStage> stages;
    std::vector<std::pair<qint64, qint64>> progress;
};

// Holds one device handle and one image for a test. run() and runExpecting() open the programmer
// themselves, so a test that loops over cases calls freshProgrammer() first in each pass, then its
// setup, then the run.
class FirmwareUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        freshProgrammer();
        image = shippedAppImage();
        // A fatal failure in SetUp keeps the test body from running, so no test starts with an
        // empty image by accident.
        ASSERT_FALSE(image.empty());
    }
    // One application-mode programmer with older firmware, nothing open.
    void freshProgrammer()
    {
        // The handle is closed before the simulator is reset, so it does not stay open on a device
        // of the previous case.
        vexa.close();
        vexasim::reset();
        // Set again on each call because some cases raise the delay to 3000 ms, which must not
        // carry over to the next one.
        vexasim::setReenumerateDelayMs(TEST_REENUMERATE_MS);
        vexasim::setVersions(OLDER);
    }
    void TearDown() override
    {
        vexa.close();
        vexasim::reset();
    }

    // The callbacks keep a reference to `trace`, so it must outlive the update that calls them.
    VexaFirmwareUpdate::Callbacks tracing(Trace& trace)
    {
        VexaFirmwareUpdate::Callbacks cb;
        cb.stage = [&trace](FirmwareUpdateStage s) { trace.stages.push_back(s); };
        cb.progress = [&trace](qint64 max, qint64 value) { trace.progress.emplace_back(max, value); };
        return cb;
    }

    // Opens the programmer as the monitor would and runs the flow that suits its mode.
    FirmwareUpdateResult run(Trace& trace, VexaFirmwareUpdate::Callbacks cb = {}, const VexaBytes* img = nullptr)
    {
        // 2 means the programmer is in its bootloader. Any other kind found, an application or
        // another generation, takes the flow that first sends the jump to the bootloader.
        const int kind = vexa.findAndOpenDevice();
        // Not an ASSERT, as gtest allows those only in functions that return void. With no device
        // the run still goes on and its own result fails too.
        EXPECT_GT(kind, 0);
        // Setting either callback switches the recording off altogether, and `trace` then stays
        // empty.
        if (!cb.stage && !cb.progress)
            cb = tracing(trace);
        VexaFirmwareUpdate update(vexa, img ? *img : image, cb, fastFirmwareTiming());
        return kind == 2 ? update.runFromBootloader() : update.runFromApplication();
    }

    // Opens the programmer and runs the flow that suits its mode with `img`, which the restarted
    // programmer must report as `version`.
    FirmwareUpdateResult runExpecting(const VexaBytes& img, const std::vector<int>& version)
    {
        // Works as run() does, but without callbacks and with the demanded version handed over
        // instead of left at its default.
        const int kind = vexa.findAndOpenDevice();
        EXPECT_GT(kind, 0);
        VexaFirmwareUpdate update(vexa, img, {}, fastFirmwareTiming(), version);
        return kind == 2 ? update.runFromBootloader() : update.runFromApplication();
    }

    // Polls every 5 ms, so 2000 ms means up to 400 looks. The limit counts the sleeps asked for,
    // not the time really passed. Returns false when the device has not come up in that mode by
    // then.
    bool waitPresent(DeviceKind kind, int limit_ms = 2000)
    {
        for (int waited = 0; waited < limit_ms; waited += 5) {
            if (vexasim::isPresent() && vexasim::deviceKind() == kind)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // After a successful run this handle is open on the restarted programmer, so a test can call
    // checkVexa() on it directly.
    VexaDevice vexa;
    // The application part only, without the 40960 bytes of bootloader that lead the firmware
    // file.
    VexaBytes image;
};

} // namespace

TEST_F(FirmwareUpdateTest, FromApplicationWritesTheShippedImageAndTheProgrammerReportsItsVersions)
{
    Trace trace;
    const FirmwareUpdateResult r = run(trace);
    ASSERT_TRUE(r.ok) << VexaFirmwareUpdate::failureName(r.failure);
    EXPECT_TRUE(r.written);
    EXPECT_EQ(vexasim::deviceKind(), DeviceKind::Application);
    EXPECT_TRUE(sameVersions(vexasim::versions(), EXPECTED));
    EXPECT_EQ(vexasim::appImage(), image);
    EXPECT_EQ(vexasim::appWrites(), 1);
    // Asks the programmer itself through the handle the run left open, where the checks above
    // looked into the simulator.
    const CheckVexaResult check = vexa.checkVexa();
    ASSERT_TRUE(check.ret);
    EXPECT_EQ(check.soft_v, 26);

    using S = FirmwareUpdateStage;
    EXPECT_EQ(trace.stages, (std::vector<S>{S::Prepare, S::Writing, S::Restarting}));
    // The bar: 2 % after the jump, 50 % before the search, 51 %.. per failed search, 100 % when
    // found; 0 % and the bytes of the image; 0 % and one step per restart attempt, 100 % at the end.
    const auto& p = trace.progress;
    // Eight is the shortest possible trace: 2 %, 50 %, 100 % and 0 %, the first and the last byte
    // count, then 0 % and 100 %. Failed searches, write steps and restart attempts add entries
    // between these.
    ASSERT_GE(p.size(), 8u);
    EXPECT_EQ(p[0], std::make_pair(qint64(100), qint64(2)));
    EXPECT_EQ(p[1], std::make_pair(qint64(100), qint64(50)));
    // The number of failed searches varies from run to run, so the later entries are found from
    // the first one whose max is the image size, not by a fixed index.
    const auto first_bytes = std::find(p.begin(), p.end(), std::make_pair(qint64(image.size()), qint64(0)));
    ASSERT_NE(first_bytes, p.end());
    EXPECT_EQ(*(first_bytes - 1), std::make_pair(qint64(100), qint64(0)));
    EXPECT_EQ(*(first_bytes - 2), std::make_pair(qint64(100), qint64(100)));
    // Covers just the failed searches. If the first search finds the bootloader, the byte count
    // starts at p[4], both ends of the loop are p[2] and nothing is checked.
    for (auto it = p.begin() + 2; it != first_bytes - 2; ++it)
        EXPECT_TRUE(it->first == 100 && it->second >= 51 && it->second <= 80) << it->second;
    const auto last_bytes = std::find(first_bytes, p.end(), std::make_pair(qint64(image.size()), qint64(image.size())));
    ASSERT_NE(last_bytes, p.end());
    EXPECT_EQ(*(last_bytes + 1), std::make_pair(qint64(100), qint64(0)));
    EXPECT_EQ(p.back(), std::make_pair(qint64(100), qint64(100)));
}

TEST_F(FirmwareUpdateTest, FromBootloaderAndFromAnotherGeneration)
{
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::vector<FirmwareUpdateStage> stages;
        uint64_t jumps_to_bootloader;
    };
    // A programmer already in its bootloader needs no jump, so its run has no Prepare stage and
    // sends no 0x60. The other generation goes the whole way, with exactly one jump.
    const Case cases[] = {
        {"bootloader",
         [] { vexasim::setMode(vexasim::firstProgrammer(), DeviceKind::Bootloader); },
         {FirmwareUpdateStage::Writing, FirmwareUpdateStage::Restarting},
         0},
        {"other generation",
         [] {
             // The application-mode programmer from freshProgrammer() has to go first, or the run
             // could open that one instead.
             vexasim::clearDevices();
             vexasim::addDevice(DeviceKind::OtherGeneration);
             vexasim::setVersions({1, 12, {4710}});
         },
         {FirmwareUpdateStage::Prepare, FirmwareUpdateStage::Writing, FirmwareUpdateStage::Restarting},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshProgrammer();
        c.setup();
        Trace trace;
        const FirmwareUpdateResult r = run(trace);
        ASSERT_TRUE(r.ok) << VexaFirmwareUpdate::failureName(r.failure);
        EXPECT_TRUE(r.written);
        EXPECT_EQ(trace.stages, c.stages);
        EXPECT_EQ(vexasim::received(0x60), c.jumps_to_bootloader);
        EXPECT_EQ(vexasim::deviceKind(), DeviceKind::Application);
        EXPECT_TRUE(sameVersions(vexasim::versions(), EXPECTED));
        EXPECT_TRUE(vexa.checkVexa().ret);
    }
}

TEST_F(FirmwareUpdateTest, AnIdenticalApplicationIsOnlyCheckedAndStarted)
{
    // The same bytes the update brings, so the check finds nothing to write.
    vexasim::setAppImage(image);
    vexasim::setMode(vexasim::firstProgrammer(), DeviceKind::Bootloader);
    Trace trace;
    const FirmwareUpdateResult r = run(trace);
    ASSERT_TRUE(r.ok) << VexaFirmwareUpdate::failureName(r.failure);
    EXPECT_FALSE(r.written);
    // The commands in the order of a full write: 0x6A checks, 0x6B erases, 0x6C starts the write,
    // 0x6D carries data, 0x6E verifies and starts the application. An identical image goes from
    // the first straight to the last.
    EXPECT_EQ(vexasim::received(0x6A), 1u);
    EXPECT_EQ(vexasim::received(0x6B), 0u);
    EXPECT_EQ(vexasim::received(0x6C), 0u);
    EXPECT_EQ(vexasim::received(0x6D), 0u);
    EXPECT_EQ(vexasim::received(0x6E), 1u);
    EXPECT_EQ(vexasim::appWrites(), 0);
    EXPECT_EQ(vexasim::deviceKind(), DeviceKind::Application);
    EXPECT_TRUE(sameVersions(vexasim::versions(), EXPECTED));
}

// After the restart the programmer must report the version of the image's tag: another one is
// a failure, whether the image was written or already held. Before the mend an image without a
// tag was "written" while the programmer kept reporting its old version, and the run succeeded.
TEST_F(FirmwareUpdateTest, TheRestartedProgrammerMustReportTheImagesVersion)
{
    // The tool's flat form of a version: hardware, software, then the chip models. EXPECTED has
    // the same numbers in the simulator's form.
    const std::vector<int> image_version{2, 26, 4710, 4711};
    // Changed in a copy, as the other cases still need the fixture's image with its tag.
    VexaBytes untagged = image;
    const auto tag = std::search(untagged.begin(), untagged.end(), std::begin("VXAVER"), std::end("VXAVER") - 1);
    ASSERT_NE(tag, untagged.end());
    *tag = 'x';
    // Called from a case's setup, after freshProgrammer(), whose reset would otherwise come after
    // the fault was armed.
    auto staleVersions = [] {
        vexasim::Fault f;
        f.kind = FaultKind::StaleVersions;
        vexasim::armFault(f);
    };
    struct Case {
        const char* name;
        std::function<void()> setup;
        // A reference, so the image and its untagged copy must live as long as the table.
        const VexaBytes& img;
        bool ok;
        bool written;
        std::vector<int> reported;
    };
    // `ok` and `written` are independent: an image can be written in full and the run still fail
    // on the reported version, and a held image can fail that way with nothing written.
    const Case cases[] = {
        {"the image takes", [] {}, image, true, true, image_version},
        {"the programmer keeps its old version", staleVersions, image, false,
         true, {2, 25, 4710, 4711}},
        {"an image without a tag", [] {}, untagged, false, true, {2, 25, 4710, 4711}},
        {"the held image starts as another version",
         [&] {
             // Holding the identical image in the bootloader makes the run skip the write, so the
             // stale version is met on the bare start.
             vexasim::setAppImage(image);
             vexasim::setMode(vexasim::firstProgrammer(), DeviceKind::Bootloader);
             staleVersions();
         },
         image, false, false, {2, 25, 4710, 4711}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshProgrammer();
        c.setup();
        // All cases are held to 2.26, the untagged image too, which has no version of its own to
        // compare with.
        const FirmwareUpdateResult r = runExpecting(c.img, image_version);
        EXPECT_EQ(r.ok, c.ok) << VexaFirmwareUpdate::failureName(r.failure);
        EXPECT_EQ(r.failure, c.ok ? FirmwareUpdateFailure::None : FirmwareUpdateFailure::VersionMismatch);
        EXPECT_EQ(r.written, c.written);
        EXPECT_EQ(r.reported, c.reported);
    }
}

// The programmer maker's own file carries no tag of ours: it is written, and the programmer must
// then report the version list the tool expects. What it reported before tells an update that
// did not take (the same version again) from one that brought another version.
TEST_F(FirmwareUpdateTest, TheMakersUntaggedImageIsJudgedByWhatTheProgrammerReports)
{
    QFile file(shippedFirmwareFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    // Both words have six letters, so the file keeps its size and the application still begins at
    // byte 40960.
    bytes.replace("VXAVER", "MAKER!");
    const FirmwareImage maker = VexaFirmwareFile::checkImage(bytes);
    ASSERT_TRUE(maker.ok) << maker.error.toStdString();
    ASSERT_FALSE(maker.tagged);
    const std::vector<int> expected{2, 26, 4710, 4711};
    const std::vector<int> older{2, 25, 4710, 4711};
    // With no tag to read, checkImage() fills in the list the tool expects. That list is what the
    // runs below demand.
    ASSERT_EQ(maker.version, expected);
    struct Case {
        const char* name;
        std::function<void()> setup;
        bool ok;
        std::vector<int> reported;
        std::vector<int> before;
    };
    // The setup picks what the simulator reports once the untagged image runs; left out, it stays
    // at 2.25. From the bootloader no application version was read beforehand, so `before` is
    // empty.
    const Case cases[] = {
        {"it brings the expected version", [] { vexasim::setUntaggedVersions(EXPECTED); }, true, expected, older},
        {"it brings another version", [] { vexasim::setUntaggedVersions({2, 27, {4710, 4711}}); }, false,
         {2, 27, 4710, 4711}, older},
        {"it did not take: the programmer keeps its version", [] {}, false, older, older},
        {"from the bootloader", [] {
             vexasim::setUntaggedVersions(EXPECTED);
             vexasim::setMode(vexasim::firstProgrammer(), DeviceKind::Bootloader);
         },
         true, expected, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshProgrammer();
        c.setup();
        const FirmwareUpdateResult r = runExpecting(maker.app, maker.version);
        EXPECT_EQ(r.ok, c.ok) << VexaFirmwareUpdate::failureName(r.failure);
        EXPECT_EQ(r.failure, c.ok ? FirmwareUpdateFailure::None : FirmwareUpdateFailure::VersionMismatch);
        // The write succeeds in each case, so a mismatch comes from the report alone. Reported
        // 2.27 after 2.25 is another version; 2.25 after 2.25 is an update that did not take.
        EXPECT_TRUE(r.written);
        EXPECT_EQ(vexasim::appImage(), maker.app);
        EXPECT_EQ(r.reported, c.reported);
        EXPECT_EQ(r.before, c.before);
    }
}

TEST_F(FirmwareUpdateTest, EachFailureEndsTheRunAndSaysWhetherTheApplicationWasErased)
{
    using F = FirmwareUpdateFailure;
    const VexaBytes empty;
    struct Case {
        const char* name;
        bool from_bootloader;
        std::function<void()> setup;
        F failure;
        // True as soon as the erase command was sent, even if it was refused: from then on the old
        // application can't be counted on.
        bool erased;
        // Null stands for the fixture's image; run() makes the choice.
        const VexaBytes* img = nullptr;
    };
    // The cases follow the order of the flow, each breaking one step. Those from the bootloader
    // leave out the jump, so the fault meets the step it is meant for.
    const Case cases[] = {
        {"empty image", false, [] {}, F::NoImage, false, &empty},
        {"jump not confirmed", false, [] { armReplyFault(FaultKind::NoReply, 0x60); }, F::JumpRefused, false},
        {"bootloader never found", false, [] { vexasim::setReenumerateDelayMs(3000); }, F::BootloaderNotFound, false},
        {"no valid answer to the check", true, [] { armReplyFault(FaultKind::ShortReply, 0x6A); }, F::CheckFailed,
         false},
        {"erase refused", true, [] { armReplyFault(FaultKind::WrongCommand, 0x6B); }, F::EraseFailed, true},
        {"start refused", true, [] { armReplyFault(FaultKind::ShortReply, 0x6C); }, F::StartFailed, true},
        {"write refused", true, [] { armReplyFault(FaultKind::WrongCommand, 0x6D); }, F::WriteFailed, true},
        {"verify refused", true, [] { armReplyFault(FaultKind::WrongCommand, 0x6E); }, F::JumpAppRefused, true},
        {"no return within the wait", true, [] { vexasim::setReenumerateDelayMs(3000); }, F::NoRestart, true},
        {"back but never answering", true, [] { armReplyFault(FaultKind::ShortReply, 0x10, -1); }, F::NoRestart,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshProgrammer();
        const VexaBytes held = vexasim::appImage();
        // Comes before the setup, so that a 3000 ms delay set there applies to the restart after
        // the write.
        if (c.from_bootloader)
            vexasim::setMode(vexasim::firstProgrammer(), DeviceKind::Bootloader);
        c.setup();
        // Counts from here on, so that only the commands of this run are judged below.
        vexasim::resetCounters();
        Trace trace;
        const FirmwareUpdateResult r = run(trace, {}, c.img);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failure, c.failure) << VexaFirmwareUpdate::failureName(r.failure);
        EXPECT_EQ(r.written, c.erased);
        EXPECT_EQ(vexasim::received(0x6B) > 0, c.erased);
        if (!c.erased) {
            EXPECT_EQ(vexasim::appImage(), held); // the programmer keeps its application
        }
        if (c.failure == F::NoImage) {
            // The run had opened the device by then, so this also shows that opening alone sends
            // no command.
            EXPECT_EQ(vexasim::counters().received_total, 0u); // nothing was sent at all
        }
    }
}

TEST_F(FirmwareUpdateTest, AWriteBrokenOffByAnUnplugLeavesABootloaderThatCanBeUpdatedAgain)
{
    vexasim::setMode(vexasim::firstProgrammer(), DeviceKind::Bootloader);
    armUnplugMidWrite(500, 30);
    Trace trace;
    const FirmwareUpdateResult r = run(trace);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, FirmwareUpdateFailure::WriteFailed);
    // `written` tells that the old application is gone, not that the new one is complete.
    EXPECT_TRUE(r.written);

    // Plugged in again it comes up in its bootloader, holding no application; what the monitor
    // finds there is offered the update, which then succeeds.
    ASSERT_TRUE(waitPresent(DeviceKind::Bootloader));
    // The old handle belongs to the device that was unplugged; finding the programmer again starts
    // from a closed one.
    vexa.close();
    EXPECT_EQ(vexa.findAndOpenDevice(), 2);
    EXPECT_EQ(vexa.checkVexaApp(image), 2);
    // run() opens the programmer itself, so the handle is given back first.
    vexa.close();
    Trace again;
    const FirmwareUpdateResult second = run(again);
    ASSERT_TRUE(second.ok) << VexaFirmwareUpdate::failureName(second.failure);
    EXPECT_TRUE(sameVersions(vexasim::versions(), EXPECTED));
}

TEST_F(FirmwareUpdateTest, StopEndsTheRunAtItsNextWait)
{
    struct Case {
        const char* name;
        FirmwareUpdateStage stop_at;
        bool erased;
    };
    const Case cases[] = {
        {"before the jump", FirmwareUpdateStage::Prepare, false},
        {"while waiting for the restart", FirmwareUpdateStage::Restarting, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshProgrammer();
        ASSERT_GT(vexa.findAndOpenDevice(), 0);
        // The callback must exist before the update that it stops. It captures this pointer by
        // reference, so the address assigned after construction is the one it uses.
        VexaFirmwareUpdate* running = nullptr;
        VexaFirmwareUpdate::Callbacks cb;
        cb.stage = [&](FirmwareUpdateStage s) {
            if (s == c.stop_at)
                running->stop();
        };
        // Built here and not through run(), since the callback needs the update object itself.
        VexaFirmwareUpdate update(vexa, image, cb, fastFirmwareTiming());
        running = &update;
        const FirmwareUpdateResult r = update.runFromApplication();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failure, FirmwareUpdateFailure::Stopped);
        EXPECT_EQ(r.written, c.erased);
        // Stopped in Prepare, the run has not sent the jump yet; stopped in Restarting, both jump
        // and write are behind it. One flag therefore serves both checks.
        EXPECT_EQ(vexasim::received(0x60) > 0, c.erased);
    }
}
