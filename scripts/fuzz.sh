#!/usr/bin/env bash
# Runs each libFuzzer target time-boxed from the committed seed corpus. The
# targets are built in the clang sanitizer tree (build/debug-sanitize, as
# scripts/test.sh configures it); this script builds them there if needed.
# Fails on any crash, sanitizer report or broken invariant; the last line reads
# "fuzz: N passed, M failed".
#   VANTREL_FUZZ_SECONDS  seconds per target (default 30)
#   VANTREL_FUZZ_TIMEOUT  seconds one input may take before it counts as a
#                         hang (default 10; more where the run gets only idle
#                         processor time)
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1

seconds=${VANTREL_FUZZ_SECONDS:-30}
timeout=${VANTREL_FUZZ_TIMEOUT:-10}
build=build/debug-sanitize
targets=(fuzz_video_packet fuzz_tile fuzz_audio_packet fuzz_records fuzz_localauth fuzz_local_authorization_request
         fuzz_local_http_request fuzz_update_manifest fuzz_codex_markdown fuzz_screen_frame)

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
if ! grep -q '^VANTREL_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "fuzz: $build has no fuzz targets (it needs clang); rebuild it with -DCMAKE_CXX_COMPILER=clang++" >&2
  exit 1
fi
cmake --build "$build" -j "${VANTREL_JOBS:-$(nproc)}" --target vantrel_fuzz

# New inputs go to a scratch corpus in the build tree; the committed seeds
# are only read. Crash inputs land in $work/artifacts.
work="$build/fuzz-run"
rm -rf "$work"
mkdir -p "$work/artifacts"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# All targets run at once, so the whole run takes about $seconds.
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/corpus/$target"
  "$build/fuzz/$target" "$work/corpus/$target" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout="$timeout" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$target-" >"$work/$target.log" 2>&1 &
  pids+=($!)
done

passed=0
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  # A sanitizer may report without a non-zero exit; treat any report as failure.
  if ((status != 0)) || grep -qE '^==[0-9]+==ERROR|runtime error:|invariant failed' "$work/$target.log"; then
    failed=$((failed + 1))
    echo "fuzz: $target FAILED (exit $status); log: $work/$target.log"
    grep -E 'ERROR|runtime error:|invariant failed|Test unit written' "$work/$target.log" | head -20 || true
  else
    passed=$((passed + 1))
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$work/$target.log" | grep -oE '[0-9]+$' || echo '?')
    echo "fuzz: $target ok ($runs runs in ${seconds}s)"
  fi
done

echo "fuzz: $passed passed, $failed failed"
((failed == 0))
