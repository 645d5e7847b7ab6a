#include "production/production_loop.h"

#include "ledger/record_csv.h"
#include "production/chip_poll.h"
#include "production/unit_burn.h"
#include "project/project_image.h"
#include "vexa/vexa_check_retry.h"
#include "vexa/vexa_device.h"

#include <algorithm>
#include <chrono>
#include <optional>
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

ProductionLoop::ProductionLoop(DownloadEngine& engine, VexaDevice& vexa, const ProjectImage& project, SerialLedger& ledger)
    : m_engine(engine), m_vexa(vexa), m_project(project), m_ledger(ledger)
{
}

void ProductionLoop::stage(ProductionStage s) const
{
    if (on_stage)
        on_stage(s);
}

void ProductionLoop::notice(const QString& text) const
{
    if (on_notice)
        on_notice(text);
}

bool ProductionLoop::waitChip(bool want, int poll_ms)
{
    bool told = false;
    bool lost = false;
    const ChipPoll poll(poll_ms);
    stage(want ? ProductionStage::WaitInsert : ProductionStage::WaitRemove);
    while (!ended()) {
        const CheckVexaResult c = checkVexaRetrying(m_vexa, {CHECK_PARAM});
        if (on_check)
            on_check(c.ret, c.ret && c.chip_state != 0);
        if (!c.ret) {
            if (!lost) {
                notice(QStringLiteral("The programmer does not answer; waiting for it ..."));
                stage(ProductionStage::WaitProgrammer);
            }
            lost = true;
            // A session bound to a site reopens only that site's programmer.
            m_vexa.close();
            m_vexa.findAndOpenDevice();
        } else if ((c.chip_state != 0) == want) {
            return true;
        } else if (!told || lost) {
            if (lost)
                stage(want ? ProductionStage::WaitInsert : ProductionStage::WaitRemove);
            if (!told)
                notice(want ? QStringLiteral("Insert a chip ...") : QStringLiteral("Take the chip out ..."));
            told = true;
        }
        if (c.ret)
            lost = false;
        // A programmer that went away is looked for at the plain pace, not the fast one: each try
        // reopens the device.
        std::this_thread::sleep_for(lost ? std::max(poll.next(), std::chrono::milliseconds(poll_ms)) : poll.next());
    }
    return false;
}

void ProductionLoop::ledgerNotices()
{
    for (const QString& text : m_ledger.takeNotices())
        notice(text);
}

ProductionSummary ProductionLoop::run(const ProductionOptions& options)
{
    ProductionSummary summary;
    if (options.loop && m_project.dld_mode == DLD_VEXA_ONLY) {
        summary.error = QStringLiteral("a loop needs a download mode that burns chips (0 or 2)");
        return summary;
    }
    // The record file is opened before the first burn: one that cannot be written stops here.
    RecordCsv own_csv;
    RecordCsv* csv = m_shared_csv ? m_shared_csv : &own_csv;
    const bool copying = m_shared_csv || !options.record_path.isEmpty();
    if (!m_shared_csv && copying && !own_csv.open(options.record_path, &summary.error))
        return summary;
    summary.ran = true;
    ledgerNotices();

    DownloadCallbacks cb;
    cb.progress = on_progress;
    m_engine.setCallbacks(cb);
    // The rolling code each burn after the first starts from: what the one before left.
    std::optional<quint64> run_value;

    // A store that went away is waited for between chips, never during one.
    StoreWait store_wait(m_ledger, options.store_wait_s);
    store_wait.setStopFlag(m_stop);
    store_wait.on_tick = [this](const StoreWaitTick& t) {
        if (on_store_wait)
            on_store_wait(t);
    };

    // A slot of the shared count is settled once its chip's fate is known, on every way out.
    struct Slot {
        SharedChipCount* count = nullptr;
        void settle(bool passed)
        {
            if (count)
                count->settle(passed);
            count = nullptr;
        }
        ~Slot() { settle(false); }
    };

    const int total = options.loop ? options.count : 1;
    int seq = 0;
    if (options.loop && options.take_out_first) {
        const auto t = Clock::now();
        const bool removed = waitChip(false, options.poll_ms);
        summary.wait_remove_s += secondsSince(t);
        if (!removed) {
            summary.stopped = stopped();
            stage(ProductionStage::Ended);
            return summary;
        }
    }
    while (true) {
        auto t = Clock::now();
        if (options.loop && !waitChip(true, options.poll_ms))
            break;
        summary.wait_insert_s += secondsSince(t);
        if (stopped())
            break;
        Slot slot;
        if (m_count) {
            seq = m_count->take();
            if (seq == 0) {
                if (!options.loop || m_count->exhausted())
                    break;  // the other sites burned the last ones
                // The chips in progress elsewhere may reach the limit of passed chips: wait
                // for their end.
                std::this_thread::sleep_for(std::chrono::milliseconds(options.poll_ms));
                continue;
            }
            slot.count = m_count;
        } else {
            ++seq;
        }
        if (before_burn) {
            QString why;
            if (!before_burn(&why)) {
                summary.error = why;
                break;
            }
        }

        UnitBurn unit(m_engine, m_vexa, m_ledger, store_wait);
        unit.on_stage = [this](ProductionStage s) { stage(s); };
        unit.on_notice = [this](const QString& text) { notice(text); };
        unit.startFrom(run_value);
        UnitBurnOptions burn_options;
        burn_options.owner = options.owner;
        if (copying) {
            burn_options.csv = csv;
            burn_options.csv_lock = m_shared_csv_lock;
        }
        UnitBurnOutcome burned = unit.run(m_project, burn_options);
        if (!burned.reserved) {
            summary.error = burned.error;
            break;  // nothing burned without a reservation
        }
        summary.record_s += burned.reserve_s + burned.record_s;
        summary.burn_s += burned.burn_s;
        ProductionChip& chip = burned.chip;
        chip.seq = seq;
        const bool settled = burned.settled;
        if (burned.run_value)
            run_value = burned.run_value;
        slot.settle(burned.started && chip.result.ok);
        if (!burned.started) {
            summary.error = QStringLiteral("another worker uses the programmer");
            break;
        }
        ++summary.chips;
        if (!chip.result.ok)
            ++summary.failed;
        else if (!chip.recorded)
            ++summary.unrecorded;
        if (on_chip)
            on_chip(chip);
        if (!settled) {
            summary.error = burned.error;
            break;
        }
        if (!burned.copied) {
            summary.error = burned.csv_error;
            summary.output_failed = true;
            break;
        }
        if (after_chip && !after_chip(&summary.error)) {
            summary.output_failed = true;
            break;
        }

        if (!options.loop || (!m_count && total != 0 && seq == total) || (m_count && m_count->exhausted()))
            break;
        t = Clock::now();
        const bool removed = waitChip(false, options.poll_ms);
        summary.wait_remove_s += secondsSince(t);
        if (!removed)
            break;
    }
    summary.stopped = stopped();
    stage(ProductionStage::Ended);
    return summary;
}
