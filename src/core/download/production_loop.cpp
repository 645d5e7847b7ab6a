/*
 * Burns one chip, or chip after chip, and keeps a record of each. In a loop, each pass waits for a
 * chip, runs the engine, appends a record line, reports the chip and waits until it is taken out.
 * The project is shared with the engine and carries the rolling code from one chip to the next,
 * moved on by the engine's roll_advance callback. A stop is noticed between polls and ends the run
 * without an error.
 */
#include "download/production_loop.h"

#include "download/production_record.h"
#include "project/project_image.h"
#include "vexa/vexa_device.h"

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Check command parameter: English texts, rate 0.
constexpr std::uint8_t CHECK_PARAM = 0x80;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

ProductionLoop::ProductionLoop(DownloadEngine& engine, VexaDevice& vexa, ProjectImage& project)
    : m_engine(engine), m_vexa(vexa), m_project(project)
{
}

void ProductionLoop::notice(const QString& text) const
{
    if (on_notice)
        on_notice(text);
}

// Returns false only on a stop. The request to insert or remove a chip is given once per call,
// while a lost programmer is announced again if it answered in between.
bool ProductionLoop::waitChip(bool want, int poll_ms)
{
    bool told = false;
    bool lost = false;
    while (!stopped()) {
        const CheckVexaResult c = m_vexa.checkVexa({CHECK_PARAM});
        if (!c.ret) {
            if (!lost)
                notice(QStringLiteral("The programmer does not answer; waiting for it ..."));
            lost = true;
            // Closing and searching again on each failed poll lets the run go on after the
            // programmer was unplugged and put back.
            m_vexa.close();
            m_vexa.findAndOpenDevice();
        } else if ((c.chip_state != 0) == want) {
            return true;
        } else if (!told) {
            notice(want ? QStringLiteral("Insert a chip ...") : QStringLiteral("Take the chip out ..."));
            told = true;
        }
        if (c.ret)
            lost = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    return false;
}

ProductionSummary ProductionLoop::run(const ProductionOptions& options)
{
    ProductionSummary summary;
    if (options.loop && m_project.dld_mode == DLD_VEXA_ONLY) {
        summary.error = QStringLiteral("a loop needs a download mode that burns chips (0 or 2)");
        return summary;
    }
    ProductionRecord record;
    const bool recording = !options.record_path.isEmpty();
    if (recording && !record.open(options.record_path, &summary.error))
        return summary;
    const QString chip_name = m_project.chip_ctrl.getName();
    if (recording && m_project.roll_en) {
        if (const auto last = record.lastRollData(m_project.project_name, chip_name)) {
            const RollTextResult r = m_project.setRollCodeDatas(*last);
            // The text is read back and compared because a serial that the project would change on
            // the way in could make the numbering go on from the wrong place.
            if (!r.ok || m_project.getRollDataStr() != *last) {
                summary.error = QStringLiteral("the record's last rolling code \"%1\" does not fit the project").arg(*last);
                return summary;
            }
            // The recorded serial is already used, so the project moves on once before the first
            // chip.
            m_project.setRollCodeDataAdd();
            notice(QStringLiteral("Serials continue after %1 from the record: next %2")
                       .arg(*last, m_project.getRollDataStr()));
        }
    }
    // Set only after the checks above, so ran stays false when the options or the record were
    // turned down.
    summary.ran = true;

    DownloadCallbacks cb;
    cb.progress = on_progress;
    cb.roll_advance = [this] { m_project.setRollCodeDataAdd(); };
    m_engine.setCallbacks(cb);

    // A count of 0 in a loop means no limit. Without a loop there is one pass.
    const int total = options.loop ? options.count : 1;
    for (int seq = 1; total == 0 || seq <= total; ++seq) {
        auto t = Clock::now();
        if (options.loop && !waitChip(true, options.poll_ms))
            break;
        summary.wait_insert_s += secondsSince(t);
        if (stopped())
            break;

        t = Clock::now();
        if (!m_engine.startDownload()) {
            summary.error = QStringLiteral("another worker uses the programmer");
            break;
        }
        ProductionChip chip;
        chip.seq = seq;
        // Read before the burn, since roll_advance may move the project to the next serial during
        // downloadRun.
        if (m_project.roll_en)
            chip.roll_planned = m_project.getRollDataStr();
        chip.result = m_engine.downloadRun(m_project);
        summary.burn_s += secondsSince(t);
        ++summary.chips;
        if (!chip.result.ok)
            ++summary.failed;

        t = Clock::now();
        if (recording) {
            RecordLine line;
            line.time = ProductionRecord::timeNow();
            line.project = m_project.project_name;
            line.chip = chip_name;
            line.mode = m_project.dld_mode;
            line.roll_data = chip.result.roll_data;
            line.pg_crc = chip.result.pg_crc;
            line.ok = chip.result.ok;
            line.seconds = chip.result.seconds;
            // The chip is burned already, so it is still reported, but the run ends here: going on
            // would produce chips that the record does not hold.
            if (!record.append(line, &summary.error)) {
                if (on_chip)
                    on_chip(chip);
                break;
            }
        }
        summary.record_s += secondsSince(t);
        if (on_chip)
            on_chip(chip);

        // After the last chip nothing waits for its removal.
        if (!options.loop || (total != 0 && seq == total))
            break;
        t = Clock::now();
        const bool removed = waitChip(false, options.poll_ms);
        summary.wait_remove_s += secondsSince(t);
        if (!removed)
            break;
    }
    summary.stopped = stopped();
    return summary;
}
