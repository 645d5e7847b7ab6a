// Tool-level settings that are not part of the operator's 31-key settings file: where the
// update server is, which publisher key signs releases, and whatever later needs the same kind
// of home. They live in an INI file of their own, "TRV470x Download Tool.ini", in the current
// working folder, with "section/key" names (for example "update/server").
// The front end reads the settings into a ToolConfig (tool_config.h) and hands that to the core;
// these functions are the file's own access, for that reading and for the jobs' stores
// (job_store.h). Any thread may call them: each call opens the file on its own.
// A file of that name that is not a regular file (a pipe, a device) is neither read nor written.
#pragma once

#include <QHash>
#include <QString>

class ToolSettings {
public:
    static const QString FILE_NAME;

    // The absolute path of the settings file in the current working folder.
    static QString filePath();
    // The value of `key`, or `fallback` when the key is absent or the file unreadable.
    static QString value(const QString& key, const QString& fallback = QString());
    // Every key of the file ("section/key") with its value, read in one go; empty when the file
    // is missing or unreadable.
    static QHash<QString, QString> values();
    // Stores `value` under `key` and writes the file; false when it could not be written.
    static bool setValue(const QString& key, const QString& value);
    // Removes `key`; false when the file could not be written.
    static bool remove(const QString& key);
};
