#include "workstation/dld_project_ctrl.h"

#include "ui_trv470xdldface.h"

#include "panels/panel_text.h"
#include "panels/program_face_ctrl.h"
#include "panels/roll_code_ctrl.h"
#include "workstation/download_gate.h"
#include "workstation/password_input_dlg.h"

#include "download/worker_guard.h"
#include "ledger/ledger_burn.h"
#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"
#include "fun/function.h"
#include "gol/gol.h"
#include "language/language_control.h"
#include "project/project_define.h"
#include "project/project_image.h"
#include "unlock/unlock_password.h"
#include "vexa/vexa_device.h"

#include <QDir>
#include <QEvent>
#include <QMetaObject>

#include <chrono>

using panel_text::str;

namespace {

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The four looks of the button: text key, text colour, background.
struct ButtonLook {
    const char* key;
    const char* color;
    const char* background;
};

// The serial store's question and note, in the window's language.
QString serialText(bool set_back_done)
{
    return str(set_back_done ? "SERIAL_SET_BACK_DONE" : "SERIAL_SET_BACK_ASK");
}

const ButtonLook& buttonLook(bool state, bool light)
{
    static const ButtonLook looks[2][2] = {
        {{"PG_DLD", "color: rgb(0, 0, 255);", "background-color: rgb(0, 200, 200);"},
         {"PG_DLD", "color: rgb(0, 180, 0);", "background-color: rgb(0, 255, 255);"}},
        {{"DLDING", "color: rgb(255, 100, 0);", "background-color: rgb(0, 200, 200);"},
         {"STOP_DLD", "color: rgb(255, 255, 255);", "background-color: rgb(200, 0, 0);"}},
    };
    return looks[state ? 1 : 0][light ? 1 : 0];
}

} // namespace

DldProjectCtrl::DldProjectCtrl(DldPage& page_)
    : DldPageCtrl(page_), m_log(page_), m_engine(*gol.vexa, *gol.language, page_.workerGuard()),
      m_clock(steadySeconds)
{
    m_engine.setLog(&m_log);
    DownloadCallbacks cb;
    cb.progress = [this](int max_value, int value) { page.sendProgressView(max_value, value); };
    cb.suspend_monitor = [this] { page.suspendMonitor(); };
    cb.continue_monitor = [this] { page.continueMonitor(); };
    // No roll_advance: every serial comes from the serial store (downloadRun).
    m_engine.setCallbacks(cb);
    // The guard calls back on the worker's thread; the widgets are this thread's.
    page.workerGuard().setIdleCallback(
        [this] { QMetaObject::invokeMethod(this, &DldProjectCtrl::workerIdle, Qt::QueuedConnection); });
}

DldProjectCtrl::~DldProjectCtrl()
{
    endWorker();
}

void DldProjectCtrl::endWorker()
{
    m_engine.stopDownload();
    if (m_thread.joinable())
        m_thread.join();
}

// ---- set-up ---------------------------------------------------------------------------------

void DldProjectCtrl::initFaceConfig()
{
    dld_state = false;
    dld_light = false;
    dld_result_view = RESULT_NONE;
    m_draining = false;
}

void DldProjectCtrl::reflashFaceView()
{
    dldButtonView(dld_state, dld_light);
    setDldResultView(dld_result_view);
}

void DldProjectCtrl::initFaceView()
{
    QPushButton* button = page.face().dldButton;
    button->setAttribute(Qt::WA_Hover);
    connect(button, &QPushButton::clicked, this, &DldProjectCtrl::dldButtonClicked, Qt::UniqueConnection);
}

// ---- views ----------------------------------------------------------------------------------

bool DldProjectCtrl::eventFilter(QObject* obj, QEvent* event)
{
    if (obj != page.face().dldButton)
        return false;
    if (event->type() != QEvent::HoverMove && event->type() != QEvent::HoverLeave)
        return false;
    const bool light = event->type() == QEvent::HoverMove;
    if (light != dld_light) {
        dld_light = light;
        dldButtonView(dld_state, dld_light);
    }
    return true;
}

