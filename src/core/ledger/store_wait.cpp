/*
 * Decides after a failed store operation whether the caller may try it once more. rideOut reopens
 * the ledger at once; if that fails, it blocks the calling thread in a loop of tries and reports
 * through on_tick. m_answered_at_once carries over from one call to the next, so the caller must
 * report a successful operation with succeeded(), or a later, unrelated failure may be refused its
 * second try.
 */
#include "ledger/store_wait.h"

#include "language/language_control.h"

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// How often the stop flag is looked at between two tries.
constexpr int STOP_POLL_MS = 50;

} // namespace

QString storeWaitText(const StoreWaitTick& t, const LanguageControl& lang)
{
    switch (t.state) {
    case StoreWaitTick::State::Waiting: return lang.getStr("STORE_WAIT").arg(t.error).arg(t.seconds_left);
    case StoreWaitTick::State::Back: return lang.getStr("STORE_BACK").arg(t.waited_s);
    case StoreWaitTick::State::GaveUp: break;
    }
    return lang.getStr("STORE_GAVE_UP").arg(t.seconds);
}

void StoreWait::tick(const StoreWaitTick& t) const
{
    if (on_tick)
        on_tick(t);
}

bool StoreWait::reopen()
{
    const StoreLocation where = m_ledger.location();
    QString ignored;
    return m_ledger.open(where, &ignored);
}

bool StoreWait::rideOut(const QString& error)
{
    if (!enabled() || stopped())
        return false;
    // A store that answers at once did not go away: one more try, then its answer stands.
    if (reopen()) {
        if (m_answered_at_once)
            return false;
        m_answered_at_once = true;
        return true;
    }
    // The store was really away, so the next failure gets an extra try of its own.
    m_answered_at_once = false;

    StoreWaitTick t;
    t.seconds = m_seconds;
    t.error = error;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(m_seconds);
    auto next_try = start;
    int told_left = -1;
    while (!stopped()) {
        const auto now = Clock::now();
        const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        t.waited_s = int(std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
        if (left_ms <= 0)
            break;
        // Rounded up: 24001 ms left shows as 25 s, and 0 is not shown while time remains.
        const int left = int((left_ms + 999) / 1000);
        if (left != told_left) {
            t.state = StoreWaitTick::State::Waiting;
            t.seconds_left = left;
            tick(t);
            told_left = left;
        }
        if (now >= next_try) {
            if (reopen()) {
                t.state = StoreWaitTick::State::Back;
                t.seconds_left = 0;
                // The clock is read again because the reopen itself may have taken seconds.
                t.waited_s = int(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
                tick(t);
                return true;
            }
            // Counted from the end of the try, so a reopen that blocks for long is not followed at
            // once by another.
            next_try = Clock::now() + std::chrono::milliseconds(m_retry_ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(STOP_POLL_MS));
    }
    // A raised stop flag ends here too, not only the time running out.
    t.state = StoreWaitTick::State::GaveUp;
    t.seconds_left = 0;
    tick(t);
    return false;
}
