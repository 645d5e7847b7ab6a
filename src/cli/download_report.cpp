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
    return chip.result.roll_data.isEmpty() ? chip.roll_planned : chip.result.roll_data;
}

QString chipFate(const ProductionChip& chip)
{
    const QString serial = chipSerial(chip);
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
    // The record row's reason: the download's cause, or the serial the programmer burned instead.
    const QString reason = chip.row.reason.isEmpty() ? chip.result.reason : chip.row.reason;
    if (!chip.result.ok || !chip.row.reason.isEmpty())
        o.insert(QStringLiteral("reason"), reason);
    if (stopped)
        o.insert(QStringLiteral("stopped"), true);
    return o;
}

void writeLine(std::FILE* f, const QString& text)
{
    std::fputs(outputText(text).constData(), f);
    std::fputc('\n', f);
    std::fflush(f);
}
