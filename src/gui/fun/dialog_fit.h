// Window sizes that show the whole title: a window manager shortens a title that does not fit
// its title bar ("L… m"), so a small dialog or message box is made at least as wide as its
// title needs, with room for the bar's icon and buttons.
#pragma once

#include <QString>

class QDialog;
class QMessageBox;

namespace dialog_fit {

// Room in the title bar beside the title itself (icon, the three buttons, margins).
constexpr int TITLE_BAR_EXTRA = 180;

// The window width the title `title` needs.
int titleWidth(const QString& title);

// Gives the dialog the fixed size of its layout's contents, widened to its title when needed.
// Call again after its texts changed.
void fitToContentAndTitle(QDialog& dialog);

// Widens a message box to its title (a box sizes itself to its texts only).
void widenToTitle(QMessageBox& box);

} // namespace dialog_fit
