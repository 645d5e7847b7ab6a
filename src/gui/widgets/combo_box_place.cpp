/*
 * Swaps one combo box for another inside a layout and sizes the box for its list. adopt() ties the
 * steps together: it checks the layout, copies the look, chooses and sets the font, then lets
 * takePlace() exchange the widgets. dropDownFitWidth() supplies the width that openFitted()
 * applies while the list opens.
 */
#include "widgets/combo_box_place.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>

namespace combo_box_place {

std::optional<QFont> adopt(QComboBox* box, QComboBox* old, QLayout* layout)
{
    // A null layout ends here too, because qobject_cast gives null for it.
    if (!old || !isSupportedLayout(layout))
        return std::nullopt;
    copyLook(box, old);
    const QFont font = chooseFont(old);
    box->setFont(font);
    takePlace(box, old, layout);
    return font;
}

bool isSupportedLayout(const QLayout* layout)
{
    return qobject_cast<const QBoxLayout*>(layout) || qobject_cast<const QGridLayout*>(layout);
}

void copyLook(QComboBox* to, const QComboBox* from)
{
    to->setObjectName(from->objectName());
    to->setMinimumContentsLength(from->minimumContentsLength());
    to->setSizePolicy(from->sizePolicy());
    to->setMaximumSize(from->maximumSize());
    to->setMinimumSize(from->minimumSize());
    to->setStyleSheet(from->styleSheet());
    to->setSizeAdjustPolicy(from->sizeAdjustPolicy());
}

QFont chooseFont(const QComboBox* from)
{
    const QFont own = from->font();
    QFont font = own;
    const int points = own.pointSize();
    if (points <= 0)  // already pixel-sized
        return font;
    font.setPixelSize(points);
    // Both fonts are measured on the current display, so the outcome depends on its resolution.
    // The cast drops the fraction: 10 points give 12.5, hence 12 pixels.
    if (QFontMetrics(own).height() > QFontMetrics(font).height())
        font.setPixelSize(static_cast<int>(1.25 * points));
    return font;
}

bool takePlace(QComboBox* box, QComboBox* old, QLayout* layout)
{
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        // Row by row, each row column by column: the first cell that holds `old`.
        for (int row = 0; row < grid->rowCount(); ++row) {
            for (int col = 0; col < grid->columnCount(); ++col) {
                QLayoutItem* item = grid->itemAtPosition(row, col);
                if (!item || item->widget() != old)
                    continue;
                int r = 0, c = 0, row_span = 1, col_span = 1;
                grid->getItemPosition(grid->indexOf(old), &r, &c, &row_span, &col_span);
                // Read before removeWidget(), which destroys the layout item that holds the
                // alignment.
                const Qt::Alignment align = item->alignment();
                grid->removeWidget(old);
                grid->addWidget(box, r, c, row_span, col_span, align);
                old->setParent(nullptr);
                // Deferred deletion keeps `old` valid for callers further up the stack, though it
                // has already left its parent.
                old->deleteLater();
                return true;
            }
        }
        return false;
    }
    if (auto* row = qobject_cast<QBoxLayout*>(layout)) {
        const int index = row->indexOf(old);
        if (index < 0)
            return false;
        // Index, stretch and alignment are taken while `old` is still in the layout; after the
        // removal that index is the gap to fill.
        const int stretch = row->stretch(index);
        const Qt::Alignment align = row->itemAt(index)->alignment();
        row->removeWidget(old);
        row->insertWidget(index, box, stretch, align);
        old->setParent(nullptr);
        old->deleteLater();
        return true;
    }
    return false;
}

// With texts of 70 and 100 pixels, blanks included, the result is 120.
int dropDownFitWidth(const QComboBox* box, const QFont& font)
{
    const QFontMetrics metrics(font);
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(box->itemText(i) + QStringLiteral("  ")) + 20);
    return widest;
}

void openFitted(QComboBox* box, int fit_width, const std::function<void()>& open)
{
    // A box 150 wide with a fit width of 120 keeps its size limits untouched.
    const bool widen = box->width() < fit_width;
    if (widen)
        box->setFixedWidth(fit_width);
    open();
    if (widen) {
        // setFixedWidth() pinned both minimum and maximum, so both are released; otherwise the
        // layout could no longer resize the box.
        box->setMinimumWidth(0);
        box->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

} // namespace combo_box_place
