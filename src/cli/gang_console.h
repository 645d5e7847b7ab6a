// The output of a download on several programmers at once. Every site thread reports through
// it; one lock keeps lines whole and in order. Text lines name their programmer once more than
// one runs. On a terminal, standard error carries one compact progress line for all sites:
//   VXS2 45% | VXS3 wait | VXS4 gone   37/200 chips, 1 failed
// (counts per state instead when the sites do not fit the terminal's width).
#pragma once

#include "site/site_status.h"

#include "production/production_loop.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

class CliOutput;

class GangConsole {
public:
    // `total`: chips wanted over all sites (0: no limit).
    GangConsole(CliOutput& out, int total);
    ~GangConsole();
    GangConsole(const GangConsole&) = delete;
    GangConsole& operator=(const GangConsole&) = delete;

    // Text lines name their programmer from now on.
    void setNamed(bool named);
    // Text lines name their programmer once a second one reports.
    void nameOnSecondSite(bool on);
    bool named() const;

    // A line of a site's download log: standard output in text mode, standard error under --json.
    void log(const QString& site, const QString& line, bool clear);
    // A short message for the operator, on standard error.
    void notice(const QString& site, const QString& text);
    // A site stopped by itself: its line on standard error, its notice object.
    void alarm(const QString& site, const QString& reason);
    // A site waits for the serial store: its countdown on standard error, the notice objects
    // under --json.
    void storeWait(const QString& site, const StoreWaitTick& tick);
    // A chip is done: its JSON object, or in text mode what became of it. `stopped`: the run was
    // asked to stop while it burned. Returns its number in this run.
    int chip(const QString& site, const ProductionChip& chip, bool stopped);
    void status(const SiteStatus& status);
    void progress(const QString& site, int max_value, int value);
    // A line of the summary: standard output in text mode, standard error under --json.
    void summaryLine(const QString& text);
    // Takes the progress line away for good.
    void finish();

    // The last chip each site reported (in the order sites were first seen).
    struct LastChip {
        QString site;
        int number = 0;
        ProductionChip chip;
    };
    std::vector<LastChip> lastChips() const;

private:
    struct Site {
        QString id;
        SiteStatus::Link link = SiteStatus::Link::Connected;
        bool chip_present = false;
        bool burning = false;
        int percent = 0;
        bool logged = false;  // a log line was written (a new download starts after an empty line)
        int last_number = 0;
        ProductionChip last;
        QString first_in_store;  // a series' first burn in this store, named in the next chip's object
        bool warned = false;     // the programmer's warning (a serial number it shares) was said
    };
    Site& siteLocked(const QString& id);
    QString prefixLocked(const QString& site) const;
    void writeLocked(std::FILE* f, const QString& text);
    void drawLocked(bool force);
    void clearLocked();
    QString barTextLocked() const;

    CliOutput& m_out;
    const int m_total;
    const bool m_bar_enabled;
    const int m_columns;
    mutable std::mutex m_mutex;
    std::vector<Site> m_sites;
    bool m_named = false;
    bool m_name_on_second = false;
    bool m_shown = false;
    bool m_finished = false;
    QString m_drawn;
    std::chrono::steady_clock::time_point m_last_draw;
    int m_done = 0;
    int m_failed = 0;
};
