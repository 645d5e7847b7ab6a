// Programmer commands of trv470x-cli: devices, check, read, offline, delete.
#include "cli_command.h"
#include "download_report.h"
#include "output_file.h"
#include "secret_input.h"

#include "download/hex_dump.h"
#include "download/vexa_fun_engine.h"
#include "download/worker_guard.h"
#include "language/language_control.h"
#include "ledger/store_location.h"
#include "production/ledger_burn.h"
#include "project/project_define.h"
#include "site/programmer_scan.h"
#include "vexa/vexa_device.h"
#include "vexa/vexa_normal_command_ctrl.h"

#include <QJsonArray>

namespace {

// The first number is written as it is, each later one padded with zeros to at least four digits:
// {2, 15, 3} gives "2.0015.0003". An empty list gives "-", so the column in the table is never
// blank.
QString versionsText(const std::vector<int>& versions)
{
    QStringList parts;
    for (std::size_t i = 0; i < versions.size(); ++i)
        parts << (i == 0 ? QString::number(versions[i]) : QStringLiteral("%1").arg(versions[i], 4, 10, QLatin1Char('0')));
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QLatin1Char('.'));
}

// Every programmer on the bus: its ID (what --device takes), kind, versions and whether a site
// holds it. A programmer nobody holds is asked for its versions.
int runDevices(const QStringList& args, CliOutput& out)
{
    if (!args.isEmpty())
        return cliBadUsage(out, QStringLiteral("devices takes no arguments"));
    const std::vector<ProgrammerInfo> list = scanProgrammers(true);
    out.series();
    // Starts at the width of the heading "ID", so that the column fits both the heading and the
    // longest ID.
    int id_width = 2;
    for (const ProgrammerInfo& p : list)
        id_width = qMax(id_width, p.identity.id.size());
    if (!list.empty()) {
        // Negative field widths align the text to the left. The widths must match those of the
        // rows below; the path comes last and needs none.
        out.line(QStringLiteral("%1  %2  %3  %4  %5")
                     .arg(QStringLiteral("ID"), -id_width)
                     .arg(QStringLiteral("KIND"), -11)
                     .arg(QStringLiteral("VERSIONS"), -16)
                     .arg(QStringLiteral("IN USE"), -6)
                     .arg(QStringLiteral("PATH")));
    }
    for (const ProgrammerInfo& p : list) {
        const QString kind = programmerKindName(p.kind);
        QJsonArray versions;
        for (const int v : p.versions)
            versions.append(v);
        QJsonObject o;
        o.insert(QStringLiteral("id"), p.identity.id);
        o.insert(QStringLiteral("serial"), p.identity.serial);
        o.insert(QStringLiteral("path"), p.identity.path);
        o.insert(QStringLiteral("kind"), kind);
        o.insert(QStringLiteral("versions"), versions);
        o.insert(QStringLiteral("claimed"), p.claimed);
        // A serial number two programmers report tells neither apart: both are known by their paths.
        const QString warning = sharedSerialWarning(p.identity, cliLanguage());
        if (!warning.isEmpty())
            o.insert(QStringLiteral("warning"), warning);
        out.printObject(o);
        out.line(QStringLiteral("%1  %2  %3  %4  %5")
                     .arg(p.identity.id, -id_width)
                     .arg(kind, -11)
                     .arg(versionsText(p.versions), -16)
                     .arg(p.claimed ? QStringLiteral("yes") : QStringLiteral("no"), -6)
                     .arg(p.identity.path));
        if (!warning.isEmpty())
            out.line(QStringLiteral("  warning: ") + warning);
    }
    // An empty bus is an answer, not a failure: the heading is left out and the exit status stays
    // CLI_OK.
    if (list.empty())
        out.line(QStringLiteral("no programmer found"));
    return CLI_OK;
}

