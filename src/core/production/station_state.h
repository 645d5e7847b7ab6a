// The state of a station and of each of its sites, shared by the station's source files
// (station.cpp: the run over the sites; station_burn.cpp: burns once and the store of a site).
#pragma once

#include "production/site_health.h"
#include "production/station_options.h"

#include "language/language_control.h"
#include "ledger/record_csv.h"
#include "production/shared_chip_count.h"
#include "production/site_worker.h"
#include "project/project_image.h"
#include "site/programmer_site.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct StationSite {
    enum class State { Running, Paused, Ended };
    QString id;
    std::unique_ptr<ProgrammerSite> site;  // found and claimed by the station
    VexaDevice* attached_vexa = nullptr;   // else the front end's programmer and engine
    DownloadEngine* attached_engine = nullptr;
    std::unique_ptr<SiteWorker> worker;
    mutable std::mutex status_mutex;       // an attached site's status
    SiteStatus attached_status;
    std::function<void(const SiteStatus&)> on_status;

    VexaDevice& device() { return site ? site->device() : *attached_vexa; }
    DownloadEngine& engine() { return site ? site->engine() : *attached_engine; }
    SiteStatus status() const
    {
        if (site)
            return site->status();
        const std::lock_guard<std::mutex> lock(status_mutex);
        return attached_status;
    }
    void updateStatus(const std::function<void(SiteStatus&)>& change)
    {
        if (site) {
            site->updateStatus(change);
            return;
        }
        SiteStatus now;
        {
            const std::lock_guard<std::mutex> lock(status_mutex);
            change(attached_status);
            now = attached_status;
        }
        if (on_status)
            on_status(now);
    }
    void stopMonitor()
    {
        if (site)
            site->stopMonitor();
    }
    void startMonitor()
    {
        if (site)
            site->startMonitor();
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> burned_in_socket{false};  // the chip it burned last has not been seen taken out
    State state = State::Running;  // under the shared lock
    SiteSummary summary;       // under the shared lock
    SiteHealth health;         // under the shared lock
    bool alarm_to_record = false;  // under the shared lock: its audit row is not written yet
    QString alarm_record;      // under the shared lock: the alarm in English, as the audit row keeps it
    StoreLocation store;       // the store of its last run or burn (its worker only)
    LedgerOwner owner;         // who its rows named there (its worker only)
};

struct StationShared {
    explicit StationShared(const LanguageControl& l) : language(l) {}

    const LanguageControl& language;
    mutable std::mutex mutex;
    std::condition_variable changed;  // a site ended, or the run is to stop
    std::vector<std::unique_ptr<StationSite>> sites;
    bool started = false;
    bool stop_all = false;
    bool fault_stop = false;  // stop_all came from stopOnFault()
    QString error;

    ProjectImage project;
    StationOptions options;
    std::unique_ptr<SharedChipCount> count;
    RecordCsv csv;
    std::mutex csv_lock;
    // the store's notices (the project's value below the store's) said once per store
    std::mutex notes_mutex;
    std::shared_ptr<SerialLedger::SharedNotes> notes = std::make_shared<SerialLedger::SharedNotes>();
    QString notes_store;  // the identity of the store they are of ("" none yet)
    std::shared_ptr<SerialLedger::SharedNotes> notesOf(const QString& store_id)
    {
        const std::lock_guard<std::mutex> lock(notes_mutex);
        if (!store_id.isEmpty() && store_id != notes_store) {
            if (!notes_store.isEmpty())
                notes = std::make_shared<SerialLedger::SharedNotes>();
            notes_store = store_id;
        }
        return notes;
    }
    bool attached = false;  // the sites are the front end's (attach()), none is looked for

    std::atomic<const std::atomic<bool>*> stop_flag{nullptr};
    // The run is ending (stopAll, or the stop flag raised and not yet seen by the watcher): no
    // site starts any more.
    bool stopping() const
    {
        const std::atomic<bool>* flag = stop_flag.load();
        return stop_all || (flag && flag->load());
    }
    std::thread watcher;
    bool watcher_quit = false;  // under mutex
};
