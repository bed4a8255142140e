#!/bin/bash
# Audit floods against the real agent (release build) under a private Xvfb, on
# loopback only: unauthenticated requests, each from its own 127.x.y.z
# address (every one is audited), then an approved controller's retention
# updates (each one rewrites the audit log). Prints the agent's RSS, peak RSS
# (VmHWM), descriptors and threads idle, right after each flood and once the
# agent has given freed memory back (it does every 30 s), and the events the
# audit file holds at the end.
#   bash benchmarks/audit_flood.sh [unauthenticated requests (<= 20000)] [retention updates (<= 5000)]
# VANTREL_BENCH_BUILD names a build folder that already holds vantrel and
# vantrel-test-owner. Run it under `taskset -c 2-7` on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
requests=${1:-5000}
updates=${2:-2000}
((requests <= 20000)) || requests=20000
((updates <= 5000)) || updates=5000
. benchmarks/bench-agent.sh
bench_build vantrel vantrel-test-owner

home=$(mktemp -d /tmp/vantrel-audit-flood-XXXXXX)
pids=()
trap bench_cleanup EXIT

bench_start_approved_agent

PYTHONPATH=benchmarks python3 - "$agent" "$port" "Bearer local.v1.$code.$key" "$requests" "$updates" "$agent_home/data/Vantrel/security-audit.json" <<'EOF'
import http.client, json, os, sys, time
from concurrent.futures import ThreadPoolExecutor
from agent_figures import process_figures

pid, port, bearer = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
requests, updates, log = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]

def figures(label):
    print(f"{label:<26} {process_figures(pid)}", flush=True)

def send(method, path, source, headers=None, body=None):
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=(source, 0))
        c.request(method, path, body=body, headers=headers or {})
        status = c.getresponse().status
        c.close()
        return status
    except OSError:
        return 0

def flood(label, count, one):
    started = time.monotonic()
    with ThreadPoolExecutor(32) as pool:
        statuses = list(pool.map(one, range(count)))
    took = time.monotonic() - started
    summary = ", ".join(f"{s}: {statuses.count(s)}" for s in sorted(set(statuses)))
    print(f"{label}: {count} requests in {took:.1f} s ({summary})", flush=True)

def unauthenticated(i):
    # 127.10.0.1 onwards: one address per request.
    source = f"127.{10 + i // 62500}.{i // 250 % 250}.{i % 250 + 1}"
    return send("GET", "/v1/controllers/devices", source)

def retention(i):
    body = json.dumps({"maxEvents": 800 + i % 2, "retentionDays": 90})
    return send("POST", "/v1/controllers/security/retention", "127.0.0.1",
                {"Authorization": bearer, "Content-Type": "application/json"}, body)

figures("idle")
flood("unauthenticated, one address each", requests, unauthenticated)
figures("after the unauthenticated")
flood("retention updates", updates, retention)
figures("after the retention updates")
time.sleep(35)
figures("35 s later")
try:
    events = len(json.load(open(log))["events"])
    print(f"audit log: {events} events in {os.path.getsize(log)} bytes")
except (OSError, ValueError, KeyError) as error:
    print(f"audit log unreadable: {error}")
EOF
