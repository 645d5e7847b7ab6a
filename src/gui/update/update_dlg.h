// The frameless progress window of a download or a programmer firmware update: a message, a
// progress text and a progress bar. Every setter may be called from any thread; the change is
// carried out on the interface thread, in the order of the calls made by one thread.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class updateFace;
}

class UpdateDlg : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDlg(QWidget* parent = nullptr);
    ~UpdateDlg() override;

    // Width and height of the strip; within a narrower main window it takes that window's width.
    static constexpr int STRIP_WIDTH = 800;
    static constexpr int STRIP_HEIGHT = 60;

    // Interface thread: splash-screen, frameless, application-modal, centred within the main
    // window; shows the message and the progress text.
    void show(const QString& meg, const QString& progress = QString());

    void setMegView(const QString& txt);
    void setProgressMegView(const QString& txt);
    // The bar shows the whole percent of idx_val in max_val (100 once idx_val reaches max_val);
    // nothing happens unless max_val > 0 and idx_val >= 0, or when the percent is unchanged.
    void setProgressBarView(qint64 max_val, qint64 idx_val);
    // Closes the window; until then neither Escape nor the window manager closes it, so the
    // progress of a running update stays in sight.
    void setExit();

    // The pure rule behind setProgressBarView; -1 when the values are not shown.
    static int progressPercent(qint64 max_val, qint64 idx_val);

    QString megText() const;
    QString progressMegText() const;
    int progressValue() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void applyProgressPercent(int percent);
    void placeOverParent();

    std::unique_ptr<Ui::updateFace> ui;
    int m_percent = 0;     // interface thread only
    bool m_exit = false;   // setExit() was called: a close is let through
};
