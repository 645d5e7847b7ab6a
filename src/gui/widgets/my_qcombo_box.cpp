/*
 * Measures its items with m_font, adopted from a replaced box or built here, and widens itself to
 * that width while its list opens.
 */
#include "widgets/my_qcombo_box.h"

#include "widgets/combo_box_place.h"

#include <QLayout>

MyQComboBox::MyQComboBox(QWidget* parent, QComboBox* cbx, QLayout* layout) : QComboBox(parent)
{
    if (const std::optional<QFont> adopted = combo_box_place::adopt(this, cbx, layout)) {
        m_font = *adopted;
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
    // Emitted before measuring, so items added by a directly connected slot count.
    emit clicked();
    combo_box_place::openFitted(this, calcDropDownFitWidth(), [this] { QComboBox::showPopup(); });
}
