// The operator's settings: a table of 31 named settings with built-in defaults. Each FaceConfig
// object holds a table of its own (the window owns one for the process). Each operation (a get of
// several keys, a set, a load, a save) holds the object's lock for its whole duration, so any
// thread may use one object.
// Values keep the JSON type they were last given; the typed getters convert on reading.
#pragma once

#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>

class FaceConfig {
public:
    FaceConfig();
    ~FaceConfig();
    FaceConfig(const FaceConfig&) = delete;
    FaceConfig& operator=(const FaceConfig&) = delete;

    // The keys of the table, in table (and file) order.
    static QStringList keys();
    static bool hasKey(const QString& key);
    // The built-in default of a key (QJsonValue::Undefined for an unknown key).
    static QJsonValue defaultValue(const QString& key);

    // The current values of the named keys, in the order asked; unknown keys contribute nothing.
    QVariantList getConfig(const QStringList& keys) const;
    // The current value of one key; an invalid QVariant for an unknown key.
    QVariant getConfig(const QString& key) const;
    // The raw JSON value of one key (Undefined for an unknown key).
    QJsonValue getJsonValue(const QString& key) const;

    // Typed readers. A value that cannot be converted yields the key's default converted the
    // same way (an unknown key yields 0, false or ""). A non-zero number counts as true.
    int getInt(const QString& key) const;
    bool getBool(const QString& key) const;
    QString getString(const QString& key) const;

    // Sets every named key of the table and ignores the others. True when at least one key was
    // set. Nothing is written to disk.
    bool setConfig(const QList<QPair<QString, QVariant>>& values);
    bool setConfig(const QString& key, const QVariant& value);

    // Writes the whole table as JSON, replacing the file atomically: on any failure the old file
    // stays as it was. True on success. A folder, pipe or device at `path` is never replaced.
    // When the last load found the file at `path` damaged (neither form, or too large), that
    // file is first renamed to "<path>.damaged-<date>-<time>" (said once on standard error);
    // if it cannot be kept, nothing is written.
    bool saveToFile(const QString& path) const;
    // Reads the JSON form, or the older key = value form when the file is not a JSON object.
    // False when there is no regular file to read (a missing file, a folder, a pipe or a
    // device is never opened) or when it is larger than 1 MiB; settings not found in the file
    // keep their values.
    bool loadFromFile(const QString& path);
    // True when the last loadFromFile found its file damaged and that file is still in place.
    bool isDamaged() const;
    // Keeps the damaged file of the last load beside itself now, as the next save would (said
    // once on standard error); returns the name it is kept under, or "" when there is none or
    // it could not be renamed (the next save then still refuses to overwrite it).
    QString keepDamagedFile();
    // Reads settings-file content held in memory, as loadFromFile does. False when the content
    // is damaged: neither a JSON object nor an old-form line naming a setting (blank content is
    // not damaged).
    bool loadFromBytes(const QByteArray& data);

    // The exact bytes saveToFile writes for the current table.
    QByteArray toJsonBytes() const;

    // Puts every setting back to its default (start-up state; used by tests).
    void resetToDefaults();

    // Serialises a table in the settings-file form: four-blank indent, ASCII only with \u
    // escapes, CR LF line ends, no line break after the closing brace.
    static QByteArray serialize(const QList<QPair<QString, QJsonValue>>& members);

private:
    struct Store;
    std::unique_ptr<Store> m_store;
};
