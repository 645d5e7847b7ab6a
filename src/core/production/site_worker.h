// The worker thread of one site of a station: it runs the site's tasks (a production loop, one
// burn, a question to the store) one after the other, and holds the site's store connection for
// them, so that the connection stays open from task to task on the thread that opened it. The
// thread starts with the first task and ends with the object.
#pragma once

#include "production/store_connection.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class SiteWorker {
public:
    using Task = std::function<void(StoreConnection&)>;

    explicit SiteWorker(StoreConnection::NotesOf notes) : m_notes(std::move(notes)) {}
    ~SiteWorker();  // the task in progress and those queued are done first
    SiteWorker(const SiteWorker&) = delete;
    SiteWorker& operator=(const SiteWorker&) = delete;

    // Queued after the tasks before it.
    void post(Task task);
    // Until no task is queued or running.
    void waitIdle();
    // Connections the worker opened.
    int storeOpens() const;

private:
    void run();

    StoreConnection::NotesOf m_notes;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Task> m_tasks;
    bool m_running = false;  // a task is being run
    bool m_quit = false;
    int m_opens = 0;
    std::thread m_thread;
};
