// The firmware half of the connection monitor: the version check of a freshly opened programmer,
// the offers, the worker that runs the update, the result box and the end of the flow.
#include "workstation/vexa_connect_ctrl.h"

#include "context/app_context.h"
#include "workstation/monitor_host.h"
#include "update/update_dlg.h"

#include "download/worker_guard.h"
#include "firmware/vexa_firmware_file.h"
#include "fun/function.h"
#include "language/language_control.h"
#include "res/res_control.h"
#include "version/version.h"
#include "vexa/vexa_device.h"

#include <QColor>
#include <QMessageBox>

namespace {

// Plain constants, read by htmlLines through the result box only; COLOR_ASK marks the question
// about the stored projects, the other two mark how the update ended.
const QColor COLOR_SUCCESS(0, 200, 0);
const QColor COLOR_FAIL(200, 0, 0);
const QColor COLOR_ASK(255, 100, 0);

// A text with line breaks inside rich text.
QString htmlLines(const QString& txt, const QColor& color, int size, bool bold)
{
    QString lines = txt.toHtmlEscaped();
    lines.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return Function().getHtmlStr(lines, color, size, bold);
}

} // namespace

// An update that is already running read its path at the start and keeps it, so a new path counts
// from the next one. An empty path brings back the firmware file from the resources, see
// firmwareFile().
void VexaConnectCtrl::setFirmwareFile(const QString& path)
{
    std::lock_guard<std::mutex> lock(m_update_mutex);
    firmware_file = path;
}

QString VexaConnectCtrl::firmwareFile() const
{
    std::lock_guard<std::mutex> lock(m_update_mutex);
    return firmware_file.isEmpty() ? app.res->getResFileRealPath(VexaFirmwareFile::RES_KEY) : firmware_file;
}

// runUpdate copies the timing before it builds the update, so a change made later applies to the
// next run.
void VexaConnectCtrl::setFirmwareTiming(const VexaFirmwareTiming& timing)
{
    std::lock_guard<std::mutex> lock(m_update_mutex);
    firmware_timing = timing;
}

// An empty opener installs the default, which looks at `parent` only when it is called, not when
// it is set. updateOverCallBack calls the opener after a failed update.
void VexaConnectCtrl::setHelpDocOpener(std::function<void()> opener)
{
    if (!opener) {
        opener = [this] {
            if (parent)
                parent->seeHelpDoc();
        };
    }
    help_doc_opener = std::move(opener);
}

VexaBytes VexaConnectCtrl::getVexaAppDatas() const
{
    return VexaFirmwareFile::readAppImage(firmwareFile());
}

int VexaConnectCtrl::checkVexaApp()
{
    return app.vexa->checkVexaApp(getVexaAppDatas());
}

void VexaConnectCtrl::vexaObjCheckVersionAndUpdate()
{
    std::vector<int> reported;
    {
        std::lock_guard<std::mutex> lock(m_view_mutex);
        reported = vexa_version;
    }
    const auto& carried = app.version->vexa_version;
    const std::vector<int> expected(carried.begin(), carried.end());
    switch (VexaFirmwareUpdate::compareVersions(expected, reported)) {
    case VexaFirmwareUpdate::VersionMatch::Same:
        return;
    case VexaFirmwareUpdate::VersionMatch::Older:
        promptUpdate("VXA_V_LOW", false);
        return;
    case VexaFirmwareUpdate::VersionMatch::Newer:
        promptUpdate("VXA_V_HIGHT", false);
        return;
    case VexaFirmwareUpdate::VersionMatch::NoMatch:
        promptUpdate("VXA_V_NMATCH", false);
        return;
    }
}

// No versions are compared here: a programmer in its bootloader gets the offer in any case, and a
// yes takes the bootloader path of the worker.
void VexaConnectCtrl::vexaBootloaderCheckAndUpdate()
{
    promptUpdate("VXA_BOOT", true);
}

void VexaConnectCtrl::vexaOtherVersionCheckAndUpdate()
{
    promptUpdate("VXA_V_NSPT", false);
}

void VexaConnectCtrl::promptUpdate(const char* key, bool bootloader)
{
    // The monitor rests from the offer onwards. It goes on in answerOffer after a no, or in
    // updateOverCallBack once the result box of an accepted update is answered.
    setSuspend();
    if (!parent)
        return;
    MessageCallback answer;
    if (bootloader)
        answer = [this](bool en) { vexaUpdateFromBootloaderCallBack(en); };
    else
        answer = [this](bool en) { vexaUpdateCallBack(en); };
    parent->setToMessageView(text("VXA_UPDATE"), 1, QMessageBox::Question, text(key), offerVersions(bootloader),
                             answer, parent->hostWidget());
}

