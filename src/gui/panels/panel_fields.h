// What the panels' fields share: showing a value with the widget's own handler muted, and the
// correction rule of the number fields.
#pragma once

#include "workstation/dld_page.h"

#include "project/project_image.h"

#include <functional>
#include <optional>

namespace panel_fields {

// Sets the text / index / check state with the named handlers detached, then attaches them.
template <class R, class F, class G>
void showText(QLineEdit* edit, R* receiver, F change_fun, G finish_fun, const QString& text)
{
    DldPage::setLineEditEvent(edit, receiver, change_fun, finish_fun, false);
    edit->setText(text);
    DldPage::setLineEditEvent(edit, receiver, change_fun, finish_fun, true);
}
template <class R, class F>
void showIndex(QComboBox* cbx, R* receiver, F fun, int index)
{
    DldPage::setComboBoxEvent(cbx, receiver, fun, false);
    cbx->setCurrentIndex(index);
    DldPage::setComboBoxEvent(cbx, receiver, fun, true);
}
template <class R, class F>
void showChecked(QCheckBox* box, R* receiver, F fun, bool checked)
{
    DldPage::setCheckBoxEvent(box, receiver, fun, false);
    box->setChecked(checked);
    DldPage::setCheckBoxEvent(box, receiver, fun, true);
}

enum class Base { Hex, Dec };

// The rule of a number field's change handler, for `text` just typed into `line`:
// - an empty text: nothing, none;
// - a text that is not a number in `base`: the last character is removed (which runs the
//   handler again), none;
// - a number that `offer` refuses with a suggestion: the field shows the suggestion (which runs
//   the handler again and is accepted there; a refused suggestion is not chased), none;
// - an accepted number: that number.
// `suggesting` counts the nesting of replacements by a suggestion; the handler's owner keeps it.
std::optional<qint64> takeNumber(QLineEdit* line, const QString& text, Base base,
                                 const std::function<ValueCheck(qint64)>& offer, int& suggesting);

} // namespace panel_fields
