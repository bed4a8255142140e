#!/bin/sh
# What private-network.sh gives the tests that start the program, on a
# network where another host announces itself (with-avahi.sh, where
# avahi-publish stands in for it and a port is listened on): none of it is
# seen, neither by name nor by port nor over the bus; its --avahi daemon sees
# only what is announced inside; the command's status comes back; and where
# namespaces cannot be made the bus is pointed nowhere, or the run fails
# where every service is required. Exit 77 (skipped) when the tools or the
# privileges are missing, 1 where VANTREL_REQUIRE_SERVICES=1.
set -eu
support="$(cd "$(dirname "$0")/../support" && pwd)"
. "$support/missing-service.sh"
if [ "${1:-}" != --inside ]; then
  for tool in avahi-publish python3; do
    command -v "$tool" >/dev/null 2>&1 || missing_service "private-network: $tool is not installed"
  done
  exec sh "$support/../platform/discovery/with-avahi.sh" sh "$0" --inside
fi
fail() {
  echo "private-network: $*" >&2
  exit 1
}
avahi-publish -s "OtherHost" _vantrel._tcp 58852 version=1 >/dev/null 2>&1 &
until avahi-browse -rpt _vantrel._tcp | grep -q '^=;.*OtherHost'; do sleep 0.1; done
python3 -c 'import socket,time; s=socket.socket(); s.bind(("127.0.0.1",58852)); s.listen(); time.sleep(600)' &
until python3 -c 'import socket; socket.create_connection(("127.0.0.1",58852),1)' 2>/dev/null; do sleep 0.1; done

# Nothing of the outer network, and nothing says it is an avahi namespace.
inside=$(sh "$support/private-network.sh" sh -c '
  ip -o link | cut -d: -f2 | tr -d " " | tr "\n" " "
  [ -e /run/dbus/system_bus_socket ] && echo bus
  [ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] && echo "bus address"
  [ -n "${VANTREL_IN_AVAHI_NAMESPACE:-}" ] && echo "avahi namespace"
  avahi-browse -rpt _vantrel._tcp 2>/dev/null | grep -q "OtherHost" && echo "other host"
  python3 -c "import socket; socket.create_connection((\"127.0.0.1\",58852),1)" 2>/dev/null && echo port
  true')
[ "$inside" = "lo " ] || fail "a private network sees more than its loopback: $inside"

# Its own daemon announces and finds only what is inside.
inside=$(sh "$support/private-network.sh" --avahi sh -c '
  avahi-publish -s "InnerHost" _vantrel._tcp 9 >/dev/null 2>&1 &
  until avahi-browse -rpt _vantrel._tcp | grep -q "^=;.*InnerHost"; do sleep 0.1; done
  avahi-browse -rpt _vantrel._tcp | grep "^=;" | cut -d";" -f4 | sort -u
  echo "$VANTREL_IN_AVAHI_NAMESPACE"')
[ "$inside" = "InnerHost
1" ] || fail "a private avahi-daemon lists: $inside"

status=0
sh "$support/private-network.sh" sh -c 'exit 3' || status=$?
[ "$status" = 3 ] || fail "the command's status 3 came back as $status"

# Without unshare on the path: the bus pointed nowhere, or a failure where
# every service is required.
tools=$(mktemp -d)
for tool in sh dirname ip cut tr grep; do ln -s "$(command -v "$tool")" "$tools/$tool"; done
address=$(PATH="$tools" VANTREL_REQUIRE_SERVICES=0 sh "$support/private-network.sh" sh -c 'echo "$DBUS_SYSTEM_BUS_ADDRESS"' 2>/dev/null)
case "$address" in unix:path=/nonexistent/*) ;; *) fail "without namespaces the bus address is '$address'" ;; esac
status=0
PATH="$tools" VANTREL_REQUIRE_SERVICES=1 sh "$support/private-network.sh" true 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "without namespaces where every service is required: status $status"
rm -rf "$tools"
echo "private-network: ok"
