#include "cli_interrupt.h"

#include <csignal>
#include <cstdlib>
#include <thread>

#include <pthread.h>
#include <signal.h>

namespace {

std::atomic<bool> g_raised{false};

void onSignal(int sig)
{
    // Only for a thread that did not block the signals (started before watch()).
    if (g_raised.exchange(true))
        std::_Exit(128 + sig);
}

} // namespace

const std::atomic<bool>& cli_interrupt::watch()
{
    static const bool started = [] {
        struct sigaction sa = {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread([set] {
            for (;;) {
                int sig = 0;
                if (sigwait(&set, &sig) != 0)
                    continue;
                if (g_raised.exchange(true))
                    std::_Exit(128 + sig);
            }
        }).detach();
        return true;
    }();
    (void)started;
    return g_raised;
}
