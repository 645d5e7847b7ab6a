// "download": production from the command line. Runs the download engine on the project of a
// configuration file, once or chip after chip (--loop), with an optional CSV record.
#include "cli_command.h"
#include "cli_interrupt.h"
#include "cli_progress.h"

#include "chip/chip_type.h"
#include "download/download_engine.h"
#include "download/plain_text_log.h"
#include "download/production_loop.h"
#include "download/worker_guard.h"
#include "ledger/ledger_burn.h"
#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"
#include "project/project_image.h"
#include "vexa/vexa_device.h"

#include <QJsonObject>

#include <cmath>
#include <cstdio>

namespace {

const char* const USAGE = "usage: download FILE.ini [--mode 0|1|2] [--loop] [--count N] [--record FILE.csv] "
                          "[--store URL] [--station NAME]";

struct DownloadArgs {
    QString file;
    int mode = -1;  // -1: the file's mode
    QString store;
    QString station;
    ProductionOptions options;
};

// False with `error` set on a malformed command line.
bool parseArgs(const QStringList& args, DownloadArgs& a, QString& error)
{
    bool count_given = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == QLatin1String("--mode") && has_value) {
            a.mode = static_cast<int>(cliNumber(args[++i], 0, 2));
            if (a.mode < 0) {
                error = QStringLiteral("--mode takes 0, 1 or 2");
                return false;
            }
        } else if (arg == QLatin1String("--loop")) {
            a.options.loop = true;
        } else if (arg == QLatin1String("--count") && has_value) {
            a.options.count = static_cast<int>(cliNumber(args[++i], 1, 1000000000));
            count_given = true;
            if (a.options.count < 0) {
                error = QStringLiteral("--count takes a number of chips from 1");
                return false;
            }
        } else if (arg == QLatin1String("--record") && has_value && !args[i + 1].isEmpty()) {
            a.options.record_path = args[++i];
        } else if (arg == QLatin1String("--store") && has_value && !args[i + 1].isEmpty()) {
            a.store = args[++i];
        } else if (arg == QLatin1String("--station") && has_value && !args[i + 1].trimmed().isEmpty()) {
            a.station = args[++i].trimmed();
        } else if (!arg.startsWith(QLatin1Char('-')) && a.file.isEmpty() && !arg.isEmpty()) {
            a.file = arg;
        } else {
            error = QString::fromLatin1(USAGE);
            return false;
        }
    }
    if (a.file.isEmpty()) {
        error = QString::fromLatin1(USAGE);
        return false;
    }
    if (count_given && !a.options.loop) {
        error = QStringLiteral("--count needs --loop");
        return false;
    }
    return true;
}

QString chipWriteName(DownloadResult::ChipWrite w)
{
    switch (w) {
    case DownloadResult::ChipWrite::Written: return QStringLiteral("written");
    case DownloadResult::ChipWrite::Uncertain: return QStringLiteral("uncertain");
    case DownloadResult::ChipWrite::None: break;
    }
    return QStringLiteral("none");
}

// The serial a chip holds, or would have had: a failed chip shows the one it was to get.
QString chipSerial(const ProductionChip& chip)
{
    return chip.result.roll_data.isEmpty() ? chip.roll_planned : chip.result.roll_data;
}

// What became of a chip, in words: "burned with serial 0000 0000 0007", "not burned", ...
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

