/*
 * Checks the chip catalogue against a hand-written table, and then its selection, its lookups and
 * the accessor that reads a single row. Each test builds its own ChipType, and apart from the test
 * of the unloaded state the catalogue tests call loadChip first, since before it nothing can be
 * found or selected. Rows are handed out as optional values; the accessor takes such a value and
 * answers with fixed fallbacks when it is empty. The table's order is part of what is checked,
 * because rows are also addressed by index.
 */
#include "chip/chip_ctrl.h"
#include "chip/chip_type.h"

#include <gtest/gtest.h>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The values that differ between chips. What all eight rows have in common is written straight
// into EveryRowReadsThroughTheAccessor.
struct RowCase {
    const char* name;
    int factory_id;
    const char* pack;
    int pin;
    int io;
    int tail_id_size;
    // These three values equal the accessor's fallbacks in FallbacksWithoutARow, so a chip without
    // EEPROM reads just like a missing row in these fields.
    int eeprom_word; // 0, -1, 0 below mean "no EEPROM"
    int eeprom_addr;
    int eeprom_size;
    int version;
};

// In catalogue order: the tests rely on index 3 being TRV4711-S14, 4 being TRV4712-E10 and 5 being
// TRV4712-S14. A new chip changes the fixed count of 8 in the loop and the out-of-range index in
// RowLookups as well.
const RowCase kRows[] = {
    {"TRV4710-E10", 4710, "ESSOP", 10, 4, 0, 1, 0, 32, ChipType::CHIP_3051},
    {"TRV4710-S14", 4710, "SOP", 14, 8, 0, 1, 0, 32, ChipType::CHIP_3051},
    {"TRV4711-E10", 4711, "ESSOP", 10, 4, 0, 0, -1, 0, ChipType::CHIP_3051},
    {"TRV4711-S14", 4711, "SOP", 14, 8, 0, 0, -1, 0, ChipType::CHIP_3051},
    {"TRV4712-E10", 4712, "ESSOP", 10, 4, 5, 1, 0, 32, ChipType::CHIP_3050},
    {"TRV4712-S14", 4712, "SOP", 14, 8, 5, 1, 0, 32, ChipType::CHIP_3050},
    {"TRV4713-E10", 4713, "ESSOP", 10, 4, 0, 1, 0, 32, ChipType::CHIP_3051},
    {"TRV4713-S14", 4713, "SOP", 14, 8, 0, 1, 0, 32, ChipType::CHIP_3051},
};

TEST(ChipCatalogue, LoadListsTheEightNamesAndSelectsTheFirstRow)
{
    ChipType chips;
    // The list is empty until loadChip runs; constructing the object does not fill it.
    EXPECT_TRUE(chips.getChipNameList().isEmpty());
    chips.loadChip();
    QStringList expected;
    for (const RowCase& r : kRows)
        expected << QString::fromLatin1(r.name);
    EXPECT_EQ(chips.getChipNameList(), expected);
    // Loading also selects row 0, so the accessor is usable without a call to setSelectChip.
    EXPECT_EQ(chips.chipCtrl().getName(), QStringLiteral("TRV4710-E10"));
    EXPECT_EQ(chips.selectedIndex(), 0);
}

