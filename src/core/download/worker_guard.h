// Only one worker uses the programmer at a time. The download and the programmer functions take
// this guard when they are started and give it back when their worker has left its last device
// call, so a stopped worker that is still waiting for the programmer keeps a new download or
// function from starting until it has ended.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

class WorkerGuard {
public:
    WorkerGuard() = default;
    WorkerGuard(const WorkerGuard&) = delete;
    WorkerGuard& operator=(const WorkerGuard&) = delete;

    // Takes the guard; false when a worker holds it.
    bool tryEnter();
    // Gives it back and then runs the idle callback (on the calling thread, without the lock).
    void leave();
    bool isBusy() const;
    // Waits until no worker holds the guard; false when `timeout_ms` passed first.
    bool waitIdle(int timeout_ms) const;
    // Runs after each leave(), on the worker's thread (a window queues it to its own thread).
    void setIdleCallback(std::function<void()> callback);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_idle;
    bool m_busy = false;
    std::function<void()> m_on_idle;
};
