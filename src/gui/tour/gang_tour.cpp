#include "tour/gang_tour.h"

#include "context/app_context.h"
#include "tour/panel_tours.h"
#include "tour/screen_tour.h"

#include "ui_gangview.h"
#include "ui_sitetile.h"
#include "ui_trv470xdldface.h"

#include "gang/gang_ctrl.h"
#include "gang/gang_view.h"
#include "gang/site_tile.h"
#include "main/main_dlg.h"
#include "workstation/trv470x_dld_dlg.h"

#include "project/project_define.h"
#include "project/project_image.h"
#include "site/programmer_scan.h"

#include <algorithm>

namespace {

const QString GANG_CONFIG = QStringLiteral("line_a.ini");

bool anyFailed(const GangView& view)
{
    for (const SiteTile* t : view.tiles()) {
        if (t->status().last == SiteStatus::Last::Fail)
            return true;
    }
    return false;
}

// A site is accepted with enough passes or with a failure as its last result. With chips at 2, a
// site with 1 pass is still awaited unless its last result is Fail. No tiles gives false, so the
// wait cannot end before the view is filled.
bool everySitePassed(const GangView& view, int chips)
{
    for (const SiteTile* t : view.tiles()) {
        if (t->status().passed < chips && t->status().last != SiteStatus::Last::Fail)
            return false;
    }
    return !view.tiles().empty();
}

} // namespace

void gangTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    // The bench decides the pictures: the programmers on the bus as the tour begins.
    int sites = 0;
    for (const ProgrammerInfo& p : scanProgrammers(false))
        sites += p.kind == ProgrammerKind::Application ? 1 : 0;
    waitForChip(tour);
    tour.act([&main] {
        // Wider for the sites; as tall as the window made itself, which fits the screen.
        main.resize(std::max(main.width(), 1280), main.height());
        ProjectImage project(QStringLiteral("Line A"));
        project.setNameOfChip(*main.context().chip, QStringLiteral("TRV4710-E10"));
        project.program_file.pg_data = QByteArray(600, '\x21');
        project.program_file.pg_size = 600;
        project.program_file.setProgramCrc();
        project.dld_mode = DLD_CHIP_ONLY;
        project.roll_en = true;
        project.setRollAddr(0x7FC);
        project.setRollCodeDatas(QStringLiteral("0000 0000 0001"));
        project.saveToConfigFile(GANG_CONFIG);
    });
    loadJobFile(tour, GANG_CONFIG);
    tour.act([&main] { main.gangCtrl()->scanNow(); });
    tour.pause(300);
    if (sites <= 1) {
        // One programmer: the working page with its job, as without gang programming.
        tour.capture(QStringLiteral("gang_view_1"), [&main] { return &main; });
        return;
    }
    // The job strip offers the gang view.
    if (sites == 4) {
        tour.capture(QStringLiteral("gang_offer"), [&main]() -> QWidget* { return main.dldDlg()->face().jobFrame; });
        tour.capture(QStringLiteral("gang_offer_window"), [&main] { return &main; });
    }
    tour.act([&main] { main.gangCtrl()->switchButton()->click(); });
    // The sites wait for their Start: "Start all" starts every one of them.
    tour.waitUntil(QStringLiteral("a tile for every site"), [&main, sites] {
        return static_cast<int>(main.gangCtrl()->view()->tiles().size()) == sites;
    });
    tour.act([&main] { main.gangCtrl()->view()->form().startAllButton->click(); });
    tour.waitUntil(QStringLiteral("chips on every site and a failed one"), [&main, sites] {
        const GangView& view = *main.gangCtrl()->view();
        return static_cast<int>(view.tiles().size()) == sites && everySitePassed(view, 2) && anyFailed(view);
    }, 60000);
    // The last site stopped by its button: it shows how a stopped site looks.
    tour.act([&main] {
        const GangView& view = *main.gangCtrl()->view();
        if (!view.tiles().empty())
            view.tiles().back()->form().runButton->click();
    });
    tour.waitUntil(QStringLiteral("the last site stopped"), [&main] {
        const GangView& view = *main.gangCtrl()->view();
        return view.tiles().empty() || !view.tiles().back()->status().running;
    }, 15000);
    tour.pause(400);
    tour.capture(QStringLiteral("gang_view_%1").arg(sites), [&main] { return &main; });
    if (sites == 4)
        tour.capture(QStringLiteral("gang_view"), [&main] { return &main; });
    tour.act([&main] { main.gangCtrl()->view()->form().backButton->click(); });
    tour.waitUntil(QStringLiteral("the working page back"), [&main] { return !main.gangCtrl()->isShown(); }, 30000);
}
