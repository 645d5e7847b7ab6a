// The users of the serial store and its audit trail from the command line: "users add / passwd /
// disable / unlock / list" and "audit export". Every change to the users needs an engineer
// (--user NAME, the password on standard input or in --password-file), except the first user of
// a store without users, who becomes its engineer. A password set reads the new one as the next
// line of standard input. Each change writes its audit row with it.
#include "cli_command.h"
#include "csv_export.h"
#include "job_check.h"
#include "option_words.h"
#include "user_auth.h"

#include "chip/chip_type.h"
#include "fun/regular_file.h"
#include "ledger/job_approval_store.h"
#include "ledger/serial_ledger.h"
#include "production/ledger_burn.h"
#include "project/project_image.h"
#include "vexa/vexa_device.h"
#include "vexa/vexa_results.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>

#include <cstdio>

namespace {

const char* const USERS_USAGE =
    "usage: users add NAME --role operator|supervisor|engineer | users passwd NAME | users disable NAME | "
    "users unlock NAME | users list; each with [--store URL], the changes with --user NAME [--password-file FILE]";

CliWho whoOf(const OptionWords& p)
{
    // The supervisor is left empty on purpose of the rule in authoriseAction: the --user name
    // itself must then hold the full role, and no second password is read.
    return {p.options.value(QStringLiteral("--user")), QString(), p.options.value(QStringLiteral("--password-file"))};
}

// Opens the chosen store and tells whether it has users; false with the failure reported.
bool openWithUsers(const OptionWords& p, SerialLedger& ledger, bool* any, CliOutput& out, int* rc)
{
    // The && keeps the order: the users are asked for only once the store is open, and rc comes
    // from whichever step failed.
    return openChosenStore(p.options.value(QStringLiteral("--store")), ledger, out, rc) &&
           storeHasUsers(ledger, any, out, rc);
}

// Needs no log-in: runUsers sends "list" here without going through authoriseAction.
int runUsersList(SerialLedger& ledger, CliOutput& out)
{
    QList<StoreUser> all;
    QString error;
    if (!ledger.users(&all, &error))
        return cliFailed(out, error);
    QJsonArray list;
    for (const StoreUser& u : all) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), u.name);
        o.insert(QStringLiteral("role"), userRoleWord(u.role));
        o.insert(QStringLiteral("disabled"), u.disabled);
        o.insert(QStringLiteral("locked"), u.locked);
        o.insert(QStringLiteral("failed_tries"), u.failed_tries);
        o.insert(QStringLiteral("created"), u.created);
        list.append(o);
        // Disabled wins over locked in the text line. A user who is both prints as "disabled",
        // while the JSON object above carries the two flags separately.
        QString state = u.disabled ? QStringLiteral("disabled") : u.locked ? QStringLiteral("locked") : QStringLiteral("active");
        out.line(QStringLiteral("%1  %2  %3").arg(u.name, userRoleWord(u.role), state));
    }
    // An empty store is not an error: the line says so, "users" becomes an empty array and the
    // result is still CLI_OK.
    if (all.isEmpty())
        out.line(QStringLiteral("the serial store %1 has no users").arg(ledger.location().display()));
    out.object().insert(QStringLiteral("ok"), true);
    out.object().insert(QStringLiteral("users"), list);
    out.object().insert(QStringLiteral("store"), ledger.location().display());
    return CLI_OK;
}

// Whether `name` is the last engineer who may log in (disabling them would leave nobody to
// change the users).
bool lastEngineer(SerialLedger& ledger, const QString& name, bool* last, QString* error)
{
    QList<StoreUser> all;
    if (!ledger.users(&all, error))
        return false;
    // Counts the enabled engineers other than `name`. With engineers A enabled and B disabled,
    // asking for A gives is_one true and others 0, so A is the last; with B enabled, others is 1
    // and A may go. A name that is not an enabled engineer is never the last one.
    int others = 0;
    bool is_one = false;
    for (const StoreUser& u : all) {
        if (u.role != UserRole::Engineer || u.disabled)
            continue;
        if (u.name == name)
            is_one = true;
        else
            ++others;
    }
    *last = is_one && others == 0;
    return true;
}

