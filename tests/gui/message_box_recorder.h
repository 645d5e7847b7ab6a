// Answers the message boxes the window shows, in order, and records what each one said.
#pragma once

#include "gui_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <vector>

// Plays the operator for message boxes: a 5 ms timer looks through the top-level windows, copies
// what a visible box says into a SeenBox and then clicks a button on it. The copy comes first
// because the click ends the box. The timer fires only while its thread handles events, so a test
// has to keep the event loop turning, as it does through waitForBoxes().
struct SeenBox {
    QString title;
    QString text;
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

class MessageBoxRecorder {
public:
    // Each box gets the next answer; when none is left, its first button.
    explicit MessageBoxRecorder(std::deque<QMessageBox::StandardButton> answers = {}) : m_answers(std::move(answers))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }

    const std::vector<SeenBox>& boxes() const { return m_boxes; }
    bool waitForBoxes(size_t n, int limit_ms = 5000)
    {
        return waitFor([&] { return m_boxes.size() >= n; }, limit_ms);
    }

private:
    void poll()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || m_answered.contains(box))
                continue;
            // Marked before the click, so a box that is still visible at the next tick is not
            // answered twice. The QPointer turns null when its box is deleted, so a later box at
            // the same address counts as new.
            m_answered << box;
            m_boxes.push_back({box->windowTitle(), box->text(), box->informativeText(), box->icon(), box->standardButtons()});
            QAbstractButton* button = nullptr;
            if (!m_answers.empty()) {
                button = box->button(m_answers.front());
                m_answers.pop_front();
            }
            // Also reached when the queued answer names a button this box does not have; that
            // answer is used up all the same.
            if (!button)
                button = box->buttons().value(0);
            button->click();
            // The click may close or delete widgets in the list being walked, so the loop ends
            // here and the next tick looks for another box.
            return;
        }
    }

    QTimer m_timer;
    std::deque<QMessageBox::StandardButton> m_answers;
    std::vector<SeenBox> m_boxes;
    QList<QPointer<QMessageBox>> m_answered;
};
