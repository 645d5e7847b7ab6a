// The hex dump of chip memory read back: lines of `line_d_n` bytes, each shown as its address
// ("0x" and `addr_n` upper-case hex digits, then ": ") and its bytes (two upper-case hex digits,
// single blanks, groups of `once_n` bytes joined by " - "). The address of the next line is the
// previous one plus the line's byte count divided by `b_n` (2 for memory addressed in words).
#pragma once

#include "vexa/vexa_bytes.h"

#include <QString>
#include <QtGlobal>

#include <vector>

struct HexDumpLine {
    quint32 addr = 0;
    QString addr_text;  // "0x0010: "
    QString data_text;  // "01 02 03 ..."
};

std::vector<HexDumpLine> hexDumpLines(quint32 addr, const VexaBytes& datas, int line_d_n = 16, int addr_n = 6,
                                      int once_n = 16, int b_n = 1);
