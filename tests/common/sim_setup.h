// Small builders for steering the simulated programmer in tests: scripted faults and stored
// projects.
#pragma once

#include "vexasim_control.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace simsetup {

// A fault of `kind` on command `cmd`, after `skip` matching reports, firing once.
inline vexasim::Fault fault(vexasim::FaultKind kind, uint8_t cmd, int skip = 0)
{
    vexasim::Fault f;
    f.kind = kind;
    f.cmd = cmd;
    f.skip = skip;
    return f;
}

// The reply to `cmd` (after `skip` matching reports) `delay_ms` late.
inline vexasim::Fault delayedReply(uint8_t cmd, int skip, int delay_ms)
{
    vexasim::Fault f = fault(vexasim::FaultKind::DelayedReply, cmd, skip);
    f.delay_ms = delay_ms;
    return f;
}

// A finished project stored under `number`, named "stored".
inline vexasim::StoredProject storedProject(int number)
{
    vexasim::StoredProject pj;
    pj.number = number;
    pj.name = "stored";
    pj.finished = true;
    return pj;
}

// Waits until the simulated programmer received `n` packets of `cmd`.
inline bool waitReceived(uint8_t cmd, uint64_t n, int timeout_ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (vexasim::received(cmd) < n) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace simsetup
