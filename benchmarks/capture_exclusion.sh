#!/bin/bash
# Runs capture_exclusion_benchmark on a private Xvfb of each size.
#   bash benchmarks/capture_exclusion.sh [build dir] [grabs]
set -euo pipefail
build=${1:-build/release}
grabs=${2:-200}
# Built by name: the benchmark programs are not part of a plain build.
cmake --build "$build" --target capture_exclusion_benchmark >/dev/null
for size in 1280x720 1920x1080; do
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 4 -screen 0 "${size}x24" -nolisten tcp 4>"$fifo" 2>/dev/null &
  xvfb=$!
  read -r number <"$fifo"
  rm -f "$fifo"
  XVFB_PID=$xvfb DISPLAY=":$number" "$build/benchmarks/capture_exclusion_benchmark" "$grabs" || true
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null || true
done
