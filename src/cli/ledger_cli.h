// What the serial store's commands share: their arguments, the store and the series of a file.
#pragma once

#include "option_words.h"
#include "user_auth.h"

#include <QMap>
#include <QString>
#include <QStringList>

class CliOutput;
class ProjectImage;
class SerialLedger;
struct SeriesKey;

using LedgerArgs = OptionWords;

// Words and "--option VALUE" pairs; an option not in `value_options`, or given twice, is bad.
LedgerArgs parseLedgerArgs(const QStringList& args, const QStringList& value_options);
// Opens the chosen store; false with the failure reported.
bool openStore(const QString& name, SerialLedger& ledger, CliOutput& out, int* rc);
// Who acts, from the command line (--user, --supervisor, --password-file).
CliWho whoOf(const LedgerArgs& p);
// The series of a configuration file; false with the failure reported.
bool seriesOfFile(const QString& file, ProjectImage& pj, SeriesKey* key, quint64* value, CliOutput& out, int* rc);

// "serials define", "show", "import", "export-unused": the series' definition.
bool seriesVerb(const QString& verb);
int runSeriesCommand(const QStringList& args, CliOutput& out);