// Carries out one change in a fixed order: check the words, settle the authority, read the new
// password, look the user up, then change the store with its audit row. Whatever fails before the
// change leaves the users untouched. Relies on runUsers having checked that p.words holds exactly
// a verb and a name.
int runUsersChange(const OptionWords& p, SerialLedger& ledger, CliOutput& out)
{
    const QString verb = p.words[0];
    const QString name = p.words[1];
    const bool add = verb == QLatin1String("add");
    const bool passwd = verb == QLatin1String("passwd");
    const bool disable = verb == QLatin1String("disable");
    const bool unlock = verb == QLatin1String("unlock");
    // The comparison ties --role to add in both directions: add without --role is refused, and so
    // is passwd, disable or unlock with it.
    if (!(add || passwd || disable || unlock) || (add != p.options.contains(QStringLiteral("--role"))))
        return cliBadUsage(out, QString::fromLatin1(USERS_USAGE));
    UserRole role = UserRole::Operator;
    if (add && !userRoleFromWord(p.options.value(QStringLiteral("--role")), &role))
        return cliBadUsage(out, QStringLiteral("--role takes operator, supervisor or engineer"));
    // The form of the name is checked only when it is about to be created; the other verbs look
    // the name up and report it as missing.
    if (add && !store_users::validName(name))
        return cliBadUsage(out, QStringLiteral("\"%1\" is not a user name (1 to 64 letters, digits, . _ - @)").arg(name));
    QString error;
    bool any = false;
    int rc = CLI_OK;
    if (!storeHasUsers(ledger, &any, out, &rc))
        return rc;
    // Only add can start a store's users. On an empty store the other verbs reach authoriseAction,
    // which refuses an action that needs an engineer there.
    const bool first = add && !any;
    CliAuthority authority;
    if (first) {
        // A first user of a lower role would leave a store with users but nobody able to add more,
        // since each later change needs an engineer.
        if (role != UserRole::Engineer)
            return cliFailed(out, QStringLiteral("the serial store %1 has no users yet: its first user is its engineer "
                                                 "(users add %2 --role engineer)")
                                      .arg(ledger.location().display(), name));
        if (!p.options.value(QStringLiteral("--user")).isEmpty())
            return cliBadUsage(out, QStringLiteral("the serial store has no users yet: --user does not apply"));
        // No one exists yet to authorise this, so the new engineer is recorded as the one who
        // acted and the audit row carries their own name.
        authority.named = true;
        authority.user = name;
    } else if (!authoriseAction(ledger, whoOf(p), UserRole::Engineer, QStringLiteral("users %1").arg(verb), out, &rc,
                                &authority)) {
        return rc;
    }
    QByteArray password;
    if ((add || passwd) &&
        !readPassword(first ? p.options.value(QStringLiteral("--password-file")) : QString(),
                      QStringLiteral("the new password of %1").arg(name), &password, out, &rc))
        return rc;
    StoreUser before;
    bool found = false;
    // Runs for add too, but a name already present is not refused at this point; addUser receives
    // it and its failure is reported below. For the other verbs `before` also supplies the old
    // value of the audit row.
    if (!ledger.findUser(name, &before, &found, &error))
        return cliFailed(out, error);
    if (!add && !found)
        return cliFailed(out, QStringLiteral("the store has no user %1").arg(name));
    // Disabling the last enabled engineer would lock everyone out of the users commands, so it is
    // refused before anything is written.
    if (disable) {
        bool last = false;
        if (!lastEngineer(ledger, name, &last, &error))
            return cliFailed(out, error);
        if (last)
            return cliFailed(out, QStringLiteral("%1 is the last engineer who can log in; add another engineer first")
                                      .arg(name));
    }
    const QString action = QStringLiteral("users %1").arg(verb);
    QString old_value, new_value;
    if (add)
        new_value = userRoleWord(role);
    else if (disable) {
        // Disabling a user who is already disabled is not refused: the row then reads "disabled"
        // on both sides.
        old_value = before.disabled ? QStringLiteral("disabled") : QStringLiteral("active");
        new_value = QStringLiteral("disabled");
    } else if (unlock) {
        // The old value keeps the count and the lock together: 5 failed tries on a locked user
        // give "5 wrong log-ins, locked", and on an unlocked one "5 wrong log-ins".
        old_value = QStringLiteral("%1 wrong log-ins%2").arg(before.failed_tries).arg(before.locked ? QStringLiteral(", locked") : QString());
        new_value = QStringLiteral("0 wrong log-ins");
    } else {
        // The audit row gets a fixed text here; the password must not end up in the trail, which
        // can be exported as CSV.
        new_value = QStringLiteral("(new password)");
    }
    // The row has to be handed over before the change, so that it goes into the same commit.
    ledger.auditNextCommit(cliAudit(authority, action, name, old_value, new_value));
    bool done = false;
    if (add)
        done = ledger.addUser(name, role, password, first, &error);
    else if (passwd)
        done = ledger.setUserPassword(name, password, &error);
    else if (disable)
        done = ledger.setUserDisabled(name, true, &error);
    else
        done = ledger.unlockUser(name, &error);
    // Called whether or not the change succeeded, so that a row left over from a failed change
    // cannot attach itself to a later commit. Keep it ahead of the error return.
    ledger.dropAudit();
    if (!done)
        return cliFailed(out, error);
    QJsonObject& o = out.object();
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("user"), name);
    o.insert(QStringLiteral("store"), ledger.location().display());
    // Only the first user adds "first_engineer" to the JSON object and gets the long message,
    // because from this moment commands on the store ask for a user.
    if (first) {
        o.insert(QStringLiteral("first_engineer"), true);
        out.line(QStringLiteral("the serial store %1 had no users: %2 is its first engineer. From now on the store's "
                                "users log in at the window, each burn names its user, and supervisor actions need "
                                "a supervisor's or engineer's name and password")
                     .arg(ledger.location().display(), name));
    } else if (add) {
        out.line(QStringLiteral("user %1 added as %2").arg(name, userRoleWord(role)));
    } else if (passwd) {
        out.line(QStringLiteral("password of %1 changed").arg(name));
    } else if (disable) {
        out.line(QStringLiteral("user %1 disabled").arg(name));
    } else {
        out.line(QStringLiteral("user %1 unlocked").arg(name));
    }
    return CLI_OK;
}

