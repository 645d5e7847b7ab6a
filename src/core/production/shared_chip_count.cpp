/*
 * Hands out numbered slots and counts how the chips end, with the counters under one mutex. Each
 * number that take() returns needs one settle(): until then the chip counts as in progress and
 * holds back the pass limit.
 */
#include "production/shared_chip_count.h"

int SharedChipCount::take()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_total > 0 && m_taken >= m_total)
        return 0;
    // With a limit of 10, 8 passed and 2 in progress, no slot is given; when one of those two
    // fails, 8 + 1 is below 10 and one is free again.
    if (m_pass_limit >= 0 && m_passed + m_in_progress >= m_pass_limit)
        return 0;
    ++m_in_progress;
    return ++m_taken;
}

void SharedChipCount::settle(bool passed)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_in_progress > 0)
        --m_in_progress;
    if (passed)
        ++m_passed;
}

void SharedChipCount::limitPasses(int passes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_pass_limit = passes;
}

bool SharedChipCount::exhausted() const
{
    // Both calls lock for themselves; m_mutex is not recursive, so it must not be held here.
    return usedUp() || passesReached();
}

bool SharedChipCount::usedUp() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_total > 0 && m_taken >= m_total;
}

bool SharedChipCount::passesReached() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_pass_limit >= 0 && m_passed >= m_pass_limit;
}

int SharedChipCount::taken() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_taken;
}

int SharedChipCount::passed() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_passed;
}
