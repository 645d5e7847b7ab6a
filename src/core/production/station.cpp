/*
 * Runs one production job on several programmers at once, with a worker thread for each site.
 * start() chooses and claims the programmers and starts a watcher thread; launch() posts runSite()
 * to the site's worker, where a production loop burns chips and reports them through chipDone().
 * One mutex guards the list of sites, their states and summaries, the options and the run's flags.
 * A site goes between Running and Paused until it is Ended. wait() returns once no site is left in
 * another state, then joins the watcher and adds up the results.
 */
#include "production/station.h"

#include "production/station_state.h"

#include "production/site_log.h"
#include "language/language_control.h"
#include "ledger/audit_entry.h"
#include "ledger/record_csv.h"
#include "ledger/serial_ledger.h"
#include "project/project_image.h"
#include "site/programmer_scan.h"
#include "site/programmer_site.h"
#include "version/version.h"
#include "vexa/vexa_device.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace {

// How often the watcher looks at the stop flag.
constexpr int STOP_POLL_MS = 50;

// A site's step for a stage of its production, as a text key; nullptr: the step stays.
const char* stageKey(ProductionStage stage)
{
    switch (stage) {
    case ProductionStage::WaitInsert: return "SITE_WAIT_CHIP";
    case ProductionStage::Burn: return "SITE_BURN";
    case ProductionStage::Record: return "SITE_RECORD";
    case ProductionStage::WaitRemove: return "SITE_TAKE_CHIP";
    case ProductionStage::WaitProgrammer: return "SITE_WAIT_VEXA";
    case ProductionStage::WaitStore: return "SITE_WAIT_STORE";
    case ProductionStage::Ended: break;
    }
    return nullptr;
}

} // namespace

Station::Station(const LanguageControl& language) : m_shared(std::make_unique<StationShared>(language)) {}

Station::~Station()
{
    // A paused site would keep wait() from returning; stopAll() turns it to Ended first.
    stopAll();
    wait();
    // Burns of burnOnce() and questions of useStore() end before the sites go.
    for (const auto& s : m_shared->sites)
        s->worker->waitIdle();
}

// Just the pointer is kept, and both the watcher and the loops read through it, so the flag must
// outlive the run.
void Station::setStopFlag(const std::atomic<bool>* stop)
{
    m_shared->stop_flag = stop;
}

bool Station::start(const ProjectImage& project, const StationOptions& options, QString* why)
{
    StationShared& sh = *m_shared;
    auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    {
        const std::lock_guard<std::mutex> lock(sh.mutex);
        // wait() does not clear `started`, so a finished run cannot be started again; a start that
        // got no site clears it below and may be repeated.
        if (sh.started)
            return fail(QStringLiteral("the run has started already"));
    }
    if (options.production.loop && project.dld_mode == DLD_VEXA_ONLY)
        return fail(QStringLiteral("a loop needs a download mode that burns chips (0 or 2)"));

    // The store and the record file first: one that cannot be used refuses before any
    // programmer is claimed.
    if (!sh.attached) {
        // The probe closes at the end of this block. Each site's worker opens its own connection
        // later.
        SerialLedger probe;
        QString error;
        if (!probe.open(options.store, &error))
            return fail(error);
    }
    if (!options.production.record_path.isEmpty()) {
        QString error;
        if (!sh.csv.open(options.production.record_path, &error))
            return fail(error);
    }

    // Attached sites are the station's; else the programmers are looked for. Without a name the
    // first programmer that answers is taken, as with a single programmer.
    std::vector<ProgrammerInfo> chosen;
    if (!sh.attached && !choose(options, &chosen, why))
        return false;

    {
        const std::lock_guard<std::mutex> lock(sh.mutex);
        sh.project = project;
        sh.options = options;
        // Outside a loop the count is 0, which means no limit, so addSites() is not held back by a
        // used-up count.
        sh.count = std::make_unique<SharedChipCount>(options.production.loop ? options.production.count : 0);
        sh.count->limitPasses(options.pass_limit);
        sh.started = true;
    }
    if (sh.attached)
        launchAttached();
    else
        addSites(chosen);
    {
        std::lock_guard<std::mutex> lock(sh.mutex);
        // addSites() leaves the reason of the first refused claim in sh.error; it is reported here
        // when no claim succeeded. One successful claim is enough for the run to go on.
        if (sh.sites.empty()) {
            sh.started = false;
            return fail(sh.error.isEmpty() ? QStringLiteral("no programmer could be claimed") : sh.error);
        }
        sh.error.clear();
        sh.watcher_quit = false;
    }
    sh.watcher = std::thread([this] { watchRun(); });
    return true;
}