int runUsers(const QStringList& args, CliOutput& out)
{
    const OptionWords p = parseOptionWords(args, {QStringLiteral("--store"), QStringLiteral("--role"),
                                                  QStringLiteral("--user"), QStringLiteral("--password-file")});
    // p.words is looked at only after p.ok, and its size is tested before p.words[0] is read.
    const bool list = p.ok && p.words.size() == 1 && p.words[0] == QLatin1String("list");
    // List takes no option but --store. The size is compared with 1 or 0: "list --store URL" has 1
    // option against 1 and passes, "list --user NAME" has 1 against 0 and gets the usage text.
    if (!p.ok || (!list && p.words.size() != 2) ||
        (list && (p.options.size() != int(p.options.contains(QStringLiteral("--store"))))))
        return cliBadUsage(out, QString::fromLatin1(USERS_USAGE));
    int rc = CLI_OK;
    SerialLedger ledger;
    // The store is opened after the words have been checked, so a mistyped command never touches
    // it. The ledger lives in this function and is lent to the two handlers.
    if (!openChosenStore(p.options.value(QStringLiteral("--store")), ledger, out, &rc))
        return rc;
    return list ? runUsersList(ledger, out) : runUsersChange(p, ledger, out);
}

int runAudit(const QStringList& args, CliOutput& out)
{
    const QString usage = QStringLiteral("usage: audit export [--since ISO-TIME] [--store URL] [--user NAME "
                                         "[--password-file FILE]] -o FILE.csv");
    const OptionWords p = parseOptionWords(args, {QStringLiteral("--store"), QStringLiteral("--since"),
                                                  QStringLiteral("-o"), QStringLiteral("--user"),
                                                  QStringLiteral("--password-file")});
    // The words must be exactly "export"; a stray extra word fails the comparison as well.
    if (!p.ok || p.words != QStringList{QStringLiteral("export")} || !p.options.contains(QStringLiteral("-o")))
        return cliBadUsage(out, usage);
    // Stays an invalid QDateTime when --since is absent, and is passed on to forEachAudit in that
    // state.
    QDateTime since;
    if (p.options.contains(QStringLiteral("--since"))) {
        const QString text = p.options.value(QStringLiteral("--since"));
        // The form with milliseconds is tried first and the plain one second; only a text that
        // fits neither is refused.
        since = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!since.isValid())
            since = QDateTime::fromString(text, Qt::ISODate);
        if (!since.isValid())
            return cliBadUsage(out, QStringLiteral("--since takes an ISO 8601 time (2026-05-01T08:00:00Z)"));
    }
    const QString target = p.options.value(QStringLiteral("-o"));
    const QFileInfo info(target);
    // A target that does not exist yet passes. A directory or a device is refused here, before the
    // store is opened or a password asked for.
    if (info.exists() && !info.isFile())
        return cliFailed(out, QStringLiteral("%1 is not a regular file").arg(target));
    int rc = CLI_OK;
    SerialLedger ledger;
    bool any = false;
    if (!openWithUsers(p, ledger, &any, out, &rc))
        return rc;
    // The trail is read by supervisors and engineers; a store without users has no one to ask.
    CliAuthority authority;
    if (any && !authoriseAction(ledger, whoOf(p), UserRole::Supervisor, QStringLiteral("reading the audit trail"), out,
                                &rc, &authority))
        return rc;
    // The rows are streamed, not collected: exportCsv supplies `put`, forEachAudit calls the inner
    // function for each entry, and that formats the line and hands it to `put`. The result of
    // `put` goes back to forEachAudit, and `why` carries an error of the ledger out to exportCsv.
    return exportCsv(target, audit_csv::HEADER, [&](const std::function<bool(const QString&)>& put, QString* why) {
        return ledger.forEachAudit(since, [&](const AuditEntry& e) { return put(audit_csv::line(e)); }, why);
    }, QStringLiteral("audit row(s)"), out);
}

