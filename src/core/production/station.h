// The station: its sites (programmers it found and claimed, or one a front end holds open and
// attaches), each with a worker thread and its own store connection kept from burn to burn, the
// owner of its record rows, its job (the project and the options: checks, count, target, CSV
// copy, store wait) and the stream of what happens on its sites (callbacks, on the sites'
// threads). A front end (the window, the gang view, the command line, a remote client) only
// starts, stops and asks; the station reserves, burns, settles and records (UnitBurn, through
// ProductionLoop for chip after chip).
//
// Production on several sites with one serial store: each site's worker runs the production
// loop on that programmer, each with its own connection to the store. The count is shared over
// the sites the station found (an attached site counts its own chips): a site takes a slot after
// it saw a chip inserted and before it burns, and ends when none is left. A chip a site burned
// (passed or failed) must be taken out before that site burns again, also when it is stopped and
// started in between. A site whose programmer is unplugged settles the chip in progress as the
// engine says, waits for that programmer to come back and goes on; the others never wait for it.
#pragma once

#include "ledger/store_location.h"
#include "production/production_loop.h"
#include "production/station_options.h"
#include "production/store_connection.h"
#include "production/unit_burn.h"
#include "site/site_status.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct AuditEntry;
class LanguageControl;
class ProjectImage;
struct ProgrammerInfo;
class SiteLog;
struct StationShared;
struct StationSite;

class Station {
public:
    explicit Station(const LanguageControl& language);
    ~Station();  // stopAll() and wait()
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // A site over a programmer the front end holds open, with the front end's engine as it set it
    // up (log, callbacks, checks, worker guard). A station with attached sites finds and claims
    // none: start() runs on those. The records name the programmer as the options' owner does.
    // Before start(); false when the id is taken.
    bool attach(const QString& id, VexaDevice& vexa, DownloadEngine& engine);
    // One burn of `project` on a site, queued on its worker after anything it still does: the
    // events below tell how it goes, on_burned how it ended. A site the station found burns
    // once only while it is stopped (start_stopped, or stopSite()), with the job's checks, its
    // rows naming it; an attached one at any time, with its engine as the front end set it up. `store` names the store;
    // `store_error` non-empty: none could be named (the burn is refused with it).
    struct BurnRequest {
        UnitBurnOptions burn;
        StoreLocation store;
        QString store_error;
        int store_wait_s = 0;
    };
    bool burnOnce(const QString& id, const ProjectImage& project, const BurnRequest& request);
    // The site's store connection for a question of the front end's own (a job's store, say),
    // run on the site's worker; returns once `use` has run. False with `error` when the store
    // cannot be opened (by `open` when given).
    bool useStore(const QString& id, const StoreLocation& store, const std::function<void(SerialLedger&)>& use,
                  QString* error, const StoreConnection::Opener& open = StoreConnection::Opener());
    // Connections to the store a site opened so far.
    int storeOpens(const QString& id) const;

    // Finds the programmers (none when sites were attached), claims them and starts the production
    // loop on each site's worker (each with its own connection to the serial store). Returns at
    // once. One run per object. False (+ why) when nothing can start: the store unusable, the
    // record file, no programmer, the named device absent or claimed elsewhere.
    bool start(const ProjectImage& project, const StationOptions& options, QString* why);
    void setStopFlag(const std::atomic<bool>* stop);  // raised: like stopAll()
    bool startSite(const QString& id);                // a stopped site burns on insertion again (not one stopped by its alarm)
    // Site health: a site whose last chips failed as the rule says stops by itself after its
    // chip, on_alarm tells why, its status carries the alarm and the store's audit trail gets a
    // row "site stopped" (with the operator its rows name). The other sites go on. Such a site
    // burns again (a found one is started as startSite() does, an attached one takes burnOnce()
    // again) only after releaseSite() with the supervisor who allowed it: their audit row "site
    // restarted" is written in the site's store first, and when it cannot be, the site stays
    // stopped (false, `error` says why). False too when the site has no alarm.
    void setHealthRule(const SiteHealthRule& rule);  // for the chips from now on (start() takes the options')
    QString alarmOf(const QString& id) const;        // "" none
    bool releaseSite(const QString& id, const AuditEntry& by, QString* error);
    void limitPasses(int passes);                     // a new limit of passed chips (< 0: none); sites stay as they are
    void stopSite(const QString& id);                 // that site ends after its chip in progress
    void stopAll();
    // As stopAll(), the run ending as a failure with `why` (kept unless an error came first).
    void stopOnFault(const QString& why);
    bool isRunning() const;
    StationSummary wait();                            // until every site has ended (count reached, stopped or failed to the end)
    std::vector<SiteStatus> statuses() const;         // one per site, in the order sites were found

