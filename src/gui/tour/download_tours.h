// Tours of the download (see screen_tour.h): a finished and a failed download of the demo
// project, the production panel after chips in a row (on a programmer with a chip feeder),
// a chip failing its verify and a used chip refused by the blank check (on a feeder that brings
// the used chip second), and the chip-function page after a read of the program memory.
#pragma once

class QString;
class ScreenTour;

// Clicks the download button and waits for the result `result` (DldProjectCtrl::RESULT_...).
void downloadUntil(ScreenTour& tour, int result, const QString& what);

void downloadTour(ScreenTour& tour);
void productionTour(ScreenTour& tour);
void productionChecksTour(ScreenTour& tour);
void otpReadTour(ScreenTour& tour);
