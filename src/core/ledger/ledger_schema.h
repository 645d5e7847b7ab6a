// The serial store's tables, one schema for both engines (only the key columns' types differ),
// as the steps that bring a store from one version to the next.
//  1: schema_info, series (what defines a series, the next fresh serial), serials (one row per
//     serial handed out: reserved, used, free, uncertain, offline, with its owner), records
//     (one row per burn attempt)
//  2: records.reason (why a burn failed), serials.pid_start (tells the owner process from a later
//     one with the same id) and an index for the record's queries
//  5: records.programmer_path (the programmer's USB path; records.programmer is its site id)
#pragma once

#include <QStringList>

namespace ledger_schema {

// The statements that bring version `from` to `from + 1` (from 0: an empty store).
QStringList upgradeStatements(int from, bool postgres);

} // namespace ledger_schema
