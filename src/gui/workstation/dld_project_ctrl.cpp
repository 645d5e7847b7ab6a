#include "workstation/dld_project_ctrl.h"

#include "ui_trv470xdldface.h"

#include "panels/panel_text.h"
#include "panels/program_face_ctrl.h"
#include "panels/roll_code_ctrl.h"
#include "workstation/download_gate.h"
#include "workstation/password_input_dlg.h"
#include "workstation/supervisor_prompt.h"

#include "download/worker_guard.h"
#include "ledger/job_store.h"
#include "production/ledger_burn.h"
#include "ledger/serial_ledger.h"
#include "ledger/unit_record.h"
#include "ledger/store_location.h"
#include "fun/function.h"
#include "gol/gol.h"
#include "language/language_control.h"
#include "project/project_define.h"
#include "project/project_image.h"
#include "site/programmer_scan.h"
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
    // The store's notices of this burn open its log, before the steps and the chip's fate.
    cb.log_started = [this] {
        for (const QString& notice : m_run_notices)
            ledgerLine(notice, false, false);
        m_run_notices.clear();
    };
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
        if (page.cfgMode() != DldPage::CFG_MODE_CUSTOM && page.jobLocked() && !checkJobStore())
            return;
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
    if (!pg.isDataExist())
        return {};
    return {cur.getProgramSize(), pg.pg_size, pg.pg_crc};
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
    // As the program panel shows them: the size in words and bytes, the checksum.
    const auto figures = [](const ProgramFigures& f) {
        return str("PG_SIZE") + QStringLiteral(": ") + panel_text::wordsAndBytes(f.size, f.bytes)
            + QStringLiteral(" - CRC: ") + pgCrcText(f.crc);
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
    QString serial;
    {
        std::lock_guard<std::mutex> lock(m_reason_mutex);
        reason.swap(m_fail_reason);
        serial.swap(m_over_serial);
    }
    showResult(result ? RESULT_SUCCESS : RESULT_FAIL, result ? QString() : reason);
    if (auto* cfg = page.ctrlAs<DownloadGate>(DldPage::CFG_MODE))
        cfg->countJobUnit(result, serial);
    dld_state = false;
    dldButtonView(dld_state, dld_light);
    setFaceEnable(true);
}

void DldProjectCtrl::offerSetBack()
{
    ProjectImage& cur = *gol.cur_project;
    SeriesKey key;
    quint64 own = 0;
    if (cur.dld_mode == DLD_VEXA_ONLY || !serial_series::fromProject(cur, &key, &own))
        return;
    QString error;
    quint64 next = 0;
    // A store that cannot be used is reported by the download itself.
    const std::shared_ptr<SerialLedger> ledger = supervisor_prompt::openStationStore(&error);
    if (!ledger)
        return;
    // A rolling code that shares words with another series of the product: a new series, or
    // the download refuses.
    bool overlaps = false;
    SeriesKey other;
    if (ledger->overlapOf(key, &overlaps, &other, &error) && overlaps) {
        bool started = false;
        if (!page.showMessage(str("PG_DLD"), 1, 4, str("SERIAL_NEW_SERIES_ASK").arg(other.describe())) ||
            !supervisorGrants(ledger, error, QStringLiteral("starting a new series"), "PWD_FOR_NEW_SERIES"))
            return;
        if (!ledger->startSeries(key, &started, &error)) {
            page.showMessage(str("PG_DLD"), 0, 3, error);
            return;
        }
        m_set_back_note = str("SERIAL_NEW_SERIES_DONE").arg(key.describe(), key.text(own));
        return;
    }
    // A series whose serials are not rolling-code values is not set back from the field.
    SeriesDefinition def;
    if (page.cfgMode() != DldPage::CFG_MODE_CUSTOM || !ledger->definitionOf(key, &def, &error) ||
        !def.programmerCounts() ||
        !peekBurnNext(*ledger, cur, siteIdOfPath(gol.vexa->devicePath()), &next, &error) || own >= next)
        return;
    const QString ask = serialText(false).arg(key.text(next), key.text(own));
    if (!page.showMessage(str("PG_DLD"), 1, 4, ask))
        return;  // the store's serial is burned
    if (!supervisorGrants(ledger, error, QStringLiteral("the set-back"), "PWD_FOR_SET_BACK"))
        return;
    quint64 continues = own;
    if (!ledger->resetSeries(key, own, &error, &continues)) {
        page.showMessage(str("PG_DLD"), 0, 3, error);
        return;
    }
    // Freed serials are handed out first, from `own` on.
    if (continues != own && offerFreeing(*ledger, key, own, continues))
        continues = own;
    // Said in the download's log (the download begins a new log).
    m_set_back_note = serialText(true).arg(key.text(continues));
}