// Fills the list in one of three ways: every free programmer in application mode, the one that is
// named, or the first free one that reported versions. An empty choice is a failure, so the caller
// can count on at least one entry when this returns true.
bool Station::choose(const StationOptions& options, std::vector<ProgrammerInfo>* chosen_out, QString* why)
{
    auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    std::vector<ProgrammerInfo>& chosen = *chosen_out;
    const bool first_answering = !options.all_devices && options.device.isEmpty();
    const std::vector<ProgrammerInfo> found = scanProgrammers(first_answering);
    if (options.all_devices) {
        for (const ProgrammerInfo& p : found)
            if (p.kind == ProgrammerKind::Application && !p.claimed)
                chosen.push_back(p);
        if (chosen.empty())
            return fail(found.empty() ? QStringLiteral("no programmer found")
                                      : QStringLiteral("no free programmer in application mode"));
    } else if (!options.device.isEmpty()) {
        // The name may be the id, the serial or the path; the first programmer that matches one of
        // them is taken.
        const auto named = std::find_if(found.begin(), found.end(), [&](const ProgrammerInfo& p) {
            return p.identity.id == options.device || p.identity.serial == options.device ||
                   p.identity.path == options.device;
        });
        if (named == found.end())
            return fail(QStringLiteral("programmer %1 not found").arg(options.device));
        // Whether another site holds it is the claim's to tell (a scan may see a look of another
        // process as a claim).
        if (named->kind == ProgrammerKind::Bootloader)
            return fail(QStringLiteral("programmer %1 is in bootloader mode").arg(named->identity.id));
        chosen.push_back(*named);
    } else {
        for (const ProgrammerInfo& p : found) {
            if (p.kind != ProgrammerKind::Bootloader && !p.claimed && !p.versions.empty()) {
                chosen.push_back(p);
                break;
            }
        }
        if (chosen.empty())
            return fail(QStringLiteral("no programmer answers"));
    }

    return true;
}

