// Who works at the station, for the main window: at start a store with users asks for a user's
// name and password (a store without users works as before and says once where users are
// added); the status bar names the user logged in; the File menu's "Switch user", "Log out" and
// "Audit" come here. Every burn of the window names the user logged in (station_user).
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class LanguageControl;
class QLabel;
class QStatusBar;
class QWidget;

class StationLogin : public QObject {
    Q_OBJECT
public:
    StationLogin(QWidget* window, QStatusBar* bar, const LanguageControl& lang);

    // At start (and after Log out): asks for a log-in when the store has users. Cancel ends the
    // program (through `quit`).
    void start();
    // Asks for another user; Cancel keeps the one logged in.
    void switchUser();
    void logOut();
    // The audit list (a supervisor or engineer; an operator is asked for one).
    void showAudit();
    // Repaints the status bar's line in the current language.
    void refresh();

    std::function<void()> quit;
    // A line for the window's log (the one note of a store without users).
    std::function<void(const QString&)> note;

private:
    // True when the store has users (`granted`: the dialog was shown and granted). `store_there`
    // receives whether the station's store could be opened.
    bool askLogIn(bool* granted, bool* store_there = nullptr);

    QWidget* m_window;
    const LanguageControl& m_lang;
    QLabel* m_label = nullptr;
    bool m_has_users = false;
    bool m_noted = false;  // the note of a store without users was given
};