bool DldProjectCtrl::supervisorGrants(const std::shared_ptr<SerialLedger>& ledger, const QString& store_error,
                                      const QString& action, const char* what_key)
{
    bool supervisor = false;
    PasswordInputParams params;
    params.language = gol.language ? gol.language->languageMode() : 0;
    params.same = true;
    QStringList notices;
    supervisor_prompt::forAction(ledger, store_error, action, &params, &notices);
    // Which password, and what it is asked for.
    const QString prompt = str("PWD_SUPERVISOR_TO").arg(str(what_key));
    params.title = str("PWD_SUPERVISOR");
    params.prompt = params.prompt ? prompt + QLatin1Char('\n') + *params.prompt : prompt;
    for (const QString& text : notices)
        ledgerLine(text, true, false);
    params.call = [&supervisor](bool ok) { supervisor = ok; };
    PasswordInputDlg dlg(qobject_cast<QWidget*>(parent()), params);
    m_set_back_dlg = &dlg;
    dlg.exec();
    m_set_back_dlg = nullptr;
    return supervisor;
}

bool DldProjectCtrl::checkJobStore()
{
    const ProjectImage& cur = *gol.cur_project;
    SeriesKey key;
    quint64 own = 0;
    const QString file = page.face().cfgFileLineEdit->text();
    if (file.isEmpty() || cur.dld_mode == DLD_VEXA_ONLY || !serial_series::fromProject(cur, &key, &own))
        return true;
    QString error;
    // A store that cannot be used is reported by the download itself.
    const std::shared_ptr<SerialLedger> ledger = supervisor_prompt::openStationStore(&error);
    if (!ledger)
        return true;
    const QString job = job_store::jobKey(file);
    QString remembered;
    const job_store::Match match = job_store::check(job, *ledger, &remembered);
    if (match == job_store::Match::First)
        job_store::remember(job, *ledger);
    if (match != job_store::Match::Other)
        return true;
    const QString text = job_store::otherStoreText(remembered, *ledger,
                                                   QStringLiteral("Take the job to this store (the supervisor)?"));
    if (!page.showMessage(str("PG_DLD"), 1, 2, text))
        return false;
    if (!supervisorGrants(ledger, error, QStringLiteral("taking the job to this store"), "PWD_FOR_TAKE_STORE"))
        return false;
    if (!job_store::remember(job, *ledger)) {
        page.showMessage(str("PG_DLD"), 0, 3, QStringLiteral("the tool settings cannot be written; the job is unchanged"));
        return false;
    }
    return true;
}

bool DldProjectCtrl::offerFreeing(SerialLedger& ledger, const SeriesKey& key, quint64 from, quint64 continues)
{
    // Listed first: the supervisor sees which burned serials would be burned again.
    constexpr int SHOWN = 20;
    QList<HeldSerial> held;
    QString error;
    quint64 last = continues;
    if (continues > from)
        last = continues - 1;
    if (!ledger.heldSerials(key, from, last, &held, &error, SHOWN + 1) || held.isEmpty())
        return false;
    QStringList lines;
    for (int i = 0; i < held.size() && i < SHOWN; ++i)
        lines << QStringLiteral("%1  %2  %3").arg(key.text(held[i].value), held[i].state, held[i].station);
    if (held.size() > SHOWN)
        lines << QStringLiteral("...");
    const QString text = QStringLiteral("The serial store holds these serials from %1 as burned (used or uncertain); the "
                                        "series continues at %2 unless they are freed:\n%3\n\nFree them (their chips are "
                                        "scrapped) so that they are burned again?")
                             .arg(key.text(from), key.text(continues), lines.join(QLatin1Char('\n')));
    if (!page.showMessage(str("PG_DLD"), 1, 2, text))
        return false;
    qint64 freed = 0;
    const LedgerOwner who = ledgerOwner(QString(), ToolConfig::read(), QString());
    if (!ledger.freeSerials(key, from, continues, QStringLiteral("chips scrapped; freed at a set-back in the window"),
                            who, &freed, &error)) {
        page.showMessage(str("PG_DLD"), 0, 3, error);
        return false;
    }
    return true;
}

bool DldProjectCtrl::startDownload()
{
    if (!m_engine.startDownload())
        return false;
    // The checks around the burn, the store and its waits follow the tool settings file as it is
    // at each start.
    const ToolConfig config = ToolConfig::read();
    m_engine.setChecks(DownloadChecks::of(config));
    // The previous worker gave the guard back as its last act: it has ended or is about to.
    if (m_thread.joinable())
        m_thread.join();
    ProjectImage* project = gol.cur_project;
    m_thread = std::thread([this, project, config] { downloadRun(project, config); });
    return true;
}

bool DldProjectCtrl::stopDownload()
{
    m_store_wait_stop = true;
    m_engine.stopDownload();
    return true;
}

void DldProjectCtrl::ledgerLine(const QString& text, bool failure, bool clear)
{
    m_log.logViewUpdate(text, failure ? dld_color::FAIL : dld_color::EMPHASIS, true, clear,
                        failure ? dld_head::NUMBER : dld_head::PARAM, false);
}

