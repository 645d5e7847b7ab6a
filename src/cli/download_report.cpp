/*
 * Turns a finished chip into operator text and JSON, and writes single lines to a C stream.
 * chipSerial settles which serial to show, chipFate words the outcome around it, and chipLine adds
 * the chip's number and, on a failure, the reason. chipObject reports the same chip as JSON
 * fields. Two outcomes stay apart: result tells how the download went, recorded whether the serial
 * store took the row, so a chip can be burned and yet unrecorded.
 */
#include "download_report.h"

#include "arguments.h"
#include "cli_command.h"
#include "ledger/unit_record.h"

#include <cmath>

namespace {

QString chipWriteName(DownloadResult::ChipWrite w)
{
    switch (w) {
    case DownloadResult::ChipWrite::Written: return QStringLiteral("written");
    case DownloadResult::ChipWrite::Uncertain: return QStringLiteral("uncertain");
    case DownloadResult::ChipWrite::None: break;
    }
    return QStringLiteral("none");
}

} // namespace

QString chipSerial(const ProductionChip& chip)
{
    // The first serial present wins: the chip's own, then the download result's, then the planned
    // one. The answer is empty when all three are, and callers word that case separately.
    if (!chip.serial.isEmpty())
        return chip.serial;
    return chip.result.roll_data.isEmpty() ? chip.roll_planned : chip.result.roll_data;
}

QString chipFate(const ProductionChip& chip)
{
    const QString serial = chipSerial(chip);
    // Tested before the write state, because a missing row changes the wording of every state: a
    // Written chip with serial 7 reads "burned with serial 7, but not recorded: ...".
    if (!chip.recorded) {
        // What the store holds: the serial reserved, no row; it turns uncertain.
        const QString fate = chip.result.chip_write == DownloadResult::ChipWrite::None
                                 ? QStringLiteral("not burned")
                                 : chip.result.chip_write == DownloadResult::ChipWrite::Written
                                       ? QStringLiteral("burned")
                                       : QStringLiteral("state unknown");
        // The multi-argument arg() fills the markers in one pass, so a percent sign in the serial
        // or the error text is not taken for a marker.
        return serial.isEmpty() ? QStringLiteral("%1, but not recorded: the serial store did not take its record (%2)")
                                      .arg(fate, chip.store_error)
                                : QStringLiteral("%1 with serial %2, but not recorded: the serial store did not take "
                                                 "its record (%3); serial %2 counts as uncertain")
                                      .arg(fate, serial, chip.store_error);
    }
    switch (chip.result.chip_write) {
    case DownloadResult::ChipWrite::Written:
        return serial.isEmpty() ? QStringLiteral("burned") : QStringLiteral("burned with serial %1").arg(serial);
    case DownloadResult::ChipWrite::Uncertain:
        return serial.isEmpty() ? QStringLiteral("state unknown (the burn began and its end was not confirmed)")
                                : QStringLiteral("state unknown (the burn began and its end was not confirmed); "
                                                 "it may hold serial %1")
                                      .arg(serial);
    case DownloadResult::ChipWrite::None: break;
    }
    return serial.isEmpty() ? QStringLiteral("not burned") : QStringLiteral("not burned; serial %1 not used").arg(serial);
}

