// The production record: a CSV file with one line per chip burned by a production loop, header
// once: time,project,chip,mode,roll_data,pg_crc,result,seconds. Each line is on disk (flushed
// and synced) when append() returns, so a station that stops or crashes keeps every finished
// chip. An existing record tells where the serial numbers of a project continue.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

struct RecordLine {
    QString time;       // ISO 8601 with the offset from UTC
    QString project;    // project name
    QString chip;       // catalogue name of the chip
    int mode = 0;       // download mode
    QString roll_data;  // rolling code burned into the chip as the log shows it; "" when none
    quint32 pg_crc = 0;
    bool ok = false;    // result "ok" or "fail"
    double seconds = 0.0;
};

class ProductionRecord {
public:
    static const QString HEADER;

    // Reads an existing record, or prepares a new one (the file is created empty). False, with
    // `error` set, when the file cannot be read or written or is not a production record.
    bool open(const QString& path, QString* error);
    // roll_data of the last successful line of `project` on `chip` that carries a rolling code.
    std::optional<QString> lastRollData(const QString& project, const QString& chip) const;
    // Appends one line (the header first into an empty file) and syncs it to disk.
    bool append(const RecordLine& line, QString* error);

    static QString csvLine(const RecordLine& line);
    // The fields of one CSV line (quoted fields with doubled quotes are understood).
    static QStringList splitCsv(const QString& line);
    // Now, in ISO 8601 with the offset from UTC.
    static QString timeNow();

private:
    static QString key(const QString& project, const QString& chip) { return project + QLatin1Char('\n') + chip; }

    QString m_path;
    QHash<QString, QString> m_last_roll;  // by project and chip
};