void DldProjectCtrl::dldButtonView(bool state, bool light)
{
    const ButtonLook& look = buttonLook(state, light);
    QPushButton* button = page.face().dldButton;
    button->setText(str(look.key));
    button->setStyleSheet(QLatin1String(look.color) + QLatin1String(look.background)
                          + QLatin1String("border-radius: 5px;"));
}

void DldProjectCtrl::setDldResultView(int ret)
{
    QString html;
    if (ret == RESULT_SUCCESS) {
        html = gol.fun->getHtmlColorStr(str("RET_SUCCESS"), QColor(0, 200, 0));
    } else if (ret == RESULT_FAIL) {
        QString text = str("RET_FAIL");
        if (!m_result_detail.isEmpty())
            text += QLatin1Char(' ') + m_result_detail.toHtmlEscaped();
        html = gol.fun->getHtmlColorStr(text, QColor(200, 0, 0));
    } else if (ret == RESULT_STOPPED) {
        html = gol.fun->getHtmlColorStr(m_result_detail.toHtmlEscaped(), QColor(255, 100, 0));
    }
    page.face().dldRetLabel->setText(html);
}

void DldProjectCtrl::showResult(int ret, const QString& detail)
{
    dld_result_view = ret;
    m_result_detail = detail;
    setDldResultView(ret);
}

QString DldProjectCtrl::stoppedChipText(const DownloadResult& r, bool chip_mode)
{
    // The same words as the log's line after "Stop"; a download that never goes to a chip says
    // only that it was stopped.
    QString text = str("STOP_DLD");
    if (!chip_mode)
        return text;
    text += QStringLiteral(": ");
    switch (r.chip_write) {
    case DownloadResult::ChipWrite::Written:
        if (r.roll_data.isEmpty())
            return text + str("CHIP_FATE_BURNED");
        return text + str("CHIP_FATE_BURNED_SERIAL").replace(QLatin1String("%s"), r.roll_data);
    case DownloadResult::ChipWrite::Uncertain:
        return text + str("CHIP_FATE_UNKNOWN");
    case DownloadResult::ChipWrite::None:
        break;
    }
    return text + str("CHIP_FATE_NOT_BURNED");
}

QString DldProjectCtrl::failureDetail(const QString& reason_text)
{
    return reason_text.isEmpty() ? QString() : QStringLiteral("(") + reason_text + QStringLiteral(")");
}

// ---- start and stop -------------------------------------------------------------------------

void DldProjectCtrl::dldButtonClicked()
{
    const bool old_state = dld_state;
    if (dld_state) {
        if (m_clock() - start_time < STOP_LOCK_S)
            return;
        stopDownload();
        dld_state = false;
    } else {
        const ProgramFigures before = programFigures();
        DownloadGate* cfg = page.ctrlAs<DownloadGate>(DldPage::CFG_MODE);
        if (cfg && !cfg->checkDownloadConfig())
            return;
        noteProgramChange(before);
        offerSetBack();
        start_time = m_clock();
        if (startDownload()) {
            dld_state = true;
            dld_result_view = RESULT_NONE;
            m_result_detail.clear();
        }
    }
    if (dld_state != old_state) {
        setFaceEnable(!dld_state);
        reflashFaceView();
    }
    // A stopped worker that still waits for the programmer keeps its users off until it ends.
    if (!dld_state && old_state && page.workerGuard().isBusy()) {
        m_draining = true;
        setProgrammerUsersEnabled(false);
    }
}

DldProjectCtrl::ProgramFigures DldProjectCtrl::programFigures()
{
    const ProjectImage& cur = *gol.cur_project;
    const ProgramFile& pg = cur.program_file;
    return {pg.isDataExist() ? cur.getProgramSize() : 0u, pg.isDataExist() ? pg.pg_crc : 0u};
}

void DldProjectCtrl::noteProgramChange(const ProgramFigures& before)
{
    const ProgramFigures now = programFigures();
    if (now.size == before.size && now.crc == before.crc) {
        m_log.setStartNote(QString(), QString());
        return;
    }
    // The check before the download read a changed program: the panel shows what is burned.
    if (auto* pg = page.ctrlAs<ProgramFaceCtrl>(DldPage::PG_FACE)) {
        pg->resetProgramData();
        pg->reflashProgramView();
    }
    // As the program panel shows them: the size in words, the checksum.
    const auto figures = [](const ProgramFigures& f) {
        return str("PG_SIZE") + QStringLiteral(": 0x") + QString::number(f.size, 16).toUpper()
            + QStringLiteral(" - CRC: 0x") + QStringLiteral("%1").arg(f.crc, 8, 16, QLatin1Char('0')).toUpper();
    };
    m_log.setStartNote(str("PG_CHANGED") + QLatin1Char(' ') + figures(before) + QStringLiteral(" → ") + figures(now),
                       dld_color::EMPHASIS);
}