QString VexaConnectCtrl::text(const char* key) const
{
    return app.language->getStr(key);
}

QString VexaConnectCtrl::offerVersions(bool bootloader) const
{
    std::vector<int> reported;
    if (!bootloader) {
        std::lock_guard<std::mutex> lock(m_view_mutex);
        reported = vexa_version;
    }
    const auto& carried = app.version->vexa_version;
    const QString to = QStringLiteral("V") + VexaFirmwareFile::versionText(std::vector<int>(carried.begin(), carried.end()));
    QString from;
    if (bootloader)
        from = text("VXA_FW_BOOTLOADER");
    else if (reported.empty())
        from = text("VXA_FW_UNKNOWN");
    else
        from = QStringLiteral("V") + VexaFirmwareFile::versionText(reported);
    return text("VXA_FW_FROM_TO").arg(from, to);
}

void VexaConnectCtrl::vexaUpdateCallBack(bool en)
{
    answerOffer(en, false);
}

void VexaConnectCtrl::vexaUpdateFromBootloaderCallBack(bool en)
{
    answerOffer(en, true);
}

// Both offers end here. A no is remembered in declined_open and resumes the monitor; a yes leaves
// it suspended, because the worker now needs the programmer for itself.
void VexaConnectCtrl::answerOffer(bool en, bool from_bootloader)
{
    if (!en) {
        declined_open = true;
        setContinue();
    } else if (from_bootloader) {
        startBootUpdate();
    } else {
        startUpdate();
    }
}

void VexaConnectCtrl::startUpdate()
{
    startWorker(false);
}

void VexaConnectCtrl::startBootUpdate()
{
    startWorker(true);
}

void VexaConnectCtrl::startWorker(bool from_bootloader)
{
    // Assigning to a std::thread that is still joinable ends the program, so the previous worker
    // is joined even when it finished long ago. If it is still running, the caller waits for it.
    if (m_update_thread.joinable())
        m_update_thread.join();
    // Set before the thread exists. Set afterwards, it could overwrite the false that a quickly
    // ending worker has already stored.
    update_running = true;
    m_update_thread = std::thread([this, from_bootloader] { runUpdate(from_bootloader); });
}

// Asks the worker to stop and waits for it. The flag reaches a worker that still waits for the
// guard or has not registered its update yet; the pointer reaches one that is already running.
void VexaConnectCtrl::stopUpdate()
{
    {
        // Released before the join below: the worker needs this mutex to withdraw running_update,
        // so joining with it held would block both threads.
        std::lock_guard<std::mutex> lock(m_update_mutex);
        update_stop = true;
        if (running_update)
            running_update->stop();
    }
    // A thread cannot join itself, so a call that comes from the worker only leaves the request to
    // stop.
    if (m_update_thread.joinable() && m_update_thread.get_id() != std::this_thread::get_id())
        m_update_thread.join();
}

