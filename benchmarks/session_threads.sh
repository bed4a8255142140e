#!/bin/bash
# The real agent's threads (the optimized build) under a private Xvfb with an
# animated window, on loopback only: idle after start, the most seen while one
# native video session streams (offered, answered, until its first video
# reaches the controller, then ended), and idle again after it. Each line
# names the threads by name.
#   bash benchmarks/session_threads.sh
# The programs are built in build/load (Release), unless VANTREL_BENCH_BUILD
# names a build folder that already holds vantrel, vantrel-test-owner,
# vantrel-x-test-client and session_soak.
set -euo pipefail
cd "$(dirname "$0")/.."
. benchmarks/bench-agent.sh
bench_build vantrel vantrel-test-owner vantrel-x-test-client session_soak

home=$(mktemp -d /tmp/vantrel-threads-XXXXXX)
pids=()
trap bench_cleanup EXIT

bench_start_session_agent

threads() { ls "/proc/$agent/task" | wc -l; }
names() { cat /proc/"$agent"/task/*/comm 2>/dev/null | sort | uniq -c | awk '{printf "%s x%s, ", $2, $1}'; }

sleep 3
echo "idle:            $(threads) threads: $(names)"

"$build/benchmarks/session_soak" "http://127.0.0.1:$port" "$home/tokens" 1 0 "$agent" >"$home/soak.txt" 2>&1 &
soak=$!
most=0
most_names=
while kill -0 "$soak" 2>/dev/null; do
  now=$(threads)
  if ((now > most)); then
    most=$now
    most_names=$(names)
  fi
  sleep 0.01
done
wait "$soak" || { cat "$home/soak.txt"; exit 1; }
echo "native session:  $most threads at most: $most_names"
sleep 3
echo "after it:        $(threads) threads: $(names)"
