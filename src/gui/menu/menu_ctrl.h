// The menu bar controller. The menus themselves (language, chip, connection rate, help) are
// built by their own module later; until then the menu bar stays empty.
#pragma once

#include <QObject>
#include <QString>

class QMenuBar;
class MainDlg;

class MenuCtrl : public QObject {
    Q_OBJECT
public:
    MenuCtrl(QMenuBar* menubar, MainDlg* parent);

    // Builds the menus (called once by the main window when its interface is built).
    void initView();
    // Shows `name` as the current chip in the Chip menu.
    void resetChipView(const QString& name);
    // While false, the commands of the File, Chip and Help menus are ignored.
    void setEnable(bool en) { enable = en; }
    bool isEnable() const { return enable; }

private:
    bool enable = true;
    QMenuBar* m_menubar;
    MainDlg* m_parent;
};
