#include "main/main_dlg.h"

#include "ui_mainwindow.h"

#include "context/app_context.h"
#include "fun/desktop.h"
#include "fun/settings_file.h"
#include "gang/gang_ctrl.h"
#include "main/load_wait_dlg.h"
#include "main/station_login.h"
#include "menu/menu_ctrl.h"
#include "update/update_dlg.h"
#include "workstation/trv470x_dld_dlg.h"
#include "workstation/vexa_connect_ctrl.h"

#include "fun/function.h"
#include "language/language_control.h"
#include "res/res_control.h"
#include "settings/face_config.h"
#include "version/version.h"
#include "vexa/vexa_device.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QLayout>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <memory>

MainDlg::MainDlg(AppContext& app_, QWidget* parent)
    : QMainWindow(parent), app(app_), ui(std::make_unique<Ui::MainWindow>())
{
    qRegisterMetaType<MessageCallback>("MessageCallback");
    ui->setupUi(this);
    resetCenterView(true);
    setWindowTitle(app.version->getName());
    setContextMenuPolicy(Qt::NoContextMenu);
    setWindowIcon(app.res->getResIcon(QStringLiteral("logo")));
    save_config = true;
    con_rate = 0;
    menu_ctrl = new MenuCtrl(ui->menubar, this);
}

MainDlg::~MainDlg()
{
    // Runs after closeEvent has already done the same, so stopBackground has to stand a second
    // call.
    stopBackground();
}

void MainDlg::show()
{
    QMainWindow::show();
    loadWait();
}

void MainDlg::loadWait()
{
    loading_dlg = new LoadWaitDlg(app, this);
    loading_dlg->show([this] { runView(); });
}

void MainDlg::runView()
{
    FaceConfig& cfg = *app.face_cfg;
    LanguageControl& lang = *app.language;
    lang.loadLanguage();
    const int language_mode = cfg.getInt(QStringLiteral("language_mode"));
    con_rate = MenuCtrl::validRate(cfg.getInt(QStringLiteral("con_rate")));
    lang.selLanguageMode(language_mode);
    // With an application style sheet (the message-box button texts) Qt no longer hands a
    // form's font down to its child widgets; they take the application font instead. The
    // forms' common font ("Times New Roman" 10 pt, the main window's) becomes that font.
    QApplication::setFont(font());
    lang.setMessageBoxLanguage(app.main_app, language_mode);

    connect(this, &MainDlg::message_box_view, this,
            [this](const QString& title, int mode, int icon, const QString& txt, const QString& meg,
                   const MessageCallback& callback, QWidget* parent) {
                setMessageView(title, mode, icon, txt, meg, callback, parent);
            },
            Qt::QueuedConnection);

    menu_ctrl->initView();
    connect(this, &MainDlg::menu_chip_view, menu_ctrl, &MenuCtrl::resetChipView, Qt::QueuedConnection);

    statusLabel = new QLabel(QString(), this);
    statusLabel->setFont(QFont(QStringLiteral("Times New Roman"), 10));
    statusLabel->setAlignment(Qt::AlignBottom | Qt::AlignLeft);
    QSizePolicy label_policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    label_policy.setHorizontalStretch(0);
    label_policy.setVerticalStretch(0);
    statusLabel->setSizePolicy(label_policy);
    ui->statusBar->addWidget(statusLabel);
    // The line keeps the height of its tallest words (the programmer's state) from the start, so
    // that the window need not grow when they come.
    statusLabel->setText(app.fun->getHtmlStr(QStringLiteral("VEXA"), Qt::black, 5, true));
    statusLabel->setMinimumHeight(statusLabel->sizeHint().height());
    statusLabel->clear();
    connect(this, &MainDlg::status_view, statusLabel, &QLabel::setText, Qt::QueuedConnection);

    updateHintBt = new QPushButton(this);
    updateHintBt->setIcon(app.fun->getStyleIcon(57));
    updateHintBt->setText(QString());
    QFont hint_font(QStringLiteral("Times New Roman"), 8);
    hint_font.setItalic(true);
    updateHintBt->setFont(hint_font);
    ui->statusBar->addWidget(updateHintBt);
    connect(updateHintBt, &QPushButton::clicked, this, &MainDlg::updateHintClicked);
    connect(this, &MainDlg::update_v_view, this, &MainDlg::refreshUpdateHint, Qt::QueuedConnection);
    updateHintBt->hide();

    vexa_connect_ctrl = new VexaConnectCtrl(this);

    stackWidget = new QStackedWidget(this);
    ui->centralLayout->insertWidget(0, stackWidget);
    trv470x = new Trv470xDldDlg(app, this);
    stackWidget->addWidget(trv470x);
    trv470x->initFace();
    vexa_connect_ctrl->setWorkerGuard(&trv470x->workerGuard());
    // Gang programming: while its sites burn, the monitor leaves the programmers alone.
    GangCtrl::Monitor monitor;
    monitor.busy = [this] { return vexa_connect_ctrl->isUpdating(); };
    monitor.suspend = [this](int sites) {
        vexa_connect_ctrl->stopCheck(true);
        app.vexa->close();
        sendStatusView(QStringLiteral("<b>%1: %2</b>").arg(app.language->getStr("GANG_TITLE")).arg(sites));
    };
    monitor.resume = [this] { vexa_connect_ctrl->startCheck(); };
    gang_ctrl = new GangCtrl(*stackWidget, *trv470x, monitor, this);
    // A chip put in or taken out may start the job's next burn.
    connect(vexa_connect_ctrl, &VexaConnectCtrl::chip_presence_changed, trv470x, &Trv470xDldDlg::chipPresence,
            Qt::QueuedConnection);

    update_dld_url.clear();
    new_version.clear();
    connect(this, &MainDlg::update_dlg_view, this, &MainDlg::setUpdateDlgView);

    announceDamagedSettings();

    // Who works here: a store with users asks for a log-in before anything else.
    station_login = new StationLogin(this, ui->statusBar, *app.language);
    station_login->quit = [this] { menu_ctrl->quit(); };
    station_login->note = [this](const QString& text) { trv470x->sendToLogView(text, false); };
    menu_ctrl->switch_user = [this] { station_login->switchUser(); };
    menu_ctrl->log_out = [this] { station_login->logOut(); };
    menu_ctrl->audit = [this] { station_login->showAudit(); };
    QTimer::singleShot(0, station_login, &StationLogin::start);

    QTimer::singleShot(100, this, &MainDlg::waitView);
    m_view_ready = true;
    emit view_ready();
}

