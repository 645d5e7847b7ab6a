// The built-in chip catalogue, the names for the Chip menu and the current chip.
// Loaded once by the loading thread; the selection is changed on the interface thread.
// Rows handed out are copies: changing them touches neither the catalogue nor the selection.
#pragma once

#include "chip/chip_ctrl.h"
#include "chip/chip_row.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <mutex>
#include <optional>

class ChipType {
public:
    // Chip versions derived from the factory id.
    static constexpr int CHIP_3050 = 0;
    static constexpr int CHIP_3051 = 1;

    ChipType() = default;
    ChipType(const ChipType&) = delete;
    ChipType& operator=(const ChipType&) = delete;

    // The eight catalogue rows, in menu order; row 0 is the default chip.
    static const QVector<ChipRow>& catalogue();

    // Lists the names, takes the catalogue and selects row 0.
    void loadChip();

    QStringList getChipNameList() const;
    bool isCurrentChip(const QString& name) const;
    // "" selects row 0; a known name selects its first row; anything else changes nothing.
    bool setSelectChip(const QString& name);
    std::optional<ChipRow> getNameOfChip(const QString& name) const;
    std::optional<ChipRow> getIndexChip(int idx) const;
    static int getChipVersion(const std::optional<ChipRow>& row);
    static int getChipVersion(const ChipRow& row);

    // A copy of the accessor over the current row (no row before loadChip).
    ChipCtrl chipCtrl() const;
    // Index of the selected row, or -1 when nothing is selected.
    int selectedIndex() const;

private:
    void selectLocked(int idx);

    mutable std::mutex mutex_;
    QVector<ChipRow> chip_list;
    QStringList name_list;
    int sel = -1;
    ChipCtrl chip_ctrl;
};