void DldProjectCtrl::storeWaitBanner(const StoreWaitTick& t)
{
    const QString text = storeWaitText(t, *gol.language);
    const bool waiting = t.state == StoreWaitTick::State::Waiting;
    QMetaObject::invokeMethod(
        this,
        [this, text, waiting] {
            if (waiting)
                page.face().dldRetLabel->setText(gol.fun->getHtmlColorStr(text.toHtmlEscaped(), QColor(255, 100, 0)));
            else
                setDldResultView(dld_result_view);
        },
        Qt::QueuedConnection);
}

void DldProjectCtrl::downloadRun(ProjectImage* project, const ToolConfig& config)
{
    // A burn of a chip takes its serial from the serial store, reserved on this thread before
    // the chip is touched, and so does a project whose offline limits let the programmer burn
    // serials on its own; storing any other project only (mode 1) leaves the store alone.
    const bool chip_mode = project->dld_mode != DLD_VEXA_ONLY;
    const bool unit = chip_mode || (project->offline_en && project->roll_en);
    SerialLedger ledger;
    // The record names the programmer by its site id, as the gang view and the command line do.
    const std::string path = gol.vexa->devicePath();
    LedgerBurn burn(ledger, ledgerOwner(QString(), config, siteIdOfPath(path), QString::fromStdString(path)));
    burn.setProgrammer(gol.vexa);
    // A store that stops answering is waited for (as the tool settings allow) before the chip is
    // touched, or after it until its row is written; Stop ends the wait.
    StoreWait store_wait(ledger, config.store_wait_s);
    m_store_wait_stop = false;
    store_wait.setStopFlag(&m_store_wait_stop);
    // Its beginning and end in the log: after the download's first lines when it came before
    // the chip (the download begins a new log), at once after it.
    QStringList wait_lines;
    bool ran = false;
    store_wait.on_tick = [&](const StoreWaitTick& t) {
        storeWaitBanner(t);
        if (t.state == StoreWaitTick::State::Waiting && t.seconds_left != t.seconds)
            return;
        const QString line = storeWaitText(t, *gol.language);
        if (ran)
            ledgerLine(line, false, false);
        else
            wait_lines << line;
    };
    QString error;
    ReservedSerial serial;
    bool reserved = false;
    if (unit) {
        StoreLocation where;
        emit store_waiting(true);
        const bool chosen = store_location::choose(QString(), config, &where, &error);
        const bool opened = chosen && ledger.open(where, &error);
        // The store's notices of a series are said once per window and store.
        if (opened && ledger.storeId() != m_ledger_notes_store) {
            m_ledger_notes = std::make_shared<SerialLedger::SharedNotes>();
            m_ledger_notes_store = ledger.storeId();
        }
        ledger.shareNotes(m_ledger_notes);
        reserved = opened && burn.reserve(*project, &serial, &error);
        while (chosen && !reserved && store_wait.rideOut(error))
            reserved = burn.reserve(*project, &serial, &error);
        emit store_waiting(false);
        if (!reserved) {
            m_engine.abandonStart();
            ledgerLine(error, true, true);
            for (const QString& line : wait_lines)
                ledgerLine(line, false, false);
            page.queueMessage(str("PG_DLD"), 0, 3, error);
            setFailReason(error);
            setOverSerial(QString());
            emit store_refused(ledger.lastFailureBusy(), error);
            page.sendDldOverMeg(false);
            return;
        }
    }
    m_run_notices = wait_lines + ledger.takeNotices();
    if (!m_set_back_note.isEmpty())
        m_run_notices.prepend(m_set_back_note);
    m_set_back_note.clear();
    DownloadResult r = m_engine.downloadRun(*project, serial.serial);
    ran = true;
    bool settled = true;
    // What the operator is shown of the chip: the serial of its own burn, never the field.
    QString chip_serial = r.roll_data;
    if (unit) {
        settled = burn.settle(*project, r, nullptr, &error);
        while (!settled && !burn.recorded() && store_wait.rideOut(error))
            settled = burn.settle(*project, r, nullptr, &error);
        chip_serial = burn.chipSerial();
        if (!settled && chip_mode && !burn.recorded()) {
            // The chip exists; the store holds its serial only as reserved (it turns uncertain).
            error = str("CHIP_UNRECORDED_DETAIL")
                        .arg(chip_serial.isEmpty() ? QStringLiteral("-") : chip_serial, error);
        }
        if (!settled) {
            ledgerLine(error, true, false);
            page.queueMessage(str("PG_DLD"), 0, 3, error);
        }
        // The rolling-code field shows the next serial the store will give.
        quint64 next = 0;
        QString peek_error;
        if (peekBurnNext(ledger, *project, siteIdOfPath(path), &next, &peek_error))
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
    setOverSerial(chip_serial);
    page.sendDldOverMeg(r.ok && settled);
}

void DldProjectCtrl::setFailReason(const QString& reason_text)
{
    std::lock_guard<std::mutex> lock(m_reason_mutex);
    m_fail_reason = failureDetail(reason_text);
}

void DldProjectCtrl::setOverSerial(const QString& serial)
{
    std::lock_guard<std::mutex> lock(m_reason_mutex);
    m_over_serial = serial;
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
