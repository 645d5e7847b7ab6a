// Tours of the download (see screen_tour.h): a finished and a failed download of the demo
// project, and the chip-function page after a read of the program memory.
#pragma once

class ScreenTour;

void downloadTour(ScreenTour& tour);
void otpReadTour(ScreenTour& tour);
