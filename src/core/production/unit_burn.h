// One burn of one unit on one programmer, the same for every front end: the serial reserved in
// the store (a store gone away ridden out first), the project downloaded by the engine (blank
// check, write, verify as its checks say), the serial settled and the record row written (the
// store waited for again while it does not take the row), the CSV copy appended. Nothing here
// waits for a chip or counts chips: the production loop does that around it.
#pragma once

#include "download/download_engine.h"
#include "ledger/serial_ledger.h"
#include "ledger/store_wait.h"
#include "production/production_types.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

class ProjectImage;
class RecordCsv;
class VexaDevice;

// How a front end wants its burn.
struct UnitBurnOptions {
    LedgerOwner owner;
    // The engine was started (its worker guard taken) by the front end before the burn: a
    // refused reservation gives it back (DownloadEngine::abandonStart).
    bool engine_started = false;
    // The store is asked only when the project needs it (burnNeedsStore); other downloads burn
    // without it. Off: every burn goes through the store.
    bool store_when_needed = false;
    // After settling, the serial the next burn of the project takes is read from the store.
    bool peek_next = false;
    // Rows are copied into `csv` (opened), under `csv_lock` when one is given.
    RecordCsv* csv = nullptr;
    std::mutex* csv_lock = nullptr;
    // The chip's factory ID is read before each burn (the record's chip_id).
    bool read_chip_id = true;
};

// What one burn came to.
struct UnitBurnOutcome {
    bool store_used = false;   // the burn went through the store
    bool reserved = false;     // the store gave the serial (or the burn needed none): the engine ran
    bool store_busy = false;   // a refused reservation: the store's time-out ran out
    bool started = false;      // the engine was free and the download ran
    bool settled = false;      // the serial settled and the row written (the serials compared)
    QString error;             // the refusal, or why settling failed
    ProductionChip chip;
    bool copied = true;        // the CSV copy took the row
    QString csv_error;
    std::optional<quint64> next;  // peek_next: the serial the next burn takes
    std::optional<quint64> run_value;  // where the next burn of the same run starts (UnitBurn::startFrom)
    double reserve_s = 0;      // reserving, with its waits
    double burn_s = 0;         // the engine
    double record_s = 0;       // settling and the CSV copy
};

// A download of this project takes a serial from the store: a burn of a chip, or a project whose
// offline limits let the programmer burn serials on its own.
bool burnNeedsStore(const ProjectImage& project);

class UnitBurn {
public:
    // `ledger` is open, or opened by open_store; it is used on the calling thread. `wait` rides out a store gone away.
    UnitBurn(DownloadEngine& engine, VexaDevice& vexa, SerialLedger& ledger, StoreWait& wait);

    // Each change of stage (Burn, WaitStore, Record).
    std::function<void(ProductionStage)> on_stage;
    // The store's notices, as they come.
    std::function<void(const QString&)> on_notice;
    // The store is being asked for the serial (true), and has answered (false).
    std::function<void(bool asking)> on_store_asked;
    // Opens the store after on_store_asked(true), when the burn goes through it: false with the
    // error (the reservation starts with that failure) and whether the store may be waited for
    // (not when it cannot even be named). Unset: the ledger is open already.
    std::function<bool(QString* error, bool* may_wait)> open_store;
    // Once the reservation is over (reserved or refused), before the chip is touched.
    std::function<void(const UnitBurnOutcome&)> on_reserved;

    // The rolling code this burn starts from: what the burn before it in the same run left.
    void startFrom(std::optional<quint64> value) { m_start = value; }
    UnitBurnOutcome run(const ProjectImage& project, const UnitBurnOptions& options);

private:
    void stage(ProductionStage s) const;
    void notices();
    // After a store operation failed: true when the store answers again.
    bool waitStore(const QString& error);

    DownloadEngine& m_engine;
    VexaDevice& m_vexa;
    SerialLedger& m_ledger;
    StoreWait& m_wait;
    std::optional<quint64> m_start;
};
