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
build=build/load
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j2 --target vantrel vantrel-test-owner >/dev/null
owner="$build/tests/vantrel-test-owner"

home=$(mktemp -d /tmp/vantrel-status-load-XXXXXX)
display=$(for n in $(seq 150 199); do [ -e "/tmp/.X$n-lock" ] || { echo ":$n"; break; }; done)
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$agent" "$xvfb" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$home"' EXIT
sleep 1
run_env=(HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home"
  VANTREL_TOKEN_STORE_DIR="$home/tokens" DISPLAY="$display" VANTREL_LOCAL_PORT=0
  VANTREL_LOCAL_AUTHORIZATION_PORT=0 VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1)
env "${run_env[@]}" "$build/vantrel" >"$home/out.txt" 2>"$home/err.txt" &
agent=$!
for _ in $(seq 100); do grep -q "VANTREL_LOCAL_NETWORK_READY" "$home/err.txt" "$home/out.txt" && break; sleep 0.1; done
port=$(cat "$home/err.txt" "$home/out.txt" | grep -o "READY port=[0-9]*" | head -1 | cut -d= -f2)
[ -n "$port" ] || { cat "$home/err.txt"; exit 1; }

key=$("$owner" new-controller-key)
code=$("$owner" "$home/tokens" pairing-code)
auth="Authorization: Bearer local.v1.$code.$key"
url="http://127.0.0.1:$port/v1/controllers/devices"
curl -s -o /dev/null -H "$auth" "$url"
"$owner" "$home/tokens" approve >/dev/null

p99() { grep -E "^ +99%" | awk '{print $2}'; }
closed=$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "$auth" "$url" | tee "$home/closed.txt" | p99)
# Opens the status window in the running agent; it refreshes every 1.25 s.
env "${run_env[@]}" "$build/vantrel" "vantrel://status" >/dev/null
sleep 2
open=$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "$auth" "$url" | tee "$home/open.txt" | p99)
echo "p99 with the status window closed: $closed"
echo "p99 with the status window open:   $open"
to_ms() { case "$1" in *us) echo "${1%us} / 1000" | bc -l ;; *ms) echo "${1%ms}" ;; *s) echo "${1%s} * 1000" | bc -l ;; esac; }
echo "ratio: $(echo "$(to_ms "$open") / $(to_ms "$closed")" | bc -l | cut -c1-5)"
