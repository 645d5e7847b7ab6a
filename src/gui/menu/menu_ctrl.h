// The menu bar controller: File (language, Exit), Chip (current chip, switching it), Connect
// (the programmer communication rate) and Help (user guide, update check, firmware export,
// about box). It rebuilds the whole menu bar when the language changes. While the download
// dialog runs an operation it disables the menus: the File, Chip and Help commands are then
// ignored, the Connect menu keeps working.
//
// Decisions where the behaviour was open:
// - A stored rate outside 0..7 counts as rate 0 (1 MHz): the window's con_rate is normalised
//   on loading (validRate), so the menu and the programmer's rate agree; the setting keeps
//   the stored value until the operator picks a rate.
// - User guide: a copy made by an earlier run in the working folder is used again; when the
//   copy cannot be made the shipped file is opened where it is; when there is no shipped
//   file a critical box names the missing file. Nothing stops the tool.
// - Firmware export: the copy replaces the target atomically (an old export survives a failed
//   copy); a source that cannot be read or a target that cannot be written gives a critical
//   box naming the file; the file manager shows the target only after a successful copy.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class MenuHost;
class AppContext;
class QIcon;

class MenuCtrl : public QObject {
    Q_OBJECT
public:
    // The eight rates, index 0 to 7.
    static const QStringList RATE_TEXTS;

    // The menus of `menubar`; `parent` is the window (its widget becomes the QObject parent, its
    // context the menus' context).
    MenuCtrl(QMenuBar* menubar, MenuHost* parent);

    // Builds File, Chip, Connect and Help (called once by the main window).
    void initView();
    // Clears the menu bar and builds it again in the current language.
    void reflashMenuView();

    void setEnable(bool en) { enable = en; }
    bool isEnable() const { return enable; }
    // While false, choosing a chip is ignored (configuration-file mode).
    void setChipEditEnable(bool en) { chip_edit_enable = en; }
    bool isChipEditEnable() const { return chip_edit_enable; }

    // The current-chip entry shows `name`; the sel mark moves to its switch entry (none when
    // no entry has that name).
    void resetChipView(const QString& name);
    // Opens the user guide of the current language.
    void seeHelpDoc();
    // The tool update dialog (Check Update).
    void checkUpdated();
    // Copies the programmer firmware under its version name ("VEXA_V2.0026.4710.4711.bin") into the
    // working folder (single-file build) or the folder above it, and shows it in the file manager.
    void exportVexaFirmware();
    // The about box.
    void viewAbout();

    // A stored rate outside 0..7 counts as 0.
    static int validRate(int rate);

    // The entries of the current menu bar (rebuilt with it).
    struct Entries {
        QMenu* file = nullptr;
        QMenu* language = nullptr;
        QAction* chinese = nullptr;
        QAction* english = nullptr;
        QAction* switch_user = nullptr;
        QAction* log_out = nullptr;
        QAction* audit = nullptr;
        QAction* exit = nullptr;
        QMenu* chip = nullptr;
        QAction* cur_chip = nullptr;
        QMenu* sel_chip = nullptr;
        QList<QAction*> chips;
        QMenu* connect = nullptr;
        QMenu* rate = nullptr;
        QList<QAction*> rates;
        QMenu* help = nullptr;
        QAction* guide = nullptr;
        QAction* check_update = nullptr;
        QAction* export_fw = nullptr;
        QAction* about = nullptr;
    };
    const Entries& entries() const { return m; }
    // How many times the menu bar was built.
    int buildCount() const { return m_builds; }

    // How Exit ends the process (QCoreApplication::exit(0): the window's close handling, and
    // with it the settings file, is passed over). Tests put a recorder here.
    std::function<void()> quit;
    // File's Switch user, Log out and Audit (the station's log-in; none set: the entries do nothing).
    std::function<void()> switch_user, log_out, audit;
    // The self mode for the export (Function::checkSelfMode). Tests choose one here.
    std::function<int()> self_mode;

private:
    void buildFileMenu();
    void buildChipMenu();
    void buildConnectMenu();
    void buildHelpMenu();
    void fileMenuTriggered(QAction* action);
    void chipMenuTriggered(QAction* action);
    void connectMenuTriggered(QAction* action);
    void helpMenuTriggered(QAction* action);
    void setLanguage(int mode);
    void selectChip(const QString& name);
    void setRate(int index);
    void showRate(int index);
    void failureBox(const QString& title_key, const QString& path);
    QString str(const char* key) const;
    QIcon resIcon(const char* key) const;

    QMenuBar* m_menubar;
    MenuHost* m_parent;
    AppContext& app;
    bool enable = true;
    bool chip_edit_enable = true;
    Entries m;
    int m_builds = 0;
};