// Opens the programmer with a check and prints what the check returned; no engine function is run.
// Everything shown except the programmer's path comes from the one CheckVexaResult that
// openProgrammerOn fills.
int runCheck(const QStringList& given, CliOutput& out)
{
    // takeDeviceOption works on this copy, so the size tests that follow count only the command's
    // own words.
    QStringList args = given;
    QString device;
    QString why;
    if (!takeDeviceOption(args, &device, &why))
        return cliBadUsage(out, why);
    int rate = 0;
    if (args.size() == 2 && args[0] == QLatin1String("--rate")) {
        // A negative number stands for a refused word. The range test has to come before the rate
        // is combined with CHECK_ENGLISH below: 0 to 7 fits in the three lowest bits, while a
        // larger or negative value would set others.
        rate = static_cast<int>(cliNumber(args[1], 0, 7));
        if (rate < 0)
            return cliBadUsage(out, QStringLiteral("--rate takes 0 to 7"));
    } else if (!args.isEmpty()) {
        return cliBadUsage(out, QStringLiteral("usage: check [--rate 0..7] [--device ID]"));
    }
    VexaDevice vexa;
    CheckVexaResult c;
    // Without --rate the rate is 0, the same as "--rate 0".
    if (!openProgrammerOn(vexa, device, CHECK_ENGLISH | rate, &c, &why))
        return cliFailed(out, why);
    QJsonArray models;
    QStringList model_text;
    for (std::uint16_t m : c.chip_models) {
        models.append(m);
        model_text << QString::number(m);
    }
    QJsonObject& o = out.object();
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("hard_v"), c.hard_v);
    o.insert(QStringLiteral("soft_v"), c.soft_v);
    o.insert(QStringLiteral("chip_models"), models);
    o.insert(QStringLiteral("chip_state"), c.chip_state);
    o.insert(QStringLiteral("chip_check"), c.chip_check);
    o.insert(QStringLiteral("chip_current"), c.chip_current);
    // The object carries the site's ID for the programmer, the text line below the plain device
    // path.
    o.insert(QStringLiteral("programmer"), siteIdOfPath(vexa.devicePath()));
    out.line(QStringLiteral("programmer: %1").arg(QString::fromStdString(vexa.devicePath())));
    out.line(QStringLiteral("hardware version: %1").arg(c.hard_v));
    out.line(QStringLiteral("firmware version: %1").arg(c.soft_v));
    out.line(QStringLiteral("chip models: %1").arg(model_text.join(QStringLiteral(", "))));
    out.line(QStringLiteral("chip: %1").arg(c.chip_state ? QStringLiteral("connected") : QStringLiteral("none")));
    out.line(QStringLiteral("chip check: %1").arg(c.chip_check ? QStringLiteral("on") : QStringLiteral("off")));
    // A negative current means that none was reported. Only the text translates it: for -1 it says
    // "not reported", while the object above holds the -1 itself.
    out.line(c.chip_current < 0 ? QStringLiteral("current: not reported")
                                : QStringLiteral("current: %1 mA").arg(c.chip_current, 0, 'f', 2));
    return CLI_OK;
}

// Runs one programmer function on an open programmer (no monitor, no window to lock).
VexaFunResult runFunction(VexaDevice& vexa, int cmd, const VexaFunParams& params = VexaFunParams())
{
    // Declared before the engine that is given it, so it is destroyed after the engine.
    WorkerGuard guard;
    VexaFunEngine fun(vexa, cliLanguage(), guard);
    // A refused start gives a default-constructed result with no reason filled in here. Callers
    // look at ok before they use anything else in a result.
    if (!fun.startFun())
        return VexaFunResult{};
    return fun.runFun(cmd, params);
}

// Ties the word typed on the command line to the engine function that reads that area.
struct ReadArea {
    const char* name;
    int fun_cmd;
};

// The words accepted by "read". A new row also needs its word in the usage text of runRead and in
// that of linkCommands.
const ReadArea READ_AREAS[] = {
    {"otp", VexaFunEngine::READ_CHIP_OTP},     {"eeprom", VexaFunEngine::READ_CHIP_EEPROM},
    {"cfg0", VexaFunEngine::READ_CHIP_CONFIG0}, {"cfg1", VexaFunEngine::READ_CHIP_CONFIG1},
    {"id", VexaFunEngine::READ_CHIP_ID},
};

