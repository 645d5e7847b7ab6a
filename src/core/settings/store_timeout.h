// How long an operation on the serial store may wait for a lock another station or program
// holds, or run at all, before it is refused: "[production] store_timeout=" in the tool settings
// file, in seconds (fractions allowed), 10 when absent or not a positive number.
#pragma once

namespace store_timeout {

constexpr int DEFAULT_MS = 10000;

// The configured time-out in milliseconds (at least 1).
int milliseconds();

} // namespace store_timeout
