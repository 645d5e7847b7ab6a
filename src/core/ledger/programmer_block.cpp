// The programmer's copy of a project as a holder of serials: the rolling code it burns next and
// the burns its offline limits allow are the programmer's block in the store, from before the
// programmer is told until the tool has read back what it burned and settled the block.
#include "ledger/serial_ledger.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// These words are stored in the serials table and matched again in the SQL below: giveBack() looks
// for uncertain rows and returnToProgrammer() for reserved ones, so a changed word would no longer
// find rows written before.
const QString STATE_USED = QStringLiteral("used");
const QString STATE_RESERVED = QStringLiteral("reserved");
const QString STATE_UNCERTAIN = QStringLiteral("uncertain");

// UTC with fixed-width fields, so two such texts sort in time order.
QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// first + n x step, false when it leaves the rolling code.
bool advance(const SeriesKey& key, quint64 first, qint64 n, qint64 step, quint64* out)
{
    // The count of steps that fit is found by division before the sum is made. The result may lie
    // one step past the highest value, since callers use it as an end: with highest 255, first 250
    // and step 2, n may be up to 5 / 2 + 1 = 3, which gives 256; n = 4 is refused.
    const quint64 s = quint64(step);
    if (n < 0 || first > key.highest() || (n > 0 && s != 0 && quint64(n) > (key.highest() - first) / s + 1))
        return false;
    *out = first + quint64(n) * s;
    return true;
}

QString notEnoughLeft(const SeriesKey& key, qint64 count)
{
    return QStringLiteral("the series %1 has not %2 serials left in its rolling code").arg(key.describe()).arg(count);
}

} // namespace

// The answer handToProgrammer() gives when the stored definition is not one the programmer can
// count by itself.
QString SerialLedger::offlineRefusal(const SeriesKey& key)
{
    return QStringLiteral("series %1 is a %2 series in %3%4: the programmer counts only in binary, most significant "
                          "byte first, when it burns on its own, so it cannot burn this series offline (no offline "
                          "limits, no mode 1); burn it in mode 0 or 2, where the tool sends each chip's serial")
        .arg(key.project, series_definition::sourceWord(key.def.source), series_definition::formatWord(key.def.format),
             key.def.lsb_first ? QStringLiteral(", least significant byte first") : QString());
}

QString SerialLedger::notByRollingCode(const SeriesKey& key)
{
    return QStringLiteral("series %1 is a %2 series in %3: its serials are not rolling-code values, so it is not set "
                          "back or freed by them (serials show tells where it stands)")
        .arg(key.project, series_definition::sourceWord(key.def.source), series_definition::formatWord(key.def.format));
}

// A programmer without a block is no error: the result is then true with a freshly reset block, so
// callers must look at held. False means only that the query failed. It neither begins nor rolls
// back a transaction.
bool SerialLedger::readBlock(qint64 series_id, const QString& programmer, ProgrammerBlock* block, QString* error)
{
    *block = ProgrammerBlock();
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("SELECT first_serial, count, step FROM programmer_blocks WHERE series_id = ? AND programmer = ?"));
    q.addBindValue(series_id);
    q.addBindValue(programmer);
    if (!q.exec())
        return fail(error, q.lastError().text());
    if (q.next()) {
        block->programmer = programmer;
        block->count = q.value(1).toLongLong();
        // At least 1, because handToProgrammer() divides by the step.
        block->step = qMax<qint64>(1, q.value(2).toLongLong());
        block->held = serial_series::fromStoreText(q.value(0).toString(), &block->first);
    }
    return true;
}

