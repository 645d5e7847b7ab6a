// The record streamed out as CSV: SQLite through its own interface on the ledger's connection
// (one forward-only statement), PostgreSQL through COPY ... TO STDOUT on the ledger's connection, so that no row is held longer than it takes
// to write its line, and the filter is the query's.
#include "ledger/serial_ledger.h"

#include "ledger/record_csv.h"

#include <QDate>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <vector>

namespace {

// Lines gathered before they are handed on.
constexpr int PIECE_BYTES = 256 * 1024;

const QString EXPORT_COLUMNS = QStringLiteral("time, station, programmer, programmer_path, operator, project, chip, mode, "
                                              "pg_crc, roll_data, result, reason, seconds, serial_form, tool_version, firmware, "
                                              "chip_id, job, work_order, lot, COALESCE(CAST(site_cycles AS TEXT), ''), "
                                              "serial_text");
constexpr int EXPORT_COLUMN_COUNT = 22;
// The columns after serial_form, written as they are.
constexpr int TRACE_COLUMNS_FROM = 14;

// One column's bytes as the store gives them (UTF-8).
struct Column {
    const char* data = "";
    int size = 0;
    QByteArray own;  // the bytes, when they had to be unescaped
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The CSV lines of the rows, built from the columns' bytes as RecordCsv::csvLine builds them from
// a UnitRecord (without decoding every field), handed on in pieces.
class LineMaker {
public:
    explicit LineMaker(const std::function<bool(const QByteArray&)>& write) : m_write(write)
    {
        m_piece.reserve(PIECE_BYTES + 4096);
    }

    // The columns in EXPORT_COLUMNS' order; the seconds as a number.
    bool add(const Column (&c)[EXPORT_COLUMN_COUNT], double seconds)
    {
        addTime(c[0]);
        for (int i : {1, 2, 3, 4, 5, 6}) {
            m_piece += ',';
            addText(c[i]);
        }
        m_piece += ',';
        m_piece.append(c[7].data, c[7].size);  // mode, an integer
        m_piece += ',';
        addRollData(c[9], c[13]);
        m_piece += ',';
        // The checksum and the result repeat from row to row: each is made again only when it changes.
        const quint32 crc = quint32(QByteArray::fromRawData(c[8].data, c[8].size).toLongLong());
        if (crc != m_crc || m_crc_text.isEmpty()) {
            m_crc = crc;
            m_crc_text = pgCrcText(crc).toLatin1();
        }
        m_piece += m_crc_text;
        m_piece += ',';
        const QByteArray result = QByteArray::fromRawData(c[10].data, c[10].size);
        if (result != m_result) {
            m_result = QByteArray(c[10].data, c[10].size);
            m_result_text = unitResultFromWord(QString::fromLatin1(m_result), nullptr) ? m_result : QByteArray("fail");
        }
        m_piece += m_result_text;
        m_piece += ',';
        addText(c[11]);
        m_piece += ',';
        m_piece += QByteArray::number(seconds, 'f', 3);
        for (int i = TRACE_COLUMNS_FROM; i < EXPORT_COLUMN_COUNT; ++i) {
            m_piece += ',';
            addText(c[i]);
        }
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
    // As written (the tool's own form), else read and written again as the record writes a time.
    void addTime(const Column& c)
    {
        static const char kForm[] = "0000-00-00T00:00:00.000Z";
        bool own_form = c.size == int(sizeof(kForm)) - 1;
        for (int i = 0; own_form && i < c.size; ++i)
            own_form = kForm[i] == '0' ? isDigit(c.data[i]) : c.data[i] == kForm[i];
        const auto number = [&c](int at, int digits) {
            int n = 0;
            for (int i = at; i < at + digits; ++i)
                n = n * 10 + (c.data[i] - '0');
            return n;
        };
        if (own_form && QDate::isValid(number(0, 4), number(5, 2), number(8, 2)) && number(11, 2) < 24 &&
            number(14, 2) < 60 && number(17, 2) < 60) {
            m_piece.append(c.data, c.size);
            return;
        }
        const QString text = QString::fromUtf8(c.data, c.size);
        QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!t.isValid())
            t = QDateTime::fromString(text, Qt::ISODate);
        m_piece += RecordCsv::timeText(t.toUTC()).toUtf8();
    }
    // The rolling code as the record keeps it, after the serial's own form when the series has one:
    // "000123 (3030 3130 3332)".
    void addRollData(const Column& roll, const Column& form)
    {
        if (form.size == 0 || roll.size == 0) {
            addText(roll);
            return;
        }
        Column both;
        both.own = QByteArray(form.data, form.size) + " (" + QByteArray(roll.data, roll.size) + ')';
        both.data = both.own.constData();
        both.size = both.own.size();
        addText(both);
    }
    // Quoted when it holds a comma, a quote or a line end, its quotes doubled.
    void addText(const Column& c)
    {
        bool quote = false;
        for (int i = 0; i < c.size && !quote; ++i) {
            const char ch = c.data[i];
            quote = ch == ',' || ch == '"' || ch == '\n' || ch == '\r';
        }
        if (!quote) {
            m_piece.append(c.data, c.size);
            return;
        }
        m_piece += '"';
        for (int i = 0; i < c.size; ++i) {
            if (c.data[i] == '"')
                m_piece += '"';
            m_piece += c.data[i];
        }
        m_piece += '"';
    }

