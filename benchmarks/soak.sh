#!/bin/bash
# A soak of the real agent (the optimized build) under a private Xvfb with an
# animated window, on loopback only: N sessions of each kind (native video,
# then WebRTC), each offered, answered, streaming until its first video
# reaches the controller, then ended; then the slow-client floods
# (connection_attack.sh) and the audit floods (audit_flood.sh) against the
# same agent. Prints the agent's RSS, descriptors and threads idle, every
# 100 sessions, once the sessions' pooled threads have ended, through each
# flood and at the end. Idle is taken after a first pair of sessions has
# loaded what stays loaded (GStreamer's plugins, the encoders' libraries).
#   bash benchmarks/soak.sh [sessions of each kind (<= 5000)]
# The programs are built in build/load (Release), unless VANTREL_BENCH_BUILD
# names a build folder that already holds vantrel, vantrel-test-owner,
# vantrel-x-test-client and session_soak. Run it under `taskset -c 2-7` on a
# shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
sessions=${1:-1000}
((sessions <= 5000)) || sessions=5000
. benchmarks/bench-agent.sh
bench_build vantrel vantrel-test-owner vantrel-x-test-client session_soak

home=$(mktemp -d /tmp/vantrel-soak-XXXXXX)
pids=()
trap bench_cleanup EXIT

bench_start_session_agent
agent_home=$home

figures() {
  printf '%-28s %s\n' "$1" "$(PYTHONPATH=benchmarks python3 -c \
    "import sys; from agent_figures import process_figures; print(process_figures(int(sys.argv[1])))" "$agent")"
}
soak() {
  timeout $((60 + 30 * ($1 + $2))) "$build/benchmarks/session_soak" "http://127.0.0.1:$port" "$home/tokens" "$@" "$agent"
}
# Qt's pooled threads end after 30 s without work.
settle() { sleep 35; }

figures "started"
soak 1 1
settle
figures "idle after the first pair"
soak "$sessions" "$sessions"
settle
figures "35 s after the sessions"

export VANTREL_BENCH_AGENT="$agent $port $v2port $home"
echo "--- slow-client floods"
bash benchmarks/connection_attack.sh 15
figures "after the slow-client floods"
echo "--- audit floods"
bash benchmarks/audit_flood.sh
figures "after all floods"