// Called by start() and again by the watcher after each rescan. A programmer whose claim fails is
// skipped and may be tried again at the next scan, since no site of it is kept.
void Station::addSites(const std::vector<ProgrammerInfo>& found)
{
    StationShared& sh = *m_shared;
    for (const ProgrammerInfo& p : found) {
        {
            const std::lock_guard<std::mutex> lock(sh.mutex);
            // Sites stay in the list after they end, so a programmer is added once per run, even
            // if a later scan shows it as free.
            const bool known = std::any_of(sh.sites.begin(), sh.sites.end(), [&](const std::unique_ptr<Site>& s) {
                return s->id == p.identity.id;
            });
            if (known || sh.stopping() || sh.count->usedUp())
                continue;
        }
        auto site = std::make_unique<Site>();
        site->id = p.identity.id;
        site->site = std::make_unique<ProgrammerSite>(p.identity, sh.language);
        site->worker = std::make_unique<SiteWorker>([this](const QString& store) { return m_shared->notesOf(store); });
        site->summary.id = p.identity.id;
        QString why;
        // The claim is made without the mutex. The run can end during it, which is why the flags
        // are tested a second time before the site joins the list.
        if (!site->site->claim(&why)) {
            const std::lock_guard<std::mutex> lock(sh.mutex);
            if (sh.error.isEmpty())
                sh.error = why;
            continue;
        }
        // The Site lives on the heap and just its pointer moves into the list, so this reference
        // stays valid when the list grows.
        Site& added = *site;
        site->site->on_status = [this, &added](const SiteStatus& s) {
            // The mark is cleared only when a programmer that is connected reports an empty
            // socket. While the link is absent, chip_present says nothing about the socket, and
            // the burned chip may still be in it.
            if (s.link == SiteStatus::Link::Connected && !s.chip_present)
                added.burned_in_socket = false;
            if (on_status)
                on_status(s);
        };
        // Copied under the mutex, because launch() below locks it again and must be called without
        // it.
        bool stopped = false;
        {
            const std::lock_guard<std::mutex> lock(sh.mutex);
            if (sh.watcher_quit || sh.stopping())
                continue;  // the run ended meanwhile: the claim goes with the site
            stopped = sh.options.start_stopped;
            if (stopped)
                added.state = Site::State::Paused;
            sh.sites.push_back(std::move(site));
        }
        if (!stopped) {
            launch(added);
            continue;
        }
        // It waits for its Start, watched by its own monitor.
        added.site->updateStatus([&](SiteStatus& st) {
            st.running = false;
            st.step = sh.language.getStr("SITE_READY");
        });
        added.site->startMonitor();
    }
}

void Station::launchAttached()
{
    // launch() takes the same mutex, so the pointers are collected first and the sites are started
    // after it is released.
    std::vector<Site*> sites;
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        for (const auto& s : m_shared->sites)
            sites.push_back(s.get());
    }
    for (Site* site : sites) {
        if (!m_shared->options.start_stopped) {
            launch(*site);
            continue;
        }
        {
            const std::lock_guard<std::mutex> lock(m_shared->mutex);
            site->state = Site::State::Paused;
        }
        site->updateStatus([&](SiteStatus& st) {
            st.running = false;
            st.step = m_shared->language.getStr("SITE_READY");
        });
    }
}

// Queues a run of the site on its worker. When the run is already stopping, the site becomes Ended
// instead and the waiters are woken; without that, a site set to Running by startSite() would keep
// wait() from returning.
bool Station::launch(Site& site)
{
    site.stopMonitor();
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->stopping()) {
        site.state = Site::State::Ended;
        m_shared->changed.notify_all();
        return false;
    }
    site.state = Site::State::Running;
    // Clears what an earlier stopSite() or alarm left behind, or the new loop would end at once. A
    // stop that comes after this, even before the worker begins, stays in force.
    site.stop = false;
    // After whatever the site's worker still does (the run before may still be ending, and
    // starting the monitor of a stopped site).
    site.worker->post([this, &site](StoreConnection& connection) {
        site.stopMonitor();
        runSite(site, connection);
    });
    return true;
}

