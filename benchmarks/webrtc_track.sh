#!/bin/bash
# The screen as a WebRTC video track against the native transport, on a
# private Xvfb with an animated window, two encoder threads: 1280x720, then
# 1920x1080. The track is H.264 like the native path unless
# VANTREL_PREFERRED_VIDEO_CODEC names another ("auto" is the product's
# choice). Pin it to two cores of its own, for example:
#   VANTREL_BENCH_BUILD=build/relwithdebinfo taskset -c 6,7 bash benchmarks/webrtc_track.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
. benchmarks/bench-agent.sh
bench_build webrtc_track_benchmark vantrel-x-test-client
export VANTREL_PREFERRED_VIDEO_CODEC=${VANTREL_PREFERRED_VIDEO_CODEC:-h264}

for size in "1280 720" "1920 1080"; do
  read -r width height <<<"$size"
  bench_on_animated_display "$width" "$height" "$build/benchmarks/webrtc_track_benchmark" --seconds "$seconds" \
    --threads 2
done
