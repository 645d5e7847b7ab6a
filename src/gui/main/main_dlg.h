// The main window: hosts the download dialog, owns the status bar and the connection monitor,
// and is the one way in which any thread shows a message box or a status text.
#pragma once

#include <QMainWindow>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace Ui {
class MainWindow;
}
class QLabel;
class QPushButton;
class QStackedWidget;
class MenuCtrl;
class VexaConnectCtrl;
class Trv470xDldDlg;
class LoadWaitDlg;

// Called on the interface thread with the operator's answer once a message box has closed.
using MessageCallback = std::function<void(bool)>;
Q_DECLARE_METATYPE(MessageCallback)

class MainDlg : public QMainWindow {
    Q_OBJECT
public:
    explicit MainDlg(QWidget* parent = nullptr);
    ~MainDlg() override;

    // Shows the window, still empty, and the splash; the interface is built when loading is over.
    void show();

    // Interface thread only: a modal message box; true when the operator accepted.
    // mode 0: OK; 1: Yes/No; 2: OK/Cancel; other values behave as 0.
    // icon: 0 none, 1 information, 2 warning, 3 critical, 4 question.
    bool setMessageView(const QString& title, int mode = 1, int icon = 0, const QString& txt = QString(),
                        const QString& meg = QString(), const MessageCallback& callback = nullptr,
                        QWidget* parent = nullptr);
    // Any thread: queues a message box; the callback (if any) runs on the interface thread.
    void setToMessageView(const QString& title, int mode, int icon, const QString& txt,
                          const QString& meg = QString(), const MessageCallback& callback = nullptr,
                          QWidget* parent = nullptr);

    // Any thread: the status line shows `txt` (rich text allowed).
    void sendStatusView(const QString& txt);
    void setStatusView(const QString& txt, const QColor& color = Qt::black, int size = 3, bool bold = false);
    // Any thread: the Chip menu shows `name` as the current chip.
    void sendChipUpdateView(const QString& name);

    void setConRate(int rate);
    int conRate() const { return con_rate; }

    // Repaints every text after a language switch.
    void reflashFaceView();

    // Window geometry: first pass half the screen, second pass at least 5:3 within the screen.
    void resetCenterView(bool first);
    // The pure rule behind resetCenterView, for a screen rectangle and the current window size.
    static QRect centerGeometry(const QRect& screen, const QSize& current, bool first);

    QString settingsFilePath() const;

    VexaConnectCtrl* connectCtrl() const { return vexa_connect_ctrl; }
    MenuCtrl* menuCtrl() const { return menu_ctrl; }
    Trv470xDldDlg* dldDlg() const { return trv470x; }
    QLabel* statusLine() const { return statusLabel; }
    bool isViewReady() const { return m_view_ready; }

    bool save_config = true;
    QString update_dld_url;
    QString new_version;

signals:
    void message_box_view(const QString& title, int mode, int icon, const QString& txt, const QString& meg,
                          const MessageCallback& callback, QWidget* parent);
    void update_dlg_view(const QString& title, const QString& message);
    void status_view(const QString& text);
    void menu_chip_view(const QString& name);
    void update_v_view();
    // Emitted once the interface is built (end of runView).
    void view_ready();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void loadWait();
    void runView();
    void waitView();
    void startCheckUpdate();
    void setUpdateDlgView(const QString& title, const QString& message);
    void updateHintClicked();
    void refreshUpdateHint();
    void stopBackground();

    std::unique_ptr<Ui::MainWindow> ui;
    std::atomic<int> con_rate{0};  // read by the monitor thread
    MenuCtrl* menu_ctrl = nullptr;
    QLabel* statusLabel = nullptr;
    QPushButton* updateHintBt = nullptr;
    VexaConnectCtrl* vexa_connect_ctrl = nullptr;
    QStackedWidget* stackWidget = nullptr;
    Trv470xDldDlg* trv470x = nullptr;
    LoadWaitDlg* loading_dlg = nullptr;
    bool m_view_ready = false;
    bool m_closed = false;
};
