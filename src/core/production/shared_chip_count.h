#pragma once

#include <mutex>

// One count of chips shared by several loops (the sites of a gang run): a loop takes a slot
// after it saw a chip inserted and before it burns, and ends when none is left. A limit of passed
// chips (a job's target) may be set besides: a slot is then given only while the chips that
// passed and those in progress stay below it, so the sites together never pass more. Thread-safe.
class SharedChipCount {
public:
    explicit SharedChipCount(int total) : m_total(total) {}  // 0: no limit
    // The chip's number in the run (1, 2, ...), or 0 when no slot is free now: the count is
    // used up, or the chips in progress may reach the limit of passed chips.
    int take();
    // A taken chip ended (also one that was never burned: it did not pass).
    void settle(bool passed);
    // At most `passes` more chips that pass in this run, counting from its start; < 0: no limit.
    // Raising it lets the loops go on.
    void limitPasses(int passes);
    // No chip will be burned any more: the count used up, or the limit of passed chips reached.
    bool exhausted() const;
    // The count (not the limit of passed chips) is used up.
    bool usedUp() const;
    // The limit of passed chips is reached.
    bool passesReached() const;
    int taken() const;
    int passed() const;
    int total() const { return m_total; }

private:
    const int m_total;
    mutable std::mutex m_mutex;
    int m_taken = 0;
    int m_in_progress = 0;
    int m_passed = 0;
    int m_pass_limit = -1;
};