void MainDlg::announceDamagedSettings()
{
    FaceConfig& cfg = *app.face_cfg;
    if (!cfg.isDamaged())
        return;
    // The window runs on defaults: the operator hears it now, with the name of the old file.
    const QString path = settingsFilePath();
    const QString kept = cfg.keepDamagedFile();
    const LanguageControl& lang = *app.language;
    const QString where = kept.isEmpty()
                              ? lang.getStr("SETTINGS_NOT_KEPT") + QLatin1Char('\n') + QDir::toNativeSeparators(path)
                              : lang.getStr("SETTINGS_KEPT") + QLatin1Char('\n') + QDir::toNativeSeparators(kept);
    setToMessageView(app.version->getName(), 0, 2, lang.getStr("SETTINGS_DAMAGED"), where);
}

void MainDlg::waitView()
{
    // The window may be closed within the 100 ms before this timer fires. Starting the monitor
    // then would undo stopBackground.
    if (m_closed)
        return;
    resetCenterView(false);
    vexa_connect_ctrl->startCheck();
    startCheckUpdate();
}

// Blocks until the operator answers, then gives the answer to the callback and to the caller. It
// touches widgets, so it belongs to the interface thread; other threads go through
// setToMessageView, which returns at once and delivers the answer by callback alone.
bool MainDlg::setMessageView(const QString& title, int mode, int icon, const QString& txt, const QString& meg,
                             const MessageCallback& callback, QWidget* parent)
{
    const bool result = Desktop::current().messageBox(title, mode, icon, txt, meg, parent ? parent : this);
    if (callback)
        callback(result);
    return result;
}

void MainDlg::setToMessageView(const QString& title, int mode, int icon, const QString& txt, const QString& meg,
                               const MessageCallback& callback, QWidget* parent)
{
    emit message_box_view(title, mode, icon, txt, meg, callback, parent);
}

// May be called from any thread, since the label is connected queued. That connection is made in
// runView, so a text sent earlier is not shown.
void MainDlg::sendStatusView(const QString& txt)
{
    emit status_view(txt);
}

