// The download dialog: the one working page of the main window. Its panels and controllers are
// built by their own modules later; for now it is an empty page with its set-up entry points.
#pragma once

#include <QDialog>

class MainDlg;

class Trv470xDldDlg : public QDialog {
    Q_OBJECT
public:
    explicit Trv470xDldDlg(MainDlg* parent);

    // Once only; later calls return at once.
    void initFace();
    // Repaints every text in the current language.
    void reflashFaceView();

private:
    bool m_init = false;
};