void DldProjectCtrl::setFaceEnable(bool en)
{
    page.sendFaceEnableMeg(en, page.cfgMode() != DldPage::CFG_MODE_CUSTOM ? DldPage::FACE_DLD_CONFIG_FILE
                                                                           : DldPage::FACE_DLD_CUSTOM);
}

void DldProjectCtrl::setDldOver(bool result)
{
    QString reason;
    {
        std::lock_guard<std::mutex> lock(m_reason_mutex);
        reason.swap(m_fail_reason);
    }
    showResult(result ? RESULT_SUCCESS : RESULT_FAIL, result ? QString() : reason);
    if (auto* cfg = page.ctrlAs<DownloadGate>(DldPage::CFG_MODE))
        cfg->countJobUnit(result);
    dld_state = false;
    dldButtonView(dld_state, dld_light);
    setFaceEnable(true);
}

bool DldProjectCtrl::supervisorConfirms()
{
    bool supervisor = false;
    PasswordInputParams params;
    params.language = gol.language ? gol.language->languageMode() : 0;
    params.same = true;
    const UnlockPassword unlock(QDir::currentPath());
    params.verifier = [unlock](const QString& password) { return unlock.verify(password); };
    params.call = [&supervisor](bool ok) { supervisor = ok; };
    PasswordInputDlg dlg(qobject_cast<QWidget*>(parent()), params);
    m_set_back_dlg = &dlg;
    dlg.exec();
    m_set_back_dlg = nullptr;
    return supervisor;
}

void DldProjectCtrl::offerSetBack()
{
    ProjectImage& cur = *gol.cur_project;
    SeriesKey key;
    quint64 own = 0;
    if (cur.dld_mode == DLD_VEXA_ONLY || !serial_series::fromProject(cur, &key, &own))
        return;
    SerialLedger ledger;
    StoreLocation where;
    QString error;
    // A store that cannot be used is reported by the download itself.
    if (!store_location::choose(QString(), &where, &error) || !ledger.open(where, &error))
        return;
    // A rolling code that shares words with another series of the product: a new series, or
    // the download refuses.
    bool overlaps = false;
    SeriesKey other;
    if (ledger.overlapOf(key, &overlaps, &other, &error) && overlaps) {
        const QString ask = str("SERIAL_NEW_SERIES_ASK").arg(other.describe());
        bool started = false;
        if (!page.showMessage(str("PG_DLD"), 1, 4, ask) || !supervisorConfirms())
            return;
        if (!ledger.startSeries(key, &started, &error)) {
            page.showMessage(str("PG_DLD"), 0, 3, error);
            return;
        }
        m_set_back_note = str("SERIAL_NEW_SERIES_DONE").arg(key.describe(), key.text(own));
        return;
    }
    quint64 next = 0;
    if (page.cfgMode() != DldPage::CFG_MODE_CUSTOM ||
        !peekBurnNext(ledger, cur, QString::fromStdString(gol.vexa->devicePath()), &next, &error) || own >= next)
        return;
    const QString ask = serialText(false).arg(key.text(next), key.text(own));
    if (!page.showMessage(str("PG_DLD"), 1, 4, ask))
        return;  // the store's serial is burned
    if (!supervisorConfirms())
        return;
    if (!ledger.resetSeries(key, own, &error)) {
        page.showMessage(str("PG_DLD"), 0, 3, error);
        return;
    }
    // Said in the download's log (the download begins a new log).
    m_set_back_note = serialText(true).arg(key.text(own));
}

