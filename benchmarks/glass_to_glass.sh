#!/bin/bash
# Glass to glass through the native video transport against a bare libx264 +
# libavcodec path, on a private Xvfb with an animated window: 1280x720 with
# one and two encoder threads, then 1920x1080.
#   bash benchmarks/glass_to_glass.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j3 --target glass_to_glass_benchmark vantrel-x-test-client >/dev/null

run() {  # width height threads
  # Xvfb picks a free display itself and writes its number to the file.
  local numberFile display=
  numberFile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${1}x${2}x24" -nolisten tcp -noreset 3>"$numberFile" >/dev/null 2>&1 &
  local xvfb=$!
  for _ in $(seq 100); do
    display=$(tr -d '[:space:]' <"$numberFile")
    [ -n "$display" ] && break
    sleep 0.1
  done
  rm -f "$numberFile"
  [ -n "$display" ] || { echo "Xvfb did not start" >&2; kill "$xvfb"; return 1; }
  DISPLAY=":$display" "$build/tests/vantrel-x-test-client" Animated --fill d03020 --animate >/dev/null &
  local client=$!
  sleep 1
  DISPLAY=":$display" "$build/benchmarks/glass_to_glass_benchmark" --seconds "$seconds" --threads "$3" || true
  kill "$client" "$xvfb" 2>/dev/null || true
  wait "$client" "$xvfb" 2>/dev/null || true
  echo
}

run 1280 720 1
run 1280 720 2
run 1920 1080 1
