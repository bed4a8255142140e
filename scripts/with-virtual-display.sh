#!/usr/bin/env bash
# Runs a command (run.sh: the agent) on the desktop there is, or, on a
# machine without one, on a virtual display (Xvfb and openbox) that ends
# after the command. Control+C in this terminal reaches the command alone,
# which quits as after SIGTERM; the display goes only once it has.
set -euo pipefail
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]] || ! command -v Xvfb >/dev/null; then
  exec "$@"
fi
exec {terminal}<&0
for n in $(seq 77 99); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] || break
done
# In sessions of their own, out of the terminal's reach.
setsid Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$n"
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
command -v openbox >/dev/null && { setsid openbox >/dev/null 2>&1 & wm=$!; }
echo "run: no display; started a virtual one on $DISPLAY"
# Without a tray the agent takes its menu from this terminal; a script's
# background command would otherwise read /dev/null.
"$@" 0<&"$terminal" &
command=$!
trap 'kill -TERM $command 2>/dev/null' TERM INT
status=0
# A trapped signal interrupts wait; keep waiting until the command is gone.
while kill -0 "$command" 2>/dev/null; do wait "$command" && status=0 || status=$?; done
kill ${wm:-} $xvfb 2>/dev/null || true
exit $status
