// The serial store's next serial published on a download worker while the interface thread
// reads the panel's value and the settings: the worker touches no widget, each new value reaches
// the field through the queued roll_code_updated signal, in order, and the settings (and their
// file) hold the last one. Also built and run under ThreadSanitizer. (The queued events are
// delivered after the worker has ended: Qt's own libraries are not instrumented, so a hand-over
// inside them would be reported.)
#include "ui_trv470xdldface.h"

#include "panels/roll_code_ctrl.h"
#include "workstation/trv470x_dld_dlg.h"

#include "chip/chip_type.h"
#include "context/app_context.h"
#include "language/language_control.h"
#include "project/project_image.h"
#include "settings/face_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(RollCodeAdvance, WorkerValuesReachTheFieldInOrder)
{
    AppContext app(QCoreApplication::instance());
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    app.language->loadLanguage();
    app.chip->loadChip();
    app.edit_project->loadConfigFromFile(*app.face_cfg, *app.chip);

    Trv470xDldDlg dlg(app, nullptr);
    dlg.initFace();
    auto* roll = dlg.ctrlAs<RollCodeCtrl>(DldPage::ROLL_CODE);
    ASSERT_NE(roll, nullptr);
    QLineEdit* field = dlg.face().rollingCodeDataLineEdit;
    ASSERT_EQ(field->text(), QStringLiteral("0000 0000 0000"));

    QStringList seen;
    QObject::connect(field, &QLineEdit::textChanged, [&seen](const QString& t) { seen << t; });

    constexpr int CHIPS = 300;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // After each burn the current project holds the serial store's next serial (here one
        // more each time) and the page publishes it.
        for (int i = 0; i < CHIPS; ++i) {
            app.cur_project->setRollCodeDataAdd();
            roll->publishCurrentRollCode();
        }
        done = true;
    });
    do {
        // What the interface thread may read while a download runs.
        const QString shown = roll->rollData();
        const QString stored = app.face_cfg->getString(QStringLiteral("rolling_code_data"));
        EXPECT_TRUE(shown.startsWith(QStringLiteral("0000 0000 "))) << shown.toStdString();
        EXPECT_TRUE(stored.startsWith(QStringLiteral("0000 0000 "))) << stored.toStdString();
    } while (!done.load());
    worker.join();
    EXPECT_EQ(field->text(), QStringLiteral("0000 0000 0000"));  // no widget touched by the worker
    QCoreApplication::processEvents();

    const QString last = app.edit_project->getRollDataStr();
    EXPECT_EQ(last, QStringLiteral("0000 0000 012C"));
    EXPECT_EQ(field->text(), last);
    EXPECT_EQ(roll->rollData(), last);
    EXPECT_EQ(app.face_cfg->getString(QStringLiteral("rolling_code_data")), last);
    // Custom mode: each advance also went to the settings file at once.
    QFile file(QDir(dir.path()).filePath(QStringLiteral("TRV470x Download Tool.temp")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains(last.toLatin1()));
    ASSERT_EQ(seen.size(), CHIPS);
    for (int i = 0; i < CHIPS; ++i)
        EXPECT_EQ(seen.at(i), QStringLiteral("0000 0000 %1").arg(i + 1, 4, 16, QLatin1Char('0')).toUpper());
}
