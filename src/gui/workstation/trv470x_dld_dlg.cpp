#include "workstation/trv470x_dld_dlg.h"

#include "ui_trv470xdldface.h"

#include "context/app_context.h"
#include "fun/desktop.h"
#include "panels/cfg_mode_ctrl.h"
#include "panels/chip_type_image.h"
#include "panels/dld_config_ctrl.h"
#include "panels/dld_offline_ctrl.h"
#include "panels/panel_text.h"
#include "panels/program_face_ctrl.h"
#include "panels/reset_time_sel_ctrl.h"
#include "panels/roll_code_ctrl.h"
#include "workstation/chip_fun_ctrl.h"
#include "workstation/dld_page_ctrl.h"
#include "workstation/dld_project_ctrl.h"
#include "workstation/log_ctrl.h"
#include "workstation/page_host.h"
#include "workstation/password_input_dlg.h"
#include "workstation/production_ctrl.h"
#include "workstation/vexa_project_ctrl.h"
#include "widgets/read_only_look.h"

#include "fun/function.h"
#include "language/language_control.h"
#include "settings/face_config.h"
#include "ledger/serial_ledger.h"
#include "workstation/supervisor_prompt.h"

#include <QDir>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtMath>
#include <QFileInfo>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QThread>

namespace {

using P = DldPage::Place;

// The orders of the set-up passes. A place that is empty, or not listed in a pass, is passed over.
constexpr P WIDGET_PASS[] = {P::CFG_MODE,  P::CHIP_TYPE_IMAGE, P::PG_FACE, P::DLD_CONFIG,
                             P::ROLL_CODE, P::VEXA_PJ,         P::RST_TIME_SEL, P::PRODUCTION, P::FUN};
// initFaceConfig runs in two halves; roll_code_updated is connected between them.
constexpr P CONFIG_PASS_FIRST[] = {P::CFG_MODE, P::PG_FACE, P::DLD_CONFIG, P::ROLL_CODE};
constexpr P CONFIG_PASS_SECOND[] = {P::DLD_OFFLINE, P::VEXA_PJ, P::DLD_PJ, P::RST_TIME_SEL};
// FUN and LOG are absent here, so their reflashFaceView is not called on a language switch. A
// controller that gains translated text has to be added to this list.
constexpr P LANGUAGE_PASS[] = {P::CFG_MODE,    P::CHIP_TYPE_IMAGE, P::PG_FACE, P::DLD_CONFIG,   P::ROLL_CODE,
                               P::DLD_OFFLINE, P::VEXA_PJ,         P::DLD_PJ,  P::RST_TIME_SEL, P::PRODUCTION};
constexpr P VIEW_PASS[] = {P::CFG_MODE,    P::CHIP_TYPE_IMAGE, P::PG_FACE,      P::DLD_CONFIG, P::ROLL_CODE, P::DLD_OFFLINE,
                           P::VEXA_PJ,     P::DLD_PJ,          P::RST_TIME_SEL, P::FUN,        P::PRODUCTION};
constexpr P CHIP_CHANGE_PASS[] = {P::CHIP_TYPE_IMAGE, P::DLD_CONFIG, P::ROLL_CODE, P::PRODUCTION};
constexpr P CHIP_SWITCH_PASS[] = {P::PG_FACE, P::ROLL_CODE};

// Runs `pass` on the controllers of `places`, in that order, passing over empty places.
template <std::size_t N>
void runPass(const Trv470xDldDlg& dlg, const P (&places)[N], void (DldPageCtrl::*pass)())
{
    // The place is looked up at the moment of its turn, so a controller exchanged through setCtrl
    // is picked up by the next pass without further work.
    for (P place : places)
        if (DldPageCtrl* c = dlg.ctrl(place))
            (c->*pass)();
}

// Lines of the log that stay in sight whatever else the window shows.
constexpr int LOG_LINES = 8;
// Pixels the tabs may need beyond their measure once the production panel shows.
constexpr int TAB_SLACK = 4;

// The pause after each log line, which paces a stream of lines from a worker.
constexpr unsigned long LOG_LINE_PAUSE_MS = 10;

} // namespace

