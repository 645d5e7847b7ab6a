#include "ledger/pg_kept.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>

#include <vector>

namespace {

// '?' placeholders as PostgreSQL's $1, $2, ...
QByteArray numbered(const QString& sql)
{
    QString out;
    out.reserve(sql.size() + 16);
    int n = 0;
    bool quoted = false;
    for (const QChar c : sql) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (c == QLatin1Char('?') && !quoted)
            out += QLatin1Char('$') + QString::number(++n);
        else
            out += c;
    }
    return out.toUtf8();
}

QByteArray parameterText(const QVariant& v)
{
    switch (v.type()) {
    case QVariant::Double:
        return QByteArray::number(v.toDouble(), 'g', 17);
    case QVariant::Bool:
        return v.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    default:
        return v.toString().toUtf8();
    }
}

QString failureOf(PGresult* r, pg_conn* conn)
{
    const char* message = r ? PQresultErrorMessage(r) : PQerrorMessage(conn);
    QString text = QString::fromUtf8(message).trimmed();
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (state)
        text += QStringLiteral("(%1)").arg(QString::fromLatin1(state)).prepend(QLatin1Char(' '));
    return text.isEmpty() ? QStringLiteral("no answer from the server") : text;
}

} // namespace

PgKept::PgKept(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (handle.isValid() && qstrcmp(handle.typeName(), "PGconn*") == 0)
        m_conn = *static_cast<pg_conn* const*>(handle.data());
}

bool PgKept::run(const QString& sql, const QVariantList& binds, QList<QVariantList>* rows, QString* what)
{
    auto it = m_names.find(sql);
    if (it == m_names.end()) {
        const QByteArray name = "trv_kept_" + QByteArray::number(qulonglong(m_names.size() + 1));
        PGresult* r = PQprepare(m_conn, name.constData(), numbered(sql).constData(), int(binds.size()), nullptr);
        const bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok)
            *what = failureOf(r, m_conn);
        PQclear(r);
        if (!ok)
            return false;
        it = m_names.emplace(sql, name).first;
    }
    std::vector<QByteArray> texts;
    std::vector<const char*> values;
    texts.reserve(std::size_t(binds.size()));
    for (const QVariant& v : binds) {
        if (v.isNull()) {
            texts.emplace_back();
            values.push_back(nullptr);
        } else {
            texts.push_back(parameterText(v));
            values.push_back(texts.back().constData());
        }
    }
    PGresult* r = PQexecPrepared(m_conn, it->second.constData(), int(values.size()), values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        *what = failureOf(r, m_conn);
        PQclear(r);
        return false;
    }
    if (rows) {
        rows->clear();
        const int columns = PQnfields(r);
        for (int i = 0; i < PQntuples(r); ++i) {
            QVariantList row;
            for (int c = 0; c < columns; ++c)
                row << (PQgetisnull(r, i, c) ? QVariant() : QVariant(QString::fromUtf8(PQgetvalue(r, i, c))));
            *rows << row;
        }
    }
    PQclear(r);
    return true;
}
