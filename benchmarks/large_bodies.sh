#!/bin/bash
# Large bodies against the real agent (release build) under a private Xvfb:
# 10 s without a load (the reference), 40 plain commands with a 20 MB string,
# then three rounds of 8 parallel 25 MB uploads, with a sealed pointer move
# every 10 ms beside them. Prints the pointer moves' latency and the agent's
# RSS before, at peak and after (benchmarks/large_body_benchmark.cpp).
#   bash benchmarks/large_bodies.sh [idle|commands|uploads|both]
# (VANTREL_BENCH_SERVER_CPUS / VANTREL_BENCH_CLIENT_CPUS pin, see bench-agent.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-both}
. benchmarks/bench-agent.sh
bench_build vantrel vantrel-test-owner large_body_benchmark

home=$(mktemp -d /tmp/vantrel-large-XXXXXX)
pids=()
trap bench_cleanup EXIT

bench_start_display
bench_set_agent_env QT_QPA_PLATFORM=offscreen
bench_start_agent
echo "agent idle RSS: $(awk '/VmRSS/ {printf "%.0f MB", $2 / 1024}' "/proc/$agent/status")"
"${bench_client_cpus[@]}" "$build/benchmarks/large_body_benchmark" "$port" "$home/tokens" "$agent" "$which"
