#!/bin/sh
# Runs a command beside another host, as on a network with a second install:
# in private namespaces with a system bus and avahi-daemon of their own, where
# a second agent (its own HOME, token store and display, the usual ports)
# announces itself and its key's proof before the command starts. A test the
# command runs passes only if it does not depend on a network without other
# hosts. The agent is stopped at the end; its failure to stop cleanly fails
# the run too.
#   with-second-host.sh <vantrel> <command> [args...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/missing-service.sh"
if [ "${1:-}" != --inside ]; then
  command -v Xvfb >/dev/null 2>&1 || missing_service "with-second-host: Xvfb is not installed"
  exec sh "$here/private-network.sh" --avahi sh "$0" --inside "$@"
fi
shift
agent=$1
shift
root=$(mktemp -d)
home="$root/home"
mkdir -m 0700 "$home" "$home/tokens"

# The X server picks a display number no other holds and writes it once it
# serves.
: >"$root/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$root/display" >"$root/xvfb.log" 2>&1 &
xvfb=$!
agent_pid=""
stop() {
  [ -z "$agent_pid" ] || kill -TERM "$agent_pid" 2>/dev/null || true
  kill -TERM "$xvfb" 2>/dev/null || true
}
trap stop EXIT
tries=0
until [ -n "$(cat "$root/display")" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] && kill -0 "$xvfb" 2>/dev/null || {
    echo "with-second-host: Xvfb did not start: $(cat "$root/xvfb.log")" >&2
    exit 1
  }
  sleep 0.1
done
n=$(cat "$root/display")

HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home" \
  VANTREL_TOKEN_STORE_DIR="$home/tokens" DISPLAY=":$n" VANTREL_AGENT_ONLY=1 \
  VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=0 "$agent" </dev/null >"$root/agent.log" 2>&1 &
agent_pid=$!
# Announced with a local authorization server that proves the host's key; a
# sanitized agent on two busy cores takes up to a minute to get there.
tries=0
until avahi-browse -rpt _vantrel._tcp 2>/dev/null | grep -q '^=;.*authorizationVersion=2'; do
  tries=$((tries + 1))
  if [ "$tries" -ge 300 ] || ! kill -0 "$agent_pid" 2>/dev/null; then
    echo "with-second-host: the second host was never announced with its key's proof:" >&2
    tail -c 4000 "$root/agent.log" >&2
    exit 1
  fi
  sleep 0.2
done
echo "with-second-host: a second host is announced on the network: $(avahi-browse -rpt _vantrel._tcp | grep '^=;' | cut -d';' -f4 | head -n 1)"

# What the command starts is outside the namespace the announcement is in,
# unless it makes one of its own.
unset VANTREL_IN_AVAHI_NAMESPACE VANTREL_AVAHI_CONFIG
status=0
"$@" || status=$?

trap - EXIT
kill -TERM "$agent_pid" 2>/dev/null || true
agent_status=0
wait "$agent_pid" || agent_status=$?
kill -TERM "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
if [ "$agent_status" -ne 0 ]; then
  echo "with-second-host: the second host ended with status $agent_status:" >&2
  tail -c 4000 "$root/agent.log" >&2
  [ "$status" -ne 0 ] || status=1
fi
rm -rf "$root"
exit "$status"
