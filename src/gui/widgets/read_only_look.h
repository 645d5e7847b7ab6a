// A line edit that takes no typing must not look like one that does: read-only, its field takes
// the window's colour instead of the white of an input field (the text stays selectable).
#pragma once

class QLineEdit;

namespace read_only_look {

// Sets the edit read-only or not and gives it the matching field colour.
void setReadOnly(QLineEdit* edit, bool read_only);

} // namespace read_only_look
