// What a station's job asks (its options) and what a run of it came to, per site and in all.
#pragma once

#include "download/download_checks.h"
#include "ledger/store_location.h"
#include "production/production_types.h"
#include "production/site_health.h"

#include <QString>

#include <vector>

struct StationOptions {
    ProductionOptions production;   // loop, count (over ALL sites), poll_ms, record_path, owner (station; programmer is filled per site)
    DownloadChecks checks;
    StoreLocation store;
    bool all_devices = false;       // every application-mode programmer present and those plugged in later
    QString device;                 // without all_devices: this site id; "" = the first application-mode programmer (today's behaviour)
    int rescan_ms = 1000;           // how often it looks for newly plugged programmers (all_devices)
    bool start_stopped = false;     // each site is claimed and watched, and burns only once startSite() starts it
    int pass_limit = -1;            // at most this many passed chips over all sites (a job's target); < 0: none
    SiteHealthRule health;          // when a site stops by itself (Station::setHealthRule changes it)
};

struct SiteSummary {
    QString id;
    int chips = 0;
    int failed = 0;
    int unrecorded = 0;             // burned without failure, record row not taken by the store
    ProductionSummary run;          // the site's last run as its loop summed it up
    QString alarm;                  // why it stopped by itself ("" it did not, or a supervisor started it again)
};

struct StationSummary {
    bool ran = false;               // at least one site started
    QString error;                  // why not, or why the run ended early
    int chips = 0;
    int failed = 0;
    int unrecorded = 0;
    bool stopped = false;           // ended by the stop flag / stopAll (not by a fault that stopped every site)
    std::vector<SiteSummary> sites;
};
