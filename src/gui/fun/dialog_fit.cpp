#include "fun/dialog_fit.h"

#include <QApplication>

#include <algorithm>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace dialog_fit {

int titleWidth(const QString& title)
{
    // Title bars commonly use a larger, bold face than the window's text.
    QFont font = QApplication::font();
    font.setBold(true);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 1.2);
    return QFontMetrics(font).horizontalAdvance(title) + TITLE_BAR_EXTRA;
}

void fitToContentAndTitle(QDialog& dialog)
{
    QSize size = dialog.layout() ? dialog.layout()->totalSizeHint() : dialog.sizeHint();
    size = size.expandedTo(dialog.layout() ? dialog.layout()->totalMinimumSize() : dialog.minimumSizeHint());
    size.setWidth(std::max(size.width(), titleWidth(dialog.windowTitle())));
    dialog.setMinimumSize(size);
    dialog.setMaximumSize(size);
    dialog.resize(size);
}

void widenToTitle(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    const int width = titleWidth(box.windowTitle());
    // An empty row as wide as the title holds the box's layout open.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace dialog_fit
