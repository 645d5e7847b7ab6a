// The connection check as the production loop and a site's monitor ask it.
#pragma once

#include "vexa/vexa_device.h"

// As VexaDevice::checkVexa(), but a programmer that is still there keeps its connection: one lost
// or garbled reply is dropped with whatever else is waiting, and the check asked once more.
inline CheckVexaResult checkVexaRetrying(VexaDevice& vexa, const VexaBytes& param)
{
    CheckVexaResult c = vexa.checkVexa(param);
    if (!c.ret && vexa.isOpen() && c.failure.fault != LinkFault::Gone) {
        vexa.drainStaleReports();
        c = vexa.checkVexa(param);
    }
    return c;
}