// One run of a site, on its worker thread: prepare the store and the programmer, run the loop to
// its end, then decide between Paused and Ended. A store that cannot be opened skips the loop but
// still goes through the closing steps, so the state is set in either case.
void Station::runSite(Site& s, StoreConnection& connection)
{
    StationShared& sh = *m_shared;
    Site& site = s;
    const QString id = s.id;
    const LanguageControl& lang = sh.language;

    ProjectImage project;
    StationOptions options;
    {
        // The loop works on these copies. The health rule is the exception: chipDone() reads it
        // from sh.options, so setHealthRule() also acts on a run in progress.
        const std::lock_guard<std::mutex> lock(sh.mutex);
        project = sh.project;
        options = sh.options;
    }
    // An attached site's rows name the programmer as the options' owner does.
    if (!s.attached_vexa)
        options.production.owner.programmer = id;
    // A chip burned in the run before may still be in the socket; the loop is told to have it
    // taken out first, so that it is not taken for a new one.
    options.production.take_out_first = s.burned_in_socket.load();
    // Store and owner are kept on the site because recordAlarm() and releaseSite() write their
    // audit rows with them, the latter after this run is over.
    s.store = options.store;
    s.owner = options.production.owner;

    site.updateStatus([&](SiteStatus& st) {
        st.running = true;
        st.step = lang.getStr("SITE_WAIT_CHIP");
        st.notice.clear();
    });

    ProductionSummary result;
    // The site's own connection, kept from run to run.
    if (!connection.ensure(options.store, &result.error)) {
        site.updateStatus([&](SiteStatus& st) { st.notice = result.error; });
    } else {
        SerialLedger& ledger = connection.ledger();
        VexaDevice& vexa = site.device();
        SiteLog log = logOf(site);
        if (s.site)
            takeFoundSite(site, log, options.checks, &options.production.owner);
        nameFirmware(site, &options.production.owner);

        ProductionLoop loop(site.engine(), vexa, project, ledger);
        loop.setStopFlag(&s.stop);
        loop.setRunStopFlag(sh.stop_flag.load());
        // An attached site counts its own chips, as a loop on one programmer does.
        if (s.site)
            loop.setSharedCount(sh.count.get());
        if (sh.csv.isOpen())
            loop.setSharedRecord(&sh.csv, &sh.csv_lock);
        // A hook that is not set counts as consent; one that is set decides with its return value.
        loop.before_burn = [this](QString* why) { return !before_burn || before_burn(why); };
        loop.after_chip = [this](QString* why) { return !after_chip || after_chip(why); };
        loop.on_check = [&site](bool answered, bool chip) {
            site.updateStatus([&](SiteStatus& st) {
                st.link = answered ? SiteStatus::Link::Connected : SiteStatus::Link::Absent;
                st.chip_present = chip;
            });
        };
        loop.on_stage = [this, &site](ProductionStage stage) { showStage(site, stage); };
        loop.on_progress = [this, id, &site](int max_value, int value) {
            site.updateStatus([&](SiteStatus& st) {
                st.progress_max = max_value;
                st.progress_value = value;
            });
            if (on_progress)
                on_progress(id, max_value, value);
        };
        loop.on_notice = [this, id, &site](const QString& text) {
            site.updateStatus([&](SiteStatus& st) { st.notice = text; });
            if (on_notice)
                on_notice(id, text);
        };
        loop.on_store_wait = [this, id, &site, &lang](const StoreWaitTick& t) {
            site.updateStatus([&](SiteStatus& st) { st.notice = storeWaitText(t, lang); });
            if (on_store_wait)
                on_store_wait(id, t);
        };
        loop.on_chip = [this, &s](const ProductionChip& chip) { chipDone(s, chip); };
        result = loop.run(options.production);
        // Alarms are raised in chipDone() during loop.run(). The row is written here, after the
        // loop, while this thread still has the connection open.
        recordAlarm(site, ledger);
        // The results can no longer be delivered: no site burns on.
        if (result.output_failed)
            stopOnFault(result.error);
        // The engine was given the address of `log`, which ends with this block, so it has to let
        // go of it here.
        if (s.site)
            site.engine().setLog(nullptr);
        if (!result.error.isEmpty())
            site.updateStatus([&](SiteStatus& st) { st.notice = result.error; });
    }

    bool paused = false;
    QString alarm;
    {
        const std::lock_guard<std::mutex> lock(sh.mutex);
        alarm = s.summary.alarm;
        // Stopped by itself, or by the limit of passed chips, while the run goes on: it may be
        // started again (after the limit is raised). One stopped by its alarm waits only for a
        // front end that starts sites (a supervisor there may release it); elsewhere it ends.
        paused = result.error.isEmpty() && (s.stop.load() || sh.count->passesReached()) && !sh.stop_all &&
                 !sh.count->usedUp() && sh.options.production.loop && (alarm.isEmpty() || sh.options.start_stopped);
        // Decided under the mutex that stopAll() also takes: either stopAll() came first and the
        // site is Ended here, or it comes later, finds the site Paused and ends it. No site is
        // left Paused after a stop.
        s.state = paused ? Site::State::Paused : Site::State::Ended;
        s.summary.run = result;
        if (!result.error.isEmpty() && sh.error.isEmpty())
            sh.error = QStringLiteral("%1: %2").arg(id, result.error);
    }
    site.updateStatus([&](SiteStatus& st) {
        st.running = false;
        st.step = lang.getStr(paused || result.stopped ? "SITE_STOPPED" : "SITE_DONE");
        // a site that ended on a fault (the store, a changed file) says why on its tile
        if (!result.error.isEmpty())
            st.step += QStringLiteral(": ") + result.error;
        else if (!alarm.isEmpty())
            st.step = alarm;
    });
    // A run that ended on a failure may have lost the store: the next one connects afresh.
    if (!result.error.isEmpty())
        connection.drop();
    // A paused site has no loop that checks its programmer, so its monitor takes over until the
    // next launch() stops it.
    if (paused)
        site.startMonitor();
    // Wakes wait(), which tests whether this was the last site to end.
    sh.changed.notify_all();
}