// Arguments and the output path are checked first, then the programmer is opened, the area read,
// the file written, and only then is success reported. Each step returns on failure, so "ok" is
// set to true only once nothing can fail any more.
int runRead(const QStringList& given, CliOutput& out)
{
    const QString usage = QStringLiteral("usage: read otp|eeprom|cfg0|cfg1|id [-o FILE] [--device ID]");
    QStringList args = given;
    QString device;
    QString why;
    if (!takeDeviceOption(args, &device, &why))
        return cliBadUsage(out, why);
    // Two shapes pass: the area alone, or the area followed by -o and a file name that is not
    // empty. From here on three words mean that args[2] is the output file.
    if (args.size() != 1 && !(args.size() == 3 && args[1] == QLatin1String("-o") && !args[2].isEmpty()))
        return cliBadUsage(out, usage);
    const ReadArea* area = nullptr;
    for (const ReadArea& a : READ_AREAS) {
        if (args[0] == QLatin1String(a.name))
            area = &a;
    }
    // No row matched the word, so area is still null; it is dereferenced from here on.
    if (!area)
        return cliBadUsage(out, usage);
    QString target_error;
    // Tested before the programmer is opened, so that a bad target is reported without reading the
    // chip first.
    if (args.size() == 3 && !isWritableFileTarget(args[2], &target_error))
        return cliFailed(out, target_error);

    VexaDevice vexa;
    if (!openProgrammerOn(vexa, device, CHECK_ENGLISH, nullptr, &why))
        return cliFailed(out, why);
    if (area->fun_cmd == VexaFunEngine::READ_CHIP_OTP) {
        // A read-protected chip gives zeros for its program memory: they are not its content.
        const VexaFunResult cfg0 = runFunction(vexa, VexaFunEngine::READ_CHIP_CONFIG0);
        if (!cfg0.ok)
            return cliFailed(out, QStringLiteral("reading cfg0 (to see whether the chip is read-protected) failed: %1")
                                      .arg(cfg0.reason));
        // Put into the object before the return, so that a script sees "protected" whether or not
        // the read goes ahead.
        const bool protect = VexaFunEngine::isReadProtected(cfg0.data);
        out.object().insert(QStringLiteral("protected"), protect);
        if (protect)
            return cliFailed(out, QStringLiteral("the chip is read-protected: its program memory cannot be read back"));
    }
    const VexaFunResult r = runFunction(vexa, area->fun_cmd);
    // The data of a failed read is what arrived before it stopped, so its size is the position
    // reported: after 64 bytes the message says "failed at byte 64".
    if (!r.ok) {
        out.object().insert(QStringLiteral("reason"), r.reason);
        return cliFailed(out, QStringLiteral("reading %1 failed at byte %2 (%3)").arg(area->name).arg(r.data.size()).arg(r.reason));
    }
    const VexaBytes& data = r.data;
    const QString hex = QString::fromStdString(vexa_bytes::toHex(data));
    if (args.size() == 3) {
        // The length is passed explicitly because the data may contain zero bytes, which would
        // otherwise end the array early.
        const QByteArray raw(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
        QString error;
        if (!writeOutputFile(args[2], raw, &error))
            return cliFailed(out, error);
        out.line(QStringLiteral("%1 bytes written to %2").arg(data.size()).arg(args[2]));
    }
    // The object holds the bytes as hex even when they were also written to a file.
    out.object().insert(QStringLiteral("ok"), true);
    out.object().insert(QStringLiteral("data"), hex);
    // The ID is shown as one 16-bit number, low byte first: the bytes 34 12 give "0x1234". It is
    // printed with -o as well, whereas the dump below is left out then. Only the digits are turned
    // to upper case, so the prefix stays "0x".
    if (area->fun_cmd == VexaFunEngine::READ_CHIP_ID) {
        out.line(QStringLiteral("0x") +
                 QStringLiteral("%1").arg(vexa_bytes::readLe(data, 0, 2), 4, 16, QLatin1Char('0')).toUpper());
    } else if (args.size() == 1) {
        // The dump of the window's log: word addresses for the program memory.
        const bool otp = area->fun_cmd == VexaFunEngine::READ_CHIP_OTP;
        for (const HexDumpLine& l : hexDumpLines(0, data, 32, otp ? 4 : 2, 32, 2))
            out.line(l.addr_text + l.data_text);
    }
    return CLI_OK;
}

} // namespace

