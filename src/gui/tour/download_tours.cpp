#include "tour/download_tours.h"

#include "tour/panel_tours.h"
#include "tour/screen_tour.h"

#include "ui_trv470xdldface.h"

#include "main/main_dlg.h"
#include "menu/menu_ctrl.h"
#include "workstation/dld_project_ctrl.h"
#include "workstation/production_ctrl.h"
#include "workstation/trv470x_dld_dlg.h"

#include <QAbstractButton>
#include <QAction>
#include <QMessageBox>

#include "project/project_define.h"

namespace {

DldProjectCtrl* dldCtrl(MainDlg& main)
{
    return main.dldDlg()->ctrlAs<DldProjectCtrl>(DldPage::DLD_PJ);
}

// Picks `chip` in the Chip menu; the boxes a chip change may raise are accepted.
void chooseChip(ScreenTour& tour, const QString& chip)
{
    MainDlg& main = tour.mainDlg();
    withTourDesktop(tour, QString(), [&main, chip] {
        for (QAction* a : main.menuCtrl()->entries().chips)
            if (a->text() == chip)
                a->trigger();
    });
}

// Download mode 0 on the rolling-code tab, where the serial is in sight.
void chooseModeZero(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    tour.act([&main] {
        Ui::trv470xDldFace& f = main.dldDlg()->face();
        f.dldModeCBox->setCurrentIndex(0);
        f.tabWidget->setCurrentWidget(f.rollcodeTab);
    });
}

} // namespace

void downloadUntil(ScreenTour& tour, int result, const QString& what)
{
    MainDlg& main = tour.mainDlg();
    tour.act([&main] { main.dldDlg()->face().dldButton->click(); });
    tour.waitUntil(what, [&main, result] {
        DldProjectCtrl* dld = dldCtrl(main);
        return dld && !dld->dldState() && dld->dldResultView() == result;
    }, 30000);
    tour.pause(300);
}

void downloadTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    waitForChip(tour);
    prepareDemoProject(tour);
    // The whole road: store in the programmer, then burn the chip from it.
    chooseModeZero(tour);

    // First the project of another chip model than the one in the socket: it fails.
    chooseChip(tour, QStringLiteral("TRV4711-E10"));
    downloadUntil(tour, DldProjectCtrl::RESULT_FAIL, QStringLiteral("a failed download"));
    tour.capture(QStringLiteral("download_failed"), [&main] { return &main; });

    chooseChip(tour, QStringLiteral("TRV4710-E10"));
    downloadUntil(tour, DldProjectCtrl::RESULT_SUCCESS, QStringLiteral("a successful download"));
    tour.capture(QStringLiteral("download_success"), [&main] { return &main; });
    tour.act([&main] {
        Ui::trv470xDldFace& f = main.dldDlg()->face();
        f.tabWidget->setCurrentWidget(f.rollcodeTab);
    });
}

void productionTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    waitForChip(tour);
    prepareDemoProject(tour);
    tour.act([&main] {
        Trv470xDldDlg& dlg = *main.dldDlg();
        dlg.face().dldModeCBox->setCurrentIndex(DLD_CHIP_ONLY);
        if (auto* production = dlg.ctrlAs<ProductionCtrl>(DldPage::PRODUCTION))
            dlg.face().tabWidget->setCurrentWidget(production->panel());
    });
    // Chips from the feeder, a new one 200 ms after each burn; the fourth start comes before the
    // next chip is in the socket and fails.
    for (int chip = 0; chip < 7; ++chip) {
        if (chip != 3)
            tour.pause(600);
        tour.act([&main] { main.dldDlg()->face().dldButton->click(); });
        tour.waitUntil(QStringLiteral("burn %1").arg(chip + 1), [&main] {
            DldProjectCtrl* dld = dldCtrl(main);
            return dld && !dld->dldState();
        }, 30000);
    }
    tour.pause(500);
    tour.capture(QStringLiteral("panel_production"), [&main] { return &main; });
}

void productionChecksTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    waitForChip(tour);
    prepareDemoProject(tour);
    chooseModeZero(tour);
    // The first chip is written with one bit the other way round: the read-back finds it.
    downloadUntil(tour, DldProjectCtrl::RESULT_FAIL, QStringLiteral("a failed verify"));
    tour.capture(QStringLiteral("download_verify_failed"), [&main] { return &main; });

    // The feeder takes that chip out and brings one programmed before: the blank check refuses it.
    tour.pause(1500);
    waitForChip(tour);
    downloadUntil(tour, DldProjectCtrl::RESULT_FAIL, QStringLiteral("a chip refused as not blank"));
    tour.capture(QStringLiteral("download_not_blank"), [&main] { return &main; });
}

void otpReadTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    waitForChip(tour);
    tour.act([&main] {
        Trv470xDldDlg& dlg = *main.dldDlg();
        dlg.setFunCtrlView(true);
        dlg.face().tabWidget->setCurrentWidget(dlg.face().funCtrltab);
        dlg.face().rdChipButton->click();
    });
    // The save question comes once the whole memory is read; the picture shows the dump behind it.
    tour.waitUntil(QStringLiteral("the save question"), [] { return ScreenTour::topLevel<QMessageBox>() != nullptr; },
                   30000);
    tour.pause(300);
    tour.capture(QStringLiteral("hidden_page_otp"), [&main] { return &main; });
    tour.act([] {
        if (QMessageBox* box = ScreenTour::topLevel<QMessageBox>()) {
            if (QAbstractButton* no = box->button(QMessageBox::No))
                no->click();
            else
                box->reject();
        }
    });
}