    // Set before start(); called on the site threads.
    std::function<void(const SiteStatus&)> on_status;
    std::function<void(const QString& site_id, const ProductionChip& chip)> on_chip;  // record row written
    std::function<void(const QString& site_id, const QString& text)> on_notice;
    std::function<void(const QString& site_id, const QString& line, bool clear)> on_log;  // engine log lines
    std::function<void(const QString& site_id, int max_value, int value)> on_progress;
    std::function<void(const QString& site_id, const StoreWaitTick& tick)> on_store_wait;  // a site waits for the store
    std::function<bool(QString* why)> before_burn;  // e.g. the frozen configuration file check; thread-safe
    // After each chip of any site, once on_chip has had it: false (with the reason) ends the whole
    // run as a failure, every site after its chip in progress (the reader of the results went
    // away, say); a CSV record that can take no more rows does the same. Thread-safe.
    std::function<bool(QString* why)> after_chip;
    // A burn of burnOnce() begins on the site's worker (burns of one site run in the order asked).
    std::function<void(const QString& site_id)> on_burn_started;
    // A burn of burnOnce(): the store is being asked for its serial (true), has answered (false).
    std::function<void(const QString& site_id, bool asking)> on_store_asked;
    // A burn of burnOnce(): its reservation is over (reserved or refused), the chip not yet touched.
    std::function<void(const QString& site_id, const UnitBurnOutcome& so_far)> on_reserved;
    // A site stopped by itself (site health), after on_chip had its last chip.
    std::function<void(const QString& site_id, const QString& reason)> on_alarm;
    // A burn of burnOnce() ended.
    std::function<void(const QString& site_id, const UnitBurnOutcome& outcome)> on_burned;

private:
    using Site = StationSite;

    // Starts the site's production thread (the site is claimed, its state taken as running);
    // false when the run was stopped meanwhile.
    bool launch(Site& site);
    void launchAttached();
    // The programmers start() takes: `options` say which.
    bool choose(const StationOptions& options, std::vector<ProgrammerInfo>* chosen, QString* why);
    void runSite(Site& site, StoreConnection& connection);
    void showStage(Site& site, ProductionStage stage);
    // The engine's log of a site, for the station's callbacks.
    SiteLog logOf(Site& site);
    // A site the station found, before it burns: its programmer opened, the owner's path of it,
    // its engine's log and checks.
    void takeFoundSite(Site& site, SiteLog& log, const DownloadChecks& checks, LedgerOwner* owner);
    // The rows of the site's burns name its programmer's versions (when the front end named none).
    static void nameFirmware(Site& site, LedgerOwner* owner);
    // A chip of the site is done: its counts, its status, on_chip.
    void chipDone(Site& site, const ProductionChip& chip);
    // The audit row of a site's alarm, once, in the store its chips went to.
    void recordAlarm(Site& site, SerialLedger& ledger);
    // Runs `use` on the site's worker and returns once it has run.
    static void onWorker(Site& site, const std::function<void(StoreConnection&)>& use);
    void burnSite(Site& site, const ProjectImage& project, const BurnRequest& request, StoreConnection& connection);
    Site* find(const QString& id) const;  // under the shared lock
    // Looks for programmers plugged in since (all_devices) and watches the stop flag.
    void watchRun();
    void addSites(const std::vector<ProgrammerInfo>& found);
    bool finished() const;  // under the shared lock

    std::unique_ptr<StationShared> m_shared;
};
