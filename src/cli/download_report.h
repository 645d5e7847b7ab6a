// What `download` prints of a chip, shared by the run on one programmer and the gang run.
#pragma once

#include "production/production_loop.h"

#include <QJsonObject>
#include <QString>

#include <cstdio>

// The serial a chip holds, or would have had: a failed chip shows the one it was to get.
QString chipSerial(const ProductionChip& chip);
// What became of a chip, in words: "burned with serial 0000 0000 0007", "not burned", ...; a
// chip whose record row the store did not take says so ("..., but not recorded: ...").
QString chipFate(const ProductionChip& chip);
// The chip's JSON object: `number` is its number in this run, `programmer` the site that burned
// it; `stopped` marks the chip during which the run was asked to stop.
QJsonObject chipObject(const ProductionChip& chip, int number, const QString& programmer, bool stopped);
// The summary's counts: "5 chip(s): 3 ok, 1 burned but not recorded, 1 failed" (the middle
// count only when there is one). "ok" are chips burned and recorded.
QString chipCounts(int chips, int failed, int unrecorded);
// A chip's line in text mode, "" when it needs none: a failure, or a chip not recorded.
QString chipLine(const ProductionChip& chip, int number);
// A site that stopped by itself (its alarm): the notice object {"notice": "site_stopped",
// "programmer", "reason"} and the line standard error carries.
QJsonObject alarmObject(const QString& programmer, const QString& reason);
QString alarmLine(const QString& programmer, const QString& reason);
// One line of text, flushed at once.
void writeLine(std::FILE* f, const QString& text);
