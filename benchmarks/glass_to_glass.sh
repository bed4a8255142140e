#!/bin/bash
# Glass to glass through the native video transport against a bare libx264 +
# libavcodec path, on a private Xvfb with an animated window: 1280x720 with
# one and two encoder threads, then 1920x1080.
#   bash benchmarks/glass_to_glass.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
. benchmarks/bench-agent.sh
bench_build glass_to_glass_benchmark vantrel-x-test-client

run() {  # width height threads
  bench_on_animated_display "$1" "$2" "$build/benchmarks/glass_to_glass_benchmark" --seconds "$seconds" --threads "$3"
}

run 1280 720 1
run 1280 720 2
run 1920 1080 1
