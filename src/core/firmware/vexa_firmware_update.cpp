#include "firmware/vexa_firmware_update.h"

#include "vexa/vexa_device.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Leaves ok false. Pass written as true once an erase has been attempted, since the old
// application can then no longer be counted on.
FirmwareUpdateResult failed(FirmwareUpdateFailure failure, bool written = false)
{
    FirmwareUpdateResult r;
    r.failure = failure;
    r.written = written;
    return r;
}

} // namespace

// The device is kept by reference and must outlive this object; image, version, callbacks and
// timing are held as its own constants, so a run cannot see them change.
VexaFirmwareUpdate::VexaFirmwareUpdate(VexaDevice& vexa_device, VexaBytes app_image, Callbacks callbacks,
                                       VexaFirmwareTiming wait_timing, std::vector<int> version)
    : vexa(vexa_device), image(std::move(app_image)), image_version(std::move(version)), cb(std::move(callbacks)),
      timing(wait_timing)
{
}

// Sleeps in slices of at most 10 ms, so a stop is noticed soon even in a long wait. The flag is
// tested before the clock: with 0 or a negative time this is a plain stop check.
bool VexaFirmwareUpdate::pause(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    while (!stop_state) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now,
                                                                                   std::chrono::milliseconds(10)));
    }
    return false;
}

void VexaFirmwareUpdate::stage(FirmwareUpdateStage s)
{
    if (cb.stage)
        cb.stage(s);
}

void VexaFirmwareUpdate::progress(qint64 max, qint64 value)
{
    if (cb.progress)
        cb.progress(max, value);
}

FirmwareUpdateResult VexaFirmwareUpdate::runFromApplication()
{
    // An empty image fails before the programmer is touched at all.
    if (image.empty())
        return failed(FirmwareUpdateFailure::NoImage);
    const VexaDevice::SessionHold hold = vexa.holdSession();
    stage(FirmwareUpdateStage::Prepare);
    if (stop_state)
        return failed(FirmwareUpdateFailure::Stopped);
    // What it runs now, to tell afterwards an update that did not take from one that brought
    // another version than expected.
    const std::optional<std::vector<int>> before = reportedVersion();
    if (!vexa.jumpToBootloader())
        return failed(FirmwareUpdateFailure::JumpRefused);
    progress(100, 2);
    if (!pause(timing.jump_settle_ms))
        return failed(FirmwareUpdateFailure::Stopped);
    progress(100, 50);
    for (int i = 0; i < timing.boot_search_tries; ++i) {
        if (vexa.findAndOpenBootloader()) {
            progress(100, 100);
            if (!pause(timing.boot_found_ms))
                return failed(FirmwareUpdateFailure::Stopped);
            FirmwareUpdateResult r = updateApp(true);
            r.before = before.value_or(std::vector<int>());
            return r;
        }
        if (!pause(timing.boot_search_gap_ms))
            return failed(FirmwareUpdateFailure::Stopped);
        progress(100, 51 + i);
    }
    return updateApp(false);
}

FirmwareUpdateResult VexaFirmwareUpdate::runFromBootloader()
{
    if (image.empty())
        return failed(FirmwareUpdateFailure::NoImage);
    const VexaDevice::SessionHold hold = vexa.holdSession();
    return updateApp(true);
}

FirmwareUpdateResult VexaFirmwareUpdate::updateApp(bool found)
{
    if (!found)
        return failed(FirmwareUpdateFailure::BootloaderNotFound);
    stage(FirmwareUpdateStage::Writing);
    progress(100, 0);
    if (!pause(timing.before_check_ms))
        return failed(FirmwareUpdateFailure::Stopped);
    FirmwareUpdateResult r = writeImage();
    // No failure does not mean that something was written: when the image was there already,
    // written is false and the application still has to be started below.
    if (r.failure != FirmwareUpdateFailure::None)
        return r;
    if (!vexa.checkAppAndJumpRun())
        return failed(FirmwareUpdateFailure::JumpAppRefused, r.written);
    FirmwareUpdateResult back = waitForRestart();
    // waitForRestart builds its own results and knows nothing of the write, so the flag is carried
    // over for success and failure alike.
    back.written = r.written;
    return back;
}

