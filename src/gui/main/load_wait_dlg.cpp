#include "main/load_wait_dlg.h"

#include "context/app_context.h"
#include "ui_loadwaitface.h"

#include "chip/chip_type.h"
#include "fun/function.h"
#include "project/project_image.h"
#include "settings/face_config.h"
#include "version/version.h"

#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThread>

LoadWaitDlg::LoadWaitDlg(AppContext& app_, QWidget* parent)
    : QDialog(parent), app(app_), ui(std::make_unique<Ui::loadWaitFace>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setMaximumSize(400, 60);
}

LoadWaitDlg::~LoadWaitDlg()
{
    // The thread ends by emitting a signal of this object, so the object must outlive it.
    joinLoadThread();
}

void LoadWaitDlg::joinLoadThread()
{
    if (!m_thread)
        return;
    // A QThread must not be deleted while it still runs.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

void LoadWaitDlg::show(std::function<void()> callback)
{
    m_callback = std::move(callback);
    // Queued, so that loadOver runs on the dialog's thread; on the loading thread it would wait
    // for itself.
    connect(this, &LoadWaitDlg::load_overed, this, &LoadWaitDlg::loadOver, Qt::QueuedConnection);
    QDialog::show();
    startLoad();
}

void LoadWaitDlg::startLoad()
{
    m_thread = QThread::create([this] {
        loading(app);
        emit load_overed();
    });
    m_thread->setObjectName(QStringLiteral("load_thread"));
    m_thread->start();
}

void LoadWaitDlg::loadOver()
{
    joinLoadThread();
    if (m_callback)
        m_callback();
    close();
}

void LoadWaitDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void LoadWaitDlg::loading(AppContext& app)
{
    QElapsedTimer started;
    started.start();

    app.chip->loadChip();

    FaceConfig& cfg = *app.face_cfg;
    cfg.loadFromFile(QDir::current().absoluteFilePath(app.version->config_file_name));

    app.edit_project->loadConfigFromFile(cfg, *app.chip);

    const int config_mode = cfg.getInt(QStringLiteral("config_mode"));
    const QString config_file = cfg.getString(QStringLiteral("config_file"));
    const QString current_chip = cfg.getString(QStringLiteral("current_chip"));

    app.setCurrentProject(config_mode);

    if (!config_file.isEmpty()) {
        const QString path = app.fun->getAbspath(config_file);
        if (!app.cfg_project->checkAndLoadFromConfigFile(path, *app.chip))
            cfg.setConfig(QStringLiteral("config_file"), QString());
    }

    app.chip->setSelectChip(current_chip);
    if (current_chip.isEmpty())
        cfg.setConfig(QStringLiteral("current_chip"), app.chip->chipCtrl().getName());

    if (!app.cfg_project->chip)
        app.cfg_project->setChip(app.chip->getIndexChip(0));

    while (started.elapsed() < MIN_SHOW_MS)
        QThread::msleep(10);
}
