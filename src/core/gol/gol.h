// The global context: the process-wide singletons every part of the tool reaches.
#pragma once

class QCoreApplication;
class MainDlg;

struct Gol {
    QCoreApplication* main_app = nullptr;
    MainDlg* main_dlg = nullptr;
};

extern Gol gol;
