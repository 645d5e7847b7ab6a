// The burn log: one line for every rolling code a simulated chip takes, appended to the file
// named by VEXASIM_BURN_LOG. Each line is one write() on a file opened with O_APPEND, so the
// lines of several processes sharing the file never mix.
#include "sim_wire.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace vexasim::detail::wire {

void logRollBurn(Sim& s, const Device& d, const char* how, uint8_t area, uint16_t addr, const Bytes& code)
{
    const char* path = std::getenv("VEXASIM_BURN_LOG");
    if (!path || !*path)
        return;
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm utc{};
    const std::time_t secs = tv.tv_sec;
    ::gmtime_r(&secs, &utc);
    char when[64];
    std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    const std::wstring serial = s.serialOf(d);
    std::string line = std::string(when) + " pid=" + std::to_string(::getpid()) + " programmer=" +
                       std::string(serial.begin(), serial.end()) + " how=" + how + " area=" + std::to_string(area);
    char addr_text[16];
    std::snprintf(addr_text, sizeof addr_text, " addr=0x%04X", addr);
    line += addr_text;
    line += " code=";
    for (const uint8_t b : code) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    line += '\n';
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

}  // namespace vexasim::detail::wire
