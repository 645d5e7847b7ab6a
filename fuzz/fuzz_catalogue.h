// The chip catalogue, loaded once for a fuzz target.
#pragma once

#include "chip/chip_type.h"

inline const ChipType& fuzzCatalogue()
{
    static ChipType* chips = [] {
        auto* c = new ChipType;
        c->loadChip();
        return c;
    }();
    return *chips;
}
