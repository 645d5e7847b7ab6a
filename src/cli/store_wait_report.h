// What `download` shows while it waits for the serial store (--store-wait): a countdown on
// standard error, and under --json one notice object on standard output when the wait begins
// and one when the store is back, so that a reader of the results knows why none come.
#pragma once

#include "ledger/store_wait.h"

#include <QJsonObject>
#include <QString>

// The countdown line of `tick`, or "" when this second gets none: the first and the last five
// seconds, every tenth second between, and the end of the wait.
QString storeWaitLine(const StoreWaitTick& tick);
// The notice object of `tick` ({"notice": "store_wait", ...} / "store_back"), empty for the
// ticks that get none. `programmer` names the site that waits.
QJsonObject storeWaitObject(const StoreWaitTick& tick, const QString& programmer);
