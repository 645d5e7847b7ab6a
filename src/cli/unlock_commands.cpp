// The unlock password of the hidden chip-function page: `unlock-password set` stores the hash
// of a new password, read from standard input, in the working folder.
#include "cli_command.h"
#include "secret_input.h"

#include "unlock/unlock_password.h"

#include <QDir>

namespace {

int runUnlockPassword(const QStringList& args, CliOutput& out)
{
    QJsonObject& obj = out.object();
    // The arguments must be exactly the one word "set", so a password typed after it is refused
    // and not used.
    if (args != QStringList{QStringLiteral("set")}) {
        obj.insert(QStringLiteral("ok"), false);
        out.error(QStringLiteral("usage: unlock-password set (the new password on the first line of standard input)"));
        return CLI_BAD_USAGE;
    }
    // A secret that cannot be read, is empty or is too long ends as bad usage, while CLI_FAILED
    // below is kept for a password that could not be stored.
    const SecretLine secret = readSecretLine(QStringLiteral("the new unlock password"), UnlockPassword::MAX_LEN);
    if (!secret.ok) {
        obj.insert(QStringLiteral("ok"), false);
        out.error(secret.error);
        return CLI_BAD_USAGE;
    }
    const QString folder = QDir::currentPath();
    QString error;
    const bool ok = UnlockPassword::setPassword(folder, QByteArray::fromStdString(secret.text), &error);
    // Both keys are filled before the result is tested, so the JSON of a failed run also names the
    // file concerned.
    obj.insert(QStringLiteral("ok"), ok);
    obj.insert(QStringLiteral("file"), UnlockPassword::filePath(folder));
    if (!ok) {
        out.error(error);
        return CLI_FAILED;
    }
    out.line(QStringLiteral("unlock password stored (as a hash) in %1").arg(UnlockPassword::filePath(folder)));
    return CLI_OK;
}

} // namespace

// The entry holds the command's name, its help text and its handler; "set" reaches the handler as
// an argument.
std::vector<CliCommand> unlockCommands()
{
    return {
        {"unlock-password", "set  new unlock password of the hidden page (on stdin, stored as a hash)",
         runUnlockPassword},
    };
}
