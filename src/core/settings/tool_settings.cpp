#include "settings/tool_settings.h"

#include <QDir>
#include <QSettings>

const QString ToolSettings::FILE_NAME = QStringLiteral("TRV470x Download Tool.ini");

QString ToolSettings::filePath()
{
    return QDir::current().absoluteFilePath(FILE_NAME);
}

QString ToolSettings::value(const QString& key, const QString& fallback)
{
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
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool ToolSettings::remove(const QString& key)
{
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.remove(key);
    settings.sync();
    return settings.status() == QSettings::NoError;
}
