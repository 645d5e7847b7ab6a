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

namespace {

QString textOf(const QVariant& v)
{
    // An unquoted value with commas in a hand-edited file reads as a list.
    if (v.type() == QVariant::StringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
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
    return textOf(settings.value(key));
}

QHash<QString, QString> ToolSettings::values()
{
    QHash<QString, QString> all;
    if (!usableFile(filePath()))
        return all;
    const QSettings settings(filePath(), QSettings::IniFormat);
    for (const QString& key : settings.allKeys())
        all.insert(key, textOf(settings.value(key)));
    return all;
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
