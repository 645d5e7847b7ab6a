// Reading the simulator's burn log (VEXASIM_BURN_LOG): one line per rolling code a simulated chip
// took, from any process that shared the file. Tests count duplicated serials here, outside the
// tool's own reports.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdlib>

namespace burnlog {

// One line: "<UTC time> pid=N programmer=ID how=pc|vexa|offline area=A addr=0xHHHH code=HEX".
struct Entry {
    QString time;
    qint64 pid = 0;
    QString programmer;
    QString how;
    int area = -1;
    int addr = -1;
    QString code;  // the bytes the chip took, in its byte order, as upper-case hex

    // What makes two burns the same serial: the same bytes at the same place.
    QString key() const { return QStringLiteral("%1:%2:%3").arg(area).arg(addr).arg(code); }
};

// The lines of the log at `path`, oldest first (none when it does not exist). A line that does
// not parse comes back with area -1, so that a test sees it.
inline QList<Entry> read(const QString& path)
{
    QList<Entry> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        if (raw.isEmpty())
            continue;
        const QList<QByteArray> fields = raw.split(' ');
        Entry e;
        e.time = QString::fromLatin1(fields.value(0));
        for (const QByteArray& field : fields.mid(1)) {
            const int eq = field.indexOf('=');
            const QByteArray name = field.left(eq);
            const QString value = QString::fromLatin1(field.mid(eq + 1));
            if (name == "pid")
                e.pid = value.toLongLong();
            else if (name == "programmer")
                e.programmer = value;
            else if (name == "how")
                e.how = value;
            else if (name == "area")
                e.area = value.toInt();
            else if (name == "addr")
                e.addr = value.toInt(nullptr, 16);
            else if (name == "code")
                e.code = value;
        }
        out << e;
    }
    return out;
}

// How many burns took a serial that an earlier line of the log had taken already.
inline int duplicates(const QList<Entry>& entries)
{
    QMap<QString, int> seen;
    int repeated = 0;
    for (const Entry& e : entries)
        if (seen[e.key()]++ > 0)
            ++repeated;
    return repeated;
}

// The lines that took `code` (hex, any case) at area `area`, address `addr`.
inline int count(const QList<Entry>& entries, int area, int addr, const QString& code)
{
    int n = 0;
    for (const Entry& e : entries)
        if (e.area == area && e.addr == addr && e.code.compare(code, Qt::CaseInsensitive) == 0)
            ++n;
    return n;
}

// Names the burn log for this process (and the programs it starts) while alive.
class Scope {
public:
    explicit Scope(const QString& path) { ::setenv("VEXASIM_BURN_LOG", QFile::encodeName(path).constData(), 1); }
    ~Scope() { ::unsetenv("VEXASIM_BURN_LOG"); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

} // namespace burnlog