Trv470xDldDlg::Trv470xDldDlg(AppContext& app, PageHost* host, Build build)
    : QDialog(host ? host->hostWidget() : nullptr, Qt::Widget), ui(std::make_unique<Ui::trv470xDldFace>()),
      m_app(app), m_host(host)
{
    ui->setupUi(this);
    ui->tabWidget->setStyleSheet(m_app.fun->getMyTabWidgetContent());
    // The file fields are filled by their Load buttons, never typed into.
    read_only_look::setReadOnly(ui->cfgFileLineEdit, true);
    read_only_look::setReadOnly(ui->pgPathLineEdit, true);
    if (build == Build::Controllers)
        createCtrls();
    ui->tabWidget->installEventFilter(this);
    temp_dir.clear();
}

Trv470xDldDlg::~Trv470xDldDlg()
{
    // Runs first, while the form, the guard and the controllers are all still alive for a worker
    // that is finishing.
    stopWorkers();
    // The controllers outlive this body (they are the page's children); the guard does not.
    m_guard.setIdleCallback(nullptr);
}

void Trv470xDldDlg::stopWorkers()
{
    // With Build::BareForm either place may be empty, so each worker is ended only if its
    // controller is there.
    if (auto* dld = ctrlAs<DldProjectCtrl>(DLD_PJ))
        dld->endWorker();
    if (auto* vexa_pj = ctrlAs<VexaProjectCtrl>(VEXA_PJ))
        vexa_pj->endWorker();
}

// Each constructor runs before its own place is filled. One that asks for its own or a later place
// gets nullptr, so links between controllers belong in the set-up passes.
void Trv470xDldDlg::createCtrls()
{
    // Construction order.
    setCtrl(CFG_MODE, new CfgModeCtrl(*this));
    setCtrl(CHIP_TYPE_IMAGE, new ChipTypeImage(*this));
    setCtrl(PG_FACE, new ProgramFaceCtrl(*this));
    setCtrl(DLD_CONFIG, new DldConfigCtrl(*this));
    setCtrl(ROLL_CODE, new RollCodeCtrl(*this));
    setCtrl(DLD_OFFLINE, new DldOfflineCtrl(*this));
    setCtrl(VEXA_PJ, new VexaProjectCtrl(*this));
    setCtrl(DLD_PJ, new DldProjectCtrl(*this));
    setCtrl(RST_TIME_SEL, new ResetTimeSelCtrl(*this));
    setCtrl(LOG, new LogCtrl(*this));
    setCtrl(FUN, new ChipFunCtrl(*this));
    setCtrl(PRODUCTION, new ProductionCtrl(*this));
}

void Trv470xDldDlg::setCtrl(Place place, DldPageCtrl* new_ctrl)
{
    // An index out of range is refused before the cast to an unsigned type. The page then takes no
    // ownership, and the object stays with the caller.
    if (place < 0 || place >= PLACE_COUNT)
        return;
    DldPageCtrl*& slot = m_ctrls[static_cast<std::size_t>(place)];
    // Placing the same controller again must return here, or the delete below would destroy the
    // object that is about to be stored.
    if (slot == new_ctrl)
        return;
    // Deleting a null slot does nothing, so the first placement needs no special case. Passing
    // nullptr as the new controller empties the place.
    delete slot;
    slot = new_ctrl;
}

DldPageCtrl* Trv470xDldDlg::ctrl(Place place) const
{
    // An invalid place looks the same as an empty one, so callers need a single null test for
    // both.
    if (place < 0 || place >= PLACE_COUNT)
        return nullptr;
    return m_ctrls[static_cast<std::size_t>(place)];
}

QObject* Trv470xDldDlg::ctrlObject(Place place) const
{
    return ctrl(place);
}

// ---- set-up ---------------------------------------------------------------------------------

