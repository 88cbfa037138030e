#!/usr/bin/env bash
# Prints the program's start-up time (exec to the first drawn GUI frame) and the CPU its
# idle GUI loop uses per second. Uses the current display, or Xvfb when there is none.
#   bash bench/startup.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target tolvex guidata bench_startup -j"$(nproc)" >/dev/null
if [ -n "${DISPLAY:-}" ]; then
  exec "$build/bench/bench_startup"
fi
exec bash tools/xvfb-test.sh "$build/bench/bench_startup"
