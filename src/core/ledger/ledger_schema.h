// The serial store's tables, one schema for both engines (only the key columns' types differ),
// as the steps that bring a store from one version to the next.
//  1: schema_info, series (what defines a series, the next fresh serial), serials (one row per
//     serial handed out: reserved, used, free, uncertain, offline, with its owner), records
//     (one row per burn attempt)
//  2: records.reason (why a burn failed), serials.pid_start (tells the owner process from a later
//     one with the same id) and an index for the record's queries
//  3: a series is its product (the project name without case and surrounding spaces), chip and
//     rolling-code area: series.product and a unique index on the identity (the step is the
//     series' attribute); programmer_blocks: the serials a programmer holds for its own burns
//  4: store_info (one row): the store's identity (a UUID made when the store got this table),
//     the supervisor's password hash (Argon2id, '' before one is set) and the wrong tries that
//     hold back the next one (their count and the earliest time of the next try);
//     supervisor_log (one row per supervisor action on the serials: a set-back, serials freed)
//  5: records.programmer_path (the programmer's USB path; records.programmer is its site id)
//  6: the record's counters: record_totals (rows per series, project, station, programmer, result
//     and reason, with the first and last row's time) and record_hours (the same per clock hour),
//     filled from the rows of an existing store; indexes of the records on series and time
//  7: PostgreSQL: trv_reserve(), the common reservation in one statement on the server
//  8: series_definitions (one row per defined series: source, format, byte order, range, the
//     warning's share, the list's length, the permutation's key), series_list (the values of a
//     list series by index, each once), records.serial_form (the serial as people read it)
//  9: users (name, role operator / supervisor / engineer, Argon2id password hash, disabled, the
//     wrong log-ins in a row, the earliest next try, locked); audit (the append-only trail of
//     supervisor and engineer actions: time, station, user, acting-for user, action, object, old
//     and new value, reason), its UPDATE and DELETE refused by triggers; job_approvals (an
//     engineer's approval of a job: the configuration file's SHA-256, the series, the tool's
//     version and the programmer firmware it was approved with)
//  10: what traces each unit: records.tool_version, firmware, chip_id, job, work_order, lot,
//     site_cycles (NULL where not counted), serial_text ('' in older rows); programmer_cycles
//     (the chips each programmer has burned, counted by every settle)
//  11: unit_data (a unit's own data beyond its serial, by series, serial and address);
//     records.data_sha256 (the SHA-256 of the data a unit got; '' for none)
#pragma once

#include <QStringList>

namespace ledger_schema {

// The statements that bring version `from` to `from + 1` (from 0: an empty store).
QStringList upgradeStatements(int from, bool postgres);
// The unique index of a series' identity, made once the series of one identity are joined
// (bringing version 2 forward).
QString identityIndex();

} // namespace ledger_schema
