// The window's locked job as an approval sees it: the configuration file the job loaded, as it
// is on disk now, the project burned and the firmware of the window's programmer. Interface
// thread (it asks the programmer once).
#pragma once

#include "ledger/job_approval.h"

#include <QString>

class AppContext;
class FrozenFile;

namespace window_job {

// False with `error` when the file cannot be read or the programmer does not answer.
bool fingerprint(const AppContext& app, const FrozenFile& file, JobFingerprint* out, QString* error);

} // namespace window_job