TEST(ChipCatalogue, EveryRowReadsThroughTheAccessor)
{
    ChipType chips;
    chips.loadChip();
    for (int i = 0; i < 8; ++i) {
        const RowCase& c = kRows[i];
        // Adds the chip's name to each failure inside the loop, where the line alone would not
        // tell which row broke.
        SCOPED_TRACE(c.name);
        const std::optional<ChipRow> row = chips.getIndexChip(i);
        // Ends the test on a missing row; going on would report a failure for nearly every field,
        // all with the same cause.
        ASSERT_TRUE(row.has_value());
        const ChipCtrl ctrl(row);
        EXPECT_EQ(ctrl.getName(), QString::fromLatin1(c.name));
        EXPECT_EQ(ctrl.getFactoryId(), c.factory_id);
        EXPECT_EQ(ctrl.getPack(), QString::fromLatin1(c.pack));
        EXPECT_EQ(ctrl.getPin(), c.pin);
        EXPECT_EQ(ctrl.getPinIo(), c.io);
        // From here to the config sizes the values are the same for all chips, except the tail id
        // size, which is 5 for the TRV4712 rows and 0 for the others.
        EXPECT_EQ(ctrl.getMemMode(), QStringLiteral("OTP"));
        EXPECT_EQ(ctrl.getMemWord(), 2);
        EXPECT_EQ(ctrl.getMemBits(), 16);
        EXPECT_EQ(ctrl.getEndian(), QStringLiteral("little"));
        EXPECT_EQ(ctrl.getMemAddr(), 0);
        EXPECT_EQ(ctrl.getMemSize(), 2048);
        EXPECT_EQ(ctrl.getTailIdSize(), c.tail_id_size);
        EXPECT_EQ(ctrl.getConfig0Addr(), 0);
        EXPECT_EQ(ctrl.getConfig0Size(), 16);
        EXPECT_EQ(ctrl.getConfig1Addr(), 0);
        EXPECT_EQ(ctrl.getConfig1Size(), 16);
        EXPECT_EQ(ctrl.getEepromWord(), c.eeprom_word);
        EXPECT_EQ(ctrl.getEepromAddr(), c.eeprom_addr);
        EXPECT_EQ(ctrl.getEepromSize(), c.eeprom_size);
        EXPECT_EQ(ChipType::getChipVersion(row), c.version);
    }
}

// Names must match exactly. A failed selection returns false and changes nothing, while an empty
// name is a valid request for the first row.
TEST(ChipCatalogue, SelectionByName)
{
    ChipType chips;
    chips.loadChip();

    EXPECT_TRUE(chips.setSelectChip(QStringLiteral("TRV4712-S14")));
    EXPECT_EQ(chips.chipCtrl().getName(), QStringLiteral("TRV4712-S14"));
    EXPECT_EQ(chips.chipCtrl().getTailIdSize(), 5);
    // The version follows the selected row: the TRV4712 chips are the only ones in the table with
    // CHIP_3050.
    EXPECT_EQ(ChipType::getChipVersion(chips.chipCtrl().row()), ChipType::CHIP_3050);
    EXPECT_TRUE(chips.isCurrentChip(QStringLiteral("TRV4712-S14")));
    EXPECT_FALSE(chips.isCurrentChip(QStringLiteral("trv4712-s14")));

    // Unknown names, including a different case, keep the selection.
    for (const char* unknown : {"TRV9999-X1", "trv4710-e10", " TRV4710-E10"}) {
        // The three names cover an unknown chip, a wrong case and a leading space, which is not
        // trimmed away.
        SCOPED_TRACE(unknown);
        EXPECT_FALSE(chips.setSelectChip(QString::fromLatin1(unknown)));
        EXPECT_EQ(chips.chipCtrl().getName(), QStringLiteral("TRV4712-S14"));
        // Still the index of TRV4712-S14, so name and index stay in step after a refusal.
        EXPECT_EQ(chips.selectedIndex(), 5);
    }

    // Selected from row 5, so the return to index 0 shows a real change and not a selection that
    // was there already.
    EXPECT_TRUE(chips.setSelectChip(QString()));
    EXPECT_EQ(chips.chipCtrl().getName(), QStringLiteral("TRV4710-E10"));
    EXPECT_EQ(chips.selectedIndex(), 0);
}

TEST(ChipCatalogue, NothingIsSelectableOrHandedOutBeforeLoading)
{
    ChipType chips;
    // The empty name means the first row, and without loaded rows there is none, so even this
    // request fails.
    EXPECT_FALSE(chips.setSelectChip(QString()));
    EXPECT_FALSE(chips.setSelectChip(QStringLiteral("TRV4710-E10")));
    EXPECT_FALSE(chips.getNameOfChip(QString()).has_value());
    EXPECT_FALSE(chips.getNameOfChip(QStringLiteral("TRV4710-E10")).has_value());
    EXPECT_FALSE(chips.getIndexChip(0).has_value());
    EXPECT_FALSE(chips.isCurrentChip(QString()));
    EXPECT_FALSE(chips.chipCtrl().hasChip());
    // -1 means no selection; 0 would be the first row.
    EXPECT_EQ(chips.selectedIndex(), -1);
}

