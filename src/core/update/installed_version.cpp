#include "update/installed_version.h"

#include "fun/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

const QString InstalledVersion::FILE_NAME = QStringLiteral("TRV470x Download Tool.installed");

namespace {

constexpr qint64 MAX_BYTES = 4096;
const QString KEY = QStringLiteral("highest_version");

} // namespace

QString InstalledVersion::filePath()
{
    return QDir::current().absoluteFilePath(FILE_NAME);
}

int InstalledVersion::recorded()
{
    const QFileInfo info(filePath());
    if (!info.isFile() || info.size() > MAX_BYTES)
        return -1;
    QFile f(info.absoluteFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QJsonDocument doc = QJsonDocument::fromJson(f.read(MAX_BYTES));
    const QJsonValue v = doc.object().value(KEY);
    const double n = v.toDouble(-1);
    if (!v.isDouble() || n < 0 || n > 2147483647.0 || n != double(qint64(n)))
        return -1;
    return int(n);
}

int InstalledVersion::highest(int running)
{
    return std::max(recorded(), running);
}

bool InstalledVersion::record(int version, QString* error)
{
    if (version <= recorded())
        return true;
    QJsonObject o;
    o.insert(KEY, version);
    return writeFileAtomically(filePath(), QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n', error);
}
