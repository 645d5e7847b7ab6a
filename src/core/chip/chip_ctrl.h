// Read access to one chip row, with a fixed fallback for every field that is missing.
// The accessor keeps its own copy of the row, so it never dangles; after changing a row
// that it was given, call setChip again.
#pragma once

#include "chip/chip_row.h"

#include <QString>

#include <optional>

class ChipCtrl {
public:
    ChipCtrl() = default;
    explicit ChipCtrl(const std::optional<ChipRow>& row);

    void setChip(const std::optional<ChipRow>& row);
    bool hasChip() const { return row_.has_value(); }
    const std::optional<ChipRow>& row() const { return row_; }

    QString getName() const;
    int getFactoryId() const;
    QString getPack() const;
    int getPin() const;
    int getPinIo() const;
    QString getMemMode() const;
    int getMemWord() const;
    QString getEndian() const;
    int getMemAddr() const;
    int getMemSize() const;
    int getTailIdSize() const;
    int getConfig0Addr() const;
    int getConfig0Size() const;
    int getConfig1Addr() const;
    int getConfig1Size() const;
    int getEepromWord() const;
    int getEepromAddr() const;
    int getEepromSize() const;
    // Bits per program-memory word (word bytes x 8), or 0 when the word size is unknown.
    int getMemBits() const;

private:
    std::optional<ChipRow> row_;
};
