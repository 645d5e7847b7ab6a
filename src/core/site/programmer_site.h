// Everything that belongs to one programmer: its device session bound to the site's identity,
// its worker guard, its download and function engines, its claim, and a connection monitor of
// its own. Sites share nothing with each other, so one site's fault, unplugging or firmware
// update never stops or slows another.
#pragma once

#include "download/download_engine.h"
#include "download/vexa_fun_engine.h"
#include "download/worker_guard.h"
#include "site/site_claim.h"
#include "site/site_identity.h"
#include "site/site_status.h"
#include "vexa/vexa_device.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class LanguageControl;

class ProgrammerSite {
public:
    ProgrammerSite(const SiteIdentity& identity, const LanguageControl& language);
    ~ProgrammerSite();  // stops its threads (a chip in progress finishes) and joins
    ProgrammerSite(const ProgrammerSite&) = delete;
    ProgrammerSite& operator=(const ProgrammerSite&) = delete;

    const SiteIdentity& identity() const { return m_identity; }
    VexaDevice& device() { return m_device; }  // bound to the site's id
    WorkerGuard& guard() { return m_guard; }
    DownloadEngine& engine() { return m_engine; }
    VexaFunEngine& functions() { return m_functions; }
    const LanguageControl& language() const { return m_language; }

    // The SiteClaim; a site that cannot claim does nothing.
    bool claim(QString* why);
    bool claimed() const { return m_claim.held(); }

    // Connection monitor: a thread checks the programmer every `interval_ms` while the site does
    // not burn, and reconnects it (by its identity) when it comes back.
    void startMonitor(int interval_ms = 400);
    void stopMonitor();
    bool monitorRunning() const { return m_monitor.joinable(); }
    // One check of the programmer now, on the calling thread (the monitor's step): opens it when
    // it is closed, asks the check command, updates the status. Skipped (false) while a worker
    // holds the session. True when the programmer answered.
    bool checkNow();

    SiteStatus status() const;
    // Changes the status under its lock and, when that changed anything, reports it through
    // on_status (on the calling thread; not from inside on_status).
    void updateStatus(const std::function<void(SiteStatus&)>& change);

    // Set before starting; called on the site's threads (a window queues them to its own thread).
    std::function<void(const SiteStatus&)> on_status;

private:
    void monitorRun(int interval_ms);
    // Opens the bound programmer in whatever mode it is in: 0 absent, 1 application, 2
    // bootloader, 3 other generation.
    int reconnect();

    SiteIdentity m_identity;
    const LanguageControl& m_language;
    VexaDevice m_device;
    WorkerGuard m_guard;
    DownloadEngine m_engine;
    VexaFunEngine m_functions;
    SiteClaim m_claim;

    mutable std::mutex m_status_mutex;
    SiteStatus m_status;
    std::mutex m_report_mutex;  // reports leave in the order of the changes

    std::thread m_monitor;
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
    bool m_monitor_stop = false;  // under m_wake_mutex
};
