#!/usr/bin/env bash
# Controllers find this host through avahi-daemon on the system D-Bus. Where
# no init system runs them (a container, a bare server) this starts them:
# each only when it is not already running, and both are left running for
# the next start. Run by scripts/run.sh.
set -euo pipefail

system_bus_running() {
  dbus-send --system --dest=org.freedesktop.DBus --type=method_call --print-reply / \
    org.freedesktop.DBus.GetId >/dev/null 2>&1
}

command -v avahi-daemon >/dev/null || exit 0
avahi-daemon --check 2>/dev/null && exit 0
if [[ $EUID -ne 0 ]]; then
  echo "run: avahi-daemon is not running and starting it needs root; controllers on this network will not find this host"
  exit 0
fi
if ! system_bus_running; then
  mkdir -p /run/dbus
  # A pid file left by a bus that died stops a new one from starting.
  rm -f /run/dbus/pid
  dbus-daemon --system --fork && echo "run: started the system D-Bus"
fi
if avahi-daemon --daemonize; then
  echo "run: started avahi-daemon"
else
  echo "run: avahi-daemon did not start; controllers on this network will not find this host"
fi
