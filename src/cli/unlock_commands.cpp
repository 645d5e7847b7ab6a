// The supervisor's password of a serial store: `unlock-password set` stores the hash of a new
// password in the store (the one that --store, TRV_STORE or the settings choose). A store that
// has a password already asks for it first: the old password on the first line of standard input
// (or of --password-file FILE), the new one on the next line of standard input. The same
// password opens the window's hidden chip-function page.
#include "cli_command.h"
#include "store_open.h"
#include "supervisor_auth.h"

#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"
#include "ledger/supervisor_gate.h"
#include "unlock/password_hash.h"

#include <QDir>

#include <chrono>
#include <thread>

namespace {

int runUnlockPassword(const QStringList& args, CliOutput& out)
{
    QJsonObject& obj = out.object();
    const QString usage = QStringLiteral("usage: unlock-password set [--store URL] [--password-file FILE] (the old "
                                         "password first when the store has one, then the new one, on standard input)");
    QString store_name, password_file;
    bool set = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool has_value = i + 1 < args.size() && !args[i + 1].isEmpty();
        if (a == QLatin1String("set") && !set)
            set = true;
        else if (a == QLatin1String("--store") && has_value && store_name.isEmpty())
            store_name = args[++i];
        else if (a == QLatin1String("--password-file") && has_value && password_file.isEmpty())
            password_file = args[++i];
        else
            return cliBadUsage(out, usage);
    }
    if (!set)
        return cliBadUsage(out, usage);
    StoreLocation where;
    QString error;
    if (!store_location::choose(store_name, cliToolConfig(), &where, &error))
        return cliBadUsage(out, error);
    SerialLedger ledger;
    if (!openStoreShowingProgress(ledger, where, &error))
        return cliFailed(out, error);
    supervisor_gate::Prepared prepared;
    if (!supervisor_gate::prepare(ledger, QDir::currentPath(), &prepared, &error))
        return cliFailed(out, error);
    for (const QString& text : prepared.notices)
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    SecretLine old;
    if (prepared.has_password) {
        old = supervisorPassword(password_file);
        if (!old.ok)
            return cliBadUsage(out, old.error);
    } else if (!password_file.isEmpty()) {
        return cliBadUsage(out, QStringLiteral("the store has no supervisor's password yet: give only the new one, "
                                               "on standard input"));
    }
    const SecretLine secret = readSecretLine(QStringLiteral("the new supervisor's password"), password_hash::MAX_LEN);
    if (!secret.ok)
        return cliBadUsage(out, secret.error);
    const QByteArray fresh = QByteArray::fromStdString(secret.text);
    if (supervisor_gate::isBuiltIn(fresh))
        return cliFailed(out, QStringLiteral("the hidden page's built-in password cannot be a supervisor's password"));
    for (;;) {
        qint64 wait = 0;
        const SupervisorCheck done =
            ledger.setSupervisorPassword(QByteArray::fromStdString(old.text), fresh, &wait, &error);
        obj.insert(QStringLiteral("store"), where.display());
        if (done == SupervisorCheck::Granted)
            break;
        if (done == SupervisorCheck::Waiting) {
            std::fprintf(stderr, "waiting %lld s before the old password is checked (wrong tries before)\n",
                         static_cast<long long>(wait));
            std::this_thread::sleep_for(std::chrono::seconds(wait));
            continue;
        }
        if (done == SupervisorCheck::Wrong)
            return cliFailed(out, QStringLiteral("the old supervisor's password is wrong; the password is unchanged"));
        return cliFailed(out, error);
    }
    obj.insert(QStringLiteral("ok"), true);
    out.line(QStringLiteral("supervisor's password stored (as a hash) in the serial store %1").arg(where.display()));
    return CLI_OK;
}

} // namespace

std::vector<CliCommand> unlockCommands()
{
    return {
        {"unlock-password", "set [--store URL] [--password-file FILE]\n"
                            "                 a new supervisor's password of the serial store (also the hidden page's);\n"
                            "                 the old one first when the store has one (stdin or the file), then the\n"
                            "                 new one on stdin; stored as a hash",
         runUnlockPassword},
    };
}
