#include "gang/gang_ctrl.h"

#include "context/app_context.h"
#include "gang/gang_text.h"
#include "gang/gang_view.h"

#include "panels/cfg_mode_ctrl.h"
#include "panels/roll_code_ctrl.h"
#include "ui_gangview.h"
#include "ui_trv470xdldface.h"
#include "workstation/dld_page.h"
#include "workstation/dld_project_ctrl.h"
#include "workstation/production_ctrl.h"

#include "download/download_checks.h"
#include "production/production_loop.h"
#include "download/worker_guard.h"
#include "production/ledger_burn.h"
#include "ledger/audit_entry.h"
#include "ledger/store_location.h"
#include "ledger/store_wait.h"
#include "production/station.h"
#include "site/programmer_scan.h"
#include "site/site_status.h"
#include "settings/tool_config.h"

#include <QMetaObject>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>


namespace {

// Application-mode programmers on the bus now (one enumeration, nothing opened).
int applicationProgrammers()
{
    int n = 0;
    for (const ProgrammerInfo& p : scanProgrammers(false))
        n += p.kind == ProgrammerKind::Application ? 1 : 0;
    return n;
}

} // namespace

GangCtrl::GangCtrl(QStackedWidget& stack, DldPage& page, Monitor monitor, QObject* parent)
    : QObject(parent), m_stack(stack), m_page(page), app(page.context()), m_monitor(std::move(monitor)), m_counter(applicationProgrammers)
{
    m_view = new GangView(*app.language, &m_stack);
    m_stack.addWidget(m_view);
    connect(m_view, &GangView::start_site, this, &GangCtrl::startSite);
    connect(m_view, &GangView::stop_site, this, &GangCtrl::stopSite);
    connect(m_view, &GangView::start_all, this, &GangCtrl::startAll);
    connect(m_view, &GangView::stop_all, this, &GangCtrl::stopAll);
    connect(m_view, &GangView::leave, this, &GangCtrl::leave);
    connect(m_view, &GangView::target_changed, this, &GangCtrl::setTarget);

    // The button sits at the end of the job strip's row.
    Ui::trv470xDldFace& f = m_page.face();
    m_button = new QPushButton(f.jobFrame);
    m_button->setObjectName(QStringLiteral("gangViewButton"));
    f.jobRowLayout->addWidget(m_button);
    m_button->setVisible(false);
    connect(m_button, &QPushButton::clicked, this, [this] { enter(); });

    m_scan_timer.setInterval(SCAN_MS);
    connect(&m_scan_timer, &QTimer::timeout, this, &GangCtrl::scanNow);
    m_scan_timer.start();
    m_watch_timer.setInterval(200);
    connect(&m_watch_timer, &QTimer::timeout, this, &GangCtrl::watchRun);
    retranslate();
}

QString GangCtrl::str(const char* key) const
{
    return gang_text::str(*app.language, key);
}

GangCtrl::~GangCtrl()
{
    // The sites end after their chips in progress; nothing they queue arrives any more.
    m_run.reset();
}

bool GangCtrl::isRunning() const
{
    return m_run != nullptr;
}

void GangCtrl::scanNow()
{
    // The job ended under the view (the supervisor left it through a menu): so does the run.
    if (m_shown && !m_page.jobLocked()) {
        leave();
        return;
    }
    // Enumerating costs little, but only a job on the visible working page needs it.
    const bool wanted = m_page.jobLocked() && !m_shown && m_page.pageWidget()->isVisible();
    m_seen = wanted && m_counter ? m_counter() : 0;
    showButton();
}

void GangCtrl::showButton()
{
    m_button->setText(str("GANG_VIEW_BUTTON").arg(m_seen));
    m_button->setVisible(m_seen > 1 && m_page.jobLocked() && !m_shown);
}

void GangCtrl::retranslate()
{
    m_view->retranslate();
    showButton();
}

