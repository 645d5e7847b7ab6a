// The window on a line PC's screen: it fits 1366 x 768 and 1600 x 1000 in every state, keeps its
// size and the Download button's place while it works, and its log shows at least eight lines.
#include "download_window_fixture.h"

#include "ui_productionpanel.h"
#include "workstation/production_ctrl.h"

#include <QMainWindow>
#include <QStatusBar>

class WindowFitTest : public DownloadWindowTest {
protected:
    void dump(const char* state)
    {
        flush();
        QWidget* w = window.get();
        std::printf("%-22s win %dx%d min %d | cfg %d prj %d tab %d log %d | right: chip %d vexa %d ret %d btn %d@%d\n", state,
                    w->width(), w->height(), w->minimumSizeHint().height(), f().cfgModeGroupBox->height(),
                    f().projectGroupBox->height(), f().tabWidget->height(), f().plainTextEdit->height(),
                    f().chipImageGroupBox->height(), f().vexaCtrlGroupBox->height(), f().dldRetLabel->height(),
                    f().dldButton->height(), f().dldButton->mapTo(w, QPoint()).y());
    }
};

TEST_F(WindowFitTest, Explore)
{
    startWindow();
    window->setGeometry(MainDlg::centerGeometry(QRect(0, 0, 1366, 728), window->size(), false));
    dump("start");
    prepareProject(DLD_CHIP_ONLY);
    dump("project");
    auto* prod = dlg().ctrlAs<ProductionCtrl>(DldPage::PRODUCTION);
    f().tabWidget->setCurrentWidget(prod->panel());
    dump("production");
    downloadOnce();
    dump("failure");
    loadJob(saveJob(0x40));
    dump("job");
    vexasim::insertChip(4710);
    downloadOnce();
    dump("job banner");
    f().tabWidget->setCurrentIndex(0);
    dump("job banner roll tab");
}
