// The values a production run passes around: its options, where a site is, what became of a
// chip, and what a run came to.
#pragma once

#include "download/download_engine.h"
#include "ledger/serial_ledger.h"
#include "ledger/unit_record.h"

#include <QString>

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
