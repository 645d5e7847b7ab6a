/*
 * Keeps a CSV file on disk and, in memory, the newest rolling code for each project and chip pair.
 * open() comes first: it sets the path append() writes to and fills the map by replaying the lines
 * already there. append() then syncs one line to disk and updates the map, so lastRollData()
 * answers without reading the file again.
 */
#include "download/production_record.h"

#include "platform/platform.h"

#include <QDateTime>
#include <QFile>

const QString ProductionRecord::HEADER = QStringLiteral("time,project,chip,mode,roll_data,pg_crc,result,seconds");

namespace {

// Must match the columns of HEADER and the list in csvLine(); open() passes over lines with
// another count before it indexes their fields.
constexpr int FIELDS = 8;

QString csvField(const QString& text)
{
    // Plain text goes out unchanged; otherwise the field is wrapped and inner quotes doubled, so
    // a"b,c becomes "a""b,c".
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

} // namespace

QString ProductionRecord::timeNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Qt prints no offset for a plain local time in ISO format; converting to a fixed offset first
    // adds one, such as +02:00.
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
}

QStringList ProductionRecord::splitCsv(const QString& line)
{
    QStringList fields;
    QString cur;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            // The doubled quote has to be tested before the single one, or it would end the field.
            // So "a""b",c splits into a"b and c.
            if (c == QLatin1Char('"') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                cur += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                cur += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last field has no comma behind it; an empty line therefore gives one empty field, not
    // none.
    fields << cur;
    return fields;
}

QString ProductionRecord::csvLine(const RecordLine& l)
{
    const QStringList fields{csvField(l.time),
                             csvField(l.project),
                             csvField(l.chip),
                             QString::number(l.mode),
                             csvField(l.roll_data),
                             QString::number(l.pg_crc),
                             l.ok ? QStringLiteral("ok") : QStringLiteral("fail"),
                             QString::number(l.seconds, 'f', 3)};
    return fields.join(QLatin1Char(','));
}

bool ProductionRecord::open(const QString& path, QString* error)
{
    m_path = path;
    // Reopening on another path must not carry over codes from the earlier record.
    m_last_roll.clear();
    QFile f(path);
    if (!f.exists()) {
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
            *error = QStringLiteral("cannot create the record %1: %2").arg(path, f.errorString());
            return false;
        }
        return true;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the record %1: %2").arg(path, f.errorString());
        return false;
    }
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    f.close();
    bool first = true;
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (first) {
            first = false;
            // An empty file splits into one empty line and is accepted; append() writes the header
            // later.
            if (!line.isEmpty() && line != HEADER) {
                *error = QStringLiteral("%1 is not a production record (its first line is not \"%2\")").arg(path, HEADER);
                return false;
            }
            continue;
        }
        const QStringList fields = splitCsv(line);
        // A line cut short by a crash while it was written has fewer fields and is passed over.
        if (fields.size() != FIELDS || fields[6] != QLatin1String("ok") || fields[4].isEmpty())
            continue;
        // Lines are read oldest first and insert() replaces, so the last successful line of a pair
        // wins.
        m_last_roll.insert(key(fields[1], fields[2]), fields[4]);
    }
    // Tries write access before any chip depends on it; append mode leaves the content untouched.
    if (!QFile(path).open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = QStringLiteral("cannot write the record %1").arg(path);
        return false;
    }
    return true;
}

std::optional<QString> ProductionRecord::lastRollData(const QString& project, const QString& chip) const
{
    const auto it = m_last_roll.constFind(key(project, chip));
    if (it == m_last_roll.constEnd())
        return std::nullopt;
    return *it;
}

bool ProductionRecord::append(const RecordLine& line, QString* error)
{
    QByteArray data;
    QFile f(m_path);
    const qint64 size = f.size();
    if (size == 0) {
        data = HEADER.toUtf8() + '\n';
    } else if (f.open(QIODevice::ReadOnly) && f.seek(size - 1) && f.read(1) != "\n") {
        data = "\n";  // finish a line cut short before
    }
    f.close();
    data += csvLine(line).toUtf8() + '\n';
    if (!platform::appendSynced(m_path.toStdString(), data.toStdString())) {
        *error = QStringLiteral("cannot write the record %1").arg(m_path);
        return false;
    }
    // Updated only after the synced write succeeded, so the map never runs ahead of the file.
    if (line.ok && !line.roll_data.isEmpty())
        m_last_roll.insert(key(line.project, line.chip), line.roll_data);
    return true;
}
