/*
 * Lets one worker at a time hold the programmer through a mutex-protected busy flag, and tells
 * waiters and an optional callback when it is free.
 */
#include "download/worker_guard.h"

#include <chrono>

bool WorkerGuard::tryEnter()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_busy)
        return false;
    m_busy = true;
    return true;
}

void WorkerGuard::leave()
{
    std::function<void()> on_idle;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_busy = false;
        // Copied under the lock but called after it is released, so the callback can itself use
        // the guard without deadlocking.
        on_idle = m_on_idle;
    }
    m_idle.notify_all();
    if (on_idle)
        on_idle();
}

bool WorkerGuard::isBusy() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_busy;
}

bool WorkerGuard::waitIdle(int timeout_ms) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // False means the time ran out while still busy.
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !m_busy; });
}

void WorkerGuard::setIdleCallback(std::function<void()> callback)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_on_idle = std::move(callback);
}
