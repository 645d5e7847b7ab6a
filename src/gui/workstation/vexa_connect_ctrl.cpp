#include "workstation/vexa_connect_ctrl.h"

#include "context/app_context.h"
#include "workstation/monitor_host.h"

#include "firmware/vexa_firmware_file.h"
#include "fun/function.h"
#include "language/language_control.h"
#include "settings/face_config.h"
#include "site/programmer_scan.h"
#include "vexa/vexa_device.h"

#include <QColor>
#include <QWidget>

#include <chrono>

namespace {

const QColor COLOR_SUCCESS(0, 200, 0);
const QColor COLOR_FAIL(200, 0, 0);
const QColor COLOR_UNKNOWN(255, 100, 0);
const QColor COLOR_CURRENT(200, 100, 0);

} // namespace

VexaConnectCtrl::VexaConnectCtrl(MonitorHost* parent_dlg)
    : QObject(parent_dlg->hostWidget()), parent(parent_dlg), app(parent_dlg->context())
{
    setHelpDocOpener(nullptr);
}

VexaConnectCtrl::~VexaConnectCtrl()
{
    // The wait is required: destroying a std::thread that is still joinable terminates the
    // program.
    stopCheck(true);
}

bool VexaConnectCtrl::startCheck(double takt)
{
    if (run_state.load())
        return false;
    // A loop that has ended leaves a joinable thread object behind. It must be joined before the
    // assignment below, because assigning over a joinable std::thread terminates the program.
    if (m_thread.joinable())
        m_thread.join();
    check_wait = takt;
    stop_state = false;
    suspend_state = false;
    // Set here and not in the new thread, so a second startCheck() right after this one already
    // sees it and returns false. The stop and suspend flags are cleared first for the same reason:
    // the thread may read them immediately.
    run_state = true;
    m_thread = std::thread([this] { checkRun(); });
    return true;
}

