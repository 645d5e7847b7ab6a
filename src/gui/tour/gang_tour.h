// The gang view's tour (see screen_tour.h): a job loaded from a configuration file, then, on a
// bench of several programmers, the gang view after some chips on every site (one site fed used
// chips, one stopped); on a single programmer the working page with the job as it stays.
#pragma once

class ScreenTour;

void gangTour(ScreenTour& tour);
