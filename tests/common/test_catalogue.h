// The chip catalogue, loaded once for the tests of a process.
#pragma once

#include "chip/chip_type.h"

namespace testcommon {

inline const ChipType& chips()
{
    static ChipType* c = [] {
        auto* t = new ChipType;
        t->loadChip();
        return t;
    }();
    return *c;
}

} // namespace testcommon