QJsonObject chipObject(const ProductionChip& chip, int number, const QString& programmer, bool stopped)
{
    QJsonObject o;
    o.insert(QStringLiteral("ok"), chip.result.ok);
    o.insert(QStringLiteral("chip"), number);
    o.insert(QStringLiteral("programmer"), programmer);
    // "serial" is added only when the row holds both forms; otherwise roll_data falls back to
    // chipSerial, which may be a serial that was only planned.
    if (chip.row.serial_form.isEmpty() || chip.row.roll_data.isEmpty()) {
        o.insert(QStringLiteral("roll_data"), chipSerial(chip));
    } else {
        o.insert(QStringLiteral("roll_data"), chip.row.roll_data);
        o.insert(QStringLiteral("serial"), chip.row.serial_form);
    }
    insertChecksum(o, QStringLiteral("pg_crc"), chip.result.pg_crc);
    if (!chip.row.data_sha256.isEmpty())
        o.insert(QStringLiteral("data_sha256"), chip.row.data_sha256);
    // Rounded to whole milliseconds: 12.34567 becomes 12346 / 1000, so 12.346.
    o.insert(QStringLiteral("seconds"), std::round(chip.result.seconds * 1000.0) / 1000.0);
    o.insert(QStringLiteral("result"), unitResultWord(chip.row.result));
    o.insert(QStringLiteral("chip_write"), chipWriteName(chip.result.chip_write));
    // What the store holds: false when the chip's record row did not reach it (its serial stays
    // reserved there and turns uncertain).
    o.insert(QStringLiteral("recorded"), chip.recorded);
    if (!chip.recorded)
        o.insert(QStringLiteral("store_error"), chip.store_error);
    // The record row's reason: the download's cause, or the serial the programmer burned instead.
    const QString reason = chip.row.reason.isEmpty() ? chip.result.reason : chip.row.reason;
    // A good chip gets a reason only from its row; result.reason alone is shown just for a failed
    // download.
    if (!chip.result.ok || !chip.row.reason.isEmpty())
        o.insert(QStringLiteral("reason"), reason);
    if (stopped)
        o.insert(QStringLiteral("stopped"), true);
    // What traces the unit, as its record row holds it.
    const UnitRecord& r = chip.row;
    o.insert(QStringLiteral("tool_version"), r.tool_version);
    o.insert(QStringLiteral("firmware"), r.firmware);
    o.insert(QStringLiteral("chip_id"), r.chip_id);
    o.insert(QStringLiteral("job"), r.job);
    o.insert(QStringLiteral("work_order"), r.work_order);
    o.insert(QStringLiteral("lot"), r.lot);
    // A count of zero or less becomes JSON null, so the key is present either way.
    o.insert(QStringLiteral("site_cycles"), r.site_cycles > 0 ? QJsonValue(double(r.site_cycles)) : QJsonValue());
    o.insert(QStringLiteral("serial_text"), r.serial_text);
    return o;
}

// failed and unrecorded must not overlap, since both are taken off the total: 10 chips with 2
// failed and 1 unrecorded leave 7 ok.
QString chipCounts(int chips, int failed, int unrecorded)
{
    const QString not_recorded =
        unrecorded > 0 ? QStringLiteral(", %1 burned but not recorded").arg(unrecorded) : QString();
    return QStringLiteral("%1 chip(s): %2 ok%3, %4 failed").arg(chips).arg(chips - failed - unrecorded).arg(not_recorded).arg(failed);
}

QString chipLine(const ProductionChip& chip, int number)
{
    // Failure is tested first, so a chip both failed and unrecorded gets this line; chipFate still
    // tells of the missing record.
    if (!chip.result.ok)
        return QStringLiteral("chip %1 failed (%2): %3").arg(number).arg(chip.result.reason, chipFate(chip));
    if (!chip.recorded)
        return QStringLiteral("chip %1: %2").arg(number).arg(chipFate(chip));
    return QString();
}

// Text and newline go out in separate calls, so threads sharing a stream need a lock around this;
// GangConsole calls it with its mutex held.
void writeLine(std::FILE* f, const QString& text)
{
    std::fputs(outputText(text).constData(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

QJsonObject alarmObject(const QString& programmer, const QString& reason)
{
    QJsonObject o;
    o.insert(QStringLiteral("notice"), QStringLiteral("site_stopped"));
    o.insert(QStringLiteral("programmer"), programmer);
    o.insert(QStringLiteral("reason"), reason);
    return o;
}

QString alarmLine(const QString& programmer, const QString& reason)
{
    return QStringLiteral("ALARM: programmer %1: %2").arg(programmer, reason);
}
