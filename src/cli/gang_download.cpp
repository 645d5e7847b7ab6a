#include "gang_download.h"

#include "cli_command.h"
#include "download_args.h"
#include "download_report.h"
#include "gang_console.h"

#include "production/station.h"
#include "production/ledger_burn.h"
#include "project/frozen_file.h"
#include "project/project_image.h"
#include "site/programmer_scan.h"

namespace {

// Application-mode programmers on the bus now.
int applicationProgrammers()
{
    int n = 0;
    for (const ProgrammerInfo& p : scanProgrammers(false)) {
        if (p.kind == ProgrammerKind::Application)
            ++n;
    }
    return n;
}

} // namespace

int runGangDownload(const DownloadArgs& a, const ProjectImage& project, const FrozenFile& frozen,
                    const StoreLocation& store, const std::atomic<bool>& interrupted, CliOutput& out)
{
    StationOptions options;
    options.production = a.options;
    options.production.owner = ledgerOwner(a.station, cliToolConfig(), QString());  // each site names itself
    options.production.owner.job = a.options.owner.job;
    options.production.owner.work_order = a.work_order;
    options.production.owner.lot = a.lot;
    options.checks = a.checks;
    options.store = store;
    options.all_devices = a.all_devices;
    options.device = a.device;
    options.health = SiteHealthRule::of(cliToolConfig());

    GangConsole console(out, a.options.loop ? a.options.count : 0);
    // Lines name their programmer as soon as more than one can run: those on the bus now, or a
    // second one plugged in later.
    console.setNamed(a.all_devices && applicationProgrammers() > 1);
    console.nameOnSecondSite(a.all_devices);

    Station gang(cliLanguage());
    gang.setStopFlag(&interrupted);
    gang.before_burn = [&frozen](QString* why) { return frozen.unchanged(why); };
    gang.on_status = [&](const SiteStatus& s) { console.status(s); };
    gang.on_progress = [&](const QString& site, int max_value, int value) { console.progress(site, max_value, value); };
    gang.on_log = [&](const QString& site, const QString& line, bool clear) { console.log(site, line, clear); };
    gang.on_notice = [&](const QString& site, const QString& text) { console.notice(site, text); };
    gang.on_store_wait = [&](const QString& site, const StoreWaitTick& t) { console.storeWait(site, t); };
    gang.on_alarm = [&](const QString& site, const QString& reason) { console.alarm(site, reason); };
    gang.on_chip = [&](const QString& site, const ProductionChip& chip) {
        console.chip(site, chip, interrupted.load());
    };
    // Results nobody receives stop every site after its chip in progress.
    gang.after_chip = [](QString* why) {
        if (standardOutputWritten(why))
            return true;
        *why += QStringLiteral(": the run stops after the chips in progress, which the record holds with "
                               "every chip before them");
        return false;
    };

    QString why;
    if (!gang.start(project, options, &why)) {
        console.finish();
        return cliFailed(out, why);
    }
    const StationSummary summary = gang.wait();
    console.finish();
    if (!summary.ran)
        return cliFailed(out, summary.error);

    const bool named = console.named() || summary.sites.size() > 1;
    if (named) {
        for (const SiteSummary& s : summary.sites)
            console.summaryLine(QStringLiteral("%1: %2").arg(s.id, chipCounts(s.chips, s.failed, s.unrecorded)));
    }
    for (const SiteSummary& s : summary.sites)
        if (!s.alarm.isEmpty())
            console.summaryLine(alarmLine(s.id, s.alarm));
    console.summaryLine(chipCounts(summary.chips, summary.failed, summary.unrecorded) +
                        (summary.stopped ? QStringLiteral(", stopped by the operator") : QString()));
    if (summary.stopped) {
        for (const GangConsole::LastChip& last : console.lastChips()) {
            console.summaryLine(named ? QStringLiteral("the last chip of %1 (%2): %3")
                                            .arg(last.site)
                                            .arg(last.number)
                                            .arg(chipFate(last.chip))
                                      : QStringLiteral("the last chip (%1): %2").arg(last.number).arg(chipFate(last.chip)));
        }
    }
    if (!summary.error.isEmpty())
        return cliFailed(out, summary.error);
    return summary.failed == 0 ? CLI_OK : CLI_FAILED;
}