// The log refers to the site for its titles, so it must not outlive it. Lines go to on_log under
// the site's id, and a title becomes the step shown for the site.
SiteLog Station::logOf(Site& s)
{
    const QString id = s.id;
    return SiteLog(
        [this, id](const QString& line, bool clear) {
            if (on_log)
                on_log(id, line, clear);
        },
        [&s](const QString& title) { s.updateStatus([&](SiteStatus& st) { st.step = title; }); });
}

void Station::takeFoundSite(Site& s, SiteLog& log, const DownloadChecks& checks, LedgerOwner* owner)
{
    VexaDevice& vexa = s.device();
    if (!vexa.isOpen())
        vexa.findAndOpenDevice();
    // When the device could not be opened, the path from the scan is recorded instead, so the rows
    // still name one.
    owner->programmer_path = vexa.isOpen() ? QString::fromStdString(vexa.devicePath()) : s.site->identity().path;
    s.engine().setLog(&log);
    s.engine().setChecks(checks);
}

void Station::nameFirmware(Site& s, LedgerOwner* owner)
{
    // The programmer's versions as its last answered check reported them.
    VexaDevice& vexa = s.device();
    // A firmware text the owner already has is kept. With a negative hardware version the field
    // stays empty.
    if (owner->firmware.isEmpty() && vexa.lastHardVersion() >= 0)
        owner->firmware = programmerFirmwareText(vexa.lastHardVersion(), vexa.lastSoftVersion());
}

void Station::showStage(Site& site, ProductionStage stage)
{
    // The Ended stage has no key; runSite() writes the last step itself, once it knows whether the
    // site is paused, done or failed.
    const char* key = stageKey(stage);
    if (!key)
        return;
    site.updateStatus([&](SiteStatus& st) {
        st.step = m_shared->language.getStr(key);
        if (stage == ProductionStage::Burn || stage == ProductionStage::WaitInsert) {
            // a new chip starts from an empty bar; waiting for one shows none
            st.progress_max = stage == ProductionStage::Burn ? 100 : 0;
            st.progress_value = 0;
        }
    });
}

