// A serial store opened by a command: a store brought to the schema that counts the record counts
// its rows once while it opens, with a progress bar on standard error when that is a terminal.
#pragma once

#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"

#include <QString>

// SerialLedger::open with the progress of a long first open shown.
bool openStoreShowingProgress(SerialLedger& ledger, const StoreLocation& where, QString* error);
