// Tours of the editing panels (see screen_tour.h): each tab page of the panels with a small
// demo project, and the window in the imported-configuration mode.
#pragma once

class ScreenTour;

void panelsTour(ScreenTour& tour);
void configFileModeTour(ScreenTour& tour);
