// The small seam between the tool and the operating system: claiming a name system-wide,
// the shell's "open", starting a process without a console window, and the self-deletion script.
// One POSIX implementation (platform_posix.cpp) and one Win32 implementation (platform_win32.cpp).
// This header and both implementations use only the C++ standard library (no Qt).
#pragma once

#include <memory>
#include <string>

namespace platform {

// A system-wide claim on a name, held until the object is destroyed or the process dies.
class NameClaim {
public:
    virtual ~NameClaim() = default;
};

// Claims `name` for the calling object. Returns nullptr when another process, or another
// claim object of this process, holds it already.
std::unique_ptr<NameClaim> claimName(const std::string& name);

} // namespace platform
