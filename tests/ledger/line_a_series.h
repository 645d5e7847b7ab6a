// The series the ledger tests burn: "Line A" on a TRV4710-E10, three words of program memory at
// 0x7FC (a 48-bit serial).
#pragma once

#include "ledger/serial_series.h"

inline SeriesKey lineA(qint64 step = 1)
{
    SeriesKey k;
    k.project = QStringLiteral("Line A");
    k.chip = QStringLiteral("TRV4710-E10");
    k.area = 0;
    k.addr = 0x7FC;
    k.len = 3;
    k.step = step;
    k.unit_bytes = 2;
    k.bits = 48;
    return k;
}
