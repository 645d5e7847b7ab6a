// Who a site is: the programmer it drives, known by its USB serial number, or by its USB path
// when it reports none (such a programmer is a new site on another port or in another mode).
#pragma once

#include <QString>

struct SiteIdentity {
    QString id;      // the programmer's USB serial number when it reports one, else its USB path
    QString serial;  // "" when it reports none
    QString path;    // the USB path last enumerated (it changes with the mode)
    // Another programmer on the bus reports the same serial number: this one is known by its path.
    bool shared_serial = false;
    bool isValid() const { return !id.isEmpty(); }
};
