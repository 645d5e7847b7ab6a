/*
 * Shows a strip-shaped progress window and feeds it from worker threads. The setters copy their
 * argument into a lambda, and onInterfaceThread runs it on the thread that owns the window, at
 * once or through its event queue. show() touches the widgets directly and so must be called on
 * that thread. The window refuses to close until setExit() has set m_exit, which closeEvent tests.
 */
#include "update/update_dlg.h"

#include "ui_updateface.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMetaObject>

#include <algorithm>
#include <QThread>

namespace {

// Runs `fn` on the thread of `obj`: at once when already there, else queued (so calls from one
// thread keep their order).
template <typename Fn>
void onInterfaceThread(QObject* obj, Fn&& fn)
{
    if (QThread::currentThread() == obj->thread())
        fn();
    else
        QMetaObject::invokeMethod(obj, std::forward<Fn>(fn), Qt::QueuedConnection);
}

} // namespace

UpdateDlg::UpdateDlg(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::updateFace>())
{
    ui->setupUi(this);
    setFixedSize(STRIP_WIDTH, STRIP_HEIGHT);
}

UpdateDlg::~UpdateDlg() = default;

void UpdateDlg::show(const QString& meg, const QString& progress)
{
    // Changing the window flags hides a visible widget, so this comes before QDialog::show().
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    ui->megLabel->setText(meg);
    ui->progressMegLabel->setText(progress);
    placeOverParent();
    QDialog::show();
}

void UpdateDlg::placeOverParent()
{
    QWidget* parent = parentWidget() ? parentWidget()->window() : nullptr;
    if (!parent || !parent->isVisible())
        return;
    // Centred on the window and never wider than it: the strip does not reach past its edges.
    const QRect area = parent->frameGeometry();
    // A parent 1000 wide at x = 100 gives width 800 and x = 200; one 600 wide gives 600 and the
    // parent's own x.
    const int width = std::min(STRIP_WIDTH, area.width());
    setFixedSize(width, STRIP_HEIGHT);
    move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - STRIP_HEIGHT) / 2);
}

void UpdateDlg::setMegView(const QString& txt)
{
    onInterfaceThread(this, [this, txt] { ui->megLabel->setText(txt); });
}

void UpdateDlg::setProgressMegView(const QString& txt)
{
    onInterfaceThread(this, [this, txt] { ui->progressMegLabel->setText(txt); });
}

int UpdateDlg::progressPercent(qint64 max_val, qint64 idx_val)
{
    if (max_val <= 0 || idx_val < 0)
        return -1;
    if (idx_val >= max_val)
        return 100;
    // Rounds down: 2 of 3 gives 200 / 3 = 66. The product is formed in 64 bits, so byte counts of
    // several gigabytes do not overflow.
    return static_cast<int>(idx_val * 100 / max_val);
}

void UpdateDlg::setProgressBarView(qint64 max_val, qint64 idx_val)
{
    const int percent = progressPercent(max_val, idx_val);
    if (percent < 0)
        return;
    onInterfaceThread(this, [this, percent] { applyProgressPercent(percent); });
}

void UpdateDlg::applyProgressPercent(int percent)
{
    // m_percent is compared here, not in the caller's thread, so it needs no lock.
    if (percent == m_percent)
        return;
    m_percent = percent;
    ui->progressBar->setValue(percent);
}

void UpdateDlg::setExit()
{
    onInterfaceThread(this, [this] {
        // Set before close(), because closeEvent ignores the close while m_exit is false.
        m_exit = true;
        close();
    });
}

void UpdateDlg::keyPressEvent(QKeyEvent* event)
{
    // QDialog would reject the dialog on Escape, so the key is consumed here.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void UpdateDlg::closeEvent(QCloseEvent* event)
{
    if (!m_exit) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QString UpdateDlg::megText() const
{
    return ui->megLabel->text();
}

QString UpdateDlg::progressMegText() const
{
    return ui->progressMegLabel->text();
}

int UpdateDlg::progressValue() const
{
    return ui->progressBar->value();
}