void VexaConnectCtrl::stopCheck(bool wait)
{
    stop_state = true;
    if (!wait)
        return;
    stopUpdate();
    // A thread cannot join itself, so a call that arrives on the polling thread only leaves the
    // stop request behind.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void VexaConnectCtrl::setSuspend()
{
    suspend_state = true;
    // Wait for a check that is still running, so nothing of it is left on the wire. The polling
    // thread itself suspends from inside its check (to offer an update): it has nothing to wait for.
    if (std::this_thread::get_id() != m_poll_thread_id.load()) {
        std::lock_guard<std::mutex> wait_for_check(m_check_mutex);
    }
    app.vexa->free_all_rx();
}

void VexaConnectCtrl::setContinue()
{
    // Only clears the flag; the next check starts when the current pause of the polling loop has
    // run out.
    suspend_state = false;
}

bool VexaConnectCtrl::isChipConnect() const
{
    std::lock_guard<std::mutex> lock(m_view_mutex);
    return chip_state;
}

void VexaConnectCtrl::checkRun()
{
    using clock = std::chrono::steady_clock;
    // Published before the first check, because setSuspend() compares against it to avoid locking
    // a mutex that this thread already holds.
    m_poll_thread_id = std::this_thread::get_id();
    while (true) {
        if (!suspend_state.load()) {
            std::lock_guard<std::mutex> in_check(m_check_mutex);
            // A worker may have suspended us between the test above and taking the lock.
            if (!suspend_state.load() && !stop_state.load())
                checkConnect();
        }
        // The pause is measured from the end of the check, so the time between two checks is the
        // length of a check plus check_wait. The lock is already released here, and setSuspend()
        // does not have to sit through the pause.
        const auto from = clock::now();
        const auto pause = std::chrono::duration<double>(check_wait.load());
        // Sleeping in slices of 10 ms lets a stop request take effect quickly; a pause of 0.4
        // seconds is about 40 slices.
        while (!stop_state.load() && clock::now() - from < pause)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (stop_state.load())
            break;
    }
    // A default id matches no running thread. It is restored before run_state falls, since a new
    // polling thread may be started once that flag is false.
    m_poll_thread_id = std::thread::id();
    run_state = false;
}

void VexaConnectCtrl::checkConnect()
{
    if (declined_open.load() && open_kind.load() == 2) {
        // A bootloader whose offer was declined: it never answers the check command, but it
        // answers the application check for as long as it stays connected.
        if (checkVexaApp() > 0)
            return;
        declined_open = false;
    }
    if (checkVexaConnnectAndView())
        return;
    // The programmer that was open is gone (or never answered): a new one gets a new offer.
    declined_open = false;
    clear_pj_flag = false;
    VexaDevice& vexa = *app.vexa;
    int kind = vexa.findAndOpenDevice();
    while (true) {
        bool qualified = false;
        switch (kind) {
        case 1:
            qualified = checkVexaConnnectAndView();
            break;
        case 2:
            // The bootloader answered the application check, whether it holds the image or not.
            qualified = checkVexaApp() > 0;
            if (qualified)
                clear_pj_flag = true;
            break;
        case 3:
            qualified = checkVexaConnnectAndView();
            if (qualified)
                clear_pj_flag = true;
            break;
        default:
            break;
        }
        if (qualified) {
            open_kind = kind;
            if (kind == 1)
                vexaObjCheckVersionAndUpdate();
            else if (kind == 2)
                vexaBootloaderCheckAndUpdate();
            else
                vexaOtherVersionCheckAndUpdate();
            return;
        }
        if (kind <= 0) {
            open_kind = 0;
            vexa.close();
            return;
        }
        kind = vexa.checkOpenNextFindedDevice();
    }
}

quint8 VexaConnectCtrl::checkParam() const
{
    const bool english = app.face_cfg->getInt(QStringLiteral("language_mode")) == 1;
    const int rate = parent ? parent->conRate() : 0;
    return static_cast<quint8>((english ? 0x80 : 0x00) | (rate & 0x7F));
}

bool VexaConnectCtrl::checkVexaConnnectAndView()
{
    const VexaBytes param{checkParam()};
    const auto result = app.vexa->checkVexa(param);
    if (!result.ret) {
        setVexaConnectView(false, {}, false);
        return false;
    }
    std::vector<int> version;
    version.reserve(2 + result.chip_models.size());
    version.push_back(result.hard_v);
    version.push_back(result.soft_v);
    for (const int model : result.chip_models)
        version.push_back(model);
    setVexaConnectView(true, version, result.chip_state != 0, result.chip_check, result.chip_current);
    return true;
}

void VexaConnectCtrl::setVexaConnectView(bool state, const std::vector<int>& version, bool chip, int chip_ck,
                                         double current)
{
    bool chip_changed = false;
    bool connecting = false;
    {
        std::lock_guard<std::mutex> lock(m_view_mutex);
        connecting = state && !vexa_state;
    }
    // Once per connection: does another programmer on the bus report the same serial number?
    const QString warning =
        connecting ? sharedSerialWarning(identityOfPath(app.vexa->devicePath()), *app.language) : QString();
    {
        std::lock_guard<std::mutex> lock(m_view_mutex);
        if (connecting || !state)
            serial_warning = warning;
        if (!connecting && state == vexa_state && version == vexa_version && chip == chip_state && chip_ck == chip_check
            && current == chip_current)
            return;
        chip_changed = chip != chip_state;
        vexa_state = state;
        vexa_version = version;
        chip_state = chip;
        chip_check = chip_ck;
        chip_current = current;
    }
    reflashStatusView();
    app.vexa->setDeviceState(state, chip);
    if (chip_changed)
        emit chip_presence_changed(chip);
}

QString VexaConnectCtrl::getVersionViewStr(const std::vector<int>& version)
{
    return QStringLiteral(" (V:") + VexaFirmwareFile::versionText(version) + QStringLiteral(") ");
}

QString VexaConnectCtrl::getChipCurrentViewStr(double current)
{
    QString value = QString::number(current, 'f', 3);
    while (value.endsWith(QLatin1Char('0')))
        value.chop(1);
    if (value.endsWith(QLatin1Char('.')))
        value.chop(1);
    return QStringLiteral(" [ ") + Function().getHtmlStr(value + QStringLiteral(" mA"), COLOR_CURRENT, 2, true)
           + QStringLiteral("]");
}

void VexaConnectCtrl::reflashStatusView()
{
    bool state;
    std::vector<int> version;
    bool chip;
    int chip_ck;
    double current;
    QString warning;
    {
        std::lock_guard<std::mutex> lock(m_view_mutex);
        state = vexa_state;
        version = vexa_version;
        chip = chip_state;
        chip_ck = chip_check;
        current = chip_current;
        warning = serial_warning;
    }
    const Function& fun = *app.fun;
    const LanguageControl& lang = *app.language;
    const QString current_piece = current >= 0.0 ? getChipCurrentViewStr(current) : QString();
    QString text;
    if (state) {
        text += fun.getHtmlStr(lang.getStr(QStringLiteral("VXA_SUCCESS")), COLOR_SUCCESS, 5, true);
        text += fun.getHtmlStr(getVersionViewStr(version), QColor(0, 0, 0), 4, true);
        if (chip_ck && chip) {
            text += fun.getHtmlStr(lang.getStr(QStringLiteral("CHIP_SUCCESS")), COLOR_SUCCESS, 2, true) + current_piece;
        } else if (chip_ck) {
            text += fun.getHtmlStr(lang.getStr(QStringLiteral("CHIP_FAIL")), COLOR_FAIL, 2, true);
        } else if (current < 0.5 && !chip) {
            text += fun.getHtmlStr(lang.getStr(QStringLiteral("CHIP_FAIL")), COLOR_FAIL, 2, true) + current_piece;
        } else {
            text += fun.getHtmlStr(lang.getStr(QStringLiteral("CHIP_UNKNOWN")), COLOR_UNKNOWN, 2, true) + current_piece;
        }
        if (!warning.isEmpty())
            text += fun.getHtmlStr(QStringLiteral(" ⚠ ") + warning, COLOR_FAIL, 2, true);
    } else {
        text += fun.getHtmlStr(lang.getStr(QStringLiteral("VXA_FAIL")), COLOR_FAIL, 5, true);
    }
    text += QLatin1Char(' ');
    if (parent)
        parent->sendStatusView(text);
}