    const std::function<bool(const QByteArray&)>& m_write;
    QByteArray m_piece;
    qint64 m_rows = 0;
    quint32 m_crc = 0;
    QByteArray m_crc_text;
    QByteArray m_result;
    QByteArray m_result_text = "fail";  // of an empty result word
};

// One field of a row of COPY's text format, its escapes undone (\N, a null, reads as "").
void copyField(const char* begin, const char* end, Column* c)
{
    const char* slash = begin;
    while (slash < end && *slash != '\\')
        ++slash;
    if (slash == end) {
        c->data = begin;
        c->size = int(end - begin);
        return;
    }
    c->own.clear();
    for (const char* p = begin; p < end; ++p) {
        if (*p != '\\' || p + 1 >= end) {
            c->own += *p;
            continue;
        }
        switch (*++p) {
        case 'N':
            break;
        case 't':
            c->own += '\t';
            break;
        case 'n':
            c->own += '\n';
            break;
        case 'r':
            c->own += '\r';
            break;
        case 'b':
            c->own += '\b';
            break;
        case 'f':
            c->own += '\f';
            break;
        case 'v':
            c->own += '\v';
            break;
        default:
            c->own += *p;
        }
    }
    c->data = c->own.constData();
    c->size = c->own.size();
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
    // SQLite's own interface on the ledger's connection: the columns' bytes as they are stored.
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    const QVariant handle = db.driver()->handle();
    sqlite3* conn = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
                        ? *static_cast<sqlite3* const*>(handle.data())
                        : nullptr;
    if (!conn)
        return fail(error, QStringLiteral("cannot reach the SQLite connection"));
    sqlite3_stmt* st = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(conn, text.constData(), text.size(), &st, nullptr) != SQLITE_OK)
        return fail(error, QStringLiteral("cannot read the record: %1").arg(QString::fromUtf8(sqlite3_errmsg(conn))));
    std::vector<QByteArray> bound;
    for (int i = 0; i < values.size(); ++i) {
        if (values[i].type() == QVariant::String) {
            bound.push_back(values[i].toString().toUtf8());
            sqlite3_bind_text(st, i + 1, bound.back().constData(), bound.back().size(), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_int64(st, i + 1, values[i].toLongLong());
        }
    }
    LineMaker lines(write);
    Column c[EXPORT_COLUMN_COUNT];
    bool more = true;
    int step = SQLITE_ROW;
    while (more && (step = sqlite3_step(st)) == SQLITE_ROW) {
        for (int i = 0; i < EXPORT_COLUMN_COUNT; ++i) {
            const unsigned char* bytes = sqlite3_column_text(st, i);
            c[i].data = bytes ? reinterpret_cast<const char*>(bytes) : "";
            c[i].size = sqlite3_column_bytes(st, i);
        }
        more = lines.add(c, sqlite3_column_double(st, 12));
    }
    const QString why = step == SQLITE_ROW || step == SQLITE_DONE ? QString() : QString::fromUtf8(sqlite3_errmsg(conn));
    sqlite3_finalize(st);
    *rows = lines.rows();
    if (!why.isEmpty())
        return fail(error, QStringLiteral("cannot read the record: %1").arg(why));
    // A piece `write` refused stopped the rows; the caller knows of it.
    if (more)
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
    Column c[EXPORT_COLUMN_COUNT];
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
                copyField(p, tab, &c[i]);
                p = tab < end ? tab + 1 : end;
            }
            more = lines.add(c, QByteArray::fromRawData(c[12].data, c[12].size).toDouble());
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
