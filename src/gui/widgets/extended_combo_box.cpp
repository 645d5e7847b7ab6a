/*
 * Filters a combo box's items as the user types. Each edit reaches findTextChanged(), which
 * narrows filter_model and records the matches in find_list_item; the completer shows that model,
 * and keyPressEvent() picks from the recorded matches. A choice in the completer's list goes
 * through on_completer_activated() instead.
 */
#include "widgets/extended_combo_box.h"

#include "widgets/combo_box_place.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QSortFilterProxyModel>

ExtendedComboBox::ExtendedComboBox(QWidget* parent, int font_size, QComboBox* cbx, QLayout* cbx_layout)
    : QComboBox(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setEditable(true);
    // The font set here is also the one used for measuring and for the line edit, so it is settled
    // first.
    if (const std::optional<QFont> adopted = combo_box_place::adopt(this, cbx, cbx_layout)) {
        m_font = *adopted;
    } else {
        m_font = font();
        m_font.setPixelSize(font_size);
        m_font.setFamily(QStringLiteral("Times New Roman"));
        setFont(m_font);
        setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred));
    }

    filter_model = new QSortFilterProxyModel(this);
    filter_model->setFilterCaseSensitivity(Qt::CaseInsensitive);
    filter_model->setSourceModel(model());
    m_completer = new QCompleter(filter_model, this);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    // filter_model already does the matching, anywhere in the text; the completer's own prefix
    // matching would drop items that match further in.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    setCompleter(m_completer);
    lineEdit()->setFont(m_font);
    connect(lineEdit(), &QLineEdit::textChanged, this, &ExtendedComboBox::findTextChanged);
    connect(m_completer, QOverload<const QString&>::of(&QCompleter::activated), this,
            &ExtendedComboBox::on_completer_activated);
}

void ExtendedComboBox::setModel(QAbstractItemModel* new_model)
{
    // The filter moves to the new model first, because QComboBox::setModel() deletes a previous
    // model that the box owns.
    filter_model->setSourceModel(new_model);
    m_completer->setModel(filter_model);
    QComboBox::setModel(new_model);
}

void ExtendedComboBox::setModelColumn(int column)
{
    m_completer->setCompletionColumn(column);
    filter_model->setFilterKeyColumn(column);
    QComboBox::setModelColumn(column);
}

int ExtendedComboBox::calcDropDownFitWidth() const
{
    return combo_box_place::dropDownFitWidth(this, m_font);
}

void ExtendedComboBox::showPopup()
{
    setFont(m_font);
    // Emitted before the width is calculated, so a directly connected slot may refill the list and
    // still get a fitting width.
    emit clicked();
    combo_box_place::openFitted(this, calcDropDownFitWidth(), [this] { QComboBox::showPopup(); });
}

void ExtendedComboBox::findTextChanged(const QString& text)
{
    filter_model->setFilterFixedString(text);
    // Empty text lifts the filter but keeps the earlier matches for Enter. Text without a match
    // clears them, and Enter then keeps the current item.
    if (text.isEmpty())
        return;
    find_list_item.clear();
    for (int row = 0; row < filter_model->rowCount(); ++row)
        find_list_item << filter_model->data(filter_model->index(row, 0)).toString();
}

void ExtendedComboBox::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Enter || e->key() == Qt::Key_Return) {
        int index = currentIndex();
        // With items "alpha", "Beta", "beta2" and the text "BET", the matches are "Beta" and
        // "beta2"; the scan looks for "Beta" and stops at index 1.
        if (!find_list_item.isEmpty()) {
            const QString best = find_list_item.first();
            for (int i = 0; i < count(); ++i) {
                if (itemText(i).contains(best, Qt::CaseSensitive)) {
                    index = i;
                    break;
                }
            }
        }
        setCurrentIndex(index);
        if (m_completer->popup())
            m_completer->popup()->hide();
        hidePopup();
    }
    QComboBox::keyPressEvent(e);
}

void ExtendedComboBox::on_completer_activated(const QString& text)
{
    if (text.isEmpty())
        return;
    const int index = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        return;
    setCurrentIndex(index);
    // setCurrentIndex() does not emit activated, so both choice signals are sent here.
    emit activated(index);
    emit textActivated(itemText(index));
}
