/*
 * Turns the words after `download` into a DownloadArgs, or into one error text for the caller to
 * report. The --device option is taken out first by the shared helper, then defaults from the tool
 * settings are filled in, and a single pass over the remaining words overrides them. Rules that
 * involve two options are checked after that pass, so the order of words on the command line does
 * not matter to them. On failure the struct may be partly filled and must not be used.
 */
#include "download_args.h"

#include "cli_command.h"
#include "settings/tool_config.h"

// Declared extern in the header, without which a const at namespace scope would be private to this
// file. An option added to the parser belongs here and in the table of downloadCommands() as well.
const char* const DOWNLOAD_USAGE =
    "usage: download FILE.ini [--mode 0|1|2] [--loop] [--count N] [--record FILE.csv] [--store URL] "
    "[--store-wait SECONDS] [--station NAME] [--work-order TEXT] [--lot TEXT] [--no-blank-check] [--no-verify] [--device ID | --all-devices] "
    "[--user NAME [--supervisor NAME]] [--password-file FILE] [--reason TEXT]";

bool parseDownloadArgs(const QStringList& given, DownloadArgs& a, QString& error)
{
    // A working copy, because takeDeviceOption() removes the words it consumes.
    QStringList args = given;
    if (!takeDeviceOption(args, &a.device, &error))
        return false;
    bool count_given = false;
    // Set before the loop so that --store-wait, --no-blank-check and --no-verify win over the
    // settings.
    a.options.store_wait_s = cliToolConfig().store_wait_s;
    a.checks = DownloadChecks::of(cliToolConfig());
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // An option that is last on the line has no value, matches no branch that needs one, and
        // ends in the usage error.
        const bool has_value = i + 1 < args.size();
        if (arg == QLatin1String("--mode") && has_value) {
            a.mode = static_cast<int>(cliNumber(args[++i], 0, 2));
            // Negative here means a refused value; without --mode the field keeps its initial -1,
            // which leaves the file's own mode in force.
            if (a.mode < 0) {
                error = QStringLiteral("--mode takes 0, 1 or 2");
                return false;
            }
        } else if (arg == QLatin1String("--loop")) {
            a.options.loop = true;
        } else if (arg == QLatin1String("--no-blank-check")) {
            a.checks.blank_check = false;
            // Kept apart from `checks`, which may be off through the settings alone: only a switch
            // on the command line makes burnsAs() ask for a supervisor and a reason.
            a.checks_switched_off = true;
        } else if (arg == QLatin1String("--no-verify")) {
            a.checks.verify = false;
            a.checks_switched_off = true;
        } else if (arg == QLatin1String("--count") && has_value) {
            // The upper limit fits an int, so the cast loses nothing; "--count 0" is below the
            // range, comes back as -1 and is refused.
            a.options.count = static_cast<int>(cliNumber(args[++i], 1, 1000000000));
            count_given = true;
            if (a.options.count < 0) {
                error = QStringLiteral("--count takes a number of chips from 1");
                return false;
            }
        } else if (arg == QLatin1String("--record") && has_value && !args[i + 1].isEmpty()) {
            a.options.record_path = args[++i];
        } else if (arg == QLatin1String("--store-wait") && has_value) {
            a.options.store_wait_s = static_cast<int>(cliNumber(args[++i], 0, StoreWait::MAX_SECONDS));
            if (a.options.store_wait_s < 0) {
                error = QStringLiteral("--store-wait takes a number of seconds from 0 to %1").arg(StoreWait::MAX_SECONDS);
                return false;
            }
        } else if (arg == QLatin1String("--store") && has_value && !args[i + 1].isEmpty()) {
            a.store = args[++i];
        } else if (arg == QLatin1String("--station") && has_value && !args[i + 1].trimmed().isEmpty()) {
            a.station = args[++i].trimmed();
        } else if (arg == QLatin1String("--work-order") && has_value && !args[i + 1].trimmed().isEmpty()) {
            a.work_order = args[++i].trimmed();
        } else if (arg == QLatin1String("--lot") && has_value && !args[i + 1].trimmed().isEmpty()) {
            // The branches that test their field for being empty refuse a repeated option; here,
            // as with --lot, the last value given wins.
            a.lot = args[++i].trimmed();
        } else if (arg == QLatin1String("--user") && has_value && !args[i + 1].isEmpty() && a.user.isEmpty()) {
            a.user = args[++i];
        } else if (arg == QLatin1String("--supervisor") && has_value && !args[i + 1].isEmpty() && a.supervisor.isEmpty()) {
            a.supervisor = args[++i];
        } else if (arg == QLatin1String("--password-file") && has_value && !args[i + 1].isEmpty() &&
                   a.password_file.isEmpty()) {
            a.password_file = args[++i];
        } else if (arg == QLatin1String("--reason") && has_value && !args[i + 1].trimmed().isEmpty()) {
            a.reason = args[++i].trimmed();
        } else if (arg == QLatin1String("--all-devices")) {
            a.all_devices = true;
        } else if (!arg.startsWith(QLatin1Char('-')) && a.file.isEmpty() && !arg.isEmpty()) {
            // Only one file is accepted: a second plain word finds `file` filled and gets the
            // usage error, as does an unknown word starting with a dash.
            a.file = arg;
        } else {
            error = QString::fromLatin1(DOWNLOAD_USAGE);
            return false;
        }
    }
    if (a.file.isEmpty()) {
        error = QString::fromLatin1(DOWNLOAD_USAGE);
        return false;
    }
    // Tested after the loop, so "--count 5 --loop" and "--loop --count 5" are both accepted.
    if (count_given && !a.options.loop) {
        error = QStringLiteral("--count needs --loop");
        return false;
    }
    if (a.all_devices && !a.device.isEmpty()) {
        error = QStringLiteral("--device and --all-devices exclude each other");
        return false;
    }
    return true;
}
