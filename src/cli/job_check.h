// Approved jobs on the command line: what `job approve` records, and the check `download` makes
// on a store with users before the first chip.
#pragma once

#include <QByteArray>
#include <QString>

class CliOutput;
class ProjectImage;
class SerialLedger;
struct CheckVexaResult;

// The programmer's versions as an approval keeps them ("hardware 2, firmware 26").
QString firmwareOf(const CheckVexaResult& check);

// A gang run on a store with users: every application-mode programmer on the bus now (the one
// `device` names, when given) must burn the approved job. False with the refusal reported.
// `approval` (when given) receives the id of the approval the job burns under ("" on a store
// without users).
bool gangJobApproved(SerialLedger& ledger, const ProjectImage& project, const QByteArray& file_bytes,
                     const QString& device, CliOutput& out, int* rc, QString* approval = nullptr);

// On a store with users: the job of `project` (read from `file_bytes`) must be approved with this
// file, this tool's version and `firmware`. False with the refusal (what differs) reported.
bool jobApproved(SerialLedger& ledger, const ProjectImage& project, const QByteArray& file_bytes,
                 const QString& firmware, CliOutput& out, int* rc, QString* approval = nullptr);
