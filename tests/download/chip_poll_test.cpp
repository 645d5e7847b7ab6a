// The pauses of a production loop between two chip-state polls: short right after a chip moved,
// the loop's own pace for a while after, long once the site stands idle.
#include "production/chip_poll.h"

#include <gtest/gtest.h>

TEST(ChipPollTest, PauseByTimeIntoTheWait)
{
    struct Case {
        long long waited_ms;
        int poll_ms;
        int pause_ms;
    };
    const Case cases[] = {
        // the default pace of a loop
        {0, 20, 2},
        {999, 20, 2},
        {1000, 20, 20},
        {4999, 20, 20},
        {5000, 20, 100},
        {3600 * 1000LL, 20, 100},
        // a pace faster than the fast polls is kept; an idle site still slows down
        {0, 1, 1},
        {2000, 5, 5},
        {6000, 5, 100},
        // a pace slower than the idle pause is never made faster when idle
        {0, 250, 2},
        {2000, 250, 250},
        {6000, 250, 250},
        // no pace at all: no busy loop
        {0, 0, 1},
        {2000, -3, 1},
        {6000, 0, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chip_poll::intervalMs(c.waited_ms, c.poll_ms), c.pause_ms)
            << c.waited_ms << " ms into the wait, pace " << c.poll_ms << " ms";
}

TEST(ChipPollTest, AFreshWaitStartsFast)
{
    const ChipPoll poll(20);
    EXPECT_EQ(poll.next(), std::chrono::milliseconds(chip_poll::FAST_MS));
}
