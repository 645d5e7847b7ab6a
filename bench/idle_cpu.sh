#!/usr/bin/env bash
# CPU use of the tool while it sits idle on a connected simulated programmer: the window with its
# connection monitor (under Xvfb), or `trv470x-cli download --loop` waiting for a chip that does
# not come (a production site left standing).
# Usage: bench/idle_cpu.sh [BUILD_DIR] [SECONDS] [window|loop]   (default build, 30, window)
# Prints the CPU time the process used over the window, as a percentage of one core.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$root/build}")"
secs="${2:-30}"
what="${3:-window}"
sim="$build/sim/libvexasim.so"
case "$what" in
  window) exe="$build/src/app/trv470x-download-tool" ;;
  loop) exe="$build/src/cli/trv470x-cli" ;;
  *) echo "usage: $0 [BUILD_DIR] [SECONDS] [window|loop]" >&2; exit 2 ;;
esac
[ -x "$exe" ] && [ -f "$sim" ] || { echo "build the tool and the simulator first" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
if [ "$what" = window ]; then
  # Our own X server, so that $! is the tool itself (env execs it).
  display=":$((100 + RANDOM % 400))"
  Xvfb "$display" -screen 0 1600x900x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
  DISPLAY="$display" env LD_PRELOAD="$sim" VEXASIM_SCENARIO="$root/sim/scenarios/default.json" "$exe" >/dev/null 2>&1 &
  pid=$!
  trap 'kill $pid $xvfb 2>/dev/null; rm -rf "$work"' EXIT
  sleep 3  # start-up and first connection are not part of the idle window
else
  # A programmer without a chip; the store and the claims in the work folder.
  HOME="$work" XDG_RUNTIME_DIR="$work" env LD_PRELOAD="$sim" VEXASIM_SCENARIO="$root/sim/scenarios/no_chip.json" \
    "$exe" download "$root/tests/fixtures/project/sample.ini" --loop --mode 2 --store "$work/production.sqlite3" \
    >/dev/null 2>&1 &
  pid=$!
  trap 'kill $pid 2>/dev/null; rm -rf "$work"' EXIT
  sleep 7  # start-up and the quick polls at the start of a wait are not part of the idle window
fi

echo "measuring $(cat /proc/$pid/comm) (pid $pid, $(ls /proc/$pid/task | wc -l) threads) for $secs s"
# CPU time in nanoseconds of all threads (schedstat), finer than the clock ticks of /proc/PID/stat.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f", s}'; }
t0=$(cpu_ns "$pid"); s0=$(date +%s.%N)
sleep "$secs"
t1=$(cpu_ns "$pid"); s1=$(date +%s.%N)
awk -v t0="$t0" -v t1="$t1" -v s0="$s0" -v s1="$s1" 'BEGIN {
  cpu = (t1 - t0) / 1e9; wall = s1 - s0;
  printf "idle CPU: %.3f s over %.1f s = %.3f %% of one core\n", cpu, wall, 100 * cpu / wall }'
