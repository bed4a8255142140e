#!/usr/bin/env bash
# Sets up, checks the include layering and the formatting, builds the one clang sanitizer tree
# (ASan + UBSan everywhere), runs every test with every service required (the
# end-to-end groups a second time beside another host on the network) while
# the libFuzzer targets and the benchmark programs build in the same tree and
# the fuzz targets run time-boxed, and the concurrency tests under
# ThreadSanitizer.
# Two trees only, the ThreadSanitizer one holding just the concurrency tests: a
# cold run on two cores still takes about 40 minutes, most of it the sanitized
# build and tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# The web console's browser test drives Chromium with playwright-core.
npm ci --prefix tests/browser --no-audit --no-fund --loglevel=error
# Let ccache share results between checkouts in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=${VANTREL_JOBS:-$(nproc)}
# The compilers and linkers back their heaps with transparent huge pages where
# the kernel offers them on request: a tenth fewer core-seconds to build, most
# of them page faults. Sanitized processes allocate through their runtime and
# are not affected.
export GLIBC_TUNABLES=${GLIBC_TUNABLES:-glibc.malloc.hugetlb=1}
# Each target compiles in batches of files: a cold build on two cores is
# several times faster. VANTREL_UNITY_BUILD=OFF builds file by file.
unity=-DVANTREL_UNITY_BUILD=${VANTREL_UNITY_BUILD:-ON}

# Each layer includes only the layers below it, agent/ and controller/ never
# each other, and no folders include each other in a cycle.
bash scripts/check-layering.sh
# No named namespace defines one type name in two files.
python3 scripts/check-one-definition.py
# Every member coroutine started as a task holds its owner from the start.
python3 scripts/check-owned-tasks.py
# Every C++ file as the repository's .clang-format lays it out.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

# Line tables are all a sanitizer's report needs, and compile and link faster
# than full debug information.
lines=(-DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only)
# Counted from the start of this script, set-up included.
phase() {
  echo "ci: $1 done after $((SECONDS / 60)) min $((SECONDS % 60)) s"
}

# A tree first configured with another compiler is reconfigured for clang. The
# benchmark programs are built here only so that they keep compiling; they are
# meant to run in an optimized build (benchmarks/bench-agent.sh makes one).
build=build/debug-sanitize
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON -DVANTREL_WERROR=ON "$unity" \
  "${lines[@]}" -DVANTREL_BUILD_BENCHMARKS=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs"
phase "the sanitizer build"

# The ThreadSanitizer tree for the executors and strands, the media runtime,
# the HTTP listeners and the coordinator (only their test executables) builds
# beside the sanitized tests at idle priority: it takes only the processor
# time the tests leave while they wait on windows and networks, none of
# theirs. In a process group of its own, so a failed test stops it.
tsan=build/tsan
tsan_suites=(test_core_concurrency test_platform_http test_platform_media test_agent_localauth test_agent_coordinator
  test_agent_local test_agent_native test_agent_webrtc)
set -m
(
  chrt --idle -p 0 "$BASHPID" >/dev/null
  cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTREL_TSAN=ON -DVANTREL_WERROR=ON "$unity" \
    "${lines[@]}" -DVANTREL_BUILD_BENCHMARKS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$tsan" -j "$jobs" --target "${tsan_suites[@]}"
) >build/tsan-build.log 2>&1 &
tsan_build=$!
# The fuzz targets and the benchmark programs (built only by name) build in
# the sanitized tree the same way. The parsers' fuzz targets then run
# (VANTREL_FUZZ_SECONDS, default 30 s each) once the tests are done: even on
# idle time they take the memory and caches of both cores, and the suites
# that play sound against a clock fell behind it beside them. An input may
# still wait for a processor behind the ThreadSanitizer build, so only one
# that takes two minutes counts as a hang.
(
  chrt --idle -p 0 "$BASHPID" >/dev/null
  cmake --build "$build" -j "$jobs" --target vantrel_fuzz vantrel_benchmarks
) >build/fuzz.log 2>&1 &
fuzz=$!
set +m
trap 'kill -- "-$tsan_build" "-$fuzz" 2>/dev/null || true' EXIT

# A test that would skip for a missing Node, Chromium, X display, avahi-daemon
# or PulseAudio fails here instead.
export VANTREL_REQUIRE_SERVICES=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp"
# ctest's jobs are half cores: a test takes two, a core, and one that mostly
# waits on a window, a network namespace or a timer takes one, so two of
# those share a core (cmake/VantrelGTestSuites.cmake).
slots=$((2 * jobs))
ctest --test-dir "$build" --output-on-failure -j "$slots"
phase "the sanitized tests"
# The end-to-end groups once more beside a second host that announces itself
# and proves its key, as in a home with two installs: a test that passes only
# on a network without other hosts, bus or avahi-daemon fails here.
sh tests/support/with-second-host.sh "$build/vantrel" \
  ctest --test-dir "$build" --output-on-failure -j "$slots" -L '^(test_integration|test_controller_ui_host)$'
phase "the end-to-end tests beside a second host"

# The tests no longer need the processor: the ThreadSanitizer build takes its
# share again, or on a machine kept busy by other work it would never finish,
# and the fuzzing starts once its targets are built.
for _ in 1 2; do
  for pid in $(pgrep -g "$tsan_build" || true) $(pgrep -g "$fuzz" || true); do
    chrt --other -a -p 0 "$pid" >/dev/null 2>&1 || true
  done
done
status=0
wait "$fuzz" || status=$?
if ((status == 0)); then
  VANTREL_FUZZ_TIMEOUT=${VANTREL_FUZZ_TIMEOUT:-120} bash scripts/fuzz.sh >>build/fuzz.log 2>&1 || status=$?
fi
grep '^fuzz: ' build/fuzz.log || true
if ((status != 0)); then
  cat build/fuzz.log
  exit "$status"
fi
phase "the fuzz targets' build and fuzzing"
wait "$tsan_build" || status=$?
trap - EXIT
if ((status != 0)); then
  cat build/tsan-build.log
  exit "$status"
fi
phase "the ThreadSanitizer build"
(
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/sanitizers/tsan.supp"
  ctest --test-dir "$tsan" --output-on-failure -j "$slots" \
    -L '^(test_core_concurrency|test_platform_http|test_agent_localauth|test_agent_coordinator)$'
  # Of the local plane, the listeners, the plane that owns them and the audit
  # store, whose writer copies what the main executor changes.
  ctest --test-dir "$tsan" --output-on-failure -j "$slots" -L '^test_agent_local$' \
    -R '^(LocalHTTPListenerTest|LocalHTTPFrontDoorTest|LocalNetworkControlPlaneTest|SecurityAuditStoreTest)$'
  # The media runtime's pools, and the stages on its strands: a capture, the
  # microphone's input, a whole native session's publisher.
  ctest --test-dir "$tsan" --output-on-failure -j "$slots" -L '^(test_platform_media|test_agent_native|test_agent_webrtc)$' \
    -R '^(MediaRuntimeTest|ScreenVideoCapturerTest|VirtualMicrophoneBridgeTest|PublisherTest)$'
)

phase "ThreadSanitizer"
