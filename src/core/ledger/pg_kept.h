// Statements kept prepared on a PostgreSQL connection of Qt SQL, run through libpq's extended
// protocol on the same session: PQprepare once per statement and connection, then one
// PQexecPrepared per run with the values as parameters. Qt's driver runs a kept QSqlQuery as an
// EXECUTE statement with the values written into its text, which the server parses anew each
// time; this costs the server what a prepared statement of any other client costs.
//
// The session stays Qt's: its transactions, settings and locks are the ones the ledger's other
// statements see. Used on the connection's own thread only; nothing here throws.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

#include <map>

class QSqlDatabase;
struct pg_conn;

class PgKept {
public:
    // The libpq connection under `db` (a QPSQL connection); none when it has no handle.
    explicit PgKept(const QSqlDatabase& db);
    bool usable() const { return m_conn != nullptr; }

    // Runs `sql` ('?' placeholders, none inside a quoted literal) with `binds`; `rows` (when
    // given) receives the result's rows, each value a QString or a null QVariant. A failure
    // gives the server's message with its SQLSTATE in parentheses, as Qt's driver writes it.
    bool run(const QString& sql, const QVariantList& binds, QList<QVariantList>* rows, QString* what);

private:
    pg_conn* m_conn = nullptr;
    std::map<QString, QByteArray> m_names;  // statement text -> its prepared name
};
