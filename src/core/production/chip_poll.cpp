/*
 * Works out the pause before the next poll from the time since the object was built; next()
 * changes no state, so a new wait needs a new ChipPoll.
 */
#include "production/chip_poll.h"

#include <algorithm>

namespace chip_poll {

int intervalMs(long long waited_ms, int poll_ms)
{
    // A pace of zero or less becomes 1 ms.
    const int pace = std::max(poll_ms, 1);
    if (waited_ms < FAST_FOR_MS)
        return std::min(FAST_MS, pace);
    if (waited_ms < IDLE_AFTER_MS)
        return pace;
    return std::max(IDLE_MS, pace);
}

} // namespace chip_poll

ChipPoll::ChipPoll(int poll_ms) : m_start(std::chrono::steady_clock::now()), m_poll_ms(poll_ms)
{
}

std::chrono::milliseconds ChipPoll::next() const
{
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
    return std::chrono::milliseconds(chip_poll::intervalMs(waited, m_poll_ms));
}