// Called by the loop on the site's worker after a chip. It updates the summary and the health
// under the mutex, then the status, and calls the front end last, so a callback finds the numbers
// already up to date.
void Station::chipDone(Site& s, const ProductionChip& chip)
{
    StationShared& sh = *m_shared;
    const LanguageControl& lang = sh.language;
    s.burned_in_socket = true;
    QString alarm;
    {
        const std::lock_guard<std::mutex> lock(sh.mutex);
        // The summary keeps failed and unrecorded chips apart, while the status below counts both
        // as failed. Of 10 chips with 1 failed and 2 unrecorded, the summary says 1 and 2, the
        // status 7 passed and 3 failed.
        ++s.summary.chips;
        if (!chip.result.ok)
            ++s.summary.failed;
        else if (!chip.recorded)
            ++s.summary.unrecorded;
        // A chip the operator stopped says nothing of the site's health.
        if (!chip.result.stopped && s.summary.alarm.isEmpty() &&
            s.health.record(sh.options.health, chip.result.ok && chip.recorded, lang, &alarm, &s.alarm_record)) {
            s.summary.alarm = alarm;
            s.alarm_to_record = true;
            // The loop watches this flag. runSite() then finds the alarm in the summary and pauses
            // or ends the site.
            s.stop = true;  // after this chip
        } else {
            alarm.clear();
        }
    }
    s.updateStatus([&](SiteStatus& st) {
        st.last_serial = chip.serial;
        if (chip.result.ok && !chip.recorded) {
            // Burned, but the store holds no row of it: not a pass the operator may
            // label from.
            ++st.failed;
            st.last = SiteStatus::Last::Fail;
            st.last_reason = lang.getStr("CHIP_NOT_RECORDED");
            if (!chip.serial.isEmpty())
                st.last_reason += QStringLiteral(" (%1)").arg(chip.serial);
        } else if (chip.result.ok) {
            ++st.passed;
            st.last = SiteStatus::Last::Pass;
            st.last_reason.clear();
        } else {
            ++st.failed;
            st.last = SiteStatus::Last::Fail;
            st.last_reason = chip.result.reason_text.isEmpty() ? chip.result.reason : chip.result.reason_text;
        }
        if (!alarm.isEmpty())
            st.alarm = alarm;
    });
    // The mutex is released by now: a callback that calls alarmOf() or stopSite() would otherwise
    // deadlock.
    if (on_chip)
        on_chip(s.id, chip);
    if (!alarm.isEmpty() && on_alarm)
        on_alarm(s.id, alarm);
}

void Station::recordAlarm(Site& s, SerialLedger& ledger)
{
    AuditEntry entry;
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (!s.alarm_to_record)
            return;
        // Cleared under the mutex before the write, so one alarm is tried once. If the row cannot
        // be written, the operator gets a notice and the site stays stopped.
        s.alarm_to_record = false;
        entry.new_value = s.alarm_record;
    }
    entry.station = s.owner.station;
    entry.user = s.owner.op;
    entry.action = QStringLiteral("site stopped");
    entry.object = s.owner.programmer.isEmpty() ? s.id : s.owner.programmer;
    entry.old_value = QStringLiteral("running");
    QString error;
    if (!ledger.appendAudit(entry, &error)) {
        const QString text = QStringLiteral("the audit row of the stop could not be written: %1").arg(error);
        s.updateStatus([&](SiteStatus& st) { st.notice = text; });
        if (on_notice)
            on_notice(s.id, text);
    }
}

// The caller holds the mutex, since the list may grow while the watcher adds sites. Returns
// nullptr for an unknown id.
Station::Site* Station::find(const QString& id) const
{
    for (const auto& s : m_shared->sites)
        if (s->id == id)
            return s.get();
    return nullptr;
}

