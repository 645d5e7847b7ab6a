#include "cli_interrupt.h"

#include <csignal>
#include <cstdlib>
#include <thread>

#include <pthread.h>
#include <signal.h>

namespace {

std::atomic<bool> g_raised{false};

// Ctrl-C, a termination request (kill, a service manager, a shutdown) and the end of the
// terminal session all end a run the same way.
constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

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
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : SIGNALS) {
            sigaction(sig, &sa, nullptr);
            sigaddset(&set, sig);
        }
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
