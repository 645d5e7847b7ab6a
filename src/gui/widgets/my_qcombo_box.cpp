#include "widgets/my_qcombo_box.h"

#include "widgets/combo_box_place.h"

#include <QLayout>

MyQComboBox::MyQComboBox(QWidget* parent, QComboBox* cbx, QLayout* layout) : QComboBox(parent)
{
    if (cbx && combo_box_place::isSupportedLayout(layout)) {
        combo_box_place::copyLook(this, cbx);
        m_font = combo_box_place::chooseFont(cbx);
        setFont(m_font);
        combo_box_place::takePlace(this, cbx, layout);
    } else {
        m_font = font();
        m_font.setFamily(QStringLiteral("Times New Roman"));
        m_font.setPixelSize(12);
        setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred));
    }
}

int MyQComboBox::calcDropDownFitWidth() const
{
    return combo_box_place::dropDownFitWidth(this, m_font);
}

void MyQComboBox::showPopup()
{
    emit clicked();
    combo_box_place::openFitted(this, calcDropDownFitWidth(), [this] { QComboBox::showPopup(); });
}