void Trv470xDldDlg::initFace()
{
    if (m_init)
        return;
    // Set before the steps run, so a call that comes back here from within one of them returns at
    // once. The flag protects only initFace; the four steps are public and do not look at it.
    m_init = true;
    initFaceWidget();
    initFaceConfig();
    reflashFaceView();
    initFaceView();
}

void Trv470xDldDlg::initFaceWidget()
{
    runPass(*this, WIDGET_PASS, &DldPageCtrl::initFaceWidget);
}

// The connection is unique, so running this step again repeats the controllers' work but does not
// deliver each rolling-code value twice.
void Trv470xDldDlg::initFaceConfig()
{
    runPass(*this, CONFIG_PASS_FIRST, &DldPageCtrl::initFaceConfig);
    // A new rolling-code value from the download worker reaches the field on this thread.
    if (auto* roll = ctrlAs<RollCodeCtrl>(ROLL_CODE))
        connect(this, &Trv470xDldDlg::roll_code_updated, roll, &RollCodeCtrl::setRollingCodeDataLineEditView,
                Qt::UniqueConnection);
    // From here on the rolling-code field is listening, so a value sent while these controllers
    // load their settings is not lost.
    runPass(*this, CONFIG_PASS_SECOND, &DldPageCtrl::initFaceConfig);
}

void Trv470xDldDlg::reflashFaceView()
{
    const int mode = m_app.face_cfg->getInt(QStringLiteral("language_mode"));
    if (language == mode)
        return;
    language = mode;
    runPass(*this, LANGUAGE_PASS, &DldPageCtrl::reflashFaceView);
    // Other words, other heights.
    if (m_init)
        fitLogToTabs();
}

void Trv470xDldDlg::initFaceView()
{
    connect(this, &Trv470xDldDlg::face_enabled, this, &Trv470xDldDlg::setFaceEnable);
    connect(this, &Trv470xDldDlg::log_updated, this, &Trv470xDldDlg::printLogView);
    connect(this, &Trv470xDldDlg::progress_updated, this, &Trv470xDldDlg::setProgressView);
    runPass(*this, VIEW_PASS, &DldPageCtrl::initFaceView);
    auto* fun = ctrlAs<ChipFunCtrl>(FUN);
    auto* vexa_pj = ctrlAs<VexaProjectCtrl>(VEXA_PJ);
    if (fun && vexa_pj)
        connect(fun, &ChipFunCtrl::fun_requested, vexa_pj, &VexaProjectCtrl::startFun, Qt::UniqueConnection);
    ui->dldButton->installEventFilter(this);
    if (auto* dld = ctrlAs<DldProjectCtrl>(DLD_PJ))
        connect(this, &Trv470xDldDlg::dld_over_updated, dld, &DldProjectCtrl::setDldOver, Qt::UniqueConnection);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &Trv470xDldDlg::fitLogToTabs, Qt::UniqueConnection);
    fitLogToTabs();
}

int Trv470xDldDlg::logLinesHeight(int lines) const
{
    // Laid out as the pane lays its lines out, numbered steps (the usual tallest kind).
    QTextDocument doc;
    doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));
    doc.setDefaultFont(ui->plainTextEdit->font());
    QTextCursor cursor(&doc);
    const Function fun;
    for (int i = 0; i < lines; ++i) {
        if (i > 0)
            cursor.insertBlock();
        cursor.insertHtml(fun.getHtmlStr(QStringLiteral("88.Download the program to chip"), Qt::black, 4, true));
    }
    qreal height = 0;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        height += doc.documentLayout()->blockBoundingRect(b).height();
    return qCeil(height) + 2 * ui->plainTextEdit->frameWidth() + 2 * qCeil(ui->plainTextEdit->document()->documentMargin());
}

