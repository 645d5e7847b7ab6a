// Another running copy of the tool, as far as the programmer is concerned: a child process that
// opens (and so claims) a device path and holds it until release() or destruction, then dies
// without closing anything.
#pragma once

#include "held_elsewhere.h"
#include "usb_hid/usb_hid_device.h"

#include <string>

class PathHeldElsewhere : public HeldElsewhere {
public:
    explicit PathHeldElsewhere(const std::string& path)
        : HeldElsewhere([&path](auto hold) {
              UsbHidDevice holder;
              hold(holder.open(path));
          })
    {
    }
};
