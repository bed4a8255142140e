#!/usr/bin/env bash
# Sets up, builds the Debug + ASan/UBSan configuration, runs every test, then
# runs the fuzz targets time-boxed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build=build/debug-sanitize
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The parsers' fuzz targets, time-boxed (VANTREL_FUZZ_SECONDS, default 30 s each).
bash scripts/fuzz.sh
