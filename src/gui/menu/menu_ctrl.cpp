#include "menu/menu_ctrl.h"

#include "main/main_dlg.h"

#include <QMenuBar>

MenuCtrl::MenuCtrl(QMenuBar* menubar, MainDlg* parent)
    : QObject(parent), m_menubar(menubar), m_parent(parent)
{
}

void MenuCtrl::initView() {}

void MenuCtrl::resetChipView(const QString& name)
{
    Q_UNUSED(name);
}