bool GangCtrl::enter()
{
    if (m_shown || m_run || !m_page.jobLocked())
        return false;
    auto* cfg = m_page.ctrlAs<CfgModeCtrl>(DldPage::CFG_MODE);
    auto* dld = m_page.ctrlAs<DldProjectCtrl>(DldPage::DLD_PJ);
    if (!cfg)
        return false;
    if (m_page.workerGuard().isBusy() || (dld && dld->dldState()) || (m_monitor.busy && m_monitor.busy())) {
        m_page.showMessage(str("GANG_TITLE"), 0, 2, str("GANG_BUSY"));
        return false;
    }
    // The job's file as it was loaded; a changed file burns nothing here either.
    QString why;
    if (!cfg->frozenFile().unchanged(&why)) {
        m_page.showMessage(str("GANG_TITLE"), 0, 3, str("GANG_NOT_STARTED").arg(why));
        return false;
    }
    m_project = *app.cfg_project;
    m_frozen = cfg->frozenFile();

    // The tool settings as the file has them at the start of the run.
    const ToolConfig config = ToolConfig::read();
    StationOptions options;
    options.production.loop = true;
    options.production.owner = ledgerOwner(QString(), config, QString());
    options.production.owner.work_order = CfgModeCtrl::jobWorkOrder(*app.face_cfg);
    options.production.owner.lot = CfgModeCtrl::jobLot(*app.face_cfg);
    options.checks = DownloadChecks::of(config);
    // A store that stops answering is waited for as the tool settings allow; each tile counts down.
    options.production.store_wait_s = config.store_wait_s;
    options.all_devices = true;
    options.start_stopped = true;
    options.health = SiteHealthRule::of(config);
    m_passed_before = CfgModeCtrl::jobPassed(*app.face_cfg);
    options.pass_limit = passLimit();
    if (!store_location::choose(QString(), config, &options.store, &why)) {
        m_page.showMessage(str("GANG_TITLE"), 0, 3, str("GANG_NOT_STARTED").arg(why));
        return false;
    }

    // The window's monitor lets go of its programmer before the sites claim theirs.
    if (m_monitor.suspend)
        m_monitor.suspend(m_seen);
    m_run = std::make_unique<Station>(*app.language);
    m_run->on_status = [this](const SiteStatus& s) {
        post([&s](Inbox& in) {
            for (SiteStatus& held : in.statuses) {
                if (held.id == s.id) {
                    held = s;
                    return;
                }
            }
            in.statuses.push_back(s);
        });
    };
    m_run->on_chip = [this](const QString&, const ProductionChip& chip) {
        // A chip the store did not record is no pass the operator may label from.
        Inbox::Chip done{chip.row.result == UnitResult::Ok && chip.recorded, chip.serial};
        post([&done](Inbox& in) { in.chips.push_back(done); });
    };
    const FrozenFile frozen = m_frozen;
    m_run->before_burn = [this, frozen](QString* reason) {
        QString text;
        if (frozen.unchanged(&text))
            return true;
        if (reason)
            *reason = text;
        // The site ends without burning; the view says why.
        post([&text](Inbox& in) { in.message = text; });
        return false;
    };

    m_view->clearSites();
    m_view->setMessage(QString());
    if (!m_run->start(m_project, options, &why)) {
        m_run.reset();
        if (m_monitor.resume)
            m_monitor.resume();
        m_page.showMessage(str("GANG_TITLE"), 0, 3, str("GANG_NOT_STARTED").arg(why));
        return false;
    }
    for (const SiteStatus& s : m_run->statuses())
        m_view->showStatus(s);
    m_view->setRunActive(true);
    m_view->setTarget(CfgModeCtrl::jobTarget(*app.face_cfg));
    sayTargetReached();
    m_view->form().backButton->setEnabled(true);
    m_shown = true;
    m_leaving = false;
    showButton();
    m_stack.setCurrentWidget(m_view);
    return true;
}

void GangCtrl::post(const std::function<void(Inbox&)>& fill)
{
    bool queue = false;
    {
        const std::lock_guard<std::mutex> lock(m_inbox_mutex);
        fill(m_inbox);
        queue = !m_inbox.queued;
        m_inbox.queued = true;
    }
    if (queue)
        QMetaObject::invokeMethod(this, "takeInbox", Qt::QueuedConnection);
}

void GangCtrl::takeInbox()
{
    Inbox in;
    {
        const std::lock_guard<std::mutex> lock(m_inbox_mutex);
        std::swap(in, m_inbox);
    }
    for (const SiteStatus& s : in.statuses)
        m_view->showStatus(s);
    for (const Inbox::Chip& chip : in.chips)
        chipDone(chip.passed, chip.serial);
    if (!in.message.isEmpty())
        m_view->setMessage(in.message);
}

void GangCtrl::leave()
{
    if (!m_shown || m_leaving)
        return;
    m_leaving = true;
    m_view->setRunActive(false);
    m_view->form().backButton->setEnabled(false);
    if (m_run) {
        m_run->stopAll();
        m_view->setMessage(str("GANG_STOPPING"));
    }
    m_watch_timer.start();
    watchRun();
}

