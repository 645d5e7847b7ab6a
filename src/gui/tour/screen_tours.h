// The table of screen tours (see screen_tour.h): every tour by name, and the start of the tours
// the environment names.
#pragma once

#include <QString>
#include <QStringList>

class MainDlg;
class ScreenTour;

// Before the main window is made: the tours' own serial store (see ScreenTour::prepareEnvironment).
void prepareScreenTours();
// Starts the tours named in TRV_SCREEN_TOUR (or all); false (and nothing runs) when the
// environment names none.
bool startScreenTours(MainDlg& main_dlg);

// The names of the tours, in the order "all" runs them.
QStringList screenTourNames();
// Adds the tasks of the tour `name` to `tour` (an unknown name is reported on standard error).
void addScreenTour(ScreenTour& tour, const QString& name);