QJsonObject chipObject(const ProductionChip& chip, bool stopped)
{
    QJsonObject o;
    o.insert(QStringLiteral("ok"), chip.result.ok);
    o.insert(QStringLiteral("chip"), chip.seq);
    o.insert(QStringLiteral("roll_data"), chipSerial(chip));
    o.insert(QStringLiteral("pg_crc"), qint64(chip.result.pg_crc));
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
    std::fputs(text.toUtf8().constData(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

int runDownload(const QStringList& args, CliOutput& out)
{
    DownloadArgs a;
    QString error;
    if (!parseArgs(args, a, error))
        return cliBadUsage(out, error);
    // Before anything else starts a thread: Ctrl-C only raises the flag.
    const std::atomic<bool>& interrupted = cli_interrupt::watch();

    ChipType chips;
    chips.loadChip();
    ProjectImage pj;
    QString why;
    if (!pj.checkAndLoadFromConfigFile(a.file, chips, &why))
        return cliFailed(out, QStringLiteral("%1: not a usable project configuration file (%2)").arg(a.file, why));
    if (a.mode >= 0)
        pj.dld_mode = a.mode;
    if (a.options.loop && pj.dld_mode == DLD_VEXA_ONLY)
        return cliBadUsage(out, QStringLiteral("--loop burns chips: it needs download mode 0 or 2"));

    // The serial store first: a store that cannot be used refuses before any chip is touched.
    StoreLocation where;
    if (!store_location::choose(a.store, &where, &error))
        return cliBadUsage(out, error);
    SerialLedger ledger;
    if (!ledger.open(where, &error))
        return cliFailed(out, error);

    VexaDevice vexa;
    if (!openProgrammer(vexa, CHECK_ENGLISH))
        return cliFailed(out, QStringLiteral("no programmer answers"));
    a.options.owner = ledgerOwner(a.station, QString::fromStdString(vexa.devicePath()));

    CliProgressBar bar;
    // The log is the output in text mode; under --json it goes to standard error.
    std::FILE* log_out = out.json() ? stderr : stdout;
    bool first_log = true;
    PlainTextLog log([&](const QString& line, bool clear) {
        bar.clear();
        if (clear && !first_log)
            std::fputc('\n', log_out);
        first_log = false;
        writeLine(log_out, line);
        bar.redraw();
    });
    WorkerGuard guard;
    DownloadEngine engine(vexa, cliLanguage(), guard);
    engine.setLog(&log);

    ProductionLoop loop(engine, vexa, pj, ledger);
    loop.setStopFlag(&interrupted);
    const int total = a.options.loop ? a.options.count : 1;
    auto label = [total](int seq) {
        return total > 0 ? QStringLiteral("chip %1/%2").arg(seq).arg(total) : QStringLiteral("chip %1").arg(seq);
    };
    bar.setLabel(label(1));
    loop.on_progress = [&](int max_value, int value) { bar.update(max_value, value); };
    loop.on_notice = [&](const QString& text) {
        bar.clear();
        writeLine(stderr, text);
        bar.redraw();
    };
    ProductionChip last;
    loop.on_chip = [&](const ProductionChip& chip) {
        bar.clear();
        last = chip;
        // Ctrl-C during this chip: it was finished, and the run ends after it.
        out.printObject(chipObject(chip, interrupted.load()));
        if (!chip.result.ok)
            out.line(QStringLiteral("chip %1 failed (%2): %3").arg(chip.seq).arg(chip.result.reason, chipFate(chip)));
        bar.setLabel(label(chip.seq + 1));
    };

    const ProductionSummary summary = loop.run(a.options);
    bar.clear();
    if (!summary.ran)
        return cliFailed(out, summary.error);
    out.line(QStringLiteral("%1 chip(s): %2 ok, %3 failed%4")
                 .arg(summary.chips)
                 .arg(summary.chips - summary.failed)
                 .arg(summary.failed)
                 .arg(summary.stopped ? QStringLiteral(", stopped by the operator") : QString()));
    if (summary.stopped && last.seq > 0)
        out.line(QStringLiteral("the last chip (%1): %2").arg(last.seq).arg(chipFate(last)));
    if (!summary.error.isEmpty())
        return cliFailed(out, summary.error);
    return summary.failed == 0 ? CLI_OK : CLI_FAILED;
}

} // namespace

std::vector<CliCommand> downloadCommands()
{
    return {
        {"download", "FILE.ini [--mode 0|1|2] [--loop] [--count N] [--record FILE.csv] [--store URL]\n"
                     "                 [--station NAME]\n"
                     "                 burn the project once, or chip after chip (Ctrl-C ends the loop after\n"
                     "                 the chip in progress); serials come from the serial store",
         runDownload},
    };
}
