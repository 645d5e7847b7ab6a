// Answers the message boxes of a test: while armed it clicks `which` (or, when the box has no
// such button, its first button) on every visible message box, and records what it saw (its
// size included).
// Armed with `once`, it answers the first box only and leaves later ones to another presser.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

struct BoxPresser {
    QMessageBox::StandardButton which = QMessageBox::Ok;
    // The buttons, title and text of the last box answered.
    QMessageBox::StandardButtons seen = QMessageBox::NoButton;
    QString title;
    QString text;
    QString informative;
    int icon = -1;
    QSize size;
    bool pressed = false;
    int count = 0;

    BoxPresser() = default;
    explicit BoxPresser(QMessageBox::StandardButton button) : which(button) {}
    BoxPresser(const BoxPresser&) = delete;
    BoxPresser& operator=(const BoxPresser&) = delete;
    ~BoxPresser() { delete timer; }

    void arm(bool answer_once = false)
    {
        once = answer_once;
        if (timer)
            return;
        timer = new QTimer;
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [this] { answer(); });
        timer->start();
    }

private:
    void answer()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            seen = box->standardButtons();
            title = box->windowTitle();
            text = box->text();
            informative = box->informativeText();
            icon = static_cast<int>(box->icon());
            size = box->size();
            QAbstractButton* button = box->button(which);
            if (!button)
                button = box->buttons().value(0);
            if (!button)
                continue;
            button->click();
            pressed = true;
            ++count;
            if (once)
                timer->stop();
            return;
        }
    }

    QPointer<QTimer> timer;
    bool once = false;
};