// Gives a row in serial_state to those of the serials first, first + step and so on that have none
// yet; a row already there keeps its state. With first 10, count 3 and step 2 it looks at 10, 12
// and 14. A failure part of the way leaves the earlier inserts in place, so the caller must hold a
// transaction and roll it back.
bool SerialLedger::markSerials(qint64 series_id, quint64 first, qint64 count, qint64 step, const QString& serial_state,
                               const LedgerOwner& owner, const UnitRecord& burn, QString* error)
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    const QString since = nowText();
    quint64 v = first;
    for (qint64 i = 0; i < count; ++i, v += quint64(step)) {
        q.prepare(QStringLiteral("SELECT 1 FROM serials WHERE series_id = ? AND serial = ?"));
        q.addBindValue(series_id);
        q.addBindValue(serial_series::storeText(v));
        if (!q.exec())
            return fail(error, q.lastError().text());
        const bool has_row = q.next();
        // The same query object does the insert next, so the SELECT is closed first.
        q.finish();
        if (!has_row && !insertSerial(q, series_id, v, serial_state, owner, burn, false, since))
            return fail(error, q.lastError().text());
    }
    return true;
}

// Works in one transaction: it settles the old block against the code read back, then keeps, grows
// or replaces the block, moves the series on, reserves the chip's serial when burn is given, and
// stores the new block. count is what the block shall hold; the chip of burn comes on top. The
// caller's first, burn and left are filled only after the commit.
bool SerialLedger::handToProgrammer(const SeriesKey& project_key, quint64 project_value, const ProgrammerCopy& copy,
                                    qint64 count, bool may_move, const LedgerOwner& owner, const UnitRecord& row,
                                    quint64* first, Reservation* burn, QString* error, LeftBehind* left)
{
    // These first checks come before beginSeries(), so they fail without a rollback.
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    LeftBehind behind;
    if (count < 0 || project_value > project_key.maxValue())
        return fail(error, QStringLiteral("the rolling code does not fit its width"));
    SeriesState state;
    if (!beginSeries(project_key, &state, error))
        return false;
    const SeriesKey& key = state.key;  // with the store's definition
    // Asked of the stored definition, not of the caller's key, since the store's one decides how
    // the series counts.
    if (!key.def.programmerCounts())
        return rollbackFail(error, offlineRefusal(key));
    ProgrammerBlock old;
    if (!readBlock(state.id, owner.programmer, &old, error)) {
        rollback();
        return false;
    }
    const QString who = owner.programmer.isEmpty() ? QStringLiteral("the programmer") : QStringLiteral("programmer %1").arg(owner.programmer);
    // Settle what the programmer held: below its code it burned, from there on it still holds.
    bool kept = false;
    quint64 start = 0;
    quint64 kept_end = 0;
    if (old.held) {
        const quint64 end = old.end();
        // The code must lie in the block and on one of its steps; the end itself is allowed and
        // means that all was burned. With first 100, step 2 and end 110, the codes 106 and 110 are
        // accepted, 107 and 112 are not.
        const bool readable = copy.read && copy.code >= old.first && copy.code <= end &&
                              (copy.code - old.first) % quint64(old.step) == 0;
        if (readable) {
            // With first 100, step 2 and code 106 this is 3: the serials 100, 102 and 104 are
            // used, and 106 is the next one the programmer would burn.
            const qint64 burned = qint64((copy.code - old.first) / quint64(old.step));
            if (!markSerials(state.id, old.first, burned, old.step, STATE_USED, owner, row, error)) {
                rollback();
                return false;
            }
            if (burned > 0) {
                quint64 last = 0;
                // The last burned serial is burned - 1 steps after the first: 100 + 2 x 2 = 104
                // for three burns.
                advance(key, old.first, burned - 1, old.step, &last);
                // One Offline row stands for the whole run, filed under its first serial; the
                // reason text carries the number and the last serial. The serials themselves get
                // their own rows through markSerials().
                UnitRecord used_row = row;
                used_row.time = QDateTime::currentDateTimeUtc();
                used_row.result = UnitResult::Offline;
                used_row.roll_data = key.text(old.first);
                used_row.seconds = 0.0;
                used_row.reason = QStringLiteral("the programmer burned %1 serials to %2 on its own").arg(burned).arg(key.text(last));
                if (!insertRecord(used_row, state.id, serial_series::storeText(old.first), error)) {
                    rollback();
                    return false;
                }
                m_notices << QStringLiteral("%1 burned %2 serial(s) of %3 on its own (%4 to %5); they are recorded as used")
                                 .arg(who)
                                 .arg(burned)
                                 .arg(key.project, key.text(old.first), key.text(last));
            }
            // The rest can be kept only if something is left and the series still counts by the
            // block's step. With another step the programmer's remaining serials would not be
            // those the series counts.
            kept = copy.code < end && old.step == key.step;
            start = copy.code;
            kept_end = end;
            // The step has changed, so the rest is left behind in the old step: code 106, end 110
            // and step 2 give two serials, 106 and 108. They are uncertain for now, because the
            // programmer's copy can still burn them.
            if (!kept && copy.code < end) {
                behind = LeftBehind{state.id, copy.code, qint64((end - copy.code) / quint64(old.step)), old.step};
                if (!markSerials(state.id, behind.first, behind.count, behind.step, STATE_UNCERTAIN, owner, row, error)) {
                    rollback();
                    return false;
                }
            }
        } else {
            // What the programmer burned cannot be told: none of its serials is handed out again.
            if (!markSerials(state.id, old.first, old.count, old.step, STATE_UNCERTAIN, owner, row, error)) {
                rollback();
                return false;
            }
            m_notices << QStringLiteral("The rolling code of %1 could not be read back: the %2 serial(s) of %3 it held "
                                        "(from %4) are marked uncertain and will not be given out again")
                             .arg(who)
                             .arg(old.count)
                             .arg(key.project, key.text(old.first));
        }
    }
    // A refusal here also rolls back the marks and the record row written above, so the store
    // still shows the old block as it was.
    if (!may_move && !(old.held && copy.read && start == copy.code))
        return rollbackFail(error, QStringLiteral("the serials %1 holds for %2 cannot be read back from it, so no more can "
                                                  "be given to it; download the project into it (mode 0 or 1) first")
                                       .arg(who, key.describe()));
    // The chip burned in this call takes the first serial of the run and the block the others: a
    // count of 4 with burn needs 5.
    const qint64 need = count + (burn ? 1 : 0);
    quint64 end = 0;
    bool fresh = !kept;
    if (kept) {
        // With start 106, need 5 and step 2 the end is 116. If the block ended at 110, it has to
        // grow by 110, 112 and 114.
        if (!advance(key, start, need, key.step, &end))
            return rollbackFail(error, notEnoughLeft(key, need));
        if (end > kept_end) {
            // The block grows: the serials after it must be the series' next fresh ones.
            bool free_after = state.started && !state.exhausted && state.next == kept_end;
            // That the series stands exactly at the block's end is not enough: serials further on
            // may already have rows, whatever their state. The range is compared as store texts,
            // so their order has to be that of the numbers.
            if (free_after) {
                QSqlQuery q(QSqlDatabase::database(m_conn, false));
                q.prepare(QStringLiteral("SELECT 1 FROM serials WHERE series_id = ? AND serial >= ? AND serial < ?"));
                q.addBindValue(state.id);
                q.addBindValue(serial_series::storeText(kept_end));
                q.addBindValue(serial_series::storeText(end));
                if (!q.exec())
                    return rollbackFail(error, q.lastError().text());
                // One row in the range is enough to stop the growth.
                free_after = !q.next();
            }
            if (!free_after) {
                // Without may_move the block has to go on from the code the programmer holds, so a
                // gap in its serials cannot be bridged.
                if (!may_move)
                    return rollbackFail(error, QStringLiteral("the serials after the block %1 holds for %2 (from %3) are "
                                                              "taken by other burns, so its block cannot grow; download "
                                                              "the project into it again (mode 0 or 1) to give it a new one")
                                                   .arg(who, key.describe(), key.text(kept_end)));
                // It moves to fresh serials; what it held and did not burn is kept from use until
                // the download that follows has overwritten its copy.
                behind = LeftBehind{state.id, start, qint64((kept_end - start) / quint64(key.step)), key.step};
                if (!markSerials(state.id, behind.first, behind.count, behind.step, STATE_UNCERTAIN, owner, row, error)) {
                    rollback();
                    return false;
                }
                // From here the block is treated as a new one, although kept stays true: the code
                // below goes by fresh.
                fresh = true;
            }
        } else {
            // A smaller need does not shrink the block: with start 106 and need 1 the end would be
            // 108, but it stays 110. Otherwise 108 would belong to nobody while the programmer's
            // copy could still burn it.
            end = kept_end;  // it keeps what it holds
        }
    }
    // Reached without an old block, when the old one was used up, could not be read or had another
    // step, and when it could not grow.
    if (fresh) {
        if (!freshBlockStart(state, key, project_value, &start, error)) {
            rollback();
            return false;
        }
        // A used-up block may still be followed by a fresh one without may_move, but only if that
        // starts at the very code where the programmer stands. If its code is 110 and the fresh
        // start is 120, it would burn 110 while the store counts from 120.
        if (!may_move && start != copy.code)
            return rollbackFail(error, QStringLiteral("the serials after the block %1 holds for %2 are taken by other "
                                                      "burns; download the project into it again (mode 0 or 1) to give "
                                                      "it a new one")
                                           .arg(who, key.describe()));
        if (!advance(key, start, need, key.step, &end))
            return rollbackFail(error, notEnoughLeft(key, need));
    }
    // The series continues after the block (it never moves back: a fresh block starts at or
    // above the series' next serial, a block grows only from it).
    if ((fresh || end > kept_end) &&
        !setNextSerial(state.id, end > key.maxValue() ? QStringLiteral("END") : serial_series::storeText(end), error))
        return false;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    const QString since = nowText();
    quint64 block_first = start;
    // The chip takes start and the block begins one step later: with start 106, step 2 and end
    // 116, 106 is reserved and the block holds the four serials from 108 to 114.
    if (burn) {
        if (!insertSerial(q, state.id, start, STATE_RESERVED, owner, row, true, since))
            return rollbackFail(error, QStringLiteral("cannot reserve a serial: %1").arg(q.lastError().text()));
        key.next(start, &block_first);
    }
    const qint64 block_count = qint64((end - block_first) / quint64(key.step));
    // The old row is replaced, not updated, so that the same statements serve a new, a kept and a
    // grown block. Both run in this transaction, so a failed insert brings the old row back.
    q.prepare(QStringLiteral("DELETE FROM programmer_blocks WHERE series_id = ? AND programmer = ?"));
    q.addBindValue(state.id);
    q.addBindValue(owner.programmer);
    if (!q.exec())
        return rollbackFail(error, q.lastError().text());
    // end_serial becomes the word END when the run reaches the top of the rolling code, because
    // one past the last is then no value of it. A block may also be stored with a count of 0.
    q.prepare(QStringLiteral("INSERT INTO programmer_blocks (series_id, programmer, first_serial, end_serial, count, step, "
                             "station, since) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(state.id);
    q.addBindValue(owner.programmer);
    q.addBindValue(serial_series::storeText(block_first));
    // One past the last: a series whose next serial moves back (a set-back) still passes over it.
    q.addBindValue(end > key.maxValue() ? QStringLiteral("END") : serial_series::storeText(end));
    q.addBindValue(block_count);
    q.addBindValue(key.step);
    q.addBindValue(owner.station);
    q.addBindValue(since);
    if (!q.exec())
        return rollbackFail(error, QStringLiteral("cannot hold the programmer's block: %1").arg(q.lastError().text()));
    // Only a fresh block gets an Offline row of its own; keeping or growing one adds none. For an
    // empty block, last is simply its first serial.
    if (fresh) {
        quint64 last = block_first;
        if (block_count > 0)
            advance(key, block_first, block_count - 1, key.step, &last);
        if (!recordBlock(row, state.id, key, block_first, block_count, last, error))
            return false;
    }
    // start is handed back, not block_first: with burn it is the chip's serial, without it the two
    // are the same.
    if (!commitHandOut(state.id, start, first, burn, error))
        return false;
    // Set only after the commit, so that the caller is not told of serials whose marks were rolled
    // back.
    if (left)
        *left = behind;
    return true;
}

// Frees the serials a hand-out left behind. Call it only once the programmer's copy has been
// overwritten: before that the copy could burn a serial that the store gives to another chip. An
// empty run succeeds without a transaction.
bool SerialLedger::giveBack(const LeftBehind& left, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    if (left.count <= 0)
        return true;
    if (!begin(error))
        return false;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    quint64 v = left.first;
    for (qint64 i = 0; i < left.count; ++i, v += quint64(left.step)) {
        // Only rows still uncertain are freed, so a serial that has been settled otherwise in the
        // meantime keeps its state.
        q.prepare(QStringLiteral("UPDATE serials SET state = 'free', owner = 0, pid = 0 WHERE series_id = ? AND serial = ? "
                                 "AND state = ?"));
        q.addBindValue(left.series_id);
        q.addBindValue(serial_series::storeText(v));
        q.addBindValue(STATE_UNCERTAIN);
        if (!q.exec())
            return rollbackFail(error, q.lastError().text());
    }
    return commit(error);
}

// Writes into the caller's open transaction and rolls it back itself when the insert fails, so the
// caller only has to return.
bool SerialLedger::recordBlock(const UnitRecord& row, qint64 series_id, const SeriesKey& key, quint64 first,
                               qint64 count, quint64 last, QString* error)
{
    UnitRecord block_row = row;
    block_row.time = QDateTime::currentDateTimeUtc();
    block_row.result = UnitResult::Offline;
    block_row.roll_data = key.text(first);
    block_row.seconds = 0.0;
    block_row.reason = QStringLiteral("%1 serials to %2 for the programmer's offline burning").arg(count).arg(key.text(last));
    if (!insertRecord(block_row, series_id, serial_series::storeText(first), error)) {
        rollback();
        return false;
    }
    return true;
}

// Ends the caller's transaction. The outputs are touched only after the commit, so a failed one
// leaves no serial that looks reserved.
bool SerialLedger::commitHandOut(qint64 series_id, quint64 value, quint64* first, Reservation* burn, QString* error)
{
    if (!commit(error))
        return false;
    *first = value;
    if (burn) {
        burn->has_serial = true;
        burn->series_id = series_id;
        burn->value = value;
    }
    return true;
}

// Puts a chip's reserved serial back at the front of the programmer's block, or marks it uncertain
// when the block no longer starts right after it. In both cases the attempt's record row is
// written in the same transaction.
bool SerialLedger::returnToProgrammer(const Reservation& chip, const LedgerOwner& owner, const UnitRecord& row,
                                      QString* error, qint64* site_cycles)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    if (!begin(error))
        return false;
    ProgrammerBlock block;
    if (!readBlock(chip.series_id, owner.programmer, &block, error)) {
        rollback();
        return false;
    }
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    const QString serial = serial_series::storeText(chip.value);
    // The serial fits only if it is one step before the block: chip 106 and a block from 108 with
    // step 2 match, and the block then starts at 106 with one serial more.
    if (block.held && block.first == chip.value + quint64(block.step)) {
        q.prepare(QStringLiteral("DELETE FROM serials WHERE series_id = ? AND serial = ? AND state = ?"));
        q.addBindValue(chip.series_id);
        q.addBindValue(serial);
        q.addBindValue(STATE_RESERVED);
        if (!q.exec())
            return rollbackFail(error, q.lastError().text());
        // end_serial stays as it is, because the block grows at its front.
        q.prepare(QStringLiteral("UPDATE programmer_blocks SET first_serial = ?, count = count + 1 WHERE series_id = ? "
                                 "AND programmer = ?"));
        q.addBindValue(serial);
        q.addBindValue(chip.series_id);
        q.addBindValue(owner.programmer);
        if (!q.exec())
            return rollbackFail(error, q.lastError().text());
    } else if (!settleSerial(q, chip.series_id, serial, SerialOutcome::Uncertain)) {
        // Not the block's own serial any more: the safe side.
        return rollbackFail(error, q.lastError().text());
    }
    // Kept in a local until the commit, so site_cycles is not set from a row that was rolled back.
    qint64 cycles = 0;
    if (!insertRecord(row, chip.series_id, serial, error, &cycles)) {
        rollback();
        return false;
    }
    if (!commit(error))
        return false;
    if (site_cycles)
        *site_cycles = cycles;
    return true;
}

// Lists the blocks held in one series. A series without a row in the store gives an empty list and
// true.
bool SerialLedger::programmerBlocks(const SeriesKey& key, QList<ProgrammerBlock>* out, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    out->clear();
    SeriesState state;
    if (!seriesRow(key, false, &state, error))
        return false;
    if (state.id == 0)
        return true;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("SELECT programmer, first_serial, count, step FROM programmer_blocks WHERE series_id = ? "
                             "ORDER BY programmer"));
    q.addBindValue(state.id);
    if (!q.exec())
        return fail(error, q.lastError().text());
    while (q.next()) {
        ProgrammerBlock b;
        b.programmer = q.value(0).toString();
        b.count = q.value(2).toLongLong();
        b.step = qMax<qint64>(1, q.value(3).toLongLong());
        b.held = serial_series::fromStoreText(q.value(1).toString(), &b.first);
        // A row whose first serial cannot be read from its text is left out; a block with a count
        // of 0 is still listed.
        if (b.held)
            *out << b;
    }
    return true;
}

