// Production from the command line: burns the project once, or chip after chip. Every burn
// takes its serial from the serial ledger (reserved before the chip is written, settled after)
// and leaves one row in the production record of the store; with a CSV file the same rows are
// also appended there. In a loop it waits for a chip (the check command's chip state), burns it,
// waits for it to be taken out and goes on, until the count is reached, the stop flag is raised
// (the chip in progress finishes) or the store, the record or the results' output cannot be
// written (it stops before the next chip is touched).
#pragma once

#include "download/download_engine.h"
#include "ledger/serial_ledger.h"
#include "ledger/store_wait.h"
#include "ledger/unit_record.h"
#include "production/shared_chip_count.h"

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

class ProjectImage;
class RecordCsv;
class VexaDevice;

// Where a loop is, for a status display.
enum class ProductionStage { WaitInsert, Burn, Record, WaitRemove, WaitProgrammer, WaitStore, Ended };

struct ProductionOptions {
    bool loop = false;
    int count = 0;          // chips to burn in a loop; 0: until stopped
    int poll_ms = 20;       // chip state polling while waiting (faster right after a chip moved, slower when idle: chip_poll)
    QString record_path;    // CSV copy of the rows this run adds; "" for none
    LedgerOwner owner;      // station, programmer, operator of the record rows
    bool take_out_first = false;  // the chip in the socket was burned before: it must go out before the first burn
    int store_wait_s = 0;   // a store gone away is waited for this long between chips; 0: the run ends
};

struct ProductionChip {
    int seq = 0;            // 1 for the first chip of this run (over all sites of a gang run)
    QString site;           // the programmer's site id ("" outside a gang run)
    DownloadResult result;
    UnitRecord row;         // the record row written for it
    QString roll_planned;   // the serial this chip was to get ("" without a rolling code)
    // The serial the chip got (for a chip not burned: the one it was to get), from its burn's
    // own result: what the programmer reported, else the reservation; "" without a rolling code.
    QString serial;
    // The store took the chip's record row. False when settling failed (a broken connection, a
    // full disk): the chip is burned as `result` says, but the store holds its serial only as
    // reserved, which turns uncertain; `store_error` says why.
    bool recorded = true;
    QString store_error;
};

struct ProductionSummary {
    bool ran = false;        // set-up succeeded (the record file usable)
    QString error;           // why not, or why the loop ended early
    int chips = 0;           // chips attempted
    int failed = 0;
    int unrecorded = 0;      // chips burned without failure whose record row the store did not take
    bool stopped = false;    // ended by the stop flag
    bool output_failed = false;  // ended because the CSV copy or after_chip could take no more
    // Where the time went, in seconds.
    double wait_insert_s = 0;
    double burn_s = 0;
    double record_s = 0;     // reserving, settling and recording
    double wait_remove_s = 0;
};

class ProductionLoop {
public:
    // `ledger` is open; it is used on the thread that calls run().
    ProductionLoop(DownloadEngine& engine, VexaDevice& vexa, const ProjectImage& project, SerialLedger& ledger);

    // Raised (from any thread or a signal watcher) to end the loop after the chip in progress.
    void setStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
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
    bool stopped() const { return m_stop && m_stop->load(); }
    // Stopped, or the shared count is used up.
    bool ended() const { return stopped() || (m_count && m_count->exhausted()); }
    void stage(ProductionStage s) const;
    void notice(const QString& text) const;
    void ledgerNotices();
    // Polls until a chip is present (`want` true) or gone; false when stopped first.
    bool waitChip(bool want, int poll_ms);
    // After a store operation failed: false when the run ends with that failure, true when the
    // store answers again and the operation may be tried once more.
    bool waitStore(StoreWait& wait, const QString& error);

    DownloadEngine& m_engine;
    VexaDevice& m_vexa;
    const ProjectImage& m_project;
    SerialLedger& m_ledger;
    const std::atomic<bool>* m_stop = nullptr;
    SharedChipCount* m_count = nullptr;
    RecordCsv* m_shared_csv = nullptr;
    std::mutex* m_shared_csv_lock = nullptr;
};
