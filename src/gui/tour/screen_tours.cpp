// The tours of ScreenTour. Each adds its tasks to the queue; add a tour for every window or
// dialog that the user guides show.
#include "tour/screen_tours.h"

#include "context/app_context.h"
#include "tour/download_tours.h"
#include "tour/gang_tour.h"
#include "tour/panel_tours.h"
#include "tour/screen_tour.h"
#include "tour/user_tours.h"

#include "main/main_dlg.h"
#include "menu/about_dlg.h"
#include "menu/menu_ctrl.h"
#include "ui_trv470xdldface.h"
#include "update/update_dlg.h"
#include "update/version_update_dlg.h"
#include "workstation/password_input_dlg.h"
#include "workstation/trv470x_dld_dlg.h"

#include "language/language_control.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>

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

QString text(MainDlg& main, const char* key)
{
    return main.context().language->getStr(QString::fromLatin1(key));
}

// The visible message box with this title, or nullptr.
QMessageBox* boxTitled(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->isVisible() && box->windowTitle() == title)
            return box;
    }
    return nullptr;
}

void clickBoxButton(const QString& title, QMessageBox::StandardButton which)
{
    if (QMessageBox* box = boxTitled(title)) {
        if (QAbstractButton* b = box->button(which))
            b->click();
    }
}

// The firmware offer for a programmer with older firmware, the update window while it writes,
// and the result (scripts/screenshots runs it on sim/scenarios/old_firmware_usb_timing.json).
void firmwareTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    const auto title = [&main] { return text(main, "VXA_UPDATE"); };
    tour.waitUntil(QStringLiteral("the firmware offer"), [title] { return boxTitled(title()) != nullptr; }, 15000);
    tour.pause(200);
    tour.capture(QStringLiteral("firmware_offer"), [title] { return boxTitled(title()); });
    tour.act([title] { clickBoxButton(title(), QMessageBox::Yes); });
    tour.waitUntil(QStringLiteral("the update window writing"), [&main] {
        UpdateDlg* dlg = main.updateDlg();
        return dlg && dlg->isVisible() && dlg->megText() == text(main, "VXA_UPDATING") && dlg->progressValue() >= 40;
    }, 20000);
    tour.capture(QStringLiteral("firmware_update"), [&main]() -> QWidget* { return main.updateDlg(); });
    tour.waitUntil(QStringLiteral("the update's result"), [title] { return boxTitled(title()) != nullptr; }, 30000);
    tour.pause(200);
    tour.capture(QStringLiteral("firmware_result"), [title] { return boxTitled(title()); });
    tour.act([title] { clickBoxButton(title(), QMessageBox::Ok); });
}

// The hint of a newer version in the status bar, its question and the Check Update dialog
// (scripts/screenshots serves a version answer on the loopback interface for it).
void updateTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    tour.waitUntil(QStringLiteral("the update hint"), [&main] {
        return main.updateHintButton() && main.updateHintButton()->isVisible();
    }, 15000);
    tour.pause(300);
    tour.capture(QStringLiteral("update_hint"), [&main] { return &main; });
    tour.act([&main] { main.askVersionUpdate(); });
    const auto title = [&main] { return text(main, "V_UPDATE_STR"); };
    tour.waitUntil(QStringLiteral("the update question"), [title] { return boxTitled(title()) != nullptr; });
    tour.pause(200);
    tour.capture(QStringLiteral("update_question"), [title] { return boxTitled(title()); });
    tour.act([title] { clickBoxButton(title(), QMessageBox::No); });
    tour.act([&main] { main.showCheckUpdateDlg(); });
    tour.waitUntil(QStringLiteral("the Check Update dialog's answer"), [] {
        versionUpdateDlg* dlg = ScreenTour::topLevel<versionUpdateDlg>();
        auto* update = dlg ? dlg->findChild<QPushButton*>(QStringLiteral("updateButton")) : nullptr;
        return update && update->isEnabled();
    });
    tour.pause(200);
    tour.capture(QStringLiteral("check_update"), [] { return ScreenTour::topLevel<versionUpdateDlg>(); });
    tour.act([] {
        if (versionUpdateDlg* dlg = ScreenTour::topLevel<versionUpdateDlg>())
            dlg->close();
    });
}

// In the order "all" runs them. scripts/screenshots runs the first seven on a programmer with
// the expected firmware, production on one with a chip feeder, checks on one whose
// feeder brings a used chip after a burn with a bit error, gang on benches of 1, 4 and 16
// programmers with feeders, login, serial_source, audit and job_approval (in that order: the
// first gives the store its users) in a start of their own with a chip feeder, and the last two on one with
// older firmware and an update server.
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
        {QStringLiteral("production"), productionTour},
        {QStringLiteral("checks"), productionChecksTour},
        {QStringLiteral("gang"), gangTour},
        {QStringLiteral("login"), loginTour},
        {QStringLiteral("serial_source"), serialSourceTour},
        {QStringLiteral("audit"), auditTour},
        {QStringLiteral("job_approval"), jobApprovalTour},
        {QStringLiteral("firmware"), firmwareTour},
        {QStringLiteral("update"), updateTour},
    };
    return table;
}

} // namespace

void prepareScreenTours()
{
    ScreenTour::prepareEnvironment();
}

bool startScreenTours(MainDlg& main_dlg)
{
    ScreenTour* tour = ScreenTour::fromEnvironment(main_dlg);
    if (!tour)
        return false;
    const QString names = qEnvironmentVariable("TRV_SCREEN_TOUR");
    const QStringList wanted = names == QLatin1String("all") ? screenTourNames() : names.split(QLatin1Char(','));
    for (const QString& name : wanted)
        addScreenTour(*tour, name.trimmed());
    tour->start();
    return true;
}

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
            tour.beginTour(name);
            fn(tour);
            return;
        }
    }
    std::fprintf(stderr, "screen tour: no tour named '%s' (have: %s)\n", qPrintable(name),
                 qPrintable(screenTourNames().join(QStringLiteral(", "))));
}