bool SerialLedger::blocksOfProgrammer(const QString& programmer, QList<QPair<SeriesKey, ProgrammerBlock>>* out,
                                      QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    out->clear();
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("SELECT s.project, s.chip, s.area, s.addr, s.len, s.step, s.unit_bytes, b.first_serial, "
                             "b.count, b.step FROM programmer_blocks b JOIN series s ON s.id = b.series_id WHERE "
                             "b.programmer = ? ORDER BY s.id"));
    q.addBindValue(programmer);
    if (!q.exec())
        return fail(error, q.lastError().text());
    while (q.next()) {
        // The seven series columns come first for keyOfRow(), and the block's follow at 7 to 9. A
        // column added to the SELECT moves these positions.
        const SeriesKey k = keyOfRow(q, 0);
        ProgrammerBlock b;
        b.programmer = programmer;
        b.count = q.value(8).toLongLong();
        b.step = qMax<qint64>(1, q.value(9).toLongLong());
        b.held = serial_series::fromStoreText(q.value(7).toString(), &b.first);
        if (b.held)
            *out << qMakePair(k, b);
    }
    return true;
}

// Tells the next serial without writing anything. The order of the cases matters: a held block
// comes before the state of the series, so a programmer can still go on with its block when the
// series itself is exhausted.
bool SerialLedger::peekProgrammerNext(const SeriesKey& key, quint64 project_value, const QString& programmer,
                                      quint64* next, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    SeriesState state;
    if (!seriesRow(key, false, &state, error))
        return false;
    if (state.id == 0) {
        *next = project_value;
        return true;
    }
    ProgrammerBlock block;
    if (!readBlock(state.id, programmer, &block, error))
        return false;
    if (block.held) {
        *next = block.first;
        return true;
    }
    if (!state.started) {
        *next = project_value;
        return true;
    }
    if (state.exhausted)
        return fail(error, notEnoughLeft(key, 1));
    // A fresh block (given-back serials stay for the computer's burns), past any serial held.
    *next = qMax(project_value, state.next);
    // The search starts from the larger of the two values: a project value of 50 and a series
    // standing at 80 start it at 80.
    return pastHeldSerials(state, key, next, error);
}
