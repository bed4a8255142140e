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
# VANTREL_ATTACK_BUILD names a build folder that already holds vantrel and
# vantrel-test-owner (its figures are that build's: a sanitizer build's RSS
# says little).
. benchmarks/bench-agent.sh
VANTREL_BENCH_BUILD=${VANTREL_ATTACK_BUILD:-${VANTREL_BENCH_BUILD:-}} bench_build vantrel vantrel-test-owner

home=$(mktemp -d /tmp/vantrel-attack-XXXXXX)
pids=()
trap bench_cleanup EXIT

bench_start_approved_agent

ulimit -n $((connections + 1024)) 2>/dev/null || true
PYTHONPATH=benchmarks python3 - "$agent" "$port" "$v2port" "Bearer local.v1.$code.$key" "$connections" "$seconds" <<'EOF'
import socket, statistics, sys, time, http.client
from agent_figures import process_figures

pid, port, v2port, bearer = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
count, seconds = int(sys.argv[5]), int(sys.argv[6])

def figures(label):
    print(f"{label:<14} {process_figures(pid)}", flush=True)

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