// job approve: an engineer approves the file's job with this tool's version and the firmware of
// the programmer on the bus.
int runJob(const QStringList& args, CliOutput& out)
{
    const QString usage = QStringLiteral("usage: job approve FILE.ini --user NAME [--password-file FILE] [--store URL]");
    const OptionWords p = parseOptionWords(args, {QStringLiteral("--store"), QStringLiteral("--user"),
                                                  QStringLiteral("--password-file")});
    if (!p.ok || p.words.size() != 2 || p.words[0] != QLatin1String("approve"))
        return cliBadUsage(out, usage);
    const QString file = p.words[1];
    ChipType chips;
    // Must run before the configuration is loaded: a fresh ChipType has no names and no selected
    // chip, and the check below works against it.
    chips.loadChip();
    ProjectImage pj;
    QByteArray bytes;
    QString why;
    // The size limit applies while reading, and the || stops at the first failure, so `why`
    // belongs to the step that failed. The bytes are kept because the fingerprint below is taken
    // from the very bytes checked here, not from a second read of the file.
    if (!readRegularFile(file, ProjectImage::CONFIG_FILE_MAX, &bytes, &why) ||
        !pj.checkAndLoadFromConfigBytes(bytes, chips, &why))
        return cliFailed(out, QStringLiteral("%1: not a usable project configuration file (%2)").arg(file, why));
    int rc = CLI_OK;
    SerialLedger ledger;
    bool any = false;
    if (!openWithUsers(p, ledger, &any, out, &rc))
        return rc;
    QString error;
    // Tested ahead of authoriseAction so that an empty store gets this explanation rather than the
    // general refusal of an engineer's action.
    if (!any)
        return cliFailed(out, QStringLiteral("the serial store %1 has no users: its jobs need no approval")
                                  .arg(ledger.location().display()));
    CliAuthority authority;
    // The engineer is checked before the programmer is opened, so a refused user never reaches the
    // device.
    if (!authoriseAction(ledger, whoOf(p), UserRole::Engineer, QStringLiteral("approving the job"), out, &rc,
                         &authority))
        return rc;
    VexaDevice vexa;
    CheckVexaResult check;
    // The programmer is required, not optional: its reply in `check` is the source of the firmware
    // that becomes part of the approval.
    if (!openProgrammer(vexa, CHECK_ENGLISH, &check))
        return cliFailed(out, QStringLiteral("no programmer answers: a job is approved with the firmware of the "
                                             "programmer it burns on"));
    JobFingerprint job = job_approval::fingerprint(pj, bytes, firmwareOf(check));
    // Set after the fingerprint is made, from the name the store confirmed. As whoOf passes no
    // supervisor, this is the --user engineer, and the audit row names the same person.
    job.engineer = authority.user;
    // The audit row is passed into the approval instead of being written separately, with the job
    // as its object. The station is worked out the same way as in cliAudit, so the approval and
    // its row agree on it.
    if (!job_approval::approve(ledger, job, cliAudit(authority, QStringLiteral("job approve"), job.job),
                               ledgerOwner(QString(), cliToolConfig(), QString()).station, &error))
        return cliFailed(out, error);
    QJsonObject& o = out.object();
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("job"), job.job);
    o.insert(QStringLiteral("file_sha256"), job.file_sha256);
    o.insert(QStringLiteral("series"), job.series);
    o.insert(QStringLiteral("tool_version"), job.tool_version);
    o.insert(QStringLiteral("firmware"), job.firmware);
    out.line(QStringLiteral("job %1 approved by %2: %3").arg(job.job, job.engineer, job_approval::summary(job)));
    return CLI_OK;
}

} // namespace

