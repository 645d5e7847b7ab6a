// ExtendedComboBox: an editable combo box whose typing filters its list (ignoring case,
// anywhere in the item text) and whose Enter selects the best match; like MyQComboBox it opens
// its list wide enough and can take the place of a form's combo box:
//     f.projectIdComboBox = new ExtendedComboBox(page.pageWidget(), 12, f.projectIdComboBox, f.vexaCtrlLayout);
//
// Enter (or Return): the first item, in item order, that contains the first match of the last
// non-empty text (compared with regard to case) becomes current, else the current item stays;
// the list closes and the key goes on to the standard handling. Choosing from the completer's
// list makes that item current and emits activated / textActivated as a choice from the list.
#pragma once

#include <QComboBox>
#include <QFont>
#include <QStringList>

class QAbstractItemModel;
class QCompleter;
class QLayout;
class QSortFilterProxyModel;

class ExtendedComboBox : public QComboBox {
    Q_OBJECT
public:
    // With `cbx` in a vertical, horizontal or grid `cbx_layout`: its look, font and place.
    // Otherwise a free box whose font is
    // "Times New Roman" at `font_size` pixels, expanding horizontally.
    explicit ExtendedComboBox(QWidget* parent = nullptr, int font_size = 12, QComboBox* cbx = nullptr,
                              QLayout* cbx_layout = nullptr);

    // The filter and the completer follow the box's model and column.
    void setModel(QAbstractItemModel* model);
    void setModelColumn(int column);

    void showPopup() override;
    int calcDropDownFitWidth() const;
    QFont measureFont() const { return m_font; }

    // The items that matched the last non-empty edit text, in list order.
    QStringList findListItem() const { return find_list_item; }
    // The filtered list the completer shows.
    QSortFilterProxyModel* filterModel() const { return filter_model; }

    void findTextChanged(const QString& text);
    void on_completer_activated(const QString& text);

signals:
    void clicked();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    QFont m_font;
    QSortFilterProxyModel* filter_model = nullptr;
    QCompleter* m_completer = nullptr;
    QStringList find_list_item;
};
