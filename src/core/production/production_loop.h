// Chip after chip on one programmer, as a site of a Station runs it (the command line's download,
// each site of a gang): burns the project once, or chip after chip, each chip one UnitBurn. Every
// burn takes its serial from the serial ledger (reserved before the chip is written, settled after)
// and leaves one row in the production record of the store; with a CSV file the same rows are
// also appended there. In a loop it waits for a chip (the check command's chip state), burns it,
// waits for it to be taken out and goes on, until the count is reached, the stop flag is raised
// (the chip in progress finishes) or the store, the record or the results' output cannot be
// written (it stops before the next chip is touched).
#pragma once

#include "download/download_engine.h"
#include "ledger/serial_ledger.h"
#include "ledger/store_wait.h"
#include "production/production_types.h"
#include "production/shared_chip_count.h"

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

class ProjectImage;
class RecordCsv;
class VexaDevice;

class ProductionLoop {
public:
    // `ledger` is open; it is used on the thread that calls run().
    ProductionLoop(DownloadEngine& engine, VexaDevice& vexa, const ProjectImage& project, SerialLedger& ledger);

    // Raised (from any thread or a signal watcher) to end the loop after the chip in progress.
    void setStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
    // A second flag that ends the loop the same way: the whole run's (a station's, Ctrl-C).
    void setRunStopFlag(const std::atomic<bool>* stop) { m_run_stop = stop; }
    // After each chip, once its record row is written.
    std::function<void(const ProductionChip&)> on_chip;
    // Short messages for the operator ("Insert a chip ...", the ledger's notices).
    std::function<void(const QString&)> on_notice;
    // Progress of the chip in progress: (maximum, value).
    std::function<void(int max_value, int value)> on_progress;
    // Before each chip's burn: false (with the reason) ends the run before that burn, as a
    // failure (a configuration file changed under the loop, say).
    std::function<bool(QString* why)> before_burn;
    // After each chip, once on_chip has had it: false (with the reason) ends the run before the
    // next chip, as a failure (the reader of the results went away, say).
    std::function<bool(QString* why)> after_chip;
    // Each answer of the check command while waiting: whether a chip is in the socket; and
    // (false, false) when the programmer did not answer.
    std::function<void(bool answered, bool chip)> on_check;
    // Each change of stage.
    std::function<void(ProductionStage stage)> on_stage;
    // While the loop waits for the serial store (options.store_wait_s): each second, and once
    // when the store is back or the time is up.
    std::function<void(const StoreWaitTick&)> on_store_wait;

    // Several loops on one count: with it, the options' count is not used; this loop ends when
    // the shared count is used up (also while it waits for a chip) and numbers its chips by the
    // shared count. Set before run().
    void setSharedCount(SharedChipCount* count) { m_count = count; }
    // Several loops on one CSV record, opened by the caller: rows are appended under `lock`, and
    // the options' record path is not used. Set before run().
    void setSharedRecord(RecordCsv* record, std::mutex* lock)
    {
        m_shared_csv = record;
        m_shared_csv_lock = lock;
    }

    ProductionSummary run(const ProductionOptions& options);

private:
    bool stopped() const { return (m_stop && m_stop->load()) || (m_run_stop && m_run_stop->load()); }
    // Stopped, or the shared count is used up.
    bool ended() const { return stopped() || (m_count && m_count->exhausted()); }
    void stage(ProductionStage s) const;
    void notice(const QString& text) const;
    void ledgerNotices();
    // Polls until a chip is present (`want` true) or gone; false when stopped first.
    bool waitChip(bool want, int poll_ms);

    DownloadEngine& m_engine;
    VexaDevice& m_vexa;
    const ProjectImage& m_project;
    SerialLedger& m_ledger;
    const std::atomic<bool>* m_stop = nullptr;
    const std::atomic<bool>* m_run_stop = nullptr;
    SharedChipCount* m_count = nullptr;
    RecordCsv* m_shared_csv = nullptr;
    std::mutex* m_shared_csv_lock = nullptr;
};
