#!/bin/sh
# Runs a command on a private session bus with a Secret Service of its own
# (gnome-keyring-daemon) whose keyrings live in a throwaway HOME, so the
# owner's keyring is never reached. Exits 77 (skipped) when either program is
# missing.
set -eu
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  echo "SKIP: dbus-run-session or gnome-keyring-daemon is not installed"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
status=0
dbus-run-session -- sh -c '
  gnome-keyring-daemon --start --components=secrets --daemonize >/dev/null 2>&1
  VANTREL_TEST_SECRET_SERVICE=1 "$@"
' sh "$@" || status=$?
exit "$status"
