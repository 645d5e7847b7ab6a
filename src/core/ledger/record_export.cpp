// The record streamed out as CSV: SQLite through a forward-only query, PostgreSQL through
// COPY ... TO STDOUT on the ledger's own connection, so that no row is held longer than it takes
// to write its line, and the filter is the query's.
#include "ledger/serial_ledger.h"

#include "ledger/record_csv.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <libpq-fe.h>

namespace {

// Lines gathered before they are handed on.
constexpr int PIECE_BYTES = 256 * 1024;

const QString EXPORT_COLUMNS = QStringLiteral("time, station, programmer, programmer_path, operator, project, chip, mode, "
                                              "pg_crc, roll_data, result, reason, seconds");
constexpr int EXPORT_COLUMN_COUNT = 13;

// Builds the CSV line of one row from its columns' texts (in EXPORT_COLUMNS' order).
class LineMaker {
public:
    explicit LineMaker(const std::function<bool(const QByteArray&)>& write) : m_write(write) {}

    bool add(const QString (&c)[EXPORT_COLUMN_COUNT])
    {
        UnitRecord r;
        const bool canonical = RecordCsv::isTimeText(c[0]);
        if (!canonical) {
            r.time = QDateTime::fromString(c[0], Qt::ISODateWithMs);
            if (!r.time.isValid())
                r.time = QDateTime::fromString(c[0], Qt::ISODate);
        }
        r.station = c[1];
        r.programmer = c[2];
        r.programmer_path = c[3];
        r.op = c[4];
        r.project = c[5];
        r.chip = c[6];
        r.mode = c[7].toInt();
        r.pg_crc = quint32(c[8].toLongLong());
        r.roll_data = c[9];
        if (!unitResultFromWord(c[10], &r.result))
            r.result = UnitResult::Fail;
        r.reason = c[11];
        r.seconds = c[12].toDouble();
        m_piece += RecordCsv::csvLine(r, true, canonical ? c[0] : QString()).toUtf8();
        m_piece += '\n';
        ++m_rows;
        return m_piece.size() < PIECE_BYTES || flush();
    }
    bool flush()
    {
        const bool ok = m_piece.isEmpty() || m_write(m_piece);
        m_piece.clear();
        return ok;
    }
    qint64 rows() const { return m_rows; }

private:
    const std::function<bool(const QByteArray&)>& m_write;
    QByteArray m_piece;
    qint64 m_rows = 0;
};

// One field of a row of COPY's text format: its escapes undone (\N, a null, reads as "").
QString copyField(const char* begin, const char* end)
{
    QByteArray out;
    out.reserve(int(end - begin));
    for (const char* p = begin; p < end; ++p) {
        if (*p != '\\' || p + 1 >= end) {
            out += *p;
            continue;
        }
        switch (*++p) {
        case 'N':
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'v':
            out += '\v';
            break;
        default:
            out += *p;
        }
    }
    return QString::fromUtf8(out);
}

} // namespace

bool SerialLedger::exportRecords(const RecordFilter& filter, const std::function<bool(const QByteArray&)>& write,
                                 qint64* rows, QString* error)
{
    *rows = 0;
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    // The rows stream while they are written, which may last longer than the statement time-out.
    const LongRead lifted(*this);
    QVariantList values;
    const QString sql = QStringLiteral("SELECT %1 FROM records WHERE 1 = 1%2 ORDER BY id")
                            .arg(EXPORT_COLUMNS, recordConditions(filter, &values));
    return m_pg ? exportPostgres(sql, values, write, rows, error) : exportSqlite(sql, values, write, rows, error);
}

bool SerialLedger::exportSqlite(const QString& sql, const QVariantList& values,
                                const std::function<bool(const QByteArray&)>& write, qint64* rows, QString* error)
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.setForwardOnly(true);
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        return fail(error, QStringLiteral("cannot read the record: %1").arg(q.lastError().text()));
    LineMaker lines(write);
    QString c[EXPORT_COLUMN_COUNT];
    bool more = true;
    while (more && q.next()) {
        for (int i = 0; i < EXPORT_COLUMN_COUNT; ++i)
            c[i] = q.value(i).toString();
        // SQLite keeps the seconds as a floating-point number: read as one, not as its text.
        c[12] = QString::number(q.value(12).toDouble(), 'g', 17);
        more = lines.add(c);
    }
    *rows = lines.rows();
    if (q.lastError().isValid())
        return fail(error, QStringLiteral("cannot read the record: %1").arg(q.lastError().text()));
    // A piece `write` refused stopped the rows; the caller knows of it.
    lines.flush();
    return true;
}

bool SerialLedger::exportPostgres(const QString& sql, const QVariantList& values,
                                  const std::function<bool(const QByteArray&)>& write, qint64* rows, QString* error)
{
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    const QVariant handle = db.driver()->handle();
    PGconn* conn = handle.isValid() && qstrcmp(handle.typeName(), "PGconn*") == 0 ? *static_cast<PGconn* const*>(handle.data())
                                                                                     : nullptr;
    if (!conn)
        return fail(error, QStringLiteral("cannot reach the PostgreSQL connection"));
    // COPY takes no parameters: the values go in as literals, quoted by the server's own rules.
    QByteArray statement = "COPY (";
    int next = 0;
    for (const QChar ch : sql) {
        if (ch != QLatin1Char('?')) {
            statement += ch.toLatin1();
            continue;
        }
        const QVariant& v = values.at(next++);
        if (v.type() == QVariant::String) {
            const QByteArray text = v.toString().toUtf8();
            char* literal = PQescapeLiteral(conn, text.constData(), size_t(text.size()));
            if (!literal)
                return fail(error, QString::fromUtf8(PQerrorMessage(conn)));
            statement += literal;
            PQfreemem(literal);
        } else {
            statement += QByteArray::number(v.toLongLong());
        }
    }
    statement += ") TO STDOUT";
    PGresult* started = PQexec(conn, statement.constData());
    const bool copying = PQresultStatus(started) == PGRES_COPY_OUT;
    const QString refused = QString::fromUtf8(PQresultErrorMessage(started)).trimmed();
    PQclear(started);
    if (!copying)
        return fail(error, QStringLiteral("cannot read the record: %1").arg(refused));
    LineMaker lines(write);
    QString c[EXPORT_COLUMN_COUNT];
    bool more = true;
    for (;;) {
        char* row = nullptr;
        const int size = PQgetCopyData(conn, &row, 0);
        if (size < 0)
            break;
        // The rest of the rows is read and dropped once the writing failed: the connection goes on.
        if (more) {
            const char* p = row;
            const char* end = row + size - (size > 0 && row[size - 1] == '\n' ? 1 : 0);
            for (int i = 0; i < EXPORT_COLUMN_COUNT; ++i) {
                const char* tab = p;
                while (tab < end && *tab != '\t')
                    ++tab;
                c[i] = copyField(p, tab);
                p = tab < end ? tab + 1 : end;
            }
            more = lines.add(c);
        }
        PQfreemem(row);
    }
    QString why;
    while (PGresult* r = PQgetResult(conn)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            why = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
        PQclear(r);
    }
    *rows = lines.rows();
    if (!why.isEmpty())
        return fail(error, QStringLiteral("cannot read the record: %1").arg(why));
    if (more)
        lines.flush();
    return true;
}
