/*
 * Gathers what a job fingerprint is computed from, stopping at the first input that cannot be had.
 */
#include "workstation/window_job.h"

#include "context/app_context.h"
#include "fun/regular_file.h"
#include "project/frozen_file.h"
#include "project/project_image.h"
#include "version/version.h"
#include "vexa/vexa_device.h"

namespace window_job {

bool fingerprint(const AppContext& app, const FrozenFile& file, JobFingerprint* out, QString* error)
{
    QByteArray bytes;
    // Read before the programmer is asked, so an unreadable file fails without device traffic;
    // `out` is written only after both steps succeed.
    if (!readRegularFile(file.path(), ProjectImage::CONFIG_FILE_MAX, &bytes, error))
        return false;
    const CheckVexaResult check = app.vexa->checkVexa();
    if (!check.ret) {
        *error = QStringLiteral("no programmer answers: a job is approved with the firmware of the programmer it "
                                "burns on");
        return false;
    }
    *out = job_approval::fingerprint(*app.cur_project, bytes, programmerFirmwareText(check.hard_v, check.soft_v));
    return true;
}

} // namespace window_job
