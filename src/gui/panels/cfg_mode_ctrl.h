// CfgModeCtrl: the "Download configuration mode" group at the top of the download dialog. It
// chooses where a download takes its project from:
//   mode 0 (custom): the edit project, edited in the other panels, saved by a button as a
//                    project configuration file;
//   mode 1 (file):   the config project, read from a project configuration file; the editing
//                    groups are disabled and the chip menu cannot change the chip.
// It switches the current project, keeps the configuration file's name and modification time,
// reloads the file when it changed, runs the checks that precede a download, and refreshes all
// project panels whenever the shown project changes. File dialogs and message boxes go through
// the installed Desktop (fun/desktop.h) and the page.
#pragma once

#include "workstation/dld_page_ctrl.h"
#include "workstation/download_gate.h"

#include "project/frozen_file.h"

#include <QString>

#include <optional>

class QPushButton;
class FaceConfig;

class CfgModeCtrl : public DldPageCtrl, public DownloadGate {
    Q_OBJECT
    Q_INTERFACES(DownloadGate)
public:
    // Results of checkAndReloadConfig.
    static constexpr int CFG_READY = 1;
    static constexpr int CFG_NONE = 0;
    static constexpr int CFG_FAILED = -1;
    static constexpr int CFG_CHANGED = -2;  // the file differs from the one the job loaded

    explicit CfgModeCtrl(DldPage& page);

    // ---- set-up passes ----
    // Puts the drop-down-fitting combo box in place of the mode box.
    void initFaceWidget() override;
    // Reads config_mode and config_file; makes the matching project current; sets the chip
    // menu's chip editing; remembers the file's modification time.
    void initFaceConfig() override;
    // Group title, the mode box refilled, the mode-dependent view, button and label texts.
    void reflashFaceView() override;
    // Selects the mode (muted); connects the save and load buttons.
    void initFaceView() override;

    int cfgMode() const { return cfg_mode; }
    // The configuration file, relative to the working folder, or "".
    QString cfgFile() const { return cfg_file; }

    // ---- operations ----
    // The mode-dependent view; in mode 1 the configuration file is reloaded when it changed;
    // then every project panel shows the current project.
    void resetCfgModeView();
    // Every project panel shows the current project; the catalogue, the chip menu and the chip
    // view follow the current project's chip.
    void reflashProjectImageView();
    // Save button: the edit project is checked as a whole, then saved through the save dialog.
    void saveToConfig();
    // Whole check of the edit project; a failure shows its message (title "Download" for
    // mode 1, "Save configuration" otherwise) and gives false.
    bool checkConfig(int mode);
    // The save dialog (".ini" appended unless the name ends in ".ini" in any case).
    void saveConfigSetting();
    // Load button: the load dialog.
    void loadFormConfig();
    // CFG_READY, CFG_NONE (no file set), CFG_FAILED (missing or unreadable; the file is
    // forgotten) or CFG_CHANGED. The file is looked at again only when its modification time
    // changed. The first read of a file (at start-up, or after Load) freezes it: the job burns
    // that image, and a file whose content changed afterwards gives CFG_CHANGED and is not taken
    // (loading it again takes the new one).
    int checkAndReloadConfig();
    // The checksum of the file as the job loaded it ("" when none is loaded).
    QString frozenChecksum() const { return cfg_frozen.checksum(); }
    // The file as the job loaded it (a gang run checks it before each burn).
    const FrozenFile& frozenFile() const { return cfg_frozen; }
    // Before a download (download button): true when it may start. Mode 1: the configuration
    // file must be ready; mode 0: the whole check of the edit project.
    bool checkDownloadConfig() override;

    // Handler of the mode box. Under a job, leaving the imported mode needs the supervisor:
    // the box shows the imported mode until the password is given, and the job ends.
    void cfgComboBoxChanged(int index);
    // ---- the job (cfg_mode_job.cpp) ----
    // Ends a running job by going back to the custom mode (the supervisor already agreed).
    void leaveJob();
    // The job strip: the project, chip, image checksum, next serial and the passed and failed
    // chips, the insertion start and the target; hidden without a job.
    void refreshJobView();
    // A burn of the job ended (the download button's end): counted, and the big PASS / FAIL with
    // the chip's serial (from the burn's own result, never the rolling-code field) shows until the
    // chip is taken out. Reaching the target ends the start on insertion.
    void countJobUnit(bool passed, const QString& serial) override;
    // The connection monitor saw the chip come or go. With the insertion start on, a chip put in
    // after the previous one was taken out is burned without a click, until the target.
    void chipPresence(bool present);
    // The passed chips reached a target that is set (in the operator's settings `cfg`).
    static bool jobTargetReached(const FaceConfig& cfg);
    // The job's target of passed chips (0: none), as the strip's box sets it; the gang view sets
    // it the same way.
    void setJobTarget(int target);
    static int jobTarget(const FaceConfig& cfg);
    // The job's passed chips so far.
    static int jobPassed(const FaceConfig& cfg);
    // The work order and lot entered in the running job's strip ("" outside a job).
    static QString jobWorkOrder(const FaceConfig& cfg);
    static QString jobLot(const FaceConfig& cfg);
    // The job strip's "Approve job" (a store with users): an engineer's name and password, then
    // the job is approved with its file, this tool and the programmer's firmware (an audit row).
    void approveJob();

private:
    void resetChipEdit();
    void switchMode(int index);
    void showModeMuted(int index);
    void loadConfigNow();
    void initJobView();
    void showJobResult(bool passed, const QString& serial);
    // The job strip's hint that a ticked burn on insertion waits for the next chip.
    void showAutoHint(bool shown);
    void fillComboBox();
    void forgetCfgFile();
    // Reads the file once, loads the config project from it and freezes it; false when it is
    // not a usable configuration file.
    bool loadAndFreeze(const QString& abs_path);
    // The file's modification time in milliseconds, or none when it cannot be read.
    static std::optional<qint64> fileTime(const QString& abs_path);

    int cfg_mode = 0;
    QString cfg_file;
    std::optional<qint64> cfg_file_time;
    // Set when checkAndReloadConfig read the file again.
    bool cfg_reloaded = false;
    FrozenFile cfg_frozen;
    QPushButton* job_approve_bt = nullptr;  // in the job strip
    QString cfg_changed_checksum;  // the file's checksum when CFG_CHANGED was last found
    bool chip_taken_out = false;   // the monitor saw the socket empty since the last burn
};
