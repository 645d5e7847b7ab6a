// How often a production loop asks the programmer for the chip state while it waits for a chip
// to be put in or taken out. A wait begins when a chip has just moved (the one before was burned,
// or taken out) or a run has just started, so the next move is near: for the first second the loop
// asks every 2 ms, and a chip a handler drops in is seen a few milliseconds later; for the next
// seconds it asks at the pace given (a socket fed by hand); after that every 100 ms at the most,
// so that a site left standing costs next to nothing.
#pragma once

#include <chrono>

namespace chip_poll {

constexpr int FAST_MS = 2;            // the pause while a chip is expected at any moment
constexpr int FAST_FOR_MS = 1000;     // how long into a wait that lasts
constexpr int IDLE_AFTER_MS = 5000;   // from here on the site is taken as idle
constexpr int IDLE_MS = 100;          // the pause of an idle site

// The pause before the next poll, `waited_ms` into a wait, for a loop that otherwise polls every
// `poll_ms`: never longer than poll_ms while a chip is expected, never shorter once idle.
int intervalMs(long long waited_ms, int poll_ms);

} // namespace chip_poll

// The schedule of one wait, from its start.
class ChipPoll {
public:
    explicit ChipPoll(int poll_ms);
    // The pause before the next poll, from now.
    std::chrono::milliseconds next() const;

private:
    std::chrono::steady_clock::time_point m_start;
    int m_poll_ms;
};
