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
exec bash scripts/with-virtual-display.sh "$build/vantrel" "$@"
