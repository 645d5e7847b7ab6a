// Data of single units: the import of a data file into the store, what one serial gets at its
// burn, and why the programmer's copy cannot carry it.
#include "ledger/serial_ledger.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

// One row of a data file as read.
struct DataRow {
    // Counted from 1, as the refusals report it; comments and blank lines count too.
    int line = 0;
    quint64 serial = 0;
    UnitDataBlock block;
};

// Hexadecimal bytes, with spaces or colons between them allowed.
bool parseBytes(QString text, QByteArray* out)
{
    // Separators go before the prefix is tested, so "0x0A:1B" gives two bytes. Only one prefix, at
    // the very start, is accepted.
    text.remove(QLatin1Char(' ')).remove(QLatin1Char(':'));
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    // An odd number of digits, such as "ABC", would leave half a byte.
    if (text.isEmpty() || text.size() % 2 != 0)
        return false;
    // The digits are checked here because QByteArray::fromHex skips characters it does not know
    // instead of failing.
    for (const QChar c : text)
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return false;
    *out = QByteArray::fromHex(text.toLatin1());
    return true;
}

} // namespace

// Imports all lines or none. The lines are parsed, then the blocks of each serial are compared,
// then the store is asked for earlier data, and only then are rows inserted. Each of these checks
// collects its refusals before the import fails, so one run can report many lines.
bool SerialLedger::importUnitData(const SeriesKey& key, const UnitDataArea& area, const QStringList& lines,
                                  qint64* imported, QList<ListRefusal>* refused, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    refused->clear();
    *imported = 0;
    SeriesState state;
    if (!seriesRow(key, false, &state, error))
        return false;
    // The definition comes from the series row that was looked up, not from the key passed in.
    const SeriesDefinition& def = state.key.def;
    bool by_index = false;
    bool heading_seen = false;
    QList<DataRow> rows;
    for (int i = 0; i < lines.size(); ++i) {
        const QString t = lines[i].trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char('#')))
            continue;
        const QStringList f = t.split(QLatin1Char(','));
        const QString first = f.value(0).trimmed().toLower();
        // A heading counts only before the first row or refusal; blank and comment lines may
        // precede it. Without a heading the first column is read as a serial.
        if (!heading_seen && rows.isEmpty() && refused->isEmpty() &&
            (first == QLatin1String("serial") || first == QLatin1String("index"))) {
            heading_seen = true;
            by_index = first == QLatin1String("index");
            // This ends the whole import instead of refusing a line, since no index could be
            // turned into a serial.
            if (by_index && !def.defined())
                return fail(error, QStringLiteral("data by index needs a series definition (serials define first): the "
                                                  "series %1 has none")
                                       .arg(key.project));
            continue;
        }
        heading_seen = true;
        // A refusal names the line and its serial, never its bytes.
        const auto refuse = [&](const QString& why) { *refused << ListRefusal{i + 1, f.value(0).trimmed(), why}; };
        // A comma between the bytes makes a fourth field and is refused here; spaces and colons
        // are the separators allowed.
        if (f.size() != 3) {
            refuse(QStringLiteral("not a row of %1,address,bytes").arg(by_index ? QStringLiteral("index") : QStringLiteral("serial")));
            continue;
        }
        DataRow row;
        row.line = i + 1;
        quint64 addr = 0;
        // The limit keeps the address within 24 bits, so the narrowing to quint32 below loses
        // nothing.
        if (!series_definition::parseNumber(f[1].trimmed(), &addr) || addr > 0xFFFFFF) {
            refuse(QStringLiteral("the address is no number"));
            continue;
        }
        row.block.addr = quint32(addr);
        if (!parseBytes(f[2].trimmed(), &row.block.bytes)) {
            refuse(QStringLiteral("the bytes are no hexadecimal bytes"));
            continue;
        }
        const QString fault = unit_data::placementFault(area, row.block);
        if (!fault.isEmpty()) {
            refuse(fault);
            continue;
        }
        if (by_index) {
            bool ok = false;
            const quint64 n = f[0].trimmed().toULongLong(&ok);
            if (!ok || n == 0) {
                refuse(QStringLiteral("the index is no number from 1"));
                continue;
            }
            // Indexes count from 1 in the file and from 0 in the series.
            const quint64 k = n - 1;
            bool inside = false;
            switch (def.source) {
            case SerialSource::Counter: {
                // At least 1, so the division below never divides by zero. With first 100, last
                // 109 and step 5, 9 / 5 gives 1: indexes 1 and 2 are serials 100 and 105, and
                // index 3 is refused.
                const quint64 step = quint64(std::max<qint64>(1, key.step));
                inside = k <= (def.last - def.first) / step;
                // Computed before `inside` is tested, so it may have wrapped around for a large
                // index; such a row is dropped below.
                row.serial = def.first + k * step;
                break;
            }
            case SerialSource::List:
                // Only the bound is checked here; the serial itself comes from serialOf once the
                // index is known to be inside.
                inside = k < quint64(std::max<qint64>(0, def.list_count));
                break;
            case SerialSource::Random:
                inside = k < series_definition::rangeCount(def, key.step);
                break;
            // `inside` stays false, so an index row is refused for such a series.
            case SerialSource::Classic:
                break;
            }
            if (!inside) {
                refuse(QStringLiteral("the series has no serial %1").arg(n));
                continue;
            }
            // A failure here ends the import at once and is not recorded as a refusal of the line.
            if (def.source != SerialSource::Counter && !serialOf(state, k, &row.serial, error))
                return false;
        } else {
            const QString text = f[0].trimmed();
            // A defined series reads the serial in its own form, others as a plain number. The
            // limit is tested last, because row.serial is set only once parsing has succeeded.
            if (!(def.defined() ? series_definition::parseSerial(def, text, &row.serial)
                                : series_definition::parseNumber(text, &row.serial)) ||
                row.serial > key.maxValue()) {
                refuse(QStringLiteral("not a serial of the series"));
                continue;
            }
        }
        rows << row;
    }
    // Blocks of one serial apart from each other, no more than one burn carries.
    QHash<quint64, QList<int>> of_serial;
    // The positions are added in file order, so of two conflicting lines the later one is refused.
    for (int r = 0; r < rows.size(); ++r)
        of_serial[rows[r].serial] << r;
    for (auto it = of_serial.cbegin(); it != of_serial.cend(); ++it) {
        const QList<int>& mine = it.value();
        for (int a = 0; a < mine.size(); ++a) {
            const DataRow& x = rows[mine[a]];
            // With a limit of 2, the third and later blocks of a serial are refused, without an
            // overlap test.
            if (a >= area.max_blocks) {
                *refused << ListRefusal{x.line, QString::number(x.serial),
                                        QStringLiteral("more than %1 block(s) for one serial").arg(area.max_blocks)};
                continue;
            }
            // Comparing only with earlier blocks meets each pair once, and the break leaves one
            // refusal per line.
            for (int b = 0; b < a; ++b) {
                const DataRow& y = rows[mine[b]];
                // The ends are in words and exclusive: blocks at 0x10 to 0x14 and 0x12 to 0x16
                // overlap, while one starting at 0x14 only touches the first.
                const quint32 xe = x.block.addr + unit_data::wordsOf(area, x.block);
                const quint32 ye = y.block.addr + unit_data::wordsOf(area, y.block);
                if (x.block.addr < ye && y.block.addr < xe) {
                    *refused << ListRefusal{x.line, QString::number(x.serial),
                                            QStringLiteral("overlaps line %1 of the same serial").arg(y.line)};
                    break;
                }
            }
        }
    }
    if (!refused->isEmpty()) {
        // The hash is walked in no particular order, so the refusals are put back into the order
        // of the file.
        std::sort(refused->begin(), refused->end(), [](const ListRefusal& a, const ListRefusal& b) { return a.line < b.line; });
        return fail(error, QStringLiteral("%1 line(s) of the data refused").arg(refused->size()));
    }
    // Nothing has been written up to here. Failures from now on must go through rollbackFail, so
    // that the transaction does not stay open.
    if (!beginSeries(key, &state, error))
        return false;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    // A serial's data comes from one import: a second one would mix two sources.
    q.prepare(QStringLiteral("SELECT 1 FROM unit_data WHERE series_id = ? AND serial = ?"));
    // Asked inside the transaction that also inserts, once per serial and not per block. The
    // refusal names the serial's first line.
    for (auto it = of_serial.cbegin(); it != of_serial.cend(); ++it) {
        q.addBindValue(state.id);
        q.addBindValue(serial_series::storeText(it.key()));
        if (!q.exec())
            return rollbackFail(error, q.lastError().text());
        if (q.next())
            *refused << ListRefusal{rows[it.value().first()].line, QString::number(it.key()),
                                    QStringLiteral("the serial has data in the store already")};
        // Releases the result before the same prepared statement runs for the next serial.
        q.finish();
    }
    if (!refused->isEmpty()) {
        std::sort(refused->begin(), refused->end(), [](const ListRefusal& a, const ListRefusal& b) { return a.line < b.line; });
        return rollbackFail(error, QStringLiteral("%1 line(s) of the data refused").arg(refused->size()));
    }
    // The serial is stored in the form of storeText, which unitDataOf and the check above use to
    // find it again. The bytes are stored as hexadecimal text.
    q.prepare(QStringLiteral("INSERT INTO unit_data (series_id, serial, addr, bytes) VALUES (?, ?, ?, ?)"));
    for (const DataRow& row : rows) {
        q.addBindValue(state.id);
        q.addBindValue(serial_series::storeText(row.serial));
        q.addBindValue(qint64(row.block.addr));
        q.addBindValue(QString::fromLatin1(row.block.bytes.toHex()));
        if (!q.exec())
            return rollbackFail(error, QStringLiteral("cannot store the data: %1").arg(q.lastError().text()));
    }
    q.finish();
    // `imported` is set only after the commit, so it stays 0 whenever the import fails.
    if (!commit(error))
        return false;
    *imported = rows.size();
    return true;
}

