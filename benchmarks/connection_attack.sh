#!/bin/bash
# A bounded connection-exhaustion run against the real agent (release build)
# under a private Xvfb, on loopback only: one attacker address (127.0.0.2)
# opens up to N connections to the local API and trickles one byte every
# 10 s for a bounded time, while an approved controller on 127.0.0.1 times
# its requests; then 16 silent connections from four addresses sit on the
# authorization server while discovery is timed. Prints the agent's RSS,
# descriptors and threads idle, under attack and 40 s after (the agent gives
# freed memory back every 30 s).
#   bash benchmarks/connection_attack.sh [connections (<= 20000)] [attack seconds (<= 120)]
# Run it under `taskset -c 2-7` on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
connections=${1:-20000}
seconds=${2:-30}
((connections <= 20000)) || connections=20000
((seconds <= 120)) || seconds=120
jobs=${VANTREL_BUILD_JOBS:-2}
# VANTREL_ATTACK_BUILD names a build folder that already holds vantrel and
# vantrel-test-owner (its figures are that build's: a sanitizer build's RSS
# says little).
build=${VANTREL_ATTACK_BUILD:-build/load}
if [ -z "${VANTREL_ATTACK_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=ON >/dev/null
  cmake --build "$build" -j"$jobs" --target vantrel vantrel-test-owner >/dev/null
fi
owner="$build/tests/vantrel-test-owner"

home=$(mktemp -d /tmp/vantrel-attack-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$home/display.txt" >"$home/xvfb.txt" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$home/display.txt" ] && break; sleep 0.1; done
display=$(tr -dc 0-9 <"$home/display.txt")
[ -n "$display" ] || { cat "$home/xvfb.txt"; exit 1; }

env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home" \
  VANTREL_TOKEN_STORE_DIR="$home/tokens" DISPLAY=":$display" QT_QPA_PLATFORM=offscreen VANTREL_LOCAL_PORT=0 \
  VANTREL_LOCAL_AUTHORIZATION_PORT=0 VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1 \
  "$build/vantrel" >"$home/out.txt" 2>"$home/err.txt" &
agent=$!
pids+=("$agent")
for _ in $(seq 200); do grep -q "VANTREL_LOCAL_AUTHORIZATION_READY" "$home/err.txt" && break; sleep 0.1; done
port=$(grep -o "NETWORK_READY port=[0-9]*" "$home/err.txt" | cut -d= -f2)
v2port=$(grep -o "AUTHORIZATION_READY port=[0-9]*" "$home/err.txt" | cut -d= -f2)
[ -n "$port" ] && [ -n "$v2port" ] || { cat "$home/err.txt"; exit 1; }

key=$("$owner" new-controller-key)
code=$("$owner" "$home/tokens" pairing-code)
curl -s -o /dev/null -H "Authorization: Bearer local.v1.$code.$key" "http://127.0.0.1:$port/v1/controllers/devices"
"$owner" "$home/tokens" approve >/dev/null
sleep 2

ulimit -n $((connections + 1024)) 2>/dev/null || true
python3 - "$agent" "$port" "$v2port" "Bearer local.v1.$code.$key" "$connections" "$seconds" <<'EOF'
import socket, statistics, sys, time, http.client

pid, port, v2port, bearer = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
count, seconds = int(sys.argv[5]), int(sys.argv[6])

def figures(label):
    status = open(f"/proc/{pid}/status").read().split("\n")
    field = lambda name: next(l.split()[1] for l in status if l.startswith(name + ":"))
    import os
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    print(f"{label:<14} RSS {int(field('VmRSS')) / 1024:8.1f} MiB  descriptors {fds:6d}  threads {field('Threads')}")

def legit(path="/v1/controllers/devices", p=port, headers=None):
    started = time.monotonic()
    try:
        c = http.client.HTTPConnection("127.0.0.1", p, timeout=30, source_address=("127.0.0.1", 0))
        c.request("GET", path, headers=headers if headers is not None else {"Authorization": bearer})
        status = c.getresponse().status
        c.close()
    except OSError:
        status = 0
    return status, time.monotonic() - started

def timed(label):
    runs = [legit() for _ in range(5)]
    ok = sum(1 for s, _ in runs if s == 200)
    times = [t * 1000 for _, t in runs]
    print(f"{label:<14} legitimate request: {ok}/5 answered 200, median {statistics.median(times):.1f} ms, max {max(times):.1f} ms")

figures("idle")
timed("idle")

sockets = []
refused = 0
for i in range(count):
    s = socket.socket()
    s.setblocking(True)
    try:
        s.bind(("127.0.0.2", 0))
        s.connect(("127.0.0.1", port))
        s.send(b"G")
        sockets.append(s)
    except OSError:
        refused += 1
        s.close()
print(f"attack: {len(sockets)} connections opened from 127.0.0.2, {refused} refused at once")
deadline = time.monotonic() + seconds
next_trickle = time.monotonic() + 10
while time.monotonic() < deadline:
    figures("under attack")
    timed("under attack")
    if time.monotonic() >= next_trickle:
        alive = []
        for s in sockets:
            try:
                s.send(b"E")
                alive.append(s)
            except OSError:
                s.close()
        sockets = alive
        next_trickle += 10
        print(f"trickle: {len(sockets)} connections still open at the client")
    time.sleep(min(5, max(0, deadline - time.monotonic())))
for s in sockets:
    s.close()
time.sleep(40)
figures("after")
timed("after")

# The authorization server: 16 silent connections from four addresses.
silent = []
for i in range(16):
    s = socket.socket()
    s.bind((f"127.0.0.{60 + i % 4}", 0))
    s.connect(("127.0.0.1", v2port))
    silent.append(s)
started = time.monotonic()
status = 0
while time.monotonic() - started < 15:
    status, _ = legit("/v2/authorization/discovery", v2port, {})
    if status != 0:
        break
    time.sleep(0.05)
print(f"authorization discovery beside 16 silent connections: status {status} after {(time.monotonic() - started) * 1000:.0f} ms")
for s in silent:
    s.close()
EOF
