#include "settings/tool_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

const QString ToolSettings::FILE_NAME = QStringLiteral("TRV470x Download Tool.ini");

QString ToolSettings::filePath()
{
    return QDir::current().absoluteFilePath(FILE_NAME);
}

namespace {

// Only a regular file (or none yet) is read or written: QSettings would wait for ever on a pipe
// and read a device without end.
bool usableFile(const QString& path)
{
    const QFileInfo info(path);
    return !info.exists() || info.isFile();
}

} // namespace

QString ToolSettings::value(const QString& key, const QString& fallback)
{
    if (!usableFile(filePath()))
        return fallback;
    const QSettings settings(filePath(), QSettings::IniFormat);
    // A damaged file still gives the keys that could be read.
    if (!settings.contains(key))
        return fallback;
    const QVariant v = settings.value(key);
    // An unquoted value with commas in a hand-edited file reads as a list.
    if (v.type() == QVariant::StringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

bool ToolSettings::setValue(const QString& key, const QString& value)
{
    if (!usableFile(filePath()))
        return false;
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool ToolSettings::remove(const QString& key)
{
    if (!usableFile(filePath()))
        return false;
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.remove(key);
    settings.sync();
    return settings.status() == QSettings::NoError;
}
