#!/usr/bin/env bash
# Sets up, builds the Debug + ASan/UBSan configuration, runs the fuzz targets
# time-boxed, then every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# The web console's browser test drives Chromium with playwright-core.
npm ci --prefix tests/browser --no-audit --no-fund --loglevel=error
# Let ccache share results between checkouts in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

build=build/debug-sanitize
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON >/dev/null
cmake --build "$build"

# The parsers' fuzz targets (VANTREL_FUZZ_SECONDS, default 30 s each).
bash scripts/fuzz.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The tests that start X clients or the real agent, once more in an optimized
# build: it runs faster than the sanitized one and shows races that one hides.
optimized=build/relwithdebinfo
cmake -S . -B "$optimized" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$optimized" --target test_platform_x11 test_agent_x11 test_integration
for suite in test_platform_x11 test_agent_x11 test_integration; do
  (cd tests && "../$optimized/tests/$suite")
done
