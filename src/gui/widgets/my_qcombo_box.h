// MyQComboBox: a combo box that opens its list wide enough for its longest item. It can take
// the place of a combo box created by a form, with that box's look and a font that measures
// like it:
//     f.dldModeCBox = new MyQComboBox(page.pageWidget(), f.dldModeCBox, page.layoutOf(f.dldModeCBox));
// (assign it back to the form's member: the old box is deleted).
#pragma once

#include <QComboBox>
#include <QFont>

class QLayout;

class MyQComboBox : public QComboBox {
    Q_OBJECT
public:
    // With `cbx` and a vertical, horizontal or grid `layout` that holds it: the new box takes
    // cbx's look, font and place. Otherwise a free box that measures with "Times New Roman"
    // 12 px (its own font unchanged), expanding horizontally.
    explicit MyQComboBox(QWidget* parent = nullptr, QComboBox* cbx = nullptr, QLayout* layout = nullptr);

    // Emits clicked, then opens the list at least calcDropDownFitWidth() wide.
    void showPopup() override;
    // The widest item text with two blanks, plus 20 pixels; 0 for an empty box.
    int calcDropDownFitWidth() const;
    // The font item texts are measured with.
    QFont measureFont() const { return m_font; }

signals:
    // Each time the list is about to open.
    void clicked();

private:
    QFont m_font;
};
