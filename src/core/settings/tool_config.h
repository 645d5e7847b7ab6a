// The tool settings file ("TRV470x Download Tool.ini", see tool_settings.h) as one plain value:
// the front end (the window at the start of an operation, trv470x-cli once per run) reads it with
// ToolConfig::read() and hands it, or the field a call needs, to the core. No core function opens
// the file for these settings on its own, so what a call sees is what it was handed.
// Missing or unusable values take the defaults below; the keys are given beside each field.
#pragma once

#include "settings/update_limits.h"

#include <QString>

struct ToolConfig {
    // [update]
    QString update_server;      // server=, trimmed; empty when none
    QString update_public_key;  // public_key=, trimmed, as written (base64 or hexadecimal); empty when none
    UpdateLimits update_limits; // max_archive_mb= ... rate_window_s=

    // [production]
    QString store;              // store=, the serial store's name as written; empty when none
    QString station;            // station=, the station's name in records; empty when none
    int store_wait_s = 0;       // store_wait=, 0 to STORE_WAIT_MAX_S; 0 (no waiting) otherwise
    int store_timeout_ms = STORE_TIMEOUT_DEFAULT_MS; // store_timeout= in seconds, fractions allowed
    bool blank_check = true;    // blank_check=, on unless false, 0, off or no
    bool verify = true;         // verify=, likewise
    // A site stops by itself after this many failed chips in a row (stop_after_failures=), or
    // when under min_yield= percent of its last yield_window= chips passed; 0 switches a rule off.
    int stop_after_failures = 3;
    int yield_window = 20;
    int min_yield_pct = 80;
    // On a store with users the operator types the end of the image's checksum before a job's
    // first burn (confirm_checksum=, on unless false, 0, off or no).
    bool confirm_checksum = true;

    // The longest wait for a store that went away that store_wait= accepts: a day.
    static constexpr int STORE_WAIT_MAX_S = 86400;
    // The store time-out when store_timeout= is absent or not a positive number.
    static constexpr int STORE_TIMEOUT_DEFAULT_MS = 10000;

    // The settings of the file in the current working folder (a file that is not a regular file
    // is not read: every field keeps its default).
    static ToolConfig read();
};
