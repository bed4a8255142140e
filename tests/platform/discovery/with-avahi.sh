#!/bin/sh
# Runs a command inside a private network namespace with its own system bus
# and avahi-daemon on the loopback interface, so announcements are seen only
# there; in a process namespace of its own, so whatever still runs in it (the
# daemons, what a dead test left behind) is killed when it ends. Exit 77
# (skipped) when the tools or the privileges are missing, 1 where
# VANTREL_REQUIRE_SERVICES=1.
set -eu
. "$(dirname "$0")/../../support/missing-service.sh"
for tool in unshare avahi-daemon dbus-daemon ip avahi-browse; do
  command -v "$tool" >/dev/null 2>&1 || missing_service "with-avahi: $tool is not installed"
done
unshare -n -m -p --mount-proc -f true 2>/dev/null || missing_service "with-avahi: cannot create namespaces here"

exec unshare -n -m -p --mount-proc -f sh -s "$@" <<'INNER'
set -eu
ip link set lo up
ip link set lo multicast on
for dir in /run/dbus /run/avahi-daemon; do
  mkdir -p "$dir"
  mount -t tmpfs -o mode=0755 tmpfs "$dir"
done
dbus-daemon --system --fork --nopidfile
# IPv4 only: an AAAA record for ::1 would send probes to listeners that bind
# only 127.0.0.1.
config=$(mktemp)
printf '[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\nratelimit-burst=1000\n[publish]\npublish-workstation=no\npublish-aaaa-on-ipv4=no\n' > "$config"
avahi-daemon --no-drop-root --no-chroot -D -f "$config" >/dev/null 2>&1 || avahi-daemon --no-drop-root --no-chroot -D -f "$config"
tries=0
until avahi-daemon --check 2>/dev/null && avahi-browse -at -p >/dev/null 2>&1; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "with-avahi: avahi-daemon did not start" >&2; exit 1; }
  sleep 0.1
done
export VANTREL_IN_AVAHI_NAMESPACE=1
# For a test that stops the daemon and starts it again.
export VANTREL_AVAHI_CONFIG="$config"
status=0
"$@" || status=$?
avahi-daemon -k 2>/dev/null || true
exit "$status"
INNER
