// A job remembers the serial store it burns in. A configuration file burned at a station is a
// job of that station (the window's locked job, the command line's downloads of the file): the
// station keeps, in its tool settings, the identity of the store the job's serials came from.
// Another store (another --store, TRV_STORE, data folder or settings) is refused for the job until
// a supervisor takes the job to it, so that a series never starts over in a store by accident.
// The jobs' stores are the one part of the tool settings file the tool writes back (section
// [jobs]): they are not part of ToolConfig. The front end reads a job's entry there
// (ToolSettings::value(jobKey(file))) at the moment it checks the job, and writes entry() back
// when the job takes a store; nothing here opens the file.
#pragma once

#include <QString>

class SerialLedger;

namespace job_store {

enum class Match {
    Same,   // the job's store
    First,  // the job has not burned in any store yet
    Other,  // another store than the job's
};

// The job of the configuration file `config_file` (any path to it): its key in the tool settings.
QString jobKey(const QString& config_file);
// How the store of `ledger` (open) compares with the one the job remembers in `entry` (the
// job's entry in the tool settings; empty: none yet); `remembered` receives the remembered
// store's name for messages.
Match check(const QString& entry, const SerialLedger& ledger, QString* remembered);
// The entry that remembers the store of `ledger` for a job.
QString entry(const SerialLedger& ledger);
// The refusal for Match::Other, with how a supervisor takes the job (`how`).
QString otherStoreText(const QString& remembered, const SerialLedger& ledger, const QString& how);

} // namespace job_store