void VexaConnectCtrl::runUpdate(bool from_bootloader)
{
    if (!parent) {
        update_running = false;
        return;
    }
    const QString file = firmwareFile();
    bool window_open = false;
    int shown_percent = -1;
    // One bar for the whole update: each stage fills its own share (the search for the
    // bootloader up to 10 %, the image up to 90 %, the restart the rest), so the bar never
    // runs backwards when a stage starts again at 0 % or the search jumps ahead.
    int share_from = 0;
    int share_to = 10;
    const auto share = [&](int from, int to) {
        share_from = from;
        share_to = to;
    };

    VexaFirmwareUpdate::Callbacks cb;
    cb.stage = [&](FirmwareUpdateStage s) {
        switch (s) {
        case FirmwareUpdateStage::Prepare:
            share(0, 10);
            parent->sendUpdateDlgView(text("VXA_UP_PREP"), QString());
            window_open = true;
            break;
        case FirmwareUpdateStage::Writing:
            share(10, 90);
            if (window_open)
                parent->sendUpdateDlgMeg(text("VXA_UPDATING"));
            else
                parent->sendUpdateDlgView(text("VXA_UPDATING"), QString());
            window_open = true;
            break;
        case FirmwareUpdateStage::Restarting:
            share(90, 100);
            parent->sendUpdateDlgMeg(text("VXA_RESTART"));
            break;
        }
    };
    cb.progress = [&](qint64 max, qint64 value) {
        // Only a step forward of the whole percent reaches the interface thread.
        const int within = UpdateDlg::progressPercent(max, value);
        if (within < 0)
            return;
        const int percent = share_from + (share_to - share_from) * within / 100;
        if (percent > shown_percent) {
            shown_percent = percent;
            parent->sendUpdateDlgProgressBar(100, percent);
        }
    };
    cb.restarted = [this]() -> std::optional<std::vector<int>> {
        if (!checkVexaConnnectAndView())
            return std::nullopt;
        std::lock_guard<std::mutex> lock(m_view_mutex);
        return vexa_version;
    };

    // Only one worker uses the programmer: a download or programmer function whose start raced
    // with this offer ends first, and nothing else starts while the update runs.
    if (worker_guard && !takeWorkerGuard()) {
        update_running = false;
        return;
    }
    VexaFirmwareTiming timing;
    {
        std::lock_guard<std::mutex> lock(m_update_mutex);
        timing = firmware_timing;
    }
    // The file is checked whole before anything is erased; the restarted programmer must then
    // report the version of the image's tag.
    const FirmwareImage image = VexaFirmwareFile::readImage(file);
    VexaFirmwareUpdate update(*app.vexa, image.app, cb, timing, image.version);
    {
        std::lock_guard<std::mutex> lock(m_update_mutex);
        running_update = &update;
        if (update_stop)
            update.stop();
    }
    const FirmwareUpdateResult result = from_bootloader ? update.runFromBootloader() : update.runFromApplication();
    {
        std::lock_guard<std::mutex> lock(m_update_mutex);
        running_update = nullptr;
    }
    if (result.ok)
        open_kind = 1;
    update_ret = result.ok;
    if (worker_guard)
        worker_guard->leave();
    if (result.failure != FirmwareUpdateFailure::Stopped)
        showUpdateResult(result, image);
    update_running = false;
}

// True means that the guard is entered and the caller must leave it; false means that a stop was
// requested and the guard is not held.
bool VexaConnectCtrl::takeWorkerGuard()
{
    // An idle guard may be taken by another worker before the next try, so waiting is not enough
    // and the loop tries again. The stop flag is looked at on each round.
    while (!worker_guard->tryEnter()) {
        {
            std::lock_guard<std::mutex> lock(m_update_mutex);
            if (update_stop)
                return false;
        }
        worker_guard->waitIdle(50);
    }
    return true;
}

void VexaConnectCtrl::showUpdateResult(const FirmwareUpdateResult& result, const FirmwareImage& image)
{
    const QString title = text("VXA_UPDATE");
    const MessageCallback over = [this](bool en) { updateOverCallBack(en); };
    if (result.ok) {
        const QString txt = htmlLines(text("VXA_UP_SUCCESS"), COLOR_SUCCESS, 4, true);
        // With the flag set, the success box also asks about the stored projects, and its yes
        // makes updateOverCallBack delete them.
        if (clear_pj_flag.load())
            parent->setToMessageView(title, 1, QMessageBox::Question, txt,
                                     htmlLines(text("RST_ALL_PJ_ASK"), COLOR_ASK, 3, false), over, parent->hostWidget());
        else
            parent->setToMessageView(title, 0, QMessageBox::NoIcon, txt, QString(), over, parent->hostWidget());
        return;
    }
    // A missing, unreadable or refused firmware file is named with the reason, so the operator
    // knows what to mend; a programmer that runs another version afterwards says which.
    QString meg;
    if (result.failure == FirmwareUpdateFailure::NoImage)
        meg = text("VXA_FW_NO_FILE").replace(QStringLiteral("%s"), image.error);
    else if (result.failure == FirmwareUpdateFailure::VersionMismatch)
        meg = text("VXA_FW_VERSION_DIFF")
                  .replace(QStringLiteral("%1"), VexaFirmwareFile::versionText(image.version))
                  .replace(QStringLiteral("%2"), VexaFirmwareFile::versionText(result.reported));
    parent->setToMessageView(title, 0, QMessageBox::Critical, htmlLines(text("VXA_UP_FAIL"), COLOR_FAIL, 4, true),
                             meg, over, parent->hostWidget());
}

void VexaConnectCtrl::updateOverCallBack(bool en)
{
    if (parent)
        parent->setUpdateDlgClose();
    if (clear_pj_flag.load() && en)
        app.vexa->deleteVexaProject(0);
    setContinue();
    if (!update_ret.load() && help_doc_opener)
        help_doc_opener();
}
