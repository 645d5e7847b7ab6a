/*
 * Runs posted tasks in order on one thread, which the first post() starts. One mutex guards the
 * queue and the flags, and one condition variable wakes both the worker and the callers of
 * waitIdle(). The destructor sets the quit flag, but run() leaves its loop only once the queue is
 * empty.
 */
#include "production/site_worker.h"

SiteWorker::~SiteWorker()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SiteWorker::post(Task task)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
}

// Not for use inside a task: m_running stays true until that task returns, so the wait would never
// end.
void SiteWorker::waitIdle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_tasks.empty() && !m_running; });
}

int SiteWorker::storeOpens() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_opens;
}

void SiteWorker::run()
{
    // Made and closed on this thread.
    StoreConnection connection(m_notes);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return m_quit || !m_tasks.empty(); });
        if (m_tasks.empty())
            break;  // quit, nothing left
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        m_running = true;
        // The task runs unlocked so that more can be posted meanwhile; m_running tells waitIdle()
        // that an empty queue is not yet idle.
        lock.unlock();
        task(connection);
        lock.lock();
        m_running = false;
        m_opens = connection.opens();
        m_changed.notify_all();
    }
}