// The watcher thread: it turns the caller's stop flag into stopAll() and, when the station uses
// all devices, looks for newly connected programmers. It holds the mutex except while it waits,
// stops the sites or scans.
void Station::watchRun()
{
    StationShared& sh = *m_shared;
    using Clock = std::chrono::steady_clock;
    auto next_scan = Clock::now() + std::chrono::milliseconds(sh.options.rescan_ms);
    std::unique_lock<std::mutex> lock(sh.mutex);
    while (!sh.watcher_quit) {
        // Wakes on a change or after the poll time, because setting the caller's flag notifies
        // nobody. A wake-up without cause does no harm: the conditions are tested afresh below.
        sh.changed.wait_for(lock, std::chrono::milliseconds(STOP_POLL_MS));
        if (sh.watcher_quit)
            break;
        const std::atomic<bool>* flag = sh.stop_flag.load();
        // Testing stop_all keeps a flag that stays set from calling stopAll() in every round.
        if (flag && flag->load() && !sh.stop_all) {
            lock.unlock();
            stopAll();
            lock.lock();
            continue;
        }
        // Paused sites do not count as finished, so scanning goes on while one waits for its
        // start.
        if (!sh.options.all_devices || sh.stop_all || sh.count->usedUp() || finished())
            continue;
        if (Clock::now() < next_scan)
            continue;
        // addSites() locks the mutex itself. If wait() ends the run during the scan, addSites()
        // sees watcher_quit and adds nothing.
        lock.unlock();
        std::vector<ProgrammerInfo> fresh;
        for (const ProgrammerInfo& p : scanProgrammers(false))
            if (p.kind == ProgrammerKind::Application && !p.claimed)
                fresh.push_back(p);
        addSites(fresh);
        // Counted from the end of the scan: with 2000 ms and a scan of 3 s, the next one starts 2
        // s after this one ended, not at once.
        next_scan = Clock::now() + std::chrono::milliseconds(sh.options.rescan_ms);
        lock.lock();
    }
}

// The caller holds the mutex. A Paused site is not finished, because it can be started again; an
// empty list is.
bool Station::finished() const
{
    const StationShared& sh = *m_shared;
    for (const auto& s : sh.sites)
        if (s->state != Site::State::Ended)
            return false;
    return true;
}

// Starts a paused site again. It refuses one with an alarm, which releaseSite() has to clear
// first, and refuses when the count is used up or the pass limit is reached; in the latter case
// limitPasses() has to raise it before.
bool Station::startSite(const QString& id)
{
    StationShared& sh = *m_shared;
    Site* found = nullptr;
    {
        const std::lock_guard<std::mutex> lock(sh.mutex);
        if (sh.stop_all || !sh.count || sh.count->exhausted())
            return false;
        for (const auto& s : sh.sites)
            if (s->id == id && s->state == Site::State::Paused && s->summary.alarm.isEmpty())
                found = s.get();
        if (found)
            found->state = Site::State::Running;  // taken: a second start finds it running
    }
    return found && launch(*found);
}

// Acts from the next chip on, since chipDone() reads the rule for each one. A rule set before
// start() is replaced by the one in the options given there.
void Station::setHealthRule(const SiteHealthRule& rule)
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->options.health = rule;
}

QString Station::alarmOf(const QString& id) const
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    const Site* site = find(id);
    return site ? site->summary.alarm : QString();
}

// Releases a site stopped by its alarm. The audit row comes first and the alarm is cleared only
// when it is written, so no site is released without a record of who did it.
bool Station::releaseSite(const QString& id, const AuditEntry& by, QString* error)
{
    Site* site = nullptr;
    AuditEntry entry = by;
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        site = find(id);
        if (!site || site->summary.alarm.isEmpty()) {
            if (error)
                *error = QStringLiteral("the site %1 is not stopped by an alarm").arg(id);
            return false;
        }
        // The reason of the stop becomes the old value of the restart row, so the two rows can be
        // read as a pair.
        entry.old_value = site->alarm_record;
    }
    entry.action = QStringLiteral("site restarted");
    entry.new_value = QStringLiteral("running");
    bool written = false;
    QString why;
    // In the store its chips went to, on its worker (which holds that connection).
    onWorker(*site, [&](StoreConnection& connection) {
        if (entry.object.isEmpty())
            entry.object = site->owner.programmer.isEmpty() ? site->id : site->owner.programmer;
        if (entry.station.isEmpty())
            entry.station = site->owner.station;
        written = connection.ensure(site->store, &why) && connection.ledger().appendAudit(entry, &why);
    });
    if (!written) {
        if (error)
            *error = QStringLiteral("the site stays stopped: its restart cannot be written to the audit trail: %1").arg(why);
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        // The results go together with the alarm. With a rule of 3 failures in a row, the old
        // three would otherwise still count, and a single new failure would stop the site again.
        site->summary.alarm.clear();
        site->health.clear();
    }
    site->updateStatus([](SiteStatus& st) { st.alarm.clear(); });
    // An attached site is not started here: true then means that its alarm is released. A found
    // site goes through startSite(), which needs the alarm cleared above.
    return !site->site || startSite(id);
}

