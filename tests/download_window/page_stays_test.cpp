// The download page is part of the main window: no key and no reject, accept or close path takes
// it away, idle or while a download runs; the progress strip of an update and the start-up
// splash close only themselves.
#include "download_window_fixture.h"
#include "sim_setup.h"

#include "main/load_wait_dlg.h"
#include "update/update_dlg.h"

#include <functional>
#include <vector>

namespace {

constexpr uint8_t ERASE_CMD = 0x31;

struct DismissCase {
    const char* name;
    std::function<void(Trv470xDldDlg&, Ui::trv470xDldFace&)> act;
};

const std::vector<DismissCase>& dismissCases()
{
    static const std::vector<DismissCase> cases = {
        {"Escape in the log",
         [](Trv470xDldDlg&, Ui::trv470xDldFace& f) {
             f.plainTextEdit->setFocus();
             QTest::keyClick(f.plainTextEdit, Qt::Key_Escape);
         }},
        {"Escape in the project name",
         [](Trv470xDldDlg&, Ui::trv470xDldFace& f) {
             f.projectNameLineEdit->setFocus();
             QTest::keyClick(f.projectNameLineEdit, Qt::Key_Escape);
         }},
        {"reject", [](Trv470xDldDlg& d, Ui::trv470xDldFace&) { d.reject(); }},
        {"accept", [](Trv470xDldDlg& d, Ui::trv470xDldFace&) { d.accept(); }},
        {"done", [](Trv470xDldDlg& d, Ui::trv470xDldFace&) { d.done(0); }},
        {"close", [](Trv470xDldDlg& d, Ui::trv470xDldFace&) { d.close(); }},
    };
    return cases;
}

} // namespace

class PageStaysTest : public DownloadWindowTest {};

TEST_F(PageStaysTest, NothingDismissesThePageIdleOrWhileDownloading)
{
    startWindow();
    prepareProject(DLD_VEXA_CHIP);
    for (const DismissCase& c : dismissCases()) {
        SCOPED_TRACE(c.name);
        c.act(dlg(), f());
        flush();
        EXPECT_TRUE(dlg().isVisible());
        EXPECT_EQ(dlg().result(), 0);
    }

    // During a download: the page and its running log stay in sight and the burn ends normally.
    vexasim::armFault(simsetup::delayedReply(ERASE_CMD, 1, 300));
    f().dldButton->click();
    ASSERT_TRUE(dldCtrl().dldState());
    for (const DismissCase& c : dismissCases()) {
        SCOPED_TRACE(std::string("downloading: ") + c.name);
        c.act(dlg(), f());
        EXPECT_TRUE(dlg().isVisible());
    }
    ASSERT_TRUE(waitFor([this] { return !guard().isBusy() && !dldCtrl().dldState(); }, 15000));
    flush();
    EXPECT_TRUE(dlg().isVisible());
    EXPECT_EQ(dldCtrl().dldResultView(), DldProjectCtrl::RESULT_SUCCESS);
}

TEST_F(PageStaysTest, TheUpdateStripAndTheSplashCloseOnlyThemselves)
{
    startWindow();
    ASSERT_TRUE(window->sendUpdateDlgView(QStringLiteral("Updating"), QString()));
    UpdateDlg* strip = window->updateDlg();
    ASSERT_NE(strip, nullptr);
    QTest::keyClick(strip, Qt::Key_Escape);
    strip->close();
    flush();
    EXPECT_TRUE(strip->isVisible());
    window->setUpdateDlgClose();
    flush();
    EXPECT_EQ(window->updateDlg(), nullptr);

    LoadWaitDlg splash(app(), window.get());
    splash.QDialog::show();
    QTest::keyClick(&splash, Qt::Key_Escape);
    EXPECT_TRUE(splash.isVisible());
}