// From standard input only: the command line shows in the process list.
bool readPassword(VexaBytes& key, QString& error)
{
    const SecretLine password = readSecretLine(QStringLiteral("the offline password"), PASSWORD_MAX_LEN);
    // On failure only the error is set; the caller's key is left as it was.
    if (!password.ok) {
        error = password.error;
        return false;
    }
    key = vexa_bytes::fromString(password.text);
    // A shorter password is filled up with zero bytes, so the key has PASSWORD_MAX_LEN bytes
    // whatever was typed.
    key.resize(PASSWORD_MAX_LEN, 0);
    return true;
}

namespace {

// "get" runs one query on the programmer. "set" first collects all that can be refused without a
// programmer (numbers, password, store), then opens it, reserves the limit in the ledger and only
// then sends it. Both end in their own return; whatever fits neither falls through to the usage
// error.
int runOffline(const QStringList& given, CliOutput& out)
{
    const QString usage = QStringLiteral(
        "usage: offline get [ID] | offline set ID TIMES (password on stdin) [--store URL] [--device ID]");
    QStringList args = given;
    QString device;
    QString why;
    if (!takeDeviceOption(args, &device, &why))
        return cliBadUsage(out, why);
    QString store;
    const int store_at = args.indexOf(QStringLiteral("--store"));
    if (store_at >= 0) {
        // The bound is tested first, since the next test reads the word after --store. Only "set"
        // uses a store, so the option is refused elsewhere, also when --store is itself the first
        // word.
        if (store_at + 1 >= args.size() || args[store_at + 1].isEmpty() || args[0] != QLatin1String("set"))
            return cliBadUsage(out, usage);
        store = args[store_at + 1];
        // Removes the option and its value so that the word counts below hold: "set 3 100 --store
        // X" has --store at index 3 and shrinks to the three words "set 3 100". A second --store
        // stays behind and makes the count wrong, which ends in the usage error.
        args.erase(args.begin() + store_at, args.begin() + store_at + 2);
    }
    if (args.isEmpty())
        return cliBadUsage(out, usage);
    if (args[0] == QLatin1String("get") && args.size() <= 2) {
        // Without an ID, project 0 is asked for.
        const long long id = args.size() == 2 ? cliNumber(args[1], 0, 255) : 0;
        if (id < 0)
            return cliBadUsage(out, QStringLiteral("ID takes 0 to 255"));
        VexaDevice vexa;
        if (!openProgrammerOn(vexa, device, CHECK_ENGLISH, nullptr, &why))
            return cliFailed(out, why);
        VexaFunParams params;
        params.project_id = static_cast<int>(id);
        const VexaFunResult result = runFunction(vexa, VexaFunEngine::GET_PJ_OFFLINE_CMD, params);
        // Both tests are needed: offline is dereferenced below and may be unset.
        if (!result.ok || !result.offline) {
            out.object().insert(QStringLiteral("reason"), result.reason);
            return cliFailed(out, QStringLiteral("reading the offline limits failed: %1").arg(result.reason));
        }
        const OfflineTimes r = *result.offline;
        out.object().insert(QStringLiteral("ok"), true);
        // The object gets the total and the used count; what remains is printed in the text only.
        out.object().insert(QStringLiteral("times"), static_cast<qint64>(r.total));
        out.object().insert(QStringLiteral("used"), static_cast<qint64>(r.used));
        out.line(QStringLiteral("total times: %1").arg(r.total));
        out.line(QStringLiteral("used times: %1").arg(r.used));
        out.line(QStringLiteral("remaining times: %1").arg(r.remain));
        return CLI_OK;
    }
    if (args[0] == QLatin1String("set") && args.size() == 3) {
        const long long id = cliNumber(args[1], 0, 255);
        const long long times = cliNumber(args[2], 0, OFFLINE_MAX_TIMES);
        // Checked before the password is read, so that a wrong number is reported without waiting
        // for standard input. It also keeps negative values away from the unsigned cast further
        // down, where -1 would become 4294967295.
        if (id < 0 || times < 0)
            return cliBadUsage(out, QStringLiteral("ID takes 0 to 255, TIMES 0 to %1").arg(OFFLINE_MAX_TIMES));
        VexaBytes key;
        QString error;
        if (!readPassword(key, error))
            return cliBadUsage(out, error);
        StoreLocation where;
        if (!store_location::choose(store, cliToolConfig(), &where, &error))
            return cliBadUsage(out, error);
        VexaDevice vexa;
        if (!openProgrammerOn(vexa, device, CHECK_ENGLISH, nullptr, &why))
            return cliFailed(out, why);
        // What the programmer may burn on its own is reserved for it before it is told.
        QStringList notices;
        // The order matters: told first, the programmer could burn serials that the ledger has not
        // set aside for it. If the reservation fails, the function returns before anything is sent
        // and the programmer keeps its old limits.
        const bool held = holdOfflineLimit(where, vexa, static_cast<int>(id), times,
                                           ledgerOwner(QString(), cliToolConfig(), siteIdOfPath(vexa.devicePath())),
                                           &notices, &error);
        // Printed before the result is looked at, so notices show up on failure too. They go to
        // standard error, which keeps standard output to the text or the JSON object.
        for (const QString& notice : notices)
            writeLine(stderr, notice);
        if (!held) {
            out.object().insert(QStringLiteral("reason"), error);
            return cliFailed(out, QStringLiteral("the offline limits are unchanged: %1").arg(error));
        }
        VexaFunParams params;
        params.project_id = static_cast<int>(id);
        params.set_offl_times = static_cast<quint32>(times);
        params.key = key;
        const VexaFunResult result = runFunction(vexa, VexaFunEngine::SET_PJ_OFFLINE_CMD, params);
        if (!result.ok) {
            out.object().insert(QStringLiteral("reason"), result.reason);
            return cliFailed(out, QStringLiteral("setting the offline limits failed: %1").arg(result.reason));
        }
        out.object().insert(QStringLiteral("ok"), true);
        out.line(QStringLiteral("Success!"));
        return CLI_OK;
    }
    // Reached by an unknown word and by a wrong number of words, such as "set 3" without TIMES.
    return cliBadUsage(out, usage);
}

// Deletes one stored project, or all of them for ID 0, which is passed on like any other number.
int runDelete(const QStringList& given, CliOutput& out)
{
    QStringList args = given;
    QString device;
    QString why;
    if (!takeDeviceOption(args, &device, &why))
        return cliBadUsage(out, why);
    // A wrong number of words becomes -1, the same sign as a refused number, so one test covers
    // both.
    const long long id = args.size() == 1 ? cliNumber(args[0], 0, 255) : -1;
    if (id < 0)
        return cliBadUsage(out, QStringLiteral("usage: delete ID [--device ID] (0 deletes all projects)"));
    VexaDevice vexa;
    if (!openProgrammerOn(vexa, device, CHECK_ENGLISH, nullptr, &why))
        return cliFailed(out, why);
    VexaFunParams params;
    params.project_id = static_cast<int>(id);
    const VexaFunResult r = runFunction(vexa, VexaFunEngine::DELETE_PROJECT_CMD, params);
    // deleted has three states: unset means no answer and counts as a failure, true means
    // something was deleted, false that there was nothing to delete. It must be set before it is
    // dereferenced below.
    if (!r.ok || !r.deleted) {
        out.object().insert(QStringLiteral("reason"), r.reason);
        return cliFailed(out, QStringLiteral("deleting failed: %1").arg(r.reason));
    }
    out.object().insert(QStringLiteral("ok"), true);
    // Nothing to delete is still a success: "ok" is true, "result" is false and the exit status is
    // CLI_OK.
    out.object().insert(QStringLiteral("result"), *r.deleted);
    out.line(*r.deleted ? QStringLiteral("Success!")
                      : QStringLiteral("No project program exists, no need to delete!"));
    return CLI_OK;
}

} // namespace

// The rows main searches for the typed name and prints as help, in this order. The functions are
// local to this source and reached only through these pointers. The second line of the offline
// usage is indented by hand to sit under the usage column of printHelp (2 + 14 + 1 characters).
std::vector<CliCommand> linkCommands()
{
    return {
        {"devices", "every programmer: its ID, kind, versions and whether it is in use", runDevices},
        {"check", "[--rate 0..7] [--device ID]  versions, chip state and current", runCheck},
        {"read", "otp|eeprom|cfg0|cfg1|id [-o FILE] [--device ID]  read the chip back", runRead},
        {"offline", "get [ID] | set ID TIMES [--store URL] [--device ID]  offline limits (password on stdin);\n"
                    "                 the serials the programmer may burn on its own are reserved first",
         runOffline},
        {"delete", "ID [--device ID]  delete a stored project (0: all)", runDelete},
    };
}