bool DldProjectCtrl::startDownload()
{
    if (!m_engine.startDownload())
        return false;
    // The checks around the burn follow the tool settings file as it is at each start.
    m_engine.setChecks(DownloadChecks::fromToolSettings());
    // The previous worker gave the guard back as its last act: it has ended or is about to.
    if (m_thread.joinable())
        m_thread.join();
    ProjectImage* project = gol.cur_project;
    m_thread = std::thread([this, project] { downloadRun(project); });
    return true;
}

bool DldProjectCtrl::stopDownload()
{
    m_engine.stopDownload();
    return true;
}

void DldProjectCtrl::ledgerLine(const QString& text, bool failure, bool clear)
{
    m_log.logViewUpdate(text, failure ? dld_color::FAIL : dld_color::EMPHASIS, true, clear,
                        failure ? dld_head::NUMBER : dld_head::PARAM, false);
}

void DldProjectCtrl::downloadRun(ProjectImage* project)
{
    // A burn of a chip takes its serial from the serial store, reserved on this thread before
    // the chip is touched, and so does a project whose offline limits let the programmer burn
    // serials on its own; storing any other project only (mode 1) leaves the store alone.
    const bool chip_mode = project->dld_mode != DLD_VEXA_ONLY;
    const bool unit = chip_mode || (project->offline_en && project->roll_en);
    SerialLedger ledger;
    LedgerBurn burn(ledger, ledgerOwner(QString(), QString::fromStdString(gol.vexa->devicePath())));
    burn.setProgrammer(gol.vexa);
    ledger.shareNotes(m_ledger_notes);
    QString error;
    if (unit) {
        StoreLocation where;
        if (!store_location::choose(QString(), &where, &error) || !ledger.open(where, &error) ||
            !burn.reserve(*project, &error)) {
            m_engine.abandonStart();
            ledgerLine(error, true, true);
            page.queueMessage(str("PG_DLD"), 0, 3, error);
            setFailReason(error);
            page.sendDldOverMeg(false);
            return;
        }
    }
    QStringList notices = ledger.takeNotices();
    if (!m_set_back_note.isEmpty())
        notices.prepend(m_set_back_note);
    m_set_back_note.clear();
    DownloadResult r = m_engine.downloadRun(*project);
    for (const QString& notice : notices)
        ledgerLine(notice, false, false);
    bool settled = true;
    if (unit) {
        settled = burn.settle(*project, r, nullptr, &error);
        if (!settled) {
            ledgerLine(error, true, false);
            page.queueMessage(str("PG_DLD"), 0, 3, error);
        }
        // The rolling-code field shows the next serial the store will give.
        burn.advanceProject(*project);
        quint64 next = 0;
        QString peek_error;
        if (peekBurnNext(ledger, *project, QString::fromStdString(gol.vexa->devicePath()), &next, &peek_error))
            serial_series::setProjectSerial(*project, next);
        if (RollCodeCtrl* roll = page.ctrlAs<RollCodeCtrl>(DldPage::ROLL_CODE))
            roll->publishCurrentRollCode();
        emit unit_settled();
    }
    if (r.stopped) {
        // What became of the chip, once the worker is out.
        QMetaObject::invokeMethod(this, [this, r, chip_mode] { setStoppedOver(r, chip_mode); }, Qt::QueuedConnection);
        return;
    }
    if (!r.ok)
        setFailReason(r.reason_text);
    else if (!settled)
        setFailReason(error);
    page.sendDldOverMeg(r.ok && settled);
}

void DldProjectCtrl::setFailReason(const QString& reason_text)
{
    std::lock_guard<std::mutex> lock(m_reason_mutex);
    m_fail_reason = failureDetail(reason_text);
}

void DldProjectCtrl::setStoppedOver(const DownloadResult& r, bool chip_mode)
{
    // A newer download already owns the label (the log's line came from the worker).
    if (dld_state)
        return;
    showResult(RESULT_STOPPED, stoppedChipText(r, chip_mode));
}

void DldProjectCtrl::workerIdle()
{
    if (!m_draining)
        return;
    m_draining = false;
    setProgrammerUsersEnabled(true);
}

void DldProjectCtrl::setProgrammerUsersEnabled(bool en)
{
    Ui::trv470xDldFace& f = page.face();
    f.dldButton->setEnabled(en);
    f.vexaCtrlGroupBox->setEnabled(en);
    f.funGroupBox->setEnabled(en);
}
