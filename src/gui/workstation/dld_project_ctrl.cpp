#include "workstation/dld_project_ctrl.h"

#include "ui_trv470xdldface.h"

#include "context/app_context.h"
#include "panels/cfg_mode_ctrl.h"
#include "panels/panel_text.h"
#include "panels/program_face_ctrl.h"
#include "panels/roll_code_ctrl.h"
#include "workstation/download_gate.h"
#include "workstation/password_input_dlg.h"
#include "workstation/supervisor_prompt.h"
#include "workstation/window_job.h"

#include "download/worker_guard.h"
#include "ledger/audit_entry.h"
#include "ledger/job_approval_store.h"
#include "ledger/job_store.h"
#include "settings/tool_config.h"
#include "settings/tool_settings.h"
#include "production/ledger_burn.h"
#include "production/station.h"
#include "ledger/serial_ledger.h"
#include "ledger/unit_record.h"
#include "ledger/store_location.h"
#include "fun/function.h"
#include "language/language_control.h"
#include "project/project_define.h"
#include "project/project_image.h"
#include "site/programmer_scan.h"
#include "vexa/vexa_device.h"

#include <QDir>
#include <QEvent>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QMetaObject>

#include <chrono>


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

// The serial store's question and note, in the language of `lang`.
QString serialText(const LanguageControl& lang, bool set_back_done)
{
    return panel_text::str(lang, set_back_done ? "SERIAL_SET_BACK_DONE" : "SERIAL_SET_BACK_ASK");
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


// The result area's words in its colour; words too long for the area at its own size are set
// smaller (down to 10 points) until they fit, so the end of a refusal is not cut off.
void setResultText(QLabel& label, const Function& fun, const QString& text, const QColor& color)
{
    const QString html = fun.getHtmlColorStr(text.toHtmlEscaped(), color);
    const QRect room = label.contentsRect();
    QFont font = label.font();
    int size = font.pointSize();
    const auto fits = [&] {
        return QFontMetrics(font).boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, text).height() <=
               room.height();
    };
    if (text.isEmpty() || room.width() <= 0 || room.height() <= 0 || size <= 0 || fits()) {
        label.setText(html);
        return;
    }
    while (size > 10) {
        font.setPointSize(--size);
        if (fits())
            break;
    }
    label.setText(QStringLiteral("<span style=\"font-size:%1pt\">").arg(size) + html + QStringLiteral("</span>"));
}

} // namespace

DldProjectCtrl::DldProjectCtrl(DldPage& page_)
    : DldPageCtrl(page_), m_log(page_), m_engine(*app.vexa, *app.language, page_.workerGuard()),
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
    m_station.reset();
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
    QLabel& label = *page.face().dldRetLabel;
    if (ret == RESULT_SUCCESS) {
        setResultText(label, *app.fun, str("RET_SUCCESS"), QColor(0, 200, 0));
    } else if (ret == RESULT_FAIL) {
        QString text = str("RET_FAIL");
        if (!m_result_detail.isEmpty())
            text += QLatin1Char(' ') + m_result_detail;
        setResultText(label, *app.fun, text, QColor(200, 0, 0));
    } else if (ret == RESULT_STOPPED) {
        setResultText(label, *app.fun, m_result_detail, QColor(255, 100, 0));
    } else {
        label.clear();
    }
}

void DldProjectCtrl::showResult(int ret, const QString& detail)
{
    dld_result_view = ret;
    m_result_detail = detail;
    setDldResultView(ret);
}

QString DldProjectCtrl::stoppedChipText(const DownloadResult& r, bool chip_mode) const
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
        if (!releaseAlarm())
            return;
        offerSetBack();
        if (page.cfgMode() != DldPage::CFG_MODE_CUSTOM && page.jobLocked() && (!checkJobStore() || !confirmJob()))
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

