// "download": production from the command line. Runs the download engine on the project of a
// configuration file, once or chip after chip (--loop), with an optional CSV record.
#include "cli_command.h"
#include "cli_interrupt.h"
#include "cli_progress.h"
#include "download_args.h"
#include "download_report.h"
#include "gang_download.h"
#include "store_open.h"
#include "job_check.h"
#include "store_wait_report.h"
#include "user_auth.h"

#include "chip/chip_type.h"
#include "download/download_engine.h"
#include "download/plain_text_log.h"
#include "production/station.h"
#include "download/worker_guard.h"
#include "fun/regular_file.h"
#include "production/ledger_burn.h"
#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"
#include "ledger/job_store.h"
#include "settings/tool_settings.h"
#include "ledger/serial_series.h"
#include "project/frozen_file.h"
#include "project/project_image.h"
#include "site/programmer_scan.h"
#include "vexa/vexa_device.h"

#include <cstdio>

namespace {

// Who burns: on a store with users, the user named with --user (every record row names them);
// checks switched off on the command line need a supervisor and a reason, with an audit row.
bool burnsAs(const DownloadArgs& a, SerialLedger& ledger, CliOutput& out, int* rc)
{
    bool any = false;
    if (!storeHasUsers(ledger, &any, out, rc))
        return false;
    const bool off = any && a.checks_switched_off;
    if (off && a.reason.isEmpty()) {
        *rc = cliBadUsage(out, QStringLiteral("switching a check off needs --reason TEXT on a store with users"));
        return false;
    }
    CliAuthority authority;
    if (!authoriseAction(ledger, {a.user, a.supervisor, a.password_file}, off ? UserRole::Supervisor : UserRole::Operator,
                         off ? QStringLiteral("switching checks off") : QStringLiteral("the download"), out, rc,
                         &authority))
        return false;
    if (!off)
        return true;
    QStringList which;
    if (!a.checks.blank_check)
        which << QStringLiteral("blank check");
    if (!a.checks.verify)
        which << QStringLiteral("verify");
    QString error;
    if (!ledger.appendAudit(cliAudit(authority, QStringLiteral("checks off"), a.file, QStringLiteral("on"),
                                     which.join(QStringLiteral(", ")) + QStringLiteral(" off"), a.reason),
                            &error)) {
        *rc = cliFailed(out, error);
        return false;
    }
    return true;
}

int runDownload(const QStringList& args, CliOutput& out)
{
    DownloadArgs a;
    QString error;
    if (!parseDownloadArgs(args, a, error))
        return cliBadUsage(out, error);
    // Before anything else starts a thread: Ctrl-C only raises the flag.
    const std::atomic<bool>& interrupted = cli_interrupt::watch();

    ChipType chips;
    chips.loadChip();
    ProjectImage pj;
    QString why;
    // The file is read once: the project and the checksum the loop holds it to come from the
    // same bytes.
    QByteArray file_bytes;
    if (!readRegularFile(a.file, ProjectImage::CONFIG_FILE_MAX, &file_bytes, &why) ||
        !pj.checkAndLoadFromConfigBytes(file_bytes, chips, &why))
        return cliFailed(out, QStringLiteral("%1: not a usable project configuration file (%2)").arg(a.file, why));
    FrozenFile frozen;
    frozen.freezeBytes(a.file, file_bytes);
    if (a.mode >= 0)
        pj.dld_mode = a.mode;
    if (a.options.loop && pj.dld_mode == DLD_VEXA_ONLY)
        return cliBadUsage(out, QStringLiteral("--loop burns chips: it needs download mode 0 or 2"));

    // The serial store first: a store that cannot be used refuses before any chip is touched.
    StoreLocation where;
    if (!store_location::choose(a.store, cliToolConfig(), &where, &error))
        return cliBadUsage(out, error);
    int rc = CLI_OK;
    QString approval;  // the approval the job burns under
    // Who burns, and the file's job stays in the store it burns in.
    auto storeAllows = [&](SerialLedger& ledger) -> bool {
        if (!burnsAs(a, ledger, out, &rc))
            return false;
        SeriesKey key;
        quint64 value = 0;
        const QString job = job_store::jobKey(a.file);
        QString remembered;
        if (!serial_series::fromProject(pj, &key, &value))
            return true;
        const job_store::Match match = job_store::check(ToolSettings::value(job), ledger, &remembered);
        if (match == job_store::Match::Other) {
            rc = cliFailed(out, job_store::otherStoreText(
                                    remembered, ledger,
                                    QStringLiteral("A supervisor takes the job to this store with: trv470x-cli "
                                                   "serials take %1 (with the same --store)")
                                        .arg(a.file)));
            return false;
        }
        if (match == job_store::Match::First && !ToolSettings::setValue(job, job_store::entry(ledger)))
            writeLine(stderr, QStringLiteral("The tool settings cannot be written: this job does not remember its "
                                             "serial store %1")
                                  .arg(ledger.location().display()));
        return true;
    };
    if (a.gang()) {
        SerialLedger ledger;
        if (!openStoreShowingProgress(ledger, where, &error))
            return cliFailed(out, error);
        if (!storeAllows(ledger))
            return rc;
        if (!gangJobApproved(ledger, pj, file_bytes, a.device, out, &rc, &approval))
            return rc;
        ledger.close();  // each site opens its own connection
        a.options.owner.job = approval;
        return runGangDownload(a, pj, frozen, where, interrupted, out);
    }

    // A station of one site on this programmer: its store connection (opened on the site's
    // worker) serves the checks too, and what it found when it opened is said when the burns
    // begin.
    VexaDevice vexa;
    WorkerGuard guard;
    DownloadEngine engine(vexa, cliLanguage(), guard);
    Station station(cliLanguage());
    const QString site;
    station.attach(site, vexa, engine);
    bool allowed = true;
    if (!station.useStore(
            site, where, [&](SerialLedger& ledger) { allowed = storeAllows(ledger); }, &error, openStoreShowingProgress))
        return cliFailed(out, error);
    if (!allowed)
        return rc;

    CheckVexaResult check;
    if (!openProgrammer(vexa, CHECK_ENGLISH, &check))
        return cliFailed(out, QStringLiteral("no programmer answers"));
    // A store with users burns only an approved job, as it was approved.
    if (!station.useStore(
            site, where,
            [&](SerialLedger& ledger) { allowed = jobApproved(ledger, pj, file_bytes, firmwareOf(check), out, &rc, &approval); },
            &error))
        return cliFailed(out, error);
    if (!allowed)
        return rc;
    // The record names the programmer as a gang run does: by its serial number where it has one.
    const QString programmer = siteIdOfPath(vexa.devicePath());
    a.options.owner = ledgerOwner(a.station, cliToolConfig(), programmer, QString::fromStdString(vexa.devicePath()));
    a.options.owner.firmware = firmwareOf(check);
    a.options.owner.job = approval;
    a.options.owner.work_order = a.work_order;
    a.options.owner.lot = a.lot;

    CliProgressBar bar;
    // The log is the output in text mode; under --json it goes to standard error.
    std::FILE* log_out = out.json() ? stderr : stdout;
    bool first_log = true;
    PlainTextLog log([&](const QString& line, bool clear) {
        bar.clear();
        if (clear && !first_log)
            std::fputc('\n', log_out);
        first_log = false;
        writeLine(log_out, line);
        bar.redraw();
    });
    engine.setLog(&log);
    engine.setChecks(a.checks);

    station.setStopFlag(&interrupted);
    // A configuration file changed under the loop stops it before the next burn.
    station.before_burn = [&frozen](QString* why_changed) { return frozen.unchanged(why_changed); };
    const int total = a.options.loop ? a.options.count : 1;
    auto label = [total](int seq) {
        return total > 0 ? QStringLiteral("chip %1/%2").arg(seq).arg(total) : QStringLiteral("chip %1").arg(seq);
    };
    bar.setLabel(label(1));
    station.on_progress = [&](const QString&, int max_value, int value) { bar.update(max_value, value); };
    // A series burned for the first time in this store is named in the chip's JSON object too.
    QString first_in_store;
    station.on_notice = [&](const QString&, const QString& text) {
        bar.clear();
        writeLine(stderr, text);
        bar.redraw();
        if (text.startsWith(SerialLedger::FIRST_IN_STORE))
            first_in_store = text;
    };
    station.on_store_wait = [&](const QString&, const StoreWaitTick& t) {
        bar.clear();
        const QString text = storeWaitLine(t);
        if (!text.isEmpty())
            writeLine(stderr, text);
        const QJsonObject notice = storeWaitObject(t, programmer);
        if (!notice.isEmpty())
            out.printObject(notice);
        bar.redraw();
    };
    ProductionChip last;
    station.on_alarm = [&](const QString&, const QString& reason) {
        bar.clear();
        writeLine(stderr, alarmLine(programmer, reason));
        out.printObject(alarmObject(programmer, reason));
        bar.redraw();
    };
    station.on_chip = [&](const QString&, const ProductionChip& chip) {
        bar.clear();
        last = chip;
        // Ctrl-C during this chip: it was finished, and the run ends after it.
        QJsonObject obj = chipObject(chip, chip.seq, programmer, interrupted.load());
        if (!first_in_store.isEmpty()) {
            obj.insert(QStringLiteral("notice"), first_in_store);
            first_in_store.clear();
        }
        out.printObject(obj);
        const QString line = chipLine(chip, chip.seq);
        if (!line.isEmpty())
            out.line(line);
        bar.setLabel(label(chip.seq + 1));
    };

    // Results nobody receives (the reader of the pipe went away, a full disk) stop the loop
    // before the next chip; the chip just burned is settled and in the record.
    station.after_chip = [&last](QString* stop_why) {
        if (standardOutputWritten(stop_why))
            return true;
        *stop_why += QStringLiteral(": the run stops after chip %1, which the record holds with every chip before it")
                    .arg(last.seq);
        return false;
    };

    StationOptions options;
    options.production = a.options;
    options.store = where;
    options.checks = a.checks;
    options.health = SiteHealthRule::of(cliToolConfig());
    if (!station.start(pj, options, &error)) {
        bar.clear();
        return cliFailed(out, error);
    }
    const StationSummary ran = station.wait();
    bar.clear();
    const ProductionSummary summary = ran.sites.empty() ? ProductionSummary() : ran.sites.front().run;
    if (!summary.ran)
        return cliFailed(out, summary.error);
    // Stopped by its alarm, not by the operator.
    const QString alarm = ran.sites.empty() ? QString() : ran.sites.front().alarm;
    out.line(chipCounts(summary.chips, summary.failed, summary.unrecorded) +
             (!alarm.isEmpty()      ? QStringLiteral(", stopped by itself: ") + alarm
              : summary.stopped ? QStringLiteral(", stopped by the operator")
                                : QString()));
    if (summary.stopped && alarm.isEmpty() && last.seq > 0)
        out.line(QStringLiteral("the last chip (%1): %2").arg(last.seq).arg(chipFate(last)));
    if (!summary.error.isEmpty())
        return cliFailed(out, summary.error);
    return summary.failed == 0 ? CLI_OK : CLI_FAILED;
}

} // namespace

std::vector<CliCommand> downloadCommands()
{
    return {
        {"download", "FILE.ini [--mode 0|1|2] [--loop] [--count N] [--record FILE.csv] [--store URL]\n"
                     "                 [--store-wait SECONDS] [--station NAME] [--work-order TEXT] [--lot TEXT]\n"
                     "                 [--no-blank-check] [--no-verify] [--device ID | --all-devices]\n"
                     "                 burn the project once, or chip after chip (Ctrl-C ends the loop after\n"
                     "                 the chip in progress); serials come from the serial store; each chip is\n"
                     "                 blank-checked before and read back after the burn unless switched off;\n"
                     "                 --device ID burns on that programmer only, --all-devices on every\n"
                     "                 programmer in application mode, each on its own (also those plugged in\n"
                     "                 later); --count then counts the chips of all of them; a serial store that\n"
                     "                 stops answering is waited for up to --store-wait seconds between chips\n"
                     "                 (0, the default: the run ends); a run whose output can no longer be\n"
                     "                 written stops after the chip in progress",
         runDownload},
    };
}