// A serial without data is no error: the call succeeds and `out` is empty. Blocks come in
// ascending order of address, not in the order of the imported file.
bool SerialLedger::unitDataOf(qint64 series_id, quint64 serial, QList<UnitDataBlock>* out, QString* error)
{
    out->clear();
    QList<QVariantList> rows;
    QString what;
    if (!runKept(QStringLiteral("SELECT addr, bytes FROM unit_data WHERE series_id = ? AND serial = ? ORDER BY addr"),
                 {series_id, serial_series::storeText(serial)}, &rows, &what))
        return fail(error, QStringLiteral("cannot read the unit's data: %1").arg(what));
    for (const QVariantList& r : rows)
        *out << UnitDataBlock{quint32(r.value(0).toLongLong()), QByteArray::fromHex(r.value(1).toString().toLatin1())};
    return true;
}

// Counts serials, not blocks: one serial with two blocks counts once.
bool SerialLedger::unitDataCount(const SeriesKey& key, qint64* serials, QString* error)
{
    *serials = 0;
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    SeriesState state;
    if (!seriesRow(key, false, &state, error))
        return false;
    // A series that is not in the store yet has no data, so the count stays 0 and the call
    // succeeds.
    if (state.id == 0)
        return true;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("SELECT COUNT(DISTINCT serial) FROM unit_data WHERE series_id = ?"));
    q.addBindValue(state.id);
    if (!q.exec() || !q.next())
        return fail(error, q.lastError().text());
    *serials = q.value(0).toLongLong();
    return true;
}

QString SerialLedger::unitDataRefusal(const SeriesKey& key)
{
    return QStringLiteral("series %1 has data of its own for each unit: the programmer burns only its copy of the "
                          "program and the rolling code when it burns on its own, so it cannot burn this series "
                          "offline (no offline limits, no mode 1); burn it in mode 0 or 2, where the tool sends each "
                          "chip's data with its serial")
        .arg(key.project);
}