// Each entry joins a command word, its help text and the handler that gets the remaining
// arguments. The help repeats what the handlers accept and what their own usage texts say, so a
// new verb or option has to be added in all of these places. The leading spaces inside the strings
// indent the continuation lines of the help.
std::vector<CliCommand> userCommands()
{
    return {
        {"users", "add NAME --role operator|supervisor|engineer | passwd NAME | disable NAME |\n"
                  "                 unlock NAME | list; each with [--store URL] [--user NAME]\n"
                  "                 [--password-file FILE]\n"
                  "                 the serial store's users: an engineer's name (--user) and password\n"
                  "                 (stdin or the file) for each change, the new password on the next line\n"
                  "                 of stdin; the first users add on a store without users makes its engineer",
         runUsers},
        {"audit", "export [--since ISO-TIME] [--store URL] [--user NAME] [--password-file FILE]\n"
                  "                 -o FILE.csv\n"
                  "                 the audit trail of supervisor and engineer actions as CSV (a supervisor's\n"
                  "                 or engineer's name and password on a store with users)",
         runAudit},
        {"job", "approve FILE.ini --user NAME [--password-file FILE] [--store URL]\n"
                "                 an engineer approves the file's job (its SHA-256, its series, this tool's\n"
                "                 version and the programmer's firmware); on a store with users a job burns\n"
                "                 only as it was last approved",
         runJob},
    };
}
