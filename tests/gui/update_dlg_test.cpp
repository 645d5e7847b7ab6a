// The update window: the progress rule, the progress text, and the main window's services that
// worker threads use to drive it (in call order, on the window created last, ignored when none).
#include "gui_fixture.h"

#include "main/main_dlg.h"
#include "update/update_dlg.h"

#include <QLabel>
#include <QProgressBar>

#include <atomic>
#include <memory>
#include <thread>

TEST(UpdateDlgRule, ProgressPercent)
{
    struct Case {
        qint64 max_val, idx_val;
        int percent;
    };
    const Case cases[] = {
        {1024, 0, 0},   {1024, 1024, 100}, {1024, 2048, 100}, {3, 1, 33}, {3, 2, 66},
        {0, 5, -1},     {-1, 5, -1},       {10, -1, -1},      {200LL * 1024 * 1024, 100LL * 1024 * 1024, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateDlg::progressPercent(c.max_val, c.idx_val), c.percent) << c.max_val << " " << c.idx_val;
}

TEST_F(GuiTest, UpdateProgressTextHasThreeDecimalsAndATrailingBlank)
{
    ASSERT_TRUE(app().language->loadLanguage());
    app().language->selLanguageMode(LanguageControl::LANGUAGE_ENGLISH);
    EXPECT_EQ(MainDlg::updateProgressText(*app().language, 1572864, 786432), QStringLiteral("1.500 MB Have downloaded:0.750 MB "));
    app().language->selLanguageMode(LanguageControl::LANGUAGE_CHINESE);
    EXPECT_EQ(MainDlg::updateProgressText(*app().language, 1048576, 0), QString::fromUtf8(u8"1.000 MB 已下载:0.000 MB "));
}

TEST_F(GuiTest, ProgressBarMovesOnlyWhenThePercentChanges)
{
    UpdateDlg dlg;
    dlg.show(QStringLiteral("m"));
    auto* bar = dlg.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    ASSERT_NE(bar, nullptr);
    int changes = 0;
    QObject::connect(bar, &QProgressBar::valueChanged, [&] { ++changes; });
    dlg.setProgressBarView(1024, 0);
    dlg.setProgressBarView(1024, 1024);
    dlg.setProgressBarView(1024, 1024);
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(changes, 1);
    dlg.setProgressBarView(0, 10);  // not shown
    EXPECT_EQ(bar->value(), 100);
    dlg.close();
}

TEST_F(GuiTest, WorkerDrivesTheWindowInCallOrder)
{
    auto w = startMainWindow();
    std::atomic<bool> shown{false};
    std::thread worker([&] {
        shown = w->sendUpdateDlgView(QStringLiteral("Ready"), QString());
        w->sendUpdateDlgMeg(QStringLiteral("Updating"));
        w->setUpdateDlgProgressView(1572864, 786432);
    });
    // The worker waits for the window: keep the interface thread running meanwhile.
    ASSERT_TRUE(waitFor([&] { return shown.load(); }));
    worker.join();
    ASSERT_TRUE(waitFor([&] { return w->updateDlg() && w->updateDlg()->progressValue() == 50; }));
    UpdateDlg* dlg = w->updateDlg();
    EXPECT_EQ(dlg->megText(), QStringLiteral("Updating"));
    EXPECT_TRUE(dlg->progressMegText().endsWith(QStringLiteral("0.750 MB ")));
    EXPECT_TRUE(dlg->isModal() || dlg->windowModality() == Qt::ApplicationModal);

    // A second window replaces the first; closing leaves nothing to drive, and later calls are ignored.
    w->sendUpdateDlgView(QStringLiteral("Second"), QStringLiteral("p"));
    ASSERT_NE(w->updateDlg(), dlg);
    EXPECT_EQ(w->updateDlg()->megText(), QStringLiteral("Second"));
    EXPECT_EQ(w->updateDlg()->progressMegText(), QStringLiteral("p"));
    w->setUpdateDlgClose();
    EXPECT_TRUE(waitFor([&] { return w->updateDlg() == nullptr; }));
    w->sendUpdateDlgMeg(QStringLiteral("ignored"));
    w->setUpdateDlgProgressView(10, 5);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->updateDlg(), nullptr);
    w->close();
}
