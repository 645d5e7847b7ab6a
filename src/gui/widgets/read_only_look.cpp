/*
 * Switches a line edit between read-only and editable and recolours its field to match from the
 * application's palette.
 */
#include "widgets/read_only_look.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>

namespace read_only_look {

void setReadOnly(QLineEdit* edit, bool read_only)
{
    if (!edit)
        return;
    edit->setReadOnly(read_only);
    QPalette palette = edit->palette();
    // Taken from the application, not from the edit, whose Base may still hold the window colour
    // of an earlier call.
    const QPalette normal = QApplication::palette(edit);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base,
                         read_only ? normal.color(group, QPalette::Window) : normal.color(group, QPalette::Base));
    }
    edit->setPalette(palette);
}

} // namespace read_only_look