void Trv470xDldDlg::fitLogToTabs()
{
    // The production panel takes its room from the log: while another tab shows, the log asks for
    // that room too, so the window asks for the same height whichever tab shows.
    int height = logLinesHeight(LOG_LINES);
    auto* prod = ctrlAs<ProductionCtrl>(PRODUCTION);
    QWidget* panel = prod ? prod->panel() : nullptr;
    // (The shown panel's table and tab bar may take a pixel or two more than measured hidden.)
    if (panel && ui->tabWidget->currentWidget() != panel)
        height += std::max(0, prod->tabExtraHeight()) + TAB_SLACK;
    ui->plainTextEdit->setMinimumHeight(height);
}

int Trv470xDldDlg::tallestMinimumHeight() const
{
    // The other state the window may reach while it works: a job (its strip in place of the
    // project's box) or the custom mode (the box, with the program file's row, without a strip).
    const int left = ui->leftLayout->minimumSize().height();
    const int columns = std::max(left, ui->rightLayout->minimumSize().height());
    const int strip = ui->jobFrame->minimumSizeHint().height() + ui->cfgModeLayout->spacing();
    const int box = ui->projectGroupBox->minimumSizeHint().height() + ui->leftLayout->spacing();
    const int other = ui->jobFrame->isHidden()
                          ? left + strip - box
                          : left - strip + box + ui->pgLoadBt->sizeHint().height() + ui->projectLayout->verticalSpacing();
    // The verdict's banner shows beside the Download button once a job burned.
    int right = ui->rightLayout->minimumSize().height();
    if (ui->jobResultLabel->isHidden())
        right += ui->jobResultLabel->minimumHeight() + ui->rightLayout->spacing();
    const int tallest = std::max({left, other, right});
    return ui->mainLayout->minimumSize().height() + std::max(0, tallest - columns);
}

void Trv470xDldDlg::reflashChangeChipType()
{
    runPass(*this, CHIP_CHANGE_PASS, &DldPageCtrl::reflashChipChange);
}

void Trv470xDldDlg::chipPresence(bool present)
{
    if (auto* cfg = ctrlAs<CfgModeCtrl>(CFG_MODE))
        cfg->chipPresence(present);
}

void Trv470xDldDlg::leaveJob()
{
    if (auto* cfg = ctrlAs<CfgModeCtrl>(CFG_MODE))
        cfg->leaveJob();
}

void Trv470xDldDlg::checkChipSwitch()
{
    runPass(*this, CHIP_SWITCH_PASS, &DldPageCtrl::checkChipSwitch);
}

// ---- page services --------------------------------------------------------------------------

LogCtrl* Trv470xDldDlg::logCtrl() const
{
    return ctrlAs<LogCtrl>(LOG);
}

void Trv470xDldDlg::setChipEditEnable(bool en)
{
    if (m_host)
        m_host->setChipEditEnable(en);
}

void Trv470xDldDlg::sendChipUpdateView(const QString& name)
{
    if (m_host)
        m_host->sendChipUpdateView(name);
}

int Trv470xDldDlg::cfgMode() const
{
    // The configuration-mode panel stores its mode in this setting whenever it changes; as for
    // the current project, only 1 means the configuration file.
    return m_app.face_cfg->getInt(QStringLiteral("config_mode")) == CFG_MODE_FILE ? CFG_MODE_FILE : CFG_MODE_CUSTOM;
}

bool Trv470xDldDlg::jobLocked() const
{
    return cfgMode() == CFG_MODE_FILE && m_app.face_cfg->getBool(QStringLiteral("job_running"));
}

void Trv470xDldDlg::askSupervisor(const QString& what, const std::function<void()>& action)
{
    if (!jobLocked()) {
        action();
        return;
    }
    // Modal: nothing else is started while the supervisor is asked.
    openPasswordDlg(
        panel_text::str(*m_app.language, "PWD_JOB_LOCKED").arg(what),
        [action](bool ok) {
            if (ok)
                action();
        },
        true, QStringLiteral("the change to the locked job"), what);
}

void Trv470xDldDlg::setTempDir(const QString& path, bool file)
{
    // With `file` set, only the directory is kept: "/work/a/prog.hex" is stored as "/work/a".
    // Otherwise the path is stored unchanged.
    temp_dir = file ? QFileInfo(path).path() : path;
}

