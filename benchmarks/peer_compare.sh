#!/bin/bash
# The agent's native video and WebRTC track beside x11vnc on the same private
# Xvfb, in one run at 1280x720 and at 1920x1080: the benchmark paints the
# display (whole-window motion, then a small square changing every 200 ms)
# and reads each change back at a controller peer and at a libvncclient
# reader. x11vnc runs with its defaults (XDAMAGE on) on a free loopback port.
# At 1920x1080 it then times pointer moves and key presses into the X test
# client while a native session streams, through the session's input channel
# and through the local API (VANTREL_BENCH_POINTER_MOVES, default 2000, and
# VANTREL_BENCH_KEY_PRESSES, default 500). VANTREL_BENCH_INPUT_ONLY=1 runs
# that input part alone.
#   bash benchmarks/peer_compare.sh [seconds per path and scene]
# The programs are built in build/load (Release), unless VANTREL_BENCH_BUILD
# names a build folder that already holds vantrel, vantrel-test-owner,
# vantrel-x-test-client and peer_compare_benchmark. On a shared machine pin it
# to cores of its own, for example `taskset -c 4-7`.
#
# The controller peer stands in for another machine. Unless
# VANTREL_BENCH_SERVER_CPUS or VANTREL_BENCH_CLIENT_CPUS name the cores, the
# servers (Xvfb, the agent, x11vnc) run on the first half of the cores this
# script may use and the benchmark (the peer with its decoder, the VNC
# reader, the painter, the input target) on the other half: on shared cores
# the peer's decoding and sending would be timed as the host's.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
if [ -z "${VANTREL_BENCH_SERVER_CPUS:-}${VANTREL_BENCH_CLIENT_CPUS:-}" ]; then
  halves=$(python3 -c '
import os
cores = sorted(os.sched_getaffinity(0))
half = len(cores) // 2
if half >= 2: print(",".join(map(str, cores[:half])), ",".join(map(str, cores[half:])))')
  if [ -n "$halves" ]; then
    export VANTREL_BENCH_SERVER_CPUS=${halves% *} VANTREL_BENCH_CLIENT_CPUS=${halves#* }
  fi
fi
echo "servers on cores ${VANTREL_BENCH_SERVER_CPUS:-any}, benchmark on cores ${VANTREL_BENCH_CLIENT_CPUS:-any}"
. benchmarks/bench-agent.sh
bench_build vantrel vantrel-test-owner vantrel-x-test-client peer_compare_benchmark
for program in vantrel tests/vantrel-test-owner tests/vantrel-x-test-client benchmarks/peer_compare_benchmark; do
  [ -x "$build/$program" ] || { echo "$build/$program is missing: build it first" >&2; exit 1; }
done
command -v x11vnc >/dev/null || { echo "x11vnc is missing (scripts/setup.sh installs it)" >&2; exit 1; }

home=
pids=()
trap bench_cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

run() {  # width height [benchmark options]
  home=$(mktemp -d /tmp/vantrel-peer-compare-XXXXXX)
  pids=()
  bench_screen="$1x$2x24"
  bench_start_display
  bench_set_agent_env QT_QPA_PLATFORM=offscreen VANTREL_AGENT_ONLY=1 VANTREL_RTC_LOCAL_ADDRESSES=127.0.0.1
  bench_start_agent
  local vnc_port vnc
  vnc_port=$(free_port)
  "${bench_server_cpus[@]}" x11vnc -display ":$display" -localhost -rfbport "$vnc_port" -nopw -forever -shared -quiet >"$home/x11vnc.txt" 2>&1 &
  vnc=$!
  pids+=("$vnc")
  for _ in $(seq 100); do grep -q "PORT=$vnc_port" "$home/x11vnc.txt" && break; sleep 0.1; done
  grep -q "PORT=$vnc_port" "$home/x11vnc.txt" || { cat "$home/x11vnc.txt"; exit 1; }
  DISPLAY=":$display" "${bench_client_cpus[@]}" "$build/benchmarks/peer_compare_benchmark" --seconds "$seconds" \
    --base "http://127.0.0.1:$port" --tokens "$home/tokens" --agent-pid "$agent" --vnc-port "$vnc_port" --vnc-pid "$vnc" "${@:3}"
  echo
  # x11vnc goes while its display is still up: stopped after it, it once
  # hung in its exit handler and held the run.
  kill "$vnc" 2>/dev/null || true
  wait "$vnc" 2>/dev/null || true
  bench_cleanup
  pids=()
}

input=(--pointer-moves "${VANTREL_BENCH_POINTER_MOVES:-2000}" --key-presses "${VANTREL_BENCH_KEY_PRESSES:-500}")
if [ "${VANTREL_BENCH_INPUT_ONLY:-}" = 1 ]; then
  run 1920 1080 "${input[@]}" --input-only 1
  exit 0
fi
run 1280 720
run 1920 1080 "${input[@]}"
