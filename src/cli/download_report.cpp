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
    if (!chip.serial.isEmpty())
        return chip.serial;
    return chip.result.roll_data.isEmpty() ? chip.roll_planned : chip.result.roll_data;
}

QString chipFate(const ProductionChip& chip)
{
    const QString serial = chipSerial(chip);
    if (!chip.recorded) {
        // What the store holds: the serial reserved, no row; it turns uncertain.
        const QString fate = chip.result.chip_write == DownloadResult::ChipWrite::None
                                 ? QStringLiteral("not burned")
                                 : chip.result.chip_write == DownloadResult::ChipWrite::Written
                                       ? QStringLiteral("burned")
                                       : QStringLiteral("state unknown");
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
    o.insert(QStringLiteral("roll_data"), chipSerial(chip));
    insertChecksum(o, QStringLiteral("pg_crc"), chip.result.pg_crc);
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
    if (!chip.result.ok || !chip.row.reason.isEmpty())
        o.insert(QStringLiteral("reason"), reason);
    if (stopped)
        o.insert(QStringLiteral("stopped"), true);
    return o;
}

QString chipCounts(int chips, int failed, int unrecorded)
{
    const QString not_recorded =
        unrecorded > 0 ? QStringLiteral(", %1 burned but not recorded").arg(unrecorded) : QString();
    return QStringLiteral("%1 chip(s): %2 ok%3, %4 failed").arg(chips).arg(chips - failed - unrecorded).arg(not_recorded).arg(failed);
}

QString chipLine(const ProductionChip& chip, int number)
{
    if (!chip.result.ok)
        return QStringLiteral("chip %1 failed (%2): %3").arg(number).arg(chip.result.reason, chipFate(chip));
    if (!chip.recorded)
        return QStringLiteral("chip %1: %2").arg(number).arg(chipFate(chip));
    return QString();
}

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
