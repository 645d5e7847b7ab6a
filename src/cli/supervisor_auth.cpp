#include "supervisor_auth.h"

#include "cli_command.h"

#include "ledger/serial_ledger.h"
#include "ledger/supervisor_gate.h"
#include "unlock/password_hash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void note(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

SecretLine supervisorPassword(const QString& file)
{
    if (file.isEmpty())
        return readSecretLine(QStringLiteral("the supervisor's password"), password_hash::MAX_LEN);
    SecretLine s;
    const QFileInfo info(file);
    QFile f(file);
    if (!info.isFile() || !f.open(QIODevice::ReadOnly)) {
        s.error = QStringLiteral("%1 is not a readable file").arg(file);
        return s;
    }
    // Bounded: no more than a password and its line end is ever read.
    QByteArray line = f.read(password_hash::MAX_LEN + 2);
    const int end = line.indexOf('\n');
    if (end < 0 && line.size() > password_hash::MAX_LEN) {
        s.error = QStringLiteral("the password in %1 is too long").arg(file);
        return s;
    }
    if (end >= 0)
        line.truncate(end);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        s.error = QStringLiteral("%1 holds no password").arg(file);
        return s;
    }
    s.ok = true;
    s.text = line.toStdString();
    return s;
}

bool authoriseSupervisor(SerialLedger& ledger, const QString& password_file, const QString& action, CliOutput& out,
                         int* rc)
{
    supervisor_gate::Prepared prepared;
    QString error;
    if (!supervisor_gate::prepare(ledger, QDir::currentPath(), &prepared, &error)) {
        *rc = cliFailed(out, error);
        return false;
    }
    for (const QString& text : prepared.notices)
        note(text);
    if (!prepared.has_password)
        note(QStringLiteral("The serial store %1 has no supervisor's password yet: the password read now becomes its "
                            "password.")
                 .arg(ledger.location().display()));
    const SecretLine password = supervisorPassword(password_file);
    if (!password.ok) {
        *rc = cliBadUsage(out, password.error);
        return false;
    }
    const QByteArray pw = QByteArray::fromStdString(password.text);
    for (;;) {
        const supervisor_gate::Verdict v = supervisor_gate::authorise(ledger, pw, action);
        if (v.granted) {
            if (v.set_now)
                note(v.message);
            return true;
        }
        // Too soon after wrong tries: this try waits its turn.
        if (v.check == SupervisorCheck::Waiting) {
            note(QStringLiteral("waiting %1 s before the password is checked (wrong tries before)").arg(v.wait_seconds));
            std::this_thread::sleep_for(std::chrono::seconds(v.wait_seconds));
            continue;
        }
        *rc = cliFailed(out, v.message);
        return false;
    }
}