void MainDlg::setStatusView(const QString& txt, const QColor& color, int size, bool bold)
{
    sendStatusView(app.fun->getHtmlStr(txt, color, size, bold));
}

void MainDlg::sendChipUpdateView(const QString& name)
{
    emit menu_chip_view(name);
}

void MainDlg::setMenusEnabled(bool en)
{
    if (menu_ctrl)
        menu_ctrl->setEnable(en);
}

void MainDlg::setChipEditEnable(bool en)
{
    if (menu_ctrl)
        menu_ctrl->setChipEditEnable(en);
}

void MainDlg::suspendMonitor()
{
    if (vexa_connect_ctrl)
        vexa_connect_ctrl->setSuspend();
}

void MainDlg::continueMonitor()
{
    if (vexa_connect_ctrl)
        vexa_connect_ctrl->setContinue();
}

MenuPage* MainDlg::menuPage()
{
    return trv470x;
}

void MainDlg::setConRate(int rate)
{
    if (rate == con_rate)
        return;
    con_rate = rate;
    app.face_cfg->setConfig(QStringLiteral("con_rate"), rate);
}

void MainDlg::reflashFaceView()
{
    if (trv470x)
        trv470x->reflashFaceView();
    if (gang_ctrl)
        gang_ctrl->retranslate();
    if (vexa_connect_ctrl)
        vexa_connect_ctrl->reflashStatusView();
    if (station_login)
        station_login->refresh();
    if (updateHintBt && updateHintBt->isVisible())
        refreshUpdateHint();
}

QRect MainDlg::centerGeometry(const QRect& screen, const QSize& current, bool first)
{
    int w = screen.width() / 2;
    int h = screen.height() / 2;
    if (!first) {
        w = std::max(w, current.width());
        h = std::max(h, current.height());
        if (w < h / 0.6)
            w = static_cast<int>(h / 0.6);
        if (w > screen.width())
            w = screen.width();
    }
    h = std::min(h, screen.height());
    const int x = screen.left() + (screen.width() - w) / 2;
    const int y = screen.top() + (screen.height() - h) / 2;
    return QRect(x, y, w, h);
}

void MainDlg::resetCenterView(bool first)
{
    // With the cursor on no screen, the primary screen is used. The window goes where panels
    // and task bars leave room, its frame (title bar) included.
    QScreen* on = app.fun->getCurrentScreen();
    if (!on)
        on = QGuiApplication::primaryScreen();
    if (!on)
        return;
    const QRect screen = on->availableGeometry().marginsRemoved(
        QMargins(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                 frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom()));
    if (screen.isEmpty())
        return;
    if (first)
        setGeometry(centerGeometry(screen, size(), true));
    else
        placeOn(screen);
}

int MainDlg::tallestHeight() const
{
    const int now = layout()->totalMinimumSize().height();
    if (!trv470x || !stackWidget)
        return now;
    return now + std::max(0, trv470x->tallestMinimumHeight() - stackWidget->minimumSizeHint().height());
}

void MainDlg::placeOn(const QRect& available)
{
    // An explicit least height: the window's layout no longer raises it (nor the window) when a
    // part of the page asks for more. On a screen lower than that the window keeps that height:
    // squeezed, its page could not be read.
    const int tallest = tallestHeight();
    setMinimumHeight(tallest);
    setGeometry(centerGeometry(available, QSize(width(), std::max(height(), tallest)), false));
}

QString MainDlg::settingsFilePath()
{
    return settings_file::path();
}

void MainDlg::seeHelpDoc()
{
    if (menu_ctrl)
        menu_ctrl->seeHelpDoc();
}

void MainDlg::stopBackground()
{
    // Download and function workers first: they resume the monitor as they end.
    if (trv470x)
        trv470x->stopWorkers();
    // This waits for the chips in progress, so closing the window can take as long as a burn.
    if (gang_ctrl)
        gang_ctrl->endRun();
    // The monitor comes after the gang run, which holds a callback that starts it again.
    if (vexa_connect_ctrl)
        vexa_connect_ctrl->stopCheck(true);
    stopUpdateThreads();
}

