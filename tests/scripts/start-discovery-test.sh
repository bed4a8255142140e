#!/bin/sh
# run.sh's start of the system D-Bus and avahi-daemon, inside private network,
# mount and process namespaces: both started when missing, nothing started
# while they run, and both started again after they died. Exit 77 (skipped)
# when the tools or the privileges are missing, 1 where
# VANTREL_REQUIRE_SERVICES=1.
set -eu
. "$(dirname "$0")/../support/missing-service.sh"
for tool in unshare avahi-daemon dbus-daemon dbus-send bash; do
  command -v "$tool" >/dev/null 2>&1 || missing_service "start-discovery: $tool is not installed"
done
[ "$(id -u)" = 0 ] || missing_service "start-discovery: starting the system bus needs root"
unshare -n -m -p --mount-proc -f true 2>/dev/null || missing_service "start-discovery: cannot create namespaces here"
script="$(cd "$(dirname "$0")/../../scripts" && pwd)/start-discovery.sh"

exec unshare -n -m -p --mount-proc -f sh -s "$script" <<'INNER'
set -eu
for dir in /run/dbus /run/avahi-daemon; do
  mkdir -p "$dir"
  mount -t tmpfs -o mode=0755 tmpfs "$dir"
done
fail() {
  echo "start-discovery: $*" >&2
  exit 1
}
daemons() { ps -e -o comm= | grep -c -e '^dbus-daemon$' -e '^avahi-daemon$' || true; }
expect_start() {
  out=$(bash "$1")
  echo "$out" | grep -q "started the system D-Bus" || fail "$2: the bus was not started: $out"
  echo "$out" | grep -q "started avahi-daemon" || fail "$2: avahi-daemon was not started: $out"
  avahi-daemon --check || fail "$2: avahi-daemon is not running"
}

expect_start "$1" "first start"
running=$(daemons)
out=$(bash "$1")
[ -z "$out" ] || fail "a second start did something: $out"
[ "$(daemons)" = "$running" ] || fail "a second start changed the daemons: $running, then $(daemons)"

# Both die, leaving their pid files and the bus's socket behind.
avahi-daemon -k
kill "$(cat /run/dbus/pid)"
tries=0
while [ "$(daemons)" != 0 ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || fail "the daemons did not stop"
  sleep 0.1
done
expect_start "$1" "after both died"
avahi-daemon -k
INNER
