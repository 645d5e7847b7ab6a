// Tours of the editing panels (see screen_tour.h): each tab page of the panels with a small
// demo project, and the window in the imported-configuration mode.
#pragma once

#include <QString>

#include <functional>

class ScreenTour;

// Runs `action` while a desktop answers every file dialog with `path` (in the working folder)
// and accepts every box, for 200 ms.
void withTourDesktop(ScreenTour& tour, const QString& path, std::function<void()> action);
// Loads the configuration file `path` in the imported mode, so it runs as a locked job, with the
// rolling-code tab in sight.
void loadJobFile(ScreenTour& tour, const QString& path);
// Waits until the status line shows the chip.
void waitForChip(ScreenTour& tour);
// A demo project typed into the panels: a 600-word program, name, reset switch, rolling code,
// offline limits, reset time.
void prepareDemoProject(ScreenTour& tour);

void panelsTour(ScreenTour& tour);
void configFileModeTour(ScreenTour& tour);
