#!/usr/bin/env bash
# Sets up, builds the release configuration and starts the host agent.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=build/release
# clang: GCC 12 destroys some temporaries of a co_await expression twice.
# Unity batches, as CI builds them: a file that leans on a neighbour's
# includes builds here exactly when it builds there.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BUILD_TESTS=OFF -DVANTREL_UNITY_BUILD=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target vantrel
bash scripts/install-desktop-entry.sh "$build/vantrel"

# Controllers on this network find the host through avahi-daemon.
bash scripts/start-discovery.sh

# A machine without a desktop gets a virtual one, so there is a screen to see
# and drive; it ends with the agent.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]] && command -v Xvfb >/dev/null; then
  exec {terminal}<&0
  for n in $(seq 77 99); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] || break
  done
  # In a session of its own, as the window manager: Control+C in this
  # terminal reaches the agent alone, which ends as after SIGTERM, and the
  # display goes only after it (below).
  setsid Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
  command -v openbox >/dev/null && { setsid openbox >/dev/null 2>&1 & wm=$!; }
  echo "run: no display; started a virtual one on $DISPLAY"
  # Without a tray the agent takes its menu from this terminal; a script's
  # background command would otherwise read /dev/null.
  "$build/vantrel" "$@" 0<&"$terminal" &
  agent=$!
  trap 'kill -TERM $agent 2>/dev/null' TERM INT
  status=0
  # A trapped signal interrupts wait; keep waiting until the agent is gone.
  while kill -0 "$agent" 2>/dev/null; do wait "$agent" && status=0 || status=$?; done
  kill ${wm:-} $xvfb 2>/dev/null || true
  exit $status
fi
exec "$build/vantrel" "$@"
