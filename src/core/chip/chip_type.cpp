/*
 * Builds the fixed chip table and tracks which row of it is selected. loadChip copies the table
 * and its names into the object and selects the first row; until then lookups find nothing and the
 * index is -1. Selection ends in selectLocked, which keeps the index and the accessor in step. The
 * public methods that use this state take mutex_ first and return their results by value.
 */
#include "chip/chip_type.h"

namespace {

ChipRow makeRow(const char* name, int factoryId, const char* pack, int pin, int io, int tailId,
                bool eeprom)
{
    ChipRow r;
    r.chip = QString::fromLatin1(name);
    r.factory_id = factoryId;
    r.pack = QString::fromLatin1(pack);
    r.pin = pin;
    r.io = io;
    r.mem_mode = QStringLiteral("OTP");
    r.mem_word = 2;
    r.endian = QStringLiteral("little");
    r.mem_addr = 0;
    r.mem_size = 2048;
    r.tail_id_size = tailId;
    r.cfg0_addr = 0;
    r.cfg0_size = 16;
    r.cfg1_addr = 0;
    r.cfg1_size = 16;
    // Without EEPROM the three optionals stay empty, so ChipCtrl reports 0, -1 and 0 for them.
    if (eeprom) {
        r.eeprom_word = 1;
        r.eeprom_addr = 0;
        r.eeprom_size = 32;
    }
    return r;
}

} // namespace

const QVector<ChipRow>& ChipType::catalogue()
{
    // Built on the first call and kept from then on, so the returned reference stays valid.
    static const QVector<ChipRow> rows = {
        makeRow("TRV4710-E10", 4710, "ESSOP", 10, 4, 0, true),
        makeRow("TRV4710-S14", 4710, "SOP", 14, 8, 0, true),
        makeRow("TRV4711-E10", 4711, "ESSOP", 10, 4, 0, false),
        makeRow("TRV4711-S14", 4711, "SOP", 14, 8, 0, false),
        makeRow("TRV4712-E10", 4712, "ESSOP", 10, 4, 5, true),
        makeRow("TRV4712-S14", 4712, "SOP", 14, 8, 5, true),
        makeRow("TRV4713-E10", 4713, "ESSOP", 10, 4, 0, true),
        makeRow("TRV4713-S14", 4713, "SOP", 14, 8, 0, true),
    };
    return rows;
}

void ChipType::loadChip()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing first keeps a second load from listing each name twice.
    name_list.clear();
    for (const ChipRow& r : catalogue())
        name_list.append(r.chip);
    chip_list = catalogue();
    selectLocked(0);
}

// The caller must hold mutex_, which is not recursive, and pass an index inside chip_list, since
// at() needs a valid one.
void ChipType::selectLocked(int idx)
{
    sel = idx;
    chip_ctrl.setChip(chip_list.at(idx));
}

QStringList ChipType::getChipNameList() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return name_list;
}

bool ChipType::isCurrentChip(const QString& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Testing sel first avoids at(-1) before loadChip.
    return sel >= 0 && chip_list.at(sel).chip == name;
}

bool ChipType::setSelectChip(const QString& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (chip_list.isEmpty())
        return false;
    if (name.isEmpty()) {
        selectLocked(0);
        return true;
    }
    for (int i = 0; i < chip_list.size(); ++i) {
        if (chip_list.at(i).chip == name) {
            selectLocked(i);
            return true;
        }
    }
    return false;
}

// Matches names as setSelectChip does, exactly and with case, but leaves the selection alone.
std::optional<ChipRow> ChipType::getNameOfChip(const QString& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (chip_list.isEmpty())
        return std::nullopt;
    if (name.isEmpty())
        return chip_list.at(0);
    for (const ChipRow& r : chip_list) {
        if (r.chip == name)
            return r;
    }
    return std::nullopt;
}

std::optional<ChipRow> ChipType::getIndexChip(int idx) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Before loadChip the size is 0, so every index gives no row.
    if (idx < 0 || idx >= chip_list.size())
        return std::nullopt;
    return chip_list.at(idx);
}

int ChipType::getChipVersion(const std::optional<ChipRow>& row)
{
    // No row becomes a default one with factory_id 0, which yields CHIP_3051.
    return getChipVersion(row ? *row : ChipRow{});
}

int ChipType::getChipVersion(const ChipRow& row)
{
    return row.factory_id == 4712 ? CHIP_3050 : CHIP_3051;
}

ChipCtrl ChipType::chipCtrl() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return chip_ctrl;
}

int ChipType::selectedIndex() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sel;
}