void Trv470xDldDlg::sendToLogView(const QString& txt, bool clear)
{
    emit log_updated(txt, clear);
    // The pause blocks the calling thread, so 100 lines take at least one second. Called from a
    // worker, it gives the interface thread time to show the queued line; called from the
    // interface thread, it holds up the interface instead.
    QThread::msleep(LOG_LINE_PAUSE_MS);
}

void Trv470xDldDlg::sendProgressView(int max_value, int value)
{
    emit progress_updated(max_value, value);
}

void Trv470xDldDlg::sendFaceEnableMeg(bool en, int mode)
{
    emit face_enabled(en, mode);
}

void Trv470xDldDlg::sendDldOverMeg(bool result)
{
    emit dld_over_updated(result);
}

void Trv470xDldDlg::sendRollCodeMeg(const QString& txt)
{
    emit roll_code_updated(txt);
}

void Trv470xDldDlg::suspendMonitor()
{
    if (m_host)
        m_host->suspendMonitor();
}

void Trv470xDldDlg::continueMonitor()
{
    if (m_host)
        m_host->continueMonitor();
}

bool Trv470xDldDlg::showMessage(const QString& title, int mode, int icon, const QString& txt, const QString& meg)
{
    // The answer is the return value here, so the caller waits for it; queueMessage is the variant
    // that returns first and delivers the answer to a callback.
    if (m_host)
        return m_host->setMessageView(title, mode, icon, txt, meg, nullptr, this);
    return Desktop::current().messageBox(title, mode, icon, txt, meg, this);
}

void Trv470xDldDlg::queueMessage(const QString& title, int mode, int icon, const QString& txt, const QString& meg,
                                 const std::function<void(bool)>& callback)
{
    if (m_host) {
        m_host->setToMessageView(title, mode, icon, txt, meg, callback, this);
        return;
    }
    // The queued call runs on the page's thread after control returns to its event loop, and Qt
    // discards it if the page is destroyed before then. Everything is captured by value because
    // the caller's references may be gone when the box opens.
    QMetaObject::invokeMethod(
        this,
        [this, title, mode, icon, txt, meg, callback] {
            const bool result = Desktop::current().messageBox(title, mode, icon, txt, meg, this);
            if (callback)
                callback(result);
        },
        Qt::QueuedConnection);
}

// ---- slots ----------------------------------------------------------------------------------

void Trv470xDldDlg::printLogView(const QString& txt, bool clear)
{
    if (clear)
        ui->plainTextEdit->clear();
    ui->plainTextEdit->appendHtml(txt);
}

bool Trv470xDldDlg::setProgressView(int max_value, int value)
{
    int percent = 0;
    // The product is formed in 64 bits: 30,000,000 of 40,000,000 gives 3,000,000,000 before the
    // division, too large for a 32-bit int, and then 75. The division cuts off the fraction, so 1
    // of 3 shows 33. A maximum of zero or less never reaches the division.
    if (max_value > 0 && value > 0)
        percent = static_cast<int>(static_cast<qint64>(value) * 100 / max_value);
    // Large transfers report far more steps than there are percentages, so repeats end here. The
    // stored value starts empty, which lets the first report through even when it is 0.
    if (progress_percent == percent)
        return false;
    progress_percent = percent;
    ui->progressBar->setValue(percent);
    return true;
}

void Trv470xDldDlg::setFaceEnable(bool en, int mode)
{
    // A chip function locks just its own group and the download button. Any other mode takes the
    // longer path below, which covers the menus and settings groups but leaves the download button
    // alone.
    if (mode == FACE_FUNCTION) {
        ui->vexaCtrlGroupBox->setEnabled(en);
        ui->dldButton->setEnabled(en);
        return;
    }
    if (m_host)
        m_host->setMenusEnabled(en);
    ui->cfgModeGroupBox->setEnabled(en);
    // In the configuration-file mode these stay as the configuration-mode panel set them.
    if (cfgMode() == CFG_MODE_CUSTOM) {
        ui->projectGroupBox->setEnabled(en);
        ui->rollingCodeGroupBox->setEnabled(en);
        ui->offlineGroupBox->setEnabled(en);
    }
    // Outside the mode test on purpose: this group follows `en` in both configuration modes.
    ui->vexaCtrlGroupBox->setEnabled(en);
}

