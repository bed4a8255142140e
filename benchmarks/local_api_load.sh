#!/bin/bash
# Load run of the local API: the real agent (release build), one controller
# key paired and approved, then wrk from its own process on loopback against
# an authorized route. Reports requests per second, errors and the agent's
# open descriptors before and after.
#   bash benchmarks/local_api_load.sh [seconds] [connections]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
connections=${2:-64}
build=build/load
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target vantrel vantrel-test-owner >/dev/null
owner="$build/tests/vantrel-test-owner"

home=$(mktemp -d /tmp/vantrel-load-XXXXXX)
trap 'kill "$agent" 2>/dev/null || true; wait "$agent" 2>/dev/null || true; rm -rf "$home"' EXIT
env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home" \
  VANTREL_TOKEN_STORE_DIR="$home/tokens" QT_QPA_PLATFORM=offscreen VANTREL_LOCAL_PORT=0 \
  VANTREL_LOCAL_AUTHORIZATION_PORT=0 VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1 \
  "$build/vantrel" >"$home/out.txt" 2>"$home/err.txt" &
agent=$!
for _ in $(seq 100); do grep -q "VANTREL_LOCAL_NETWORK_READY" "$home/err.txt" && break; sleep 0.1; done
port=$(grep -o "READY port=[0-9]*" "$home/err.txt" | cut -d= -f2)
[ -n "$port" ] || { cat "$home/err.txt"; exit 1; }

key=$("$owner" new-controller-key)
code=$("$owner" "$home/tokens" pairing-code)
auth="Authorization: Bearer local.v1.$code.$key"
url="http://127.0.0.1:$port/v1/controllers/devices"
curl -s -o /dev/null -w "before approval: %{http_code}\n" -H "$auth" "$url"
echo "approved: $("$owner" "$home/tokens" approve)"
curl -s -o /dev/null -w "after approval: %{http_code}\n" -H "$auth" "$url"

fds_before=$(ls "/proc/$agent/fd" | wc -l)
wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "$auth" "$url" | tee "$home/wrk.txt"
sleep 1
fds_after=$(ls "/proc/$agent/fd" | wc -l)
echo "agent descriptors: before=$fds_before after=$fds_after"
curl -s -o /dev/null -w "still serving: %{http_code}\n" -H "$auth" "$url"
