// The start-up splash: shown over the still empty main window while "load_thread" loads the
// catalogue, the settings and the projects; when loading is over it runs the callback and closes.
#pragma once

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>

namespace Ui {
class loadWaitFace;
}
class QKeyEvent;
class QThread;

class AppContext;

class LoadWaitDlg : public QDialog {
    Q_OBJECT
public:
    // Loads into `app`.
    LoadWaitDlg(AppContext& app, QWidget* parent = nullptr);
    ~LoadWaitDlg() override;

    // Keeps the callback, shows the splash and starts the loading thread.
    void show(std::function<void()> callback);

    // The loading sequence itself, into `app` (runs on "load_thread"; public so it can be tested
    // directly).
    static void loading(AppContext& app);

    // Shortest time the splash stays up, in milliseconds.
    static constexpr int MIN_SHOW_MS = 100;

signals:
    void load_overed();

protected:
    // The splash closes itself when loading is over; Escape does not take it away early.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void startLoad();
    void joinLoadThread();
    void loadOver();

    AppContext& app;
    std::unique_ptr<Ui::loadWaitFace> ui;
    std::function<void()> m_callback;
    QThread* m_thread = nullptr;
};
