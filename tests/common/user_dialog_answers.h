#pragma once

#include "workstation/user_login_dlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>

// Answers the window's user dialogs (UserLoginDlg) as they come, with real keys and clicks: each
// answer is a name and password (and a reason where asked), or a cancel; the refusal the dialog
// showed before each answer is kept.
struct DialogAnswers {
    struct Answer {
        QString name, password;
        bool cancel = false;
        QString reason = QString();  // typed when the dialog asks one
    };
    std::deque<Answer> answers;
    QStringList refusals;  // the refusal shown when each answer was typed
    int answered = 0;

    void arm()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { answer(); });
        timer.start();
    }

private:
    void answer()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = qobject_cast<UserLoginDlg*>(w);
            if (!dlg || !dlg->isVisible() || answers.empty())
                continue;
            const Answer a = answers.front();
            answers.pop_front();
            refusals << dlg->refusal();
            ++answered;
            if (a.cancel) {
                QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("userLoginCancel")), Qt::LeftButton);
                return;
            }
            auto* name = dlg->findChild<QLineEdit*>(QStringLiteral("userNameEdit"));
            name->clear();
            QTest::keyClicks(name, a.name);
            QTest::keyClicks(dlg->findChild<QLineEdit*>(QStringLiteral("userPasswordEdit")), a.password);
            if (auto* reason = dlg->findChild<QLineEdit*>(QStringLiteral("userReasonEdit"))) {
                reason->clear();
                QTest::keyClicks(reason, a.reason);
            }
            QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("userLoginOk")), Qt::LeftButton);
            return;
        }
    }

    QTimer timer;
};

