// The programmer firmware update: switches a programmer that runs its application into its
// bootloader, writes the application image unless the programmer holds it already, starts it and
// waits until the programmer answers again in application mode. When the version list it must
// then report is given (the image's tag, or for the maker's untagged image the list the tool
// expects), the programmer must report exactly that; any other is a failure.
//
// A plain class run on a worker thread: the window and trv470x-cli both wrap it. It reports its
// stages and its progress through callbacks (called on the running thread) and holds the device
// session for the whole run, so nothing else talks to the programmer in between. stop() may be
// called from any thread: the run ends at its next wait, but an erase that has begun is carried
// through the write and the start of the new application, so a stop never leaves the programmer
// without an application it could have had.
#pragma once

#include "vexa/vexa_bytes.h"

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

class VexaDevice;

// The fixed waits and attempts of the flow, in milliseconds.
struct VexaFirmwareTiming {
    int jump_settle_ms = 1000;    // after the programmer confirmed the jump to its bootloader
    int boot_search_tries = 30;   // searches for the bootloader
    int boot_search_gap_ms = 100; // after a search that found nothing
    int boot_found_ms = 300;      // after the bootloader was opened
    int before_check_ms = 100;    // before the bootloader is asked whether it holds the image
    int restart_tries = 100;      // searches for the restarted application
    int restart_gap_ms = 200;     // before each of them
};

enum class FirmwareUpdateStage {
    Prepare,    // the update of a running application starts (before the jump)
    Writing,    // the bootloader is open: check, erase and write
    Restarting, // the new application was started: waiting for it to answer
};

enum class FirmwareUpdateFailure {
    None,
    NoImage,            // the application image is empty (firmware file missing or unreadable)
    JumpRefused,        // the programmer did not confirm the jump to its bootloader
    BootloaderNotFound, // the bootloader did not show up
    CheckFailed,        // the bootloader gave no valid answer to the application check
    EraseFailed,
    StartFailed,
    WriteFailed,        // the image stream broke off or an acknowledgement was refused
    JumpAppRefused,     // the bootloader refused the written application
    NoRestart,          // the application did not come back within the wait
    VersionMismatch,    // the restarted programmer reports another version than the image's
    Stopped,
};

struct FirmwareUpdateResult {
    bool ok = false;
    FirmwareUpdateFailure failure = FirmwareUpdateFailure::None;
    // The application area was erased for a write (on success: written). False when the
    // programmer held the image already, or the run ended before the erase.
    bool written = false;
    // The version list the programmer reported after the restart (empty when it did not answer).
    std::vector<int> reported;
    // The version list it reported before the update, when it ran its application then and the
    // run reached its bootloader (empty otherwise). `reported` equal to it after a write: the
    // update did not take.
    std::vector<int> before;
};

class VexaFirmwareUpdate {
public:
    struct Callbacks {
        std::function<void(FirmwareUpdateStage)> stage;
        // The progress bar: `value` out of `max` (the flow's percentages use max 100; the image
        // stream reports its size and the bytes sent).
        std::function<void(qint64 max, qint64 value)> progress;
        // After the application-mode programmer was opened again: the version list it reports
        // (hardware, software, chip models), or nothing when it does not answer. When not set,
        // one check command asks.
        std::function<std::optional<std::vector<int>>()> restarted;
    };

    // How a connected programmer's version list compares with the one the tool expects.
    enum class VersionMatch {
        Same,    // equal element for element
        Older,   // the first differing of hardware / software version is lower
        Newer,   // the first differing of hardware / software version is higher
        NoMatch, // hardware and software versions agree; the chip models or the length differ
    };

    // `image_version`: the version list the restarted programmer must report (FirmwareImage's
    // `version`); empty: not compared.
    VexaFirmwareUpdate(VexaDevice& vexa, VexaBytes app_image, Callbacks callbacks = {},
                       VexaFirmwareTiming timing = {}, std::vector<int> image_version = {});

    // A programmer that runs its application or is of another generation: jump, find the
    // bootloader, then as runFromBootloader.
    FirmwareUpdateResult runFromApplication();
    // A programmer in its bootloader: write unless it holds the image, start, wait for it.
    FirmwareUpdateResult runFromBootloader();

    void stop() { stop_state = true; }
    bool isStopped() const { return stop_state; }

    // Compares over the first two positions (hardware, then software version) of the shorter list.
    static VersionMatch compareVersions(const std::vector<int>& expected, const std::vector<int>& reported);
    // A short name of the failure for logs and JSON ("erase_failed"); "" for None.
    static const char* failureName(FirmwareUpdateFailure failure);

private:
    FirmwareUpdateResult updateApp(bool found);
    FirmwareUpdateResult writeImage();
    FirmwareUpdateResult waitForRestart();
    // One check command: the version list the programmer reports, or nothing.
    std::optional<std::vector<int>> reportedVersion();
    // Waits `ms`; false when the update was stopped.
    bool pause(int ms);
    void stage(FirmwareUpdateStage s);
    void progress(qint64 max, qint64 value);

    VexaDevice& vexa;
    const VexaBytes image;
    const std::vector<int> image_version;
    const Callbacks cb;
    const VexaFirmwareTiming timing;
    std::atomic<bool> stop_state{false};
};
