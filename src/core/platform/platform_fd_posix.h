// POSIX: writing a whole buffer to a descriptor. Internal to the platform layer.
#pragma once

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace platform {

// Writes all `size` bytes, retrying after signals; false when the descriptor stops taking them.
inline bool writeAll(int fd, const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace platform
