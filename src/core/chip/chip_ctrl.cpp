/*
 * Answers questions about one optional chip row, so callers need not test whether it exists. The
 * getters read the copy in row_, which the constructor or setChip replaces as a whole, and give a
 * neutral value when there is none. Text falls back to empty, except the byte order, and numbers
 * to 0, except addresses.
 */
#include "chip/chip_ctrl.h"

ChipCtrl::ChipCtrl(const std::optional<ChipRow>& row) : row_(row) {}

void ChipCtrl::setChip(const std::optional<ChipRow>& row) { row_ = row; }

QString ChipCtrl::getName() const { return row_ ? row_->chip : QString(); }
int ChipCtrl::getFactoryId() const { return row_ ? row_->factory_id : 0; }
QString ChipCtrl::getPack() const { return row_ ? row_->pack : QString(); }
int ChipCtrl::getPin() const { return row_ ? row_->pin : 0; }
int ChipCtrl::getPinIo() const { return row_ ? row_->io : 0; }
QString ChipCtrl::getMemMode() const { return row_ ? row_->mem_mode : QString(); }
int ChipCtrl::getMemWord() const { return row_ ? row_->mem_word : 0; }

QString ChipCtrl::getEndian() const
{
    // A row with an empty byte order is treated like no row.
    if (!row_ || row_->endian.isEmpty())
        return QStringLiteral("little");
    return row_->endian;
}

// The fallback is -1 because 0 is a real start address in the catalogue.
int ChipCtrl::getMemAddr() const { return row_ ? row_->mem_addr : -1; }
int ChipCtrl::getMemSize() const { return row_ ? row_->mem_size : 0; }
int ChipCtrl::getTailIdSize() const { return row_ ? row_->tail_id_size : 0; }
int ChipCtrl::getConfig0Addr() const { return row_ ? row_->cfg0_addr : -1; }
int ChipCtrl::getConfig0Size() const { return row_ ? row_->cfg0_size : 0; }
int ChipCtrl::getConfig1Addr() const { return row_ ? row_->cfg1_addr : -1; }
int ChipCtrl::getConfig1Size() const { return row_ ? row_->cfg1_size : 0; }
int ChipCtrl::getEepromWord() const { return row_ ? row_->eeprom_word.value_or(0) : 0; }
// Both no row and a row without EEPROM give -1.
int ChipCtrl::getEepromAddr() const { return row_ ? row_->eeprom_addr.value_or(-1) : -1; }
int ChipCtrl::getEepromSize() const { return row_ ? row_->eeprom_size.value_or(0) : 0; }

int ChipCtrl::getMemBits() const
{
    const int word = getMemWord();
    // A 2-byte word gives 16.
    return word > 0 ? word * 8 : 0;
}
