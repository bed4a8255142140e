#!/bin/bash
# The local API's latency with the status window open and refreshing against
# the same load with it closed: the window and the control plane share the
# main thread. Two real agents (release build) on one private Xvfb, each with
# one approved controller key; the second shows its status window (it
# refreshes every 1.25 s). wrk loads them in alternating rounds, so a change
# in the machine's load falls on both; prints each round's p99, the median
# p99 of each agent and their ratio.
#   bash benchmarks/status_window_load.sh [seconds per round] [connections] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
connections=${2:-32}
rounds=${3:-5}
. benchmarks/bench-agent.sh
bench_build vantrel vantrel-test-owner

root=$(mktemp -d /tmp/vantrel-status-load-XXXXXX)
home=$root/display
mkdir -p "$home"
pids=()
trap 'bench_cleanup; rm -rf "$root"' EXIT
bench_start_display

# Sets `<name>_auth` and `<name>_url` for an agent with its own HOME.
start_named_agent() {
  home=$root/$1
  mkdir -p "$home"
  bench_set_agent_env
  bench_start_agent
  bench_approve_controller >/dev/null
  printf -v "$1_auth" '%s' "$auth"
  printf -v "$1_url" '%s' "$url"
}
start_named_agent closed
start_named_agent open
# Opens the status window in the second agent (the last environment set).
env "${bench_agent_env[@]}" "$build/vantrel" "vantrel://status" >/dev/null
sleep 2

to_ms() { case "$1" in *us) echo "${1%us} / 1000" | bc -l ;; *ms) echo "${1%ms}" ;; *s) echo "${1%s} * 1000" | bc -l ;; esac; }
p99() { to_ms "$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "$1" "$2" | grep -E "^ +99%" | awk '{print $2}')"; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
closed=()
open=()
for round in $(seq "$rounds"); do
  closed+=("$(p99 "$closed_auth" "$closed_url")")
  open+=("$(p99 "$open_auth" "$open_url")")
  printf 'round %d: p99 closed %.2f ms, open %.2f ms\n' "$round" "${closed[-1]}" "${open[-1]}"
done
closed_median=$(printf '%s\n' "${closed[@]}" | median)
open_median=$(printf '%s\n' "${open[@]}" | median)
printf 'median p99 with the status window closed: %.2f ms\n' "$closed_median"
printf 'median p99 with the status window open:   %.2f ms\n' "$open_median"
echo "ratio: $(echo "$open_median / $closed_median" | bc -l | cut -c1-5)"
