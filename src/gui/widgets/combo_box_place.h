// What the two filtering combo boxes share: taking over a form's combo box (its look, a font
// that measures like it, its place in the layout) and opening the list wide enough.
#pragma once

#include <QFont>

#include <functional>
#include <optional>

class QComboBox;
class QLayout;

namespace combo_box_place {

// Makes `box` take over `old`: when `layout` is a supported layout, copies old's look, sets
// the chosen font on `box` and takes old's place; returns the chosen font. Otherwise changes
// nothing and returns nullopt.
std::optional<QFont> adopt(QComboBox* box, QComboBox* old, QLayout* layout);

// A vertical, horizontal or grid layout: the layouts a box can take a place in.
bool isSupportedLayout(const QLayout* layout);

// Copies the object name, minimum contents length, size policy, maximum and minimum size,
// style sheet and size-adjust policy of `from`.
void copyLook(QComboBox* to, const QComboBox* from);

// `from`'s font with its point size taken as a pixel size (10 pt becomes 10 px); when the
// point-sized font is the taller one, 1.25 x the point size (10 pt becomes 12 px).
QFont chooseFont(const QComboBox* from);

// Puts `box` where `old` is in `layout` (same cell and spans of a grid, same index, stretch
// and alignment of a box layout) and removes `old` from the layout and its parent; it is
// deleted once control is back in the event loop. False when `old` is not in `layout`.
bool takePlace(QComboBox* box, QComboBox* old, QLayout* layout);

// The widest item text followed by two blanks, measured with `font`, plus 20 pixels; 0 for
// an empty box.
int dropDownFitWidth(const QComboBox* box, const QFont& font);

// Opens the list at least `fit_width` wide: a narrower box is fixed to that width while
// `open` opens the list, then released to its layout.
void openFitted(QComboBox* box, int fit_width, const std::function<void()>& open);

} // namespace combo_box_place
