// The tours of ScreenTour. Each adds its tasks to the queue; add a tour for every window or
// dialog that the user guides show.
#include "tour/screen_tour.h"

#include "main/main_dlg.h"

#include <QLabel>

#include <cstdio>
#include <functional>
#include <map>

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

const std::map<QString, TourFn>& tours()
{
    static const std::map<QString, TourFn> table = {
        {QStringLiteral("main"), mainWindowTour},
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
    const auto it = tours().find(name);
    if (it == tours().end()) {
        std::fprintf(stderr, "screen tour: no tour named '%s' (have: %s)\n", qPrintable(name),
                     qPrintable(screenTourNames().join(QStringLiteral(", "))));
        return;
    }
    it->second(tour);
}
