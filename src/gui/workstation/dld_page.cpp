#include "workstation/dld_page.h"

#include <QLayout>
#include <QWidget>

namespace {

// The layout below `layout` (itself included) whose own items hold `w`.
QLayout* findHolder(QLayout* layout, QWidget* w)
{
    if (!layout)
        return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == w)
            return layout;
        if (QLayout* found = findHolder(item->layout(), w))
            return found;
    }
    return nullptr;
}

} // namespace

QLayout* DldPage::layoutOf(QWidget* w)
{
    // A widget managed by a layout sits in the layout tree of its parent widget.
    if (!w || !w->parentWidget())
        return nullptr;
    return findHolder(w->parentWidget()->layout(), w);
}
