// A CSV export of the store (record export, audit export): written beside its place and renamed
// over it when complete; the rows are streamed, never held.
#pragma once

#include <QString>

#include <functional>

class CliOutput;

// Hands each line to `put` (false: stop); false with `error` when the store could not be read.
using CsvLines = std::function<bool(const std::function<bool(const QString& line)>& put, QString* error)>;

// Writes `header` and the lines into `target` and reports "N `noun` written to ..." (JSON ok,
// rows, path); returns the exit status.
int exportCsv(const QString& target, const QString& header, const CsvLines& lines, const QString& noun,
              CliOutput& out);