FirmwareUpdateResult VexaFirmwareUpdate::writeImage()
{
    // 1 means the image is already there, 2 that it has to be written; any other answer ends the
    // run before the erase.
    switch (vexa.checkVexaApp(image)) {
    case 1:
        return {}; // the programmer holds this image: nothing to write
    case 2:
        break;
    default:
        return failed(FirmwareUpdateFailure::CheckFailed);
    }
    // From the erase on, the stop flag is not looked at again until the first pause in
    // waitForRestart, so erase, write and start go through together.
    if (stop_state)
        return failed(FirmwareUpdateFailure::Stopped);
    if (!vexa.eraseVexaApp())
        return failed(FirmwareUpdateFailure::EraseFailed, true);
    if (!vexa.startDldApp())
        return failed(FirmwareUpdateFailure::StartFailed, true);
    if (!vexa.dldApp(image, [this](int size, int sent) { progress(size, sent); }))
        return failed(FirmwareUpdateFailure::WriteFailed, true);
    FirmwareUpdateResult r;
    r.written = true;
    return r;
}

FirmwareUpdateResult VexaFirmwareUpdate::waitForRestart()
{
    stage(FirmwareUpdateStage::Restarting);
    progress(100, 0);
    // The pause comes before each search, giving the programmer time to restart. By default 100
    // tries of 200 ms allow at least 20 seconds, and i + 1 then fits the bar's maximum of 100.
    for (int i = 0; i < timing.restart_tries; ++i) {
        if (!pause(timing.restart_gap_ms))
            return failed(FirmwareUpdateFailure::Stopped);
        progress(100, i + 1);
        if (!vexa.findAndOpenObjDevice())
            continue;
        // An opened device that gives no version yet counts as not ready, and the next try
        // searches again. The first list received is final: a mismatch is returned at once, with
        // the list in reported.
        const std::optional<std::vector<int>> reported = cb.restarted ? cb.restarted() : reportedVersion();
        if (reported) {
            progress(100, 100);
            FirmwareUpdateResult r;
            r.reported = *reported;
            // A programmer that runs something else than the image did not take the update.
            if (!image_version.empty() && *reported != image_version)
                r.failure = FirmwareUpdateFailure::VersionMismatch;
            else
                r.ok = true;
            return r;
        }
    }
    return failed(FirmwareUpdateFailure::NoRestart);
}

std::optional<std::vector<int>> VexaFirmwareUpdate::reportedVersion()
{
    const CheckVexaResult check = vexa.checkVexa();
    if (!check.ret)
        return std::nullopt;
    std::vector<int> list{check.hard_v, check.soft_v};
    list.insert(list.end(), check.chip_models.begin(), check.chip_models.end());
    return list;
}

VexaFirmwareUpdate::VersionMatch VexaFirmwareUpdate::compareVersions(const std::vector<int>& expected,
                                                                     const std::vector<int>& reported)
{
    if (expected == reported)
        return VersionMatch::Same;
    // The first difference decides, seen from the reported side: expected [2, 26] against reported
    // [2, 25] gives Older, while [2, 30] against [3, 1] gives Newer, because hardware is compared
    // first. Lists without a common position end in NoMatch.
    const std::size_t n = std::min<std::size_t>({expected.size(), reported.size(), 2});
    for (std::size_t i = 0; i < n; ++i) {
        if (expected[i] > reported[i])
            return VersionMatch::Older;
        if (expected[i] < reported[i])
            return VersionMatch::Newer;
    }
    return VersionMatch::NoMatch;
}

const char* VexaFirmwareUpdate::failureName(FirmwareUpdateFailure failure)
{
    switch (failure) {
    case FirmwareUpdateFailure::None: return "";
    case FirmwareUpdateFailure::NoImage: return "no_image";
    case FirmwareUpdateFailure::JumpRefused: return "jump_refused";
    case FirmwareUpdateFailure::BootloaderNotFound: return "bootloader_not_found";
    case FirmwareUpdateFailure::CheckFailed: return "check_failed";
    case FirmwareUpdateFailure::EraseFailed: return "erase_failed";
    case FirmwareUpdateFailure::StartFailed: return "start_failed";
    case FirmwareUpdateFailure::WriteFailed: return "write_failed";
    case FirmwareUpdateFailure::JumpAppRefused: return "jump_app_refused";
    case FirmwareUpdateFailure::NoRestart: return "no_restart";
    case FirmwareUpdateFailure::VersionMismatch: return "version_mismatch";
    case FirmwareUpdateFailure::Stopped: return "stopped";
    }
    return "";
}
