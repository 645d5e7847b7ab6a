/*
 * Ties a configuration file to the identity of the serial store it burns in. jobKey() gives the
 * settings key, entry() the text kept under it, and check() takes that text apart again, so
 * entry() and check() must agree on its form.
 */
#include "ledger/job_store.h"

#include "ledger/serial_ledger.h"

#include <QCryptographicHash>
#include <QFileInfo>

namespace job_store {

QString jobKey(const QString& config_file)
{
    const QString path = QFileInfo(config_file).absoluteFilePath();
    // The first 16 hexadecimal digits keep 64 bits of the hash, a short key of fixed length
    // without path separators.
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("jobs/") + QString::fromLatin1(digest);
}

Match check(const QString& entry, const SerialLedger& ledger, QString* remembered)
{
    // "UUID NAME": the identity decides, the name is for the messages.
    const QString value = entry.trimmed();
    if (value.isEmpty())
        return Match::First;
    const int space = value.indexOf(QLatin1Char(' '));
    const QString id = space < 0 ? value : value.left(space);
    if (remembered)
        *remembered = space < 0 ? id : QStringLiteral("%1 (store %2)").arg(value.mid(space + 1), id);
    return id == ledger.storeId() ? Match::Same : Match::Other;
}

QString entry(const SerialLedger& ledger)
{
    return ledger.storeId() + QLatin1Char(' ') + ledger.location().display();
}

QString otherStoreText(const QString& remembered, const SerialLedger& ledger, const QString& how)
{
    return QStringLiteral("this job burns its serials in the serial store %1, but %2 (store %3) is another store: its "
                          "series would start over. %4")
        .arg(remembered, ledger.location().display(), ledger.storeId(), how);
}

} // namespace job_store
