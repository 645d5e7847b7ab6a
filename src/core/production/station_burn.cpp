// A station's burns once on a site, and the store of a site for a front end's own
// question.
#include "production/station.h"

#include "production/site_log.h"
#include "production/station_state.h"

bool Station::attach(const QString& id, VexaDevice& vexa, DownloadEngine& engine)
{
    StationShared& sh = *m_shared;
    const std::lock_guard<std::mutex> lock(sh.mutex);
    if (sh.started || find(id))
        return false;
    auto site = std::make_unique<Site>();
    site->id = id;
    site->attached_vexa = &vexa;
    site->attached_engine = &engine;
    site->worker = std::make_unique<SiteWorker>([this](const QString& store) { return m_shared->notesOf(store); });
    site->summary.id = id;
    site->attached_status.id = id;
    site->state = Site::State::Ended;
    Site& added = *site;
    site->on_status = [this, &added](const SiteStatus& st) {
        if (st.link == SiteStatus::Link::Connected && !st.chip_present)
            added.burned_in_socket = false;
        if (on_status)
            on_status(st);
    };
    sh.sites.push_back(std::move(site));
    sh.attached = true;
    return true;
}

bool Station::burnOnce(const QString& id, const ProjectImage& project, const BurnRequest& request)
{
    StationShared& sh = *m_shared;
    Site* site = nullptr;
    {
        const std::lock_guard<std::mutex> lock(sh.mutex);
        site = find(id);
        // A site the station found burns once only while it is stopped (its loop not running);
        // none burns while its alarm holds it.
        if (!site || (site->site && (site->state != Site::State::Paused || sh.stopping())) ||
            !site->summary.alarm.isEmpty())
            return false;
        site->state = Site::State::Running;
        // A stop before this burn is not one of it.
        site->stop = false;
    }
    site->worker->post([this, site, project, request](StoreConnection& connection) {
        burnSite(*site, project, request, connection);
    });
    return true;
}

void Station::burnSite(Site& s, const ProjectImage& project, const BurnRequest& request, StoreConnection& connection)
{
    StationShared& sh = *m_shared;
    const QString id = s.id;
    if (on_burn_started)
        on_burn_started(id);
    UnitBurnOptions burn_options = request.burn;
    // A site the station found: its monitor lets go of the programmer, its engine logs for the
    // station and burns with the job's checks, its rows name it.
    SiteLog log = logOf(s);
    if (s.site) {
        s.stopMonitor();
        burn_options.owner.programmer = id;
        DownloadChecks checks;
        {
            const std::lock_guard<std::mutex> lock(sh.mutex);
            checks = sh.options.checks;
        }
        takeFoundSite(s, log, checks, &burn_options.owner);
        DownloadEngine& engine = s.engine();
        DownloadCallbacks cb;
        cb.progress = [this, &s, id](int max_value, int value) {
            s.updateStatus([&](SiteStatus& st) {
                st.progress_max = max_value;
                st.progress_value = value;
            });
            if (on_progress)
                on_progress(id, max_value, value);
        };
        engine.setCallbacks(cb);
    }
    nameFirmware(s, &burn_options.owner);
    // The store is opened (when the connection is not open on it) once it is asked.
    const bool needs_store = !request.burn.store_when_needed || burnNeedsStore(project);
    bool opened = true;
    bool may_wait = true;
    QString open_error;
    if (needs_store) {
        if (on_store_asked)
            on_store_asked(id, true);
        if (!request.store_error.isEmpty()) {
            open_error = request.store_error;
            opened = may_wait = false;
        } else {
            opened = connection.ensure(request.store, &open_error);
        }
    }
    SerialLedger& ledger = connection.ledger();
    // A store that stops answering is waited for (as the request allows) before the chip is
    // touched, or after it until its row is written; a stop of the site ends the wait.
    StoreWait wait(ledger, request.store_wait_s);
    wait.setStopFlag(&s.stop);
    wait.on_tick = [this, &s, id](const StoreWaitTick& t) {
        s.updateStatus([&](SiteStatus& st) { st.notice = storeWaitText(t, m_shared->language); });
        if (on_store_wait)
            on_store_wait(id, t);
    };
    UnitBurn unit(s.engine(), s.device(), ledger, wait);
    unit.on_stage = [this, &s](ProductionStage stage) { showStage(s, stage); };
    unit.on_notice = [this, &s, id](const QString& text) {
        s.updateStatus([&](SiteStatus& st) { st.notice = text; });
        if (on_notice)
            on_notice(id, text);
    };
    unit.on_store_asked = [this, id](bool asking) {
        if (!asking && on_store_asked)
            on_store_asked(id, false);
    };
    unit.open_store = [&](QString* error, bool* wait_allowed) {
        *error = open_error;
        *wait_allowed = may_wait;
        return opened;
    };
    unit.on_reserved = [this, id](const UnitBurnOutcome& so_far) {
        if (on_reserved)
            on_reserved(id, so_far);
    };
    s.store = request.store;
    s.owner = burn_options.owner;
    const UnitBurnOutcome out = unit.run(project, burn_options);
    // A store that failed may have lost its connection: the next burn connects afresh.
    if (out.store_used && (!out.reserved || !out.settled))
        connection.drop();
    else if (out.store_used)
        for (const QString& text : ledger.takeNotices())
            unit.on_notice(text);
    if (out.started)
        chipDone(s, out.chip);
    if (connection.ledger().isOpen())
        recordAlarm(s, connection.ledger());
    if (s.site)
        s.engine().setLog(nullptr);
    if (on_burned)
        on_burned(id, out);
    bool paused = false;
    {
        const std::lock_guard<std::mutex> lock(sh.mutex);
        // A found site goes back to waiting for its Start, watched by its monitor.
        paused = s.site && !sh.stopping();
        s.state = paused ? Site::State::Paused : Site::State::Ended;
    }
    if (paused)
        s.startMonitor();
    sh.changed.notify_all();
}

bool Station::useStore(const QString& id, const StoreLocation& store, const std::function<void(SerialLedger&)>& use,
                       QString* error, const StoreConnection::Opener& open)
{
    Site* site = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        site = find(id);
    }
    if (!site) {
        if (error)
            *error = QStringLiteral("no site %1").arg(id);
        return false;
    }
    bool opened = false;
    QString open_error;
    onWorker(*site, [&](StoreConnection& connection) {
        opened = connection.ensure(store, &open_error, open);
        if (opened)
            use(connection.ledger());
    });
    if (!opened && error)
        *error = open_error;
    return opened;
}

void Station::onWorker(Site& site, const std::function<void(StoreConnection&)>& use)
{
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    site.worker->post([&](StoreConnection& connection) {
        use(connection);
        const std::lock_guard<std::mutex> lock(done_mutex);
        done = true;
        done_cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(done_mutex);
    done_cv.wait(lock, [&] { return done; });
}

int Station::storeOpens(const QString& id) const
{
    Site* site = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        site = find(id);
    }
    if (!site)
        return 0;
    site->worker->waitIdle();
    return site->worker->storeOpens();
}