void MainDlg::closeEvent(QCloseEvent* event)
{
    m_closed = true;
    // The monitor thread must not reach the window or the device while they are torn down.
    stopBackground();
    if (save_config)
        app.face_cfg->saveToFile(settingsFilePath());
    app.vexa->close();
    event->accept();
}

void MainDlg::setUpdateDlgView(const QString& title, const QString& message)
{
    // There is one update dialog at a time: the old one is told to exit before the pointer moves
    // to the new one.
    if (update_dlg)
        update_dlg->setExit();
    update_dlg = new UpdateDlg(this);
    // The dialog deletes itself when closed, which is why updateDlg() tests the pointer each time
    // instead of relying on it.
    update_dlg->setAttribute(Qt::WA_DeleteOnClose);
    update_dlg->setWindowTitle(title);
    update_dlg->show(title, message);
}

bool MainDlg::sendUpdateDlgView(const QString& title, const QString& meg, int wait_ms)
{
    // Waiting on the interface thread would block the very thread that has to run the queued call,
    // so here the dialog is made directly.
    if (QThread::currentThread() == thread()) {
        setUpdateDlgView(title, meg);
        return true;
    }
    // The worker drives the window right after this call: wait until the interface thread has
    // created and shown it. The wait is bounded so a closing window never blocks a worker for ever.
    auto shown = std::make_shared<QSemaphore>(0);
    // The semaphore is shared because this function may time out and return first; the queued call
    // can still run later and release it.
    QMetaObject::invokeMethod(
        this,
        [this, title, meg, shown] {
            // The connected slot belongs to this same thread, so it runs inside the emit and the
            // dialog is up before the semaphore is released.
            emit update_dlg_view(title, meg);
            shown->release();
        },
        Qt::QueuedConnection);
    // False means only that the time ran out; the dialog may still appear afterwards.
    return shown->tryAcquire(1, wait_ms);
}

UpdateDlg* MainDlg::updateDlg() const
{
    // A hidden dialog counts as none, so progress that arrives late is dropped.
    return update_dlg && update_dlg->isVisible() ? update_dlg.data() : nullptr;
}

// Runs fn on the interface thread: at once when called there, otherwise queued. The dialog is
// looked up when fn runs, not when it is handed over, as it may have closed in between; fn is then
// skipped. What fn uses must be captured by value, because the caller may have returned by that
// time.
void MainDlg::withUpdateDlg(std::function<void(UpdateDlg*)> fn)
{
    auto run = [this, fn = std::move(fn)] {
        if (UpdateDlg* dlg = updateDlg())
            fn(dlg);
    };
    if (QThread::currentThread() == thread())
        run();
    else
        QMetaObject::invokeMethod(this, std::move(run), Qt::QueuedConnection);
}

void MainDlg::sendUpdateDlgMeg(const QString& txt)
{
    withUpdateDlg([txt](UpdateDlg* dlg) { dlg->setMegView(txt); });
}

void MainDlg::sendUpdateDlgProgressMeg(const QString& txt)
{
    withUpdateDlg([txt](UpdateDlg* dlg) { dlg->setProgressMegView(txt); });
}

void MainDlg::sendUpdateDlgProgressBar(qint64 max_val, qint64 idx_val)
{
    withUpdateDlg([max_val, idx_val](UpdateDlg* dlg) { dlg->setProgressBarView(max_val, idx_val); });
}

QString MainDlg::updateProgressText(const LanguageControl& lang, qint64 size, qint64 idx)
{
    constexpr double MB = 1048576.0;
    return QString::number(size / MB, 'f', 3) + QStringLiteral(" MB ") + lang.getStr("HAVE_DLD_STR")
           + QStringLiteral(":") + QString::number(idx / MB, 'f', 3) + QStringLiteral(" MB ");
}

void MainDlg::setUpdateDlgProgressView(qint64 size, qint64 idx)
{
    const QString text = updateProgressText(*app.language, size, idx);
    withUpdateDlg([text, size, idx](UpdateDlg* dlg) {
        dlg->setProgressMegView(text);
        dlg->setProgressBarView(size, idx);
    });
}

void MainDlg::setUpdateDlgClose()
{
    // Calls queued from one thread keep their order, so the exit does not overtake progress the
    // same worker sent before it.
    withUpdateDlg([](UpdateDlg* dlg) { dlg->setExit(); });
}
