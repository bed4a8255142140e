#!/bin/sh
# Runs a command inside private network, mount and process namespaces: only
# loopback is up and there is no system bus, so nothing else the machine
# runs (another install announcing itself, its ports, its bus and
# avahi-daemon) reaches what the command starts; its temporary folder is its
# own too; whatever still runs there when the command ends is killed, and so
# is the command when we are.
#   private-network.sh [--avahi] <command> [args...]
# With --avahi, a system bus and avahi-daemon of its own serve loopback, so
# announcements are seen only there (VANTREL_IN_AVAHI_NAMESPACE=1).
# Where the tools or the privileges are missing: with --avahi the test is
# skipped (exit 77); without, the command runs here with the system bus
# pointed nowhere, so nothing it starts browses or announces on the machine.
# Both fail where VANTREL_REQUIRE_SERVICES=1.
set -eu
. "$(dirname "$0")/missing-service.sh"
avahi=0
if [ "${1:-}" = --avahi ]; then
  avahi=1
  shift
fi
tools="unshare ip"
[ "$avahi" = 0 ] || tools="$tools avahi-daemon dbus-daemon avahi-browse"
why=""
for tool in $tools; do
  command -v "$tool" >/dev/null 2>&1 || { why="$tool is not installed"; break; }
done
if [ -z "$why" ] && ! unshare -n -m -p --mount-proc -f true 2>/dev/null; then
  why="cannot create namespaces here"
fi
# A namespace made for this command says nothing about the one it runs in.
unset VANTREL_IN_AVAHI_NAMESPACE VANTREL_AVAHI_CONFIG
if [ -n "$why" ]; then
  if [ "$avahi" = 1 ] || [ "${VANTREL_REQUIRE_SERVICES:-}" = 1 ]; then missing_service "private-network: $why"; fi
  echo "private-network: $why; running without a system bus instead" >&2
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/vantrel-test-system-bus
  exec "$@"
fi

exec unshare -n -m -p --mount-proc --kill-child -f sh -s "$avahi" "$@" <<'INNER'
set -eu
avahi=$1
shift
ip link set lo up
ip link set lo multicast on
# A temporary folder of its own: every process here has a small pid, and a
# name made from one (a test CA's file) would be another namespace's too.
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-net-XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
for dir in /run/dbus /run/avahi-daemon; do
  mkdir -p "$dir"
  mount -t tmpfs -o mode=0755 tmpfs "$dir"
done
unset DBUS_SYSTEM_BUS_ADDRESS
if [ "$avahi" = 1 ]; then
  dbus-daemon --system --fork --nopidfile
  # IPv4 only: an AAAA record for ::1 would send probes to listeners that bind
  # only 127.0.0.1.
  config=$(mktemp)
  printf '[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\nratelimit-burst=1000\n[publish]\npublish-workstation=no\npublish-aaaa-on-ipv4=no\n' > "$config"
  avahi-daemon --no-drop-root --no-chroot -D -f "$config" >/dev/null 2>&1 || avahi-daemon --no-drop-root --no-chroot -D -f "$config"
  tries=0
  until avahi-daemon --check 2>/dev/null && avahi-browse -at -p >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || { echo "private-network: avahi-daemon did not start" >&2; exit 1; }
    sleep 0.1
  done
  export VANTREL_IN_AVAHI_NAMESPACE=1
  # For a test that stops the daemon and starts it again.
  export VANTREL_AVAHI_CONFIG="$config"
fi
status=0
"$@" || status=$?
[ "$avahi" = 0 ] || avahi-daemon -k 2>/dev/null || true
exit "$status"
INNER
