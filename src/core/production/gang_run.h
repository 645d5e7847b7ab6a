// Production on several sites with one serial store: one thread per programmer runs the
// production loop on that programmer, each with its own connection to the store. The count is
// shared: a site takes a slot after it saw a chip inserted and before it burns, and ends when
// none is left. A chip a site burned (passed or failed) must be taken out before that site burns
// again, also when it is stopped and started in between. A site whose programmer is unplugged settles the chip in progress as the engine
// says, waits for that programmer to come back and goes on; the others never wait for it.
#pragma once

#include "download/download_checks.h"
#include "ledger/store_location.h"
#include "production/production_loop.h"
#include "site/site_status.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class LanguageControl;
class ProjectImage;
struct ProgrammerInfo;

struct GangOptions {
    ProductionOptions production;   // loop, count (over ALL sites), poll_ms, record_path, owner (station; programmer is filled per site)
    DownloadChecks checks;
    StoreLocation store;
    bool all_devices = false;       // every application-mode programmer present and those plugged in later
    QString device;                 // without all_devices: this site id; "" = the first application-mode programmer (today's behaviour)
    int rescan_ms = 1000;           // how often it looks for newly plugged programmers (all_devices)
    bool start_stopped = false;     // each site is claimed and watched, and burns only once startSite() starts it
    int pass_limit = -1;            // at most this many passed chips over all sites (a job's target); < 0: none
};

struct GangSiteSummary {
    QString id;
    int chips = 0;
    int failed = 0;
    int unrecorded = 0;             // burned without failure, record row not taken by the store
};

struct GangSummary {
    bool ran = false;               // at least one site started
    QString error;                  // why not, or why the run ended early
    int chips = 0;
    int failed = 0;
    int unrecorded = 0;
    bool stopped = false;           // ended by the stop flag / stopAll (not by a fault that stopped every site)
    std::vector<GangSiteSummary> sites;
};

class GangRun {
public:
    explicit GangRun(const LanguageControl& language);
    ~GangRun();  // stopAll() and wait()
    GangRun(const GangRun&) = delete;
    GangRun& operator=(const GangRun&) = delete;

    // Finds the programmers, claims them and starts one production thread per site (each opens its
    // own connection to the serial store). Returns at once. One run per object. False (+ why) when nothing can start:
    // the store unusable, no programmer, the named device absent or claimed elsewhere.
    bool start(const ProjectImage& project, const GangOptions& options, QString* why);
    void setStopFlag(const std::atomic<bool>* stop);  // raised: like stopAll()
    bool startSite(const QString& id);                // a stopped site burns on insertion again
    void limitPasses(int passes);                     // a new limit of passed chips (< 0: none); sites stay as they are
    void stopSite(const QString& id);                 // that site ends after its chip in progress
    void stopAll();
    // As stopAll(), the run ending as a failure with `why` (kept unless an error came first).
    void stopOnFault(const QString& why);
    bool isRunning() const;
    GangSummary wait();                               // until every site has ended (count reached, stopped or failed to the end)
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

private:
    struct Site;
    struct Shared;

    // Starts the site's production thread (the site is claimed, its state taken as running);
    // false when the run was stopped meanwhile.
    bool launch(Site& site);
    void runSite(Site& site);
    // Looks for programmers plugged in since (all_devices) and watches the stop flag.
    void watchRun();
    void addSites(const std::vector<ProgrammerInfo>& found);
    bool finished() const;  // under the shared lock

    std::unique_ptr<Shared> m_shared;
};