DldProjectCtrl::ProgramFigures DldProjectCtrl::programFigures() const
{
    const ProjectImage& cur = *app.cur_project;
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
    const auto figures = [this](const ProgramFigures& f) {
        return str("PG_SIZE") + QStringLiteral(": ") + panel_text::wordsAndBytes(*app.language, f.size, f.bytes)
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
    ProjectImage& cur = *app.cur_project;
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
        if (m_named)
            ledger->auditNextCommit(supervisor_prompt::auditOf(*m_named, QStringLiteral("serials new"), key.describe(),
                                                               other.describe(), key.text(own)));
        const bool begun = ledger->startSeries(key, &started, &error);
        ledger->dropAudit();
        if (!begun) {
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
        !peekBurnNext(*ledger, cur, siteIdOfPath(app.vexa->devicePath()), &next, &error) || own >= next)
        return;
    const QString ask = serialText(*app.language, false).arg(key.text(next), key.text(own));
    if (!page.showMessage(str("PG_DLD"), 1, 4, ask))
        return;  // the store's serial is burned
    if (!supervisorGrants(ledger, error, QStringLiteral("the set-back"), "PWD_FOR_SET_BACK"))
        return;
    quint64 continues = own;
    if (m_named)
        ledger->auditNextCommit(supervisor_prompt::auditOf(*m_named, QStringLiteral("serials reset"), key.describe(),
                                                           key.text(next), key.text(own)));
    const bool set_back = ledger->resetSeries(key, own, &error, &continues);
    ledger->dropAudit();
    if (!set_back) {
        page.showMessage(str("PG_DLD"), 0, 3, error);
        return;
    }
    // Freed serials are handed out first, from `own` on.
    if (continues != own && offerFreeing(*ledger, key, own, continues))
        continues = own;
    // Said in the download's log (the download begins a new log).
    m_set_back_note = serialText(*app.language, true).arg(key.text(continues));
}

bool DldProjectCtrl::supervisorGrants(const std::shared_ptr<SerialLedger>& ledger, const QString& store_error,
                                      const QString& action, const char* what_key)
{
    // A store with users: a supervisor's name and password (and a reason for a set-back); the
    // action's audit row goes with its change of the store.
    return supervisor_prompt::grant(
        qobject_cast<QWidget*>(parent()), *app.language, ledger, store_error, action, what_key,
        QByteArray(what_key) == "PWD_FOR_SET_BACK", &m_named,
        [this](const QStringList& notices) {
            for (const QString& text : notices)
                ledgerLine(text, true, false);
        },
        &m_set_back_dlg);
}

QString DldProjectCtrl::siteAlarm() const
{
    return m_station ? m_station->alarmOf(QString()) : QString();
}

void DldProjectCtrl::showAlarm(const QString& reason)
{
    setResultText(*page.face().dldRetLabel, *app.fun, reason, dld_color::FAIL);
}

bool DldProjectCtrl::siteRestartGranted(AuditEntry* by)
{
    QString error;
    const std::shared_ptr<SerialLedger> ledger = supervisor_prompt::openStationStore(&error);
    if (!supervisorGrants(ledger, error, QStringLiteral("starting a stopped site again"), "PWD_FOR_SITE_RESTART"))
        return false;
    if (m_named) {
        *by = supervisor_prompt::auditOf(*m_named, QStringLiteral("site restarted"), QString());
    } else {
        // A store without users: the shared password, given at this station's login.
        const LedgerOwner who = ledgerOwner(QString(), ToolConfig::read(), QString());
        by->station = who.station;
        by->user = who.op;
        by->reason = QStringLiteral("the supervisor's password");
    }
    m_named.reset();
    return true;
}

bool DldProjectCtrl::releaseAlarm()
{
    const QString alarm = siteAlarm();
    if (alarm.isEmpty())
        return true;
    AuditEntry by;
    if (!siteRestartGranted(&by)) {
        showAlarm(alarm);
        return false;
    }
    QString error;
    if (!m_station->releaseSite(QString(), by, &error)) {
        page.showMessage(str("PG_DLD"), 0, 3, error);
        showAlarm(alarm);
        return false;
    }
    return true;
}

bool DldProjectCtrl::confirmJob()
{
    auto* cfg = page.ctrlAs<CfgModeCtrl>(DldPage::CFG_MODE);
    if (!cfg || !cfg->frozenFile().isFrozen())
        return true;
    const FrozenFile& file = cfg->frozenFile();
    const QString key = file.path() + QLatin1Char('|') + file.checksum();
    if (key == m_confirmed_job)
        return true;
    QString error;
    // A store that cannot be used is reported by the download itself.
    const std::shared_ptr<SerialLedger> ledger = supervisor_prompt::openStationStore(&error);
    if (!ledger)
        return true;
    const auto refuse = [this](const QString& text) {
        ledgerLine(text, true, true);
        showResult(RESULT_FAIL, text);
        page.showMessage(str("PG_DLD"), 0, 3, text);
        return false;
    };
    bool any = false;
    if (!ledger->hasUsers(&any, &error))
        return refuse(error);
    if (!any) {
        m_confirmed_job = key;
        m_job_approval.clear();
        return true;
    }
    JobFingerprint now;
    if (!window_job::fingerprint(app, file, &now, &error))
        return refuse(error);
    QStringList differs;
    QString approval;
    switch (job_approval::check(*ledger, now, &differs, &error, &approval)) {
    case job_approval::Verdict::Free:
    case job_approval::Verdict::Approved:
        break;
    case job_approval::Verdict::Failed:
        return refuse(error);
    case job_approval::Verdict::NotApproved:
        return refuse(str("JOB_NOT_APPROVED").arg(now.job));
    case job_approval::Verdict::Differs:
        return refuse(str("JOB_APPROVAL_DIFFERS").arg(now.job, differs.join(QStringLiteral("; "))));
    }
    if (ToolConfig::read().confirm_checksum) {
        QInputDialog dlg(qobject_cast<QWidget*>(parent()));
        dlg.setObjectName(QStringLiteral("jobChecksumDialog"));
        dlg.setWindowTitle(str("JOB_CONFIRM_TITLE"));
        dlg.setLabelText(str("JOB_CONFIRM_CHECKSUM").arg(now.job));
        dlg.setInputMode(QInputDialog::TextInput);
        dlg.setOkButtonText(str("OK"));
        dlg.setCancelButtonText(str("CANCEL"));
        m_checksum_dlg = &dlg;
        const bool typed = dlg.exec() == QDialog::Accepted;
        m_checksum_dlg = nullptr;
        if (!typed)
            return false;
        if (dlg.textValue().trimmed().compare(file.checksum().right(4), Qt::CaseInsensitive) != 0)
            return refuse(str("JOB_CONFIRM_WRONG"));
    }
    m_confirmed_job = key;
    m_job_approval = approval;
    return true;
}

bool DldProjectCtrl::checkJobStore()
{
    const ProjectImage& cur = *app.cur_project;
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
    const job_store::Match match = job_store::check(ToolSettings::value(job), *ledger, &remembered);
    if (match == job_store::Match::First)
        ToolSettings::setValue(job, job_store::entry(*ledger));
    if (match != job_store::Match::Other)
        return true;
    const QString text = job_store::otherStoreText(remembered, *ledger,
                                                   QStringLiteral("Take the job to this store (the supervisor)?"));
    if (!page.showMessage(str("PG_DLD"), 1, 2, text))
        return false;
    if (!supervisorGrants(ledger, error, QStringLiteral("taking the job to this store"), "PWD_FOR_TAKE_STORE"))
        return false;
    if (!ToolSettings::setValue(job, job_store::entry(*ledger))) {
        page.showMessage(str("PG_DLD"), 0, 3, QStringLiteral("the tool settings cannot be written; the job is unchanged"));
        return false;
    }
    if (m_named && !ledger->appendAudit(supervisor_prompt::auditOf(*m_named, QStringLiteral("serials take"), file,
                                                                   remembered, ledger->storeId()),
                                        &error))
        page.showMessage(str("PG_DLD"), 0, 3, error);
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
    if (m_named)
        ledger.auditNextCommit(supervisor_prompt::auditOf(*m_named, QStringLiteral("serials free"), key.describe(),
                                                          QStringLiteral("%1 to %2 held").arg(key.text(from), key.text(continues)),
                                                          QStringLiteral("free")));
    const bool done = ledger.freeSerials(key, from, continues, QStringLiteral("chips scrapped; freed at a set-back in the window"),
                                         who, &freed, &error);
    ledger.dropAudit();
    if (!done) {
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
    // The station's worker runs it after the burn before (which gave the guard back as the
    // last act of its download, and may still be settling).
    downloadRun(app.cur_project, config);
    return true;
}

bool DldProjectCtrl::stopDownload()
{
    if (m_station)
        m_station->stopSite(QString());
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
    const QString text = storeWaitText(t, *app.language);
    const bool waiting = t.state == StoreWaitTick::State::Waiting;
    QMetaObject::invokeMethod(
        this,
        [this, text, waiting] {
            if (waiting)
                setResultText(*page.face().dldRetLabel, *app.fun, text, QColor(255, 100, 0));
            else
                setDldResultView(dld_result_view);
        },
        Qt::QueuedConnection);
}

void DldProjectCtrl::downloadRun(ProjectImage* project, const ToolConfig& config)
{
    if (!m_station)
        openStation();
    // A burn of a chip takes its serial from the serial store, reserved on the station's worker
    // before the chip is touched, and so does a project whose offline limits let the programmer
    // burn serials on its own; storing any other project only (mode 1) leaves the store alone.
    Station::BurnRequest request;
    // The record names the programmer by its site id, as the gang view and the command line do.
    const std::string path = app.vexa->devicePath();
    request.burn.owner = ledgerOwner(QString(), config, siteIdOfPath(path), QString::fromStdString(path));
    // The rows of a locked job name the approval it was confirmed under.
    if (page.cfgMode() != DldPage::CFG_MODE_CUSTOM && page.jobLocked())
        request.burn.owner.job = m_job_approval;
    request.burn.owner.work_order = CfgModeCtrl::jobWorkOrder(*app.face_cfg);
    request.burn.owner.lot = CfgModeCtrl::jobLot(*app.face_cfg);
    request.burn.engine_started = true;
    request.burn.store_when_needed = true;
    request.burn.peek_next = true;
    // A store that stops answering is waited for (as the tool settings allow) before the chip is
    // touched, or after it until its row is written; Stop ends the wait.
    request.store_wait_s = config.store_wait_s;
    if (burnNeedsStore(*project))
        store_location::choose(QString(), config, &request.store, &request.store_error);
    {
        std::lock_guard<std::mutex> lock(m_burns_mutex);
        m_burns.push_back({project, project->dld_mode != DLD_VEXA_ONLY});
    }
    m_station->setHealthRule(SiteHealthRule::of(config));
    m_station->burnOnce(QString(), *project, request);
}

void DldProjectCtrl::openStation()
{
    // A station of one site on the window's programmer and engine: its store connection stays
    // open from chip to chip. Its events come on its worker.
    m_station = std::make_unique<Station>(*app.language);
    m_station->attach(QString(), *app.vexa, m_engine);
    m_station->on_burn_started = [this](const QString&) {
        std::lock_guard<std::mutex> lock(m_burns_mutex);
        if (!m_burns.empty()) {
            m_burn = m_burns.front();
            m_burns.pop_front();
        }
        m_burn_lines.clear();
        m_burn_notices.clear();
        m_burn_ran = false;
    };
    m_station->on_store_asked = [this](const QString&, bool asking) { emit store_waiting(asking); };
    // A wait's beginning and end in the log: after the download's first lines when it came
    // before the chip (the download begins a new log), at once after it.
    m_station->on_store_wait = [this](const QString&, const StoreWaitTick& t) {
        storeWaitBanner(t);
        if (t.state == StoreWaitTick::State::Waiting && t.seconds_left != t.seconds)
            return;
        const QString line = storeWaitText(t, *app.language);
        if (m_burn_ran)
            ledgerLine(line, false, false);
        else
            m_burn_lines << line;
    };
    m_station->on_notice = [this](const QString&, const QString& text) { m_burn_notices << text; };
    m_station->on_reserved = [this](const QString&, const UnitBurnOutcome& so_far) {
        if (!so_far.reserved) {
            ledgerLine(so_far.error, true, true);
            for (const QString& line : m_burn_lines)
                ledgerLine(line, false, false);
            page.queueMessage(str("PG_DLD"), 0, 3, so_far.error);
            setFailReason(so_far.error);
            setOverSerial(QString());
            emit store_refused(so_far.store_busy, so_far.error);
            page.sendDldOverMeg(false);
            return;
        }
        m_run_notices = m_burn_lines + m_burn_notices;
        if (!m_set_back_note.isEmpty())
            m_run_notices.prepend(m_set_back_note);
        m_set_back_note.clear();
        m_burn_ran = true;
    };
    m_station->on_alarm = [this](const QString&, const QString& reason) { ledgerLine(reason, true, false); };
    m_station->on_burned = [this](const QString&, const UnitBurnOutcome& burned) {
        if (burned.reserved)
            burnEnded(burned);
        // After the chip's own result: the result area stays red with the reason.
        const QString alarm = m_station->alarmOf(QString());
        if (!alarm.isEmpty())
            QMetaObject::invokeMethod(this, [this, alarm] { showAlarm(alarm); }, Qt::QueuedConnection);
    };
}

void DldProjectCtrl::burnEnded(const UnitBurnOutcome& burned)
{
    const DownloadResult& r = burned.chip.result;
    const bool chip_mode = m_burn.chip_mode;
    const bool settled = burned.settled;
    QString error = burned.error;
    // What the operator is shown of the chip: the serial of its own burn, never the field.
    const QString chip_serial = burned.chip.serial;
    if (burned.store_used) {
        if (!settled && chip_mode && !burned.chip.recorded) {
            // The chip exists; the store holds its serial only as reserved (it turns uncertain).
            error = str("CHIP_UNRECORDED_DETAIL")
                        .arg(chip_serial.isEmpty() ? QStringLiteral("-") : chip_serial, error);
        }
        if (!settled) {
            ledgerLine(error, true, false);
            page.queueMessage(str("PG_DLD"), 0, 3, error);
        }
        // The rolling-code field shows the next serial the store will give.
        if (burned.next)
            serial_series::setProjectSerial(*m_burn.project, *burned.next);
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
