// The command line of `download`.
#pragma once

#include "download/download_checks.h"
#include "production/production_loop.h"

#include <QString>
#include <QStringList>

struct DownloadArgs {
    QString file;
    int mode = -1;  // -1: the file's mode
    QString store;
    QString station;
    QString work_order, lot;   // --work-order, --lot: named in every record row of the run
    QString device;            // --device ID: that programmer only
    bool all_devices = false;  // --all-devices: every application-mode programmer, now and later
    ProductionOptions options;
    DownloadChecks checks;  // the tool settings' unless switched off on the command line
    bool checks_switched_off = false;  // --no-blank-check, --no-verify
    // Who burns, on a store with users (--user, --supervisor, --password-file), and why checks
    // are switched off (--reason).
    QString user, supervisor, password_file, reason;

    // The run goes through sites (a named programmer or all of them) rather than the first
    // programmer that answers.
    bool gang() const { return all_devices || !device.isEmpty(); }
};

extern const char* const DOWNLOAD_USAGE;

// False with `error` set on a malformed command line.
bool parseDownloadArgs(const QStringList& args, DownloadArgs& a, QString& error);
