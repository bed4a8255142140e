#!/bin/bash
# The local API's latency with the status window open and refreshing against
# the same load with it closed: the window and the control plane share the
# main thread. Two real agents (release build) on one private Xvfb, each with
# one approved controller key. wrk loads them in alternating rounds, first
# with both windows closed, then with the second agent's status window open
# (it refreshes every 1.25 s). Alternating rounds put a change in the
# machine's load on both; the first phase measures how the two agents differ
# anyway. Prints each round's p99, the median p99s and the ratio
#   (second open / first) / (second closed / first).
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
start_named_agent first
start_named_agent second

to_ms() { case "$1" in *us) echo "${1%us} / 1000" | bc -l ;; *ms) echo "${1%ms}" ;; *s) echo "${1%s} * 1000" | bc -l ;; esac; }
p99() { to_ms "$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "$1" "$2" | grep -E "^ +99%" | awk '{print $2}')"; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# Alternating rounds; prints "<median p99 of the first> <median p99 of the second>".
phase() {
  local first=() second=()
  for round in $(seq "$rounds"); do
    first+=("$(p99 "$first_auth" "$first_url")")
    second+=("$(p99 "$second_auth" "$second_url")")
    printf '  round %d: p99 first %.2f ms, second %.2f ms\n' "$round" "${first[-1]}" "${second[-1]}" >&2
  done
  echo "$(printf '%s\n' "${first[@]}" | median) $(printf '%s\n' "${second[@]}" | median)"
}
echo "both status windows closed:"
read -r closed_first closed_second < <(phase)
# Opens the status window in the second agent (the last environment set).
env "${bench_agent_env[@]}" "$build/vantrel" "vantrel://status" >/dev/null
sleep 2
echo "the second agent's status window open:"
read -r open_first open_second < <(phase)
printf 'median p99, windows closed: first %.2f ms, second %.2f ms\n' "$closed_first" "$closed_second"
printf 'median p99, second open:    first %.2f ms, second %.2f ms\n' "$open_first" "$open_second"
echo "ratio: $(echo "($open_second / $open_first) / ($closed_second / $closed_first)" | bc -l | cut -c1-5)"
