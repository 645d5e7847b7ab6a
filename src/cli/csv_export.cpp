/*
 * Streams a header and the caller's lines through a QSaveFile, so the target is replaced only by
 * commit(); each earlier return drops the temporary file and leaves an existing target as it was.
 */
#include "csv_export.h"

#include "cli_command.h"

#include <QSaveFile>

int exportCsv(const QString& target, const QString& header, const CsvLines& lines, const QString& noun,
              CliOutput& out)
{
    QSaveFile f(target);
    if (!f.open(QIODevice::WriteOnly))
        return cliFailed(out, QStringLiteral("cannot write %1: %2").arg(target, f.errorString()));
    bool written = f.write(header.toUtf8() + '\n') > 0;
    qint64 rows = 0;
    QString error;
    const bool read = lines([&](const QString& line) {
        // After a failed write nothing more is written, and the false returned below asks the
        // reader to stop.
        written = written && f.write(line.toUtf8() + '\n') > 0;
        // Counts data lines only, without the header.
        ++rows;
        return written;
    }, &error);
    if (!read)
        return cliFailed(out, error);
    if (!written || !f.commit())
        return cliFailed(out, QStringLiteral("cannot write %1: %2").arg(target, f.errorString()));
    out.object().insert(QStringLiteral("ok"), true);
    out.object().insert(QStringLiteral("rows"), rows);
    out.object().insert(QStringLiteral("path"), target);
    out.line(QStringLiteral("%1 %2 written to %3").arg(rows).arg(noun, target));
    return CLI_OK;
}
