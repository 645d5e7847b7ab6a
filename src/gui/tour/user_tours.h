// Tours of the store's users (see screen_tour.h): the log-in and the user in the status bar, the
// rolling-code page with a series the store defines, the audit list of what they did, and the
// refusal of a job approved with another version of the tool.
// They run in order in one start of their own: the first gives the tours' store its users.
#pragma once

class ScreenTour;

void loginTour(ScreenTour& tour);
void serialSourceTour(ScreenTour& tour);
void auditTour(ScreenTour& tour);
void jobApprovalTour(ScreenTour& tour);
