#!/bin/sh
# Runs a command on a private session bus, in a throwaway HOME, so the
# owner's keyring is never reached.
#   with-secret-service.sh COMMAND...                a real Secret Service (gnome-keyring-daemon)
#   with-secret-service.sh --unresponsive COMMAND... the Secret Service name is "activated" by a
#                                                    program that never claims it, so calls hang
# The command sees VANTREL_TEST_SECRET_SERVICE=live or =unresponsive. Exits 77
# (skipped) when a needed program is missing, 1 where VANTREL_REQUIRE_SERVICES=1.
set -eu
. "$(dirname "$0")/../../support/missing-service.sh"
mode=live
if [ "${1:-}" = "--unresponsive" ]; then
  mode=unresponsive
  shift
fi
command -v dbus-run-session >/dev/null 2>&1 || missing_service "dbus-run-session is not installed"
if [ "$mode" = live ] && ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  missing_service "gnome-keyring-daemon is not installed"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/run" "$scratch/services"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# A bus that activates services from our folder only, never the system's.
cat > "$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/run</listen>
  <servicedir>$scratch/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
if [ "$mode" = unresponsive ]; then
  printf '[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 6\n' \
    > "$scratch/services/org.freedesktop.secrets.service"
fi

status=0
VANTREL_TEST_SECRET_SERVICE=$mode dbus-run-session --config-file="$scratch/bus.conf" -- sh -c '
  if [ "$VANTREL_TEST_SECRET_SERVICE" = live ]; then
    gnome-keyring-daemon --start --components=secrets --daemonize >/dev/null 2>&1
  fi
  "$@"
' sh "$@" || status=$?
exit "$status"