// Raising the limit does not wake paused sites; startSite() has to be called for them. Before
// start() there is no count yet and the call does nothing.
void Station::limitPasses(int passes)
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->count)
        m_shared->count->limitPasses(passes);
}

// Sets the flag and returns without waiting. The loop ends later on its worker, where runSite()
// makes the site Paused or Ended.
void Station::stopSite(const QString& id)
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    for (const auto& s : m_shared->sites)
        if (s->id == id)
            s->stop = true;
}

void Station::stopAll()
{
    StationShared& sh = *m_shared;
    {
        const std::lock_guard<std::mutex> lock(sh.mutex);
        sh.stop_all = true;
        for (const auto& s : sh.sites) {
            // A running site reaches Ended through runSite(). A paused one has no run that could
            // do it, so its state is changed here.
            s->stop = true;
            if (s->state == Site::State::Paused)
                s->state = Site::State::Ended;
        }
    }
    sh.changed.notify_all();
}

// Marks the stop as a fault before stopAll(), so that wait() reports an error and not a stop by
// the operator. The first error is kept. The mutex is released before stopAll(), which locks it
// again.
void Station::stopOnFault(const QString& why)
{
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->fault_stop = true;
        if (m_shared->error.isEmpty())
            m_shared->error = why;
    }
    stopAll();
}

// Also true while the remaining sites are just paused.
bool Station::isRunning() const
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->started && !finished();
}

// Blocks until no site is running or paused, so a paused site needs startSite() or stopAll() from
// another thread. Without a successful start() it returns an empty summary at once.
StationSummary Station::wait()
{
    StationShared& sh = *m_shared;
    StationSummary out;
    {
        std::unique_lock<std::mutex> lock(sh.mutex);
        if (!sh.started)
            return out;
        sh.changed.wait(lock, [this] { return finished(); });
        // Set under the same lock that saw the run finished, so addSites() cannot slip in a site
        // between the two.
        sh.watcher_quit = true;
    }
    // Spares the watcher the rest of its poll time. It is joined without the mutex, which it needs
    // to get out of its wait.
    sh.changed.notify_all();
    if (sh.watcher.joinable())
        sh.watcher.join();
    // No site is added any more: the list is stable from here.
    for (const auto& s : sh.sites) {
        // A site is Ended a little before runSite() returns, so its worker may still be updating
        // the status. The monitor is stopped after that, as a task may have started it near its
        // end.
        s->worker->waitIdle();
        s->stopMonitor();
    }
    const std::lock_guard<std::mutex> lock(sh.mutex);
    out.ran = !sh.sites.empty();
    out.error = sh.error;
    // A stop caused by a fault is reported through `error` alone.
    out.stopped = sh.stop_all && !sh.fault_stop;
    for (const auto& s : sh.sites) {
        out.sites.push_back(s->summary);
        out.chips += s->summary.chips;
        out.failed += s->summary.failed;
        out.unrecorded += s->summary.unrecorded;
    }
    return out;
}

// In the order in which the sites joined the run, ended ones included.
std::vector<SiteStatus> Station::statuses() const
{
    std::vector<SiteStatus> out;
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    for (const auto& s : m_shared->sites)
        out.push_back(s->status());
    return out;
}
