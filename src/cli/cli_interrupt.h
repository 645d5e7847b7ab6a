// Ctrl-C (SIGINT), SIGTERM and SIGHUP as a flag for a production loop. The signals are blocked in the
// calling thread and in every thread it starts later, and a watcher thread takes them, so no
// device call is cut short by a signal; a second signal ends the process at once.
#pragma once

#include <atomic>

namespace cli_interrupt {

// Starts watching (once); call before other threads are started. The flag is raised by the
// first signal.
const std::atomic<bool>& watch();

} // namespace cli_interrupt