void Trv470xDldDlg::done(int)
{
    // Nothing closes the page; the main window owns its lifetime.
}

void Trv470xDldDlg::closeEvent(QCloseEvent* event)
{
    // An ignored close event makes QWidget::close() return false and leaves the page visible.
    event->ignore();
}

bool Trv470xDldDlg::eventFilter(QObject* obj, QEvent* event)
{
    if (obj == ui->tabWidget) {
        if (event->type() == QEvent::MouseButtonDblClick
            && static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton) {
            auto* fun = ctrlAs<ChipFunCtrl>(FUN);
            if (fun && !fun->isEnabled()) {
                openPasswordDlg(panel_text::str(*m_app.language, "PWD_SUPERVISOR_TO").arg(panel_text::str(*m_app.language, "PWD_FOR_FUN_PAGE")),
                                [this](bool ok) { setFunCtrlView(ok); });
                return true;
            }
        }
        return false;
    }
    if (DldPageCtrl* dld = ctrl(DLD_PJ))
        return dld->eventFilter(obj, event);
    return QDialog::eventFilter(obj, event);
}

void Trv470xDldDlg::openPasswordDlg(const QString& prompt, const std::function<void(bool)>& call, bool modal,
                                    const QString& action, const QString& object)
{
    // One at a time; a closed one may wait for its deletion.
    if (m_password_dlg && m_password_dlg->isVisible())
        return;
    PasswordInputParams params;
    params.language = m_app.language->languageMode();
    params.same = true;
    // The store the station uses, held while the dialog is open; the comparison goes through the
    // hash it keeps.
    QString store_error;
    const std::shared_ptr<SerialLedger> ledger = supervisor_prompt::openStationStore(&store_error);
    // A store with users: a supervisor's name and password, and the action's audit row.
    const QString named_action = action.isEmpty() ? QStringLiteral("opening the hidden page") : action;
    supervisor_prompt::NamedAuthority named;
    if (supervisor_prompt::askNamed(this, *m_app.language, ledger.get(), named_action, prompt, false, &named)) {
        if (!named.granted)
            return;
        if (call)
            call(true);
        QString error;
        if (!ledger->appendAudit(supervisor_prompt::auditOf(named, named_action, object), &error))
            sendToLogView(error, false);
        return;
    }
    if (action.isEmpty()) {
        supervisor_prompt::forHiddenPage(ledger, &params);
    } else {
        QStringList notices;
        supervisor_prompt::forAction(ledger, store_error, action, *m_app.language, &params, &notices);
        // In the log, not in a box of their own: the password dialog comes next.
        if (LogCtrl* log = logCtrl()) {
            for (const QString& text : notices)
                log->logViewUpdate(text, QColor(200, 0, 0), true);
        }
    }
    params.call = call;
    params.title = panel_text::str(*m_app.language, "PWD_SUPERVISOR");
    // The action, and what preparing the check said (a store without a password yet).
    params.prompt = params.prompt ? prompt + QLatin1Char('\n') + *params.prompt : prompt;
    auto* dlg = new PasswordInputDlg(this, params);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    m_password_dlg = dlg;
    if (modal)
        dlg->setWindowModality(Qt::ApplicationModal);
    dlg->show();
}

PasswordInputDlg* Trv470xDldDlg::passwordDlg() const
{
    return m_password_dlg.data();
}

void Trv470xDldDlg::setFunCtrlView(bool ok)
{
    // A failed password changes nothing; in particular it does not hide a page that is already
    // unlocked.
    if (!ok)
        return;
    if (auto* fun = ctrlAs<ChipFunCtrl>(FUN))
        fun->setVisible(true);
}
