#!/bin/sh
# Control+C in the terminal that runs scripts/with-virtual-display.sh (as
# run.sh does on a machine without a desktop): the command is asked to quit
# while its display is still there, and the display goes after it.
set -eu
. "$(dirname "$0")/../support/missing-service.sh"
for tool in Xvfb setsid bash python3; do
  command -v "$tool" >/dev/null 2>&1 || missing_service "virtual display: $tool is not installed"
done
script="$(dirname "$0")/../../scripts/with-virtual-display.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Stands in for the agent, which quits on SIGINT as on SIGTERM: it notes
# whether its display was still there when it was asked to go.
cat > "$dir/agent" <<'AGENT'
#!/bin/sh
out="$1"
quit() {
  if [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ]; then echo "display there" >> "$out"; else echo "display gone" >> "$out"; fi
  exit 0
}
trap quit INT TERM
echo "$DISPLAY" > "$out.display"
while :; do sleep 0.1; done
AGENT
chmod +x "$dir/agent"

# Its own process group, as the terminal's foreground job would be, with
# SIGINT as a terminal leaves it (a background job of this shell would
# start with it ignored).
env -u DISPLAY -u WAYLAND_DISPLAY python3 -c '
import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' bash "$script" "$dir/agent" "$dir/said" < /dev/null > "$dir/log" 2>&1 &
group=$!
tries=0
until [ -s "$dir/said.display" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 300 ] || { echo "FAIL: the command never started"; cat "$dir/log"; kill -TERM "-$group"; exit 1; }
  sleep 0.1
done
display=$(cat "$dir/said.display")
kill -INT "-$group"
wait "$group" || true

said=$(cat "$dir/said" 2>/dev/null || true)
case "$said" in
  "display there"*) ;;
  *) echo "FAIL: the command was asked to quit with its display: '$said'"; cat "$dir/log"; exit 1 ;;
esac
tries=0
while [ -e "/tmp/.X11-unix/X${display#:}" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "FAIL: the display $display outlived the command"; exit 1; }
  sleep 0.1
done
echo "ok"