TEST(ChipCatalogue, RowLookups)
{
    ChipType chips;
    chips.loadChip();
    // Valid indexes run from 0 to 7, so 8 and -1 are the nearest values outside on either side.
    EXPECT_FALSE(chips.getIndexChip(8).has_value());
    EXPECT_FALSE(chips.getIndexChip(-1).has_value());
    // An empty name gives the first row here too, just as it does in setSelectChip.
    EXPECT_EQ(chips.getNameOfChip(QString()), chips.getIndexChip(0));
    EXPECT_EQ(chips.getNameOfChip(QStringLiteral("TRV4711-S14")), chips.getIndexChip(3));
    // The beginning of a name is not enough, although two rows start with it.
    EXPECT_FALSE(chips.getNameOfChip(QStringLiteral("TRV4711")).has_value());
}

// Callers may change a row they were given without touching the selection, later lookups or the
// shared catalogue.
TEST(ChipCatalogue, HandedOutRowsAreIndependentCopies)
{
    ChipType chips;
    chips.loadChip();
    std::optional<ChipRow> copy = chips.getNameOfChip(QStringLiteral("TRV4710-E10"));
    ASSERT_TRUE(copy.has_value());
    // A text, a number and an optional field are changed, so that a shared part of any of these
    // kinds would show below.
    copy->chip = QStringLiteral("changed");
    copy->mem_size = 1;
    copy->eeprom_size.reset();

    EXPECT_EQ(chips.chipCtrl().getName(), QStringLiteral("TRV4710-E10"));
    EXPECT_EQ(chips.chipCtrl().getMemSize(), 2048);
    const std::optional<ChipRow> again = chips.getIndexChip(0);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->chip, QStringLiteral("TRV4710-E10"));
    EXPECT_EQ(again->eeprom_size, 32);
    // The static catalogue is checked as well, since it is reached without the `chips` object.
    EXPECT_EQ(ChipType::catalogue().at(0).mem_size, 2048);
}

// A missing row gives empty texts, 0 for sizes and counts, and -1 for addresses, because 0 is a
// real address in the catalogue. The byte order falls back to "little", the value all the rows
// have.
TEST(ChipAccessor, FallbacksWithoutARow)
{
    const ChipCtrl ctrl;
    EXPECT_FALSE(ctrl.hasChip());
    EXPECT_EQ(ctrl.getName(), QString());
    EXPECT_EQ(ctrl.getFactoryId(), 0);
    EXPECT_EQ(ctrl.getPack(), QString());
    EXPECT_EQ(ctrl.getPin(), 0);
    EXPECT_EQ(ctrl.getPinIo(), 0);
    EXPECT_EQ(ctrl.getMemMode(), QString());
    EXPECT_EQ(ctrl.getMemWord(), 0);
    EXPECT_EQ(ctrl.getMemBits(), 0);
    EXPECT_EQ(ctrl.getEndian(), QStringLiteral("little"));
    EXPECT_EQ(ctrl.getMemAddr(), -1);
    EXPECT_EQ(ctrl.getMemSize(), 0);
    EXPECT_EQ(ctrl.getTailIdSize(), 0);
    EXPECT_EQ(ctrl.getConfig0Addr(), -1);
    EXPECT_EQ(ctrl.getConfig0Size(), 0);
    EXPECT_EQ(ctrl.getConfig1Addr(), -1);
    EXPECT_EQ(ctrl.getConfig1Size(), 0);
    EXPECT_EQ(ctrl.getEepromWord(), 0);
    EXPECT_EQ(ctrl.getEepromAddr(), -1);
    EXPECT_EQ(ctrl.getEepromSize(), 0);
    // Without a row the version is CHIP_3051, so this result alone does not prove that a chip is
    // selected.
    EXPECT_EQ(ChipType::getChipVersion(ctrl.row()), ChipType::CHIP_3051);
}

TEST(ChipAccessor, SetChipRebindsAndClears)
{
    ChipType chips;
    chips.loadChip();
    ChipCtrl ctrl;
    ctrl.setChip(chips.getIndexChip(4));
    EXPECT_EQ(ctrl.getName(), QStringLiteral("TRV4712-E10"));
    // An empty row must clear what was bound before; the name and the address both return to their
    // fallbacks.
    ctrl.setChip(std::nullopt);
    EXPECT_EQ(ctrl.getName(), QString());
    EXPECT_EQ(ctrl.getMemAddr(), -1);
}

} // namespace
