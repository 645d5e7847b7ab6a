// The tours of ScreenTour. Each adds its tasks to the queue; add a tour for every window or
// dialog that the user guides show.
#include "tour/screen_tour.h"
#include "tour/download_tours.h"
#include "tour/panel_tours.h"

#include "main/main_dlg.h"
#include "menu/about_dlg.h"
#include "menu/menu_ctrl.h"
#include "ui_trv470xdldface.h"
#include "workstation/password_input_dlg.h"
#include "workstation/trv470x_dld_dlg.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

using TourFn = std::function<void(ScreenTour&)>;

// The main window once the programmer and its chip are seen.
void mainWindowTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    tour.waitUntil(QStringLiteral("the chip in the status line"), [&main] {
        return main.statusLine() && main.statusLine()->text().contains(QStringLiteral("#00c800"));
    });
    tour.pause(300);
    tour.capture(QStringLiteral("main"), [&main] { return &main; });
}

// The about box from the Help menu.
void aboutTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    tour.act([&main] { main.menuCtrl()->viewAbout(); });
    tour.pause(200);
    tour.capture(QStringLiteral("about"), [] { return ScreenTour::topLevel<AboutDlg>(); });
    tour.act([] {
        if (AboutDlg* about = ScreenTour::topLevel<AboutDlg>())
            about->close();
    });
}

// The password question of the hidden page, then the page itself once unlocked.
void hiddenPageTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    tour.act([&main] {
        QTabWidget* tabs = main.dldDlg()->face().tabWidget;
        const QPoint at(tabs->width() - 20, 10);
        QMouseEvent press(QEvent::MouseButtonDblClick, at, tabs->mapToGlobal(at), Qt::MiddleButton, Qt::MiddleButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(tabs, &press);
    });
    tour.pause(200);
    tour.capture(QStringLiteral("password"), [] { return ScreenTour::topLevel<PasswordInputDlg>(); });
    tour.act([] {
        // The default unlock password is not in the program; a tour sets its own in the
        // environment (scripts/screenshots does).
        PasswordInputDlg* dlg = ScreenTour::topLevel<PasswordInputDlg>();
        if (!dlg)
            return;
        if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit")))
            edit->setText(qEnvironmentVariable("TRV_SCREEN_TOUR_PASSWORD"));
        dlg->checkPassword();
    });
    tour.act([&main] {
        Ui::trv470xDldFace& f = main.dldDlg()->face();
        f.tabWidget->setCurrentWidget(f.funCtrltab);
    });
    tour.pause(200);
    tour.capture(QStringLiteral("hidden_page"), [&main] { return &main; });
}

// In the order "all" runs them.
const std::vector<std::pair<QString, TourFn>>& tours()
{
    static const std::vector<std::pair<QString, TourFn>> table = {
        {QStringLiteral("main"), mainWindowTour},
        {QStringLiteral("panels"), panelsTour},
        {QStringLiteral("config_file"), configFileModeTour},
        {QStringLiteral("about"), aboutTour},
        {QStringLiteral("hidden"), hiddenPageTour},
        {QStringLiteral("download"), downloadTour},
        {QStringLiteral("otp_read"), otpReadTour},
    };
    return table;
}

} // namespace

QStringList screenTourNames()
{
    QStringList names;
    for (const auto& [name, fn] : tours())
        names << name;
    return names;
}

void addScreenTour(ScreenTour& tour, const QString& name)
{
    for (const auto& [tour_name, fn] : tours()) {
        if (tour_name == name) {
            fn(tour);
            return;
        }
    }
    std::fprintf(stderr, "screen tour: no tour named '%s' (have: %s)\n", qPrintable(name),
                 qPrintable(screenTourNames().join(QStringLiteral(", "))));
}
