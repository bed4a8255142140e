#!/bin/bash
# The local API's latency with the status window open and refreshing against
# the same run with it closed: the window and the control plane share the
# main thread. The real agent (release build) under a private Xvfb, one
# approved controller key, wrk on loopback twice; prints both p99 latencies
# and their ratio.
#   bash benchmarks/status_window_load.sh [seconds] [connections]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
connections=${2:-32}
. benchmarks/bench-agent.sh
bench_build vantrel vantrel-test-owner

home=$(mktemp -d /tmp/vantrel-status-load-XXXXXX)
pids=()
trap bench_cleanup EXIT
bench_start_display
bench_set_agent_env
bench_start_agent
bench_approve_controller >/dev/null

p99() { grep -E "^ +99%" | awk '{print $2}'; }
closed=$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "$auth" "$url" | tee "$home/closed.txt" | p99)
# Opens the status window in the running agent; it refreshes every 1.25 s.
env "${bench_agent_env[@]}" "$build/vantrel" "vantrel://status" >/dev/null
sleep 2
open=$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "$auth" "$url" | tee "$home/open.txt" | p99)
echo "p99 with the status window closed: $closed"
echo "p99 with the status window open:   $open"
to_ms() { case "$1" in *us) echo "${1%us} / 1000" | bc -l ;; *ms) echo "${1%ms}" ;; *s) echo "${1%s} * 1000" | bc -l ;; esac; }
echo "ratio: $(echo "$(to_ms "$open") / $(to_ms "$closed")" | bc -l | cut -c1-5)"