void GangCtrl::endRun()
{
    m_watch_timer.stop();
    m_scan_timer.stop();
    m_run.reset();
}

void GangCtrl::startSite(const QString& id)
{
    if (!m_run || m_leaving || sayTargetReached())
        return;
    if (m_run->alarmOf(id).isEmpty()) {
        m_run->startSite(id);
        return;
    }
    // A site that stopped by itself starts again only with a supervisor's leave.
    auto* dld = m_page.ctrlAs<DldProjectCtrl>(DldPage::DLD_PJ);
    AuditEntry by;
    QString error;
    if (dld && dld->siteRestartGranted(&by) && m_run && !m_run->releaseSite(id, by, &error))
        m_view->setMessage(error);
}

void GangCtrl::stopSite(const QString& id)
{
    if (m_run)
        m_run->stopSite(id);
}

void GangCtrl::startAll()
{
    if (!m_run || m_leaving || sayTargetReached())
        return;
    // Not those that stopped by themselves: each asks its supervisor.
    for (const SiteStatus& s : m_run->statuses()) {
        if (!s.running)
            m_run->startSite(s.id);
    }
}

void GangCtrl::stopAll()
{
    // Site by site: a run stopped as a whole could not start again.
    if (!m_run)
        return;
    for (const SiteStatus& s : m_run->statuses())
        m_run->stopSite(s.id);
}

void GangCtrl::setTarget(int target)
{
    auto* cfg = m_page.ctrlAs<CfgModeCtrl>(DldPage::CFG_MODE);
    if (!cfg || !m_run || m_leaving)
        return;
    cfg->setJobTarget(target);
    // A raised target lets the sites be started again; they stay as they are until then.
    if (!sayTargetReached() && m_view->message() == str("JOB_TARGET_REACHED"))
        m_view->setMessage(QString());
}

int GangCtrl::passLimit() const
{
    const int target = CfgModeCtrl::jobTarget(*app.face_cfg);
    return target > 0 ? std::max(0, target - m_passed_before) : -1;
}

bool GangCtrl::sayTargetReached()
{
    // The job's target as it is now (the job strip may have set it too).
    if (m_run)
        m_run->limitPasses(passLimit());
    if (!CfgModeCtrl::jobTargetReached(*app.face_cfg))
        return false;
    m_view->setMessage(str("JOB_TARGET_REACHED"));
    return true;
}

void GangCtrl::watchRun()
{
    // A site the operator stopped (or all of them) may start again: the run lasts until the
    // operator leaves the view, and then until its last chip is done.
    if (!m_leaving || (m_run && m_run->isRunning()))
        return;
    if (m_run) {
        m_run->wait();
        m_run.reset();
    }
    finishLeave();
}

void GangCtrl::finishLeave()
{
    m_watch_timer.stop();
    m_leaving = false;
    m_shown = false;
    m_view->form().backButton->setEnabled(true);
    m_stack.setCurrentWidget(m_page.pageWidget());
    if (m_monitor.resume)
        m_monitor.resume();
    refreshJob();
    scanNow();
    emit left();
}

void GangCtrl::chipDone(bool passed, const QString& serial)
{
    auto* cfg = m_page.ctrlAs<CfgModeCtrl>(DldPage::CFG_MODE);
    if (!cfg)
        return;
    cfg->countJobUnit(passed, serial);
    // The run itself gives no chip beyond the target; the sites stop as they reach it.
    if (m_run && !m_leaving)
        sayTargetReached();
}

void GangCtrl::refreshJob()
{
    // The next serial as the store has it now, in the project and the rolling-code field.
    QString error;
    if (showLedgerNext(*app.cfg_project, ToolConfig::read(), &error)) {
        if (auto* roll = m_page.ctrlAs<RollCodeCtrl>(DldPage::ROLL_CODE))
            roll->publishCurrentRollCode();
    }
    Ui::trv470xDldFace& f = m_page.face();
    // A verdict of some site's chip means nothing on the working page.
    f.jobResultLabel->clear();
    f.jobResultLabel->setVisible(false);
    if (auto* cfg = m_page.ctrlAs<CfgModeCtrl>(DldPage::CFG_MODE))
        cfg->refreshJobView();
    if (auto* production = m_page.ctrlAs<ProductionCtrl>(DldPage::PRODUCTION))
        production->refresh();
}
