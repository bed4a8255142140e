#!/bin/bash
# Bounded slow-client floods against the real agent (release build) under a
# private Xvfb, on loopback only. While each flood runs, a legitimate client
# on 127.0.0.1 sends one request every 100 ms (an approved controller's
# devices request to the local API, or a discovery request to the
# authorization server) and the run prints how many were answered 200, their
# median and worst latency, and the agent's RSS and descriptors at the peak.
# Attackers send an unfinished head and then one byte a second.
#   local-reconnect  5 addresses x 128 connections, each reconnecting when closed
#   local-spread     2,000 connections from 2,000 addresses
#   local-20000      20,000 connections from 2,000 addresses, opened at full speed
#   auth-16          16 connections from 4 addresses, reconnecting when closed
#   auth-2000        2,000 connections from 2,000 addresses
#   bash benchmarks/connection_attack.sh [seconds per flood (<= 60)] [flood names...]
# Run it under `taskset -c 2-7` on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
((seconds <= 60)) || seconds=60
shift || true
floods=("$@")
((${#floods[@]})) || floods=(local-reconnect local-spread local-20000 auth-16 auth-2000)
# VANTREL_ATTACK_BUILD names a build folder that already holds vantrel and
# vantrel-test-owner (its figures are that build's: a sanitizer build's RSS
# says little).
. benchmarks/bench-agent.sh
VANTREL_BENCH_BUILD=${VANTREL_ATTACK_BUILD:-${VANTREL_BENCH_BUILD:-}} bench_build vantrel vantrel-test-owner

home=$(mktemp -d /tmp/vantrel-attack-XXXXXX)
pids=()
trap bench_cleanup EXIT

bench_start_approved_agent

ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
python3 - "$agent" "$port" "$v2port" "Bearer local.v1.$code.$key" "$seconds" "${floods[@]}" <<'EOF'
import collections, errno, multiprocessing, os, resource, select, socket, statistics, sys, time

pid, port, v2port, bearer, seconds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
names = sys.argv[6:]
HEAD = b"GET /v1/local/device HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "
# The client keeps this many descriptors for itself.
budget = resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 256

def addresses(block, n):
    # 127.<block>.x.y, never .0 or .255 in the last place.
    return [f"127.{block}.{i // 250}.{i % 250 + 1}" for i in range(n)]

FLOODS = {
    "local-reconnect": dict(port=port, sources=addresses(2, 5), each=128, reconnect=True),
    "local-spread": dict(port=port, sources=addresses(3, 2000), each=1, reconnect=False),
    "local-20000": dict(port=port, sources=addresses(4, 2000), each=10, reconnect=False),
    "auth-16": dict(port=v2port, sources=addresses(5, 4), each=4, reconnect=True),
    "auth-2000": dict(port=v2port, sources=addresses(6, 2000), each=1, reconnect=False),
}

def figures():
    status = open(f"/proc/{pid}/status").read().split("\n")
    rss = next(int(l.split()[1]) for l in status if l.startswith("VmRSS:")) / 1024
    return rss, len(os.listdir(f"/proc/{pid}/fd"))

def attack(target, sources, each, reconnect, stop, opened, held):
    # Round robin over the addresses, `each` times, as fast as connects go.
    waiting = collections.deque(s for _ in range(each) for s in sources)
    open_ = {}
    poller = select.poll()
    next_trickle = time.monotonic() + 1
    def close(fd):
        sock, source = open_.pop(fd)
        poller.unregister(fd)
        sock.close()
        if reconnect:
            waiting.append(source)
    while not stop.is_set():
        for _ in range(min(len(waiting), 100)):
            if len(open_) >= budget:
                break
            source = waiting.popleft()
            s = socket.socket()
            try:
                s.bind((source, 0))
                s.settimeout(2)
                s.connect(("127.0.0.1", target))
                s.send(HEAD)
                s.setblocking(False)
            except OSError:
                s.close()
                if reconnect:
                    waiting.append(source)
                continue
            open_[s.fileno()] = (s, source)
            poller.register(s.fileno(), select.POLLIN)
            with opened.get_lock():
                opened.value += 1
        # A refusal or a close by the server: the socket is done.
        for fd, _ in poller.poll(5):
            if fd in open_:
                try:
                    open_[fd][0].recv(4096)
                except OSError:
                    pass
                close(fd)
        if time.monotonic() >= next_trickle:
            next_trickle += 1
            for fd in list(open_):
                try:
                    open_[fd][0].send(b"a")
                except OSError:
                    close(fd)
        held.value = len(open_)
    for sock, _ in open_.values():
        sock.close()

def legit(target):
    if target == port:
        request = f"GET /v1/controllers/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: {bearer}\r\n\r\n"
    else:
        request = "GET /v2/authorization/discovery HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    started = time.monotonic()
    status = 0
    try:
        c = socket.create_connection(("127.0.0.1", target), timeout=5, source_address=("127.0.0.1", 0))
        c.sendall(request.encode())
        reply = b""
        while True:
            chunk = c.recv(65536)
            if not chunk:
                break
            reply += chunk
        c.close()
        line = reply.split(b"\r\n", 1)[0].split()
        status = int(line[1]) if len(line) > 1 else 0
    except (OSError, ValueError):
        pass
    return status, (time.monotonic() - started) * 1000

# Latency of the requests answered 200; 0 stands for a connection closed or
# reset without a reply.
def summary(label, runs):
    times = [t for s, t in runs if s == 200] or [float("nan")]
    other = collections.Counter(s for s, _ in runs if s != 200)
    print(f"{label:<16} legitimate {len(runs) - sum(other.values())}/{len(runs)} answered 200 "
          f"({dict(other) or 'no others'}), median {statistics.median(times):.1f} ms, worst {max(times):.1f} ms",
          flush=True)

rss, fds = figures()
print(f"idle             RSS {rss:.1f} MiB, descriptors {fds}")
summary("idle local", [legit(port) for _ in range(10)])
summary("idle auth", [legit(v2port) for _ in range(10)])
for name in names:
    flood = FLOODS[name]
    stop = multiprocessing.Event()
    opened = multiprocessing.Value("L", 0)
    held = multiprocessing.Value("L", 0)
    attacker = multiprocessing.Process(target=attack, args=(flood["port"], flood["sources"], flood["each"],
                                                            flood["reconnect"], stop, opened, held))
    attacker.start()
    runs = []
    peak = (0, 0)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        runs.append(legit(flood["port"]))
        peak = max(peak, figures(), key=lambda f: f[1])
        time.sleep(0.1)
    stop.set()
    attacker.join()
    summary(name, runs)
    print(f"{'':<16} attack connections opened {opened.value}, held at the end {held.value}; "
          f"agent peak RSS {peak[0]:.1f} MiB, descriptors {peak[1]}", flush=True)
    time.sleep(2)
rss, fds = figures()
print(f"after            RSS {rss:.1f} MiB, descriptors {fds}")
EOF
