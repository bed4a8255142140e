# Sourced by the benchmark scripts: the release build, a private Xvfb and the
# real agent on loopback ports with one approved controller key. The caller
# sets `home` (a fresh folder) and `pids=()`, and traps bench_cleanup on exit.

bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$home"
}

# Builds `targets` in build/load (Release), or uses the folder named by
# VANTREL_BENCH_BUILD as it is. Sets `build` and `owner`.
bench_build() {
  build=${VANTREL_BENCH_BUILD:-build/load}
  if [ -z "${VANTREL_BENCH_BUILD:-}" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build "$build" -j"${VANTREL_BUILD_JOBS:-2}" --target "$@" >/dev/null
  fi
  owner="$build/tests/vantrel-test-owner"
}

# VANTREL_BENCH_SERVER_CPUS and VANTREL_BENCH_CLIENT_CPUS (taskset lists, e.g.
# "4,5" and "6,7") keep the servers (the agent, its X server, nginx) and the
# load on cores of their own; on a shared machine the figures are otherwise
# mostly the neighbours'. Prefixes, so that `$!` is still the started program.
bench_server_cpus=()
bench_client_cpus=()
[ -z "${VANTREL_BENCH_SERVER_CPUS:-}" ] || bench_server_cpus=(taskset -c "$VANTREL_BENCH_SERVER_CPUS")
[ -z "${VANTREL_BENCH_CLIENT_CPUS:-}" ] || bench_client_cpus=(taskset -c "$VANTREL_BENCH_CLIENT_CPUS")

# A private display: Xvfb picks a free number and writes it out. Sets `display`.
# `bench_screen` (WIDTHxHEIGHTxDEPTH) sizes it.
bench_start_display() {
  "${bench_server_cpus[@]}" Xvfb -displayfd 3 -screen 0 "${bench_screen:-1280x800x24}" -nolisten tcp 3>"$home/display.txt" >"$home/xvfb.txt" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$home/display.txt" ] && break; sleep 0.1; done
  display=$(tr -dc 0-9 <"$home/display.txt")
  [ -n "$display" ] || { cat "$home/xvfb.txt"; exit 1; }
}

# The agent's environment, for the first start and for later launches.
bench_agent_env=()
bench_set_agent_env() {
  bench_agent_env=(HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home"
    VANTREL_TOKEN_STORE_DIR="$home/tokens" DISPLAY=":$display" VANTREL_LOCAL_PORT=0
    VANTREL_LOCAL_AUTHORIZATION_PORT=0 VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1 "$@")
}

# Starts the agent with `bench_agent_env` and waits until both listeners are
# ready. Sets `agent`, `port` (the /v1 listener) and `v2port`.
bench_start_agent() {
  "${bench_server_cpus[@]}" env "${bench_agent_env[@]}" "$build/vantrel" >"$home/out.txt" 2>"$home/err.txt" &
  agent=$!
  pids+=("$agent")
  for _ in $(seq 200); do grep -q "VANTREL_LOCAL_AUTHORIZATION_READY" "$home/err.txt" && break; sleep 0.1; done
  port=$(grep -o "NETWORK_READY port=[0-9]*" "$home/err.txt" | head -1 | cut -d= -f2)
  v2port=$(grep -o "AUTHORIZATION_READY port=[0-9]*" "$home/err.txt" | head -1 | cut -d= -f2)
  [ -n "$port" ] && [ -n "$v2port" ] || { cat "$home/err.txt"; exit 1; }
}

# A new controller key asks with the pairing code, then the owner approves it
# in the token folder of the agent's home (`agent_home`, else `home`).
# Sets `key`, `code`, `auth` and `url` (the controller's devices route).
bench_approve_controller() {
  local tokens=${agent_home:-$home}/tokens
  key=$("$owner" new-controller-key)
  code=$("$owner" "$tokens" pairing-code)
  auth="Authorization: Bearer local.v1.$code.$key"
  url="http://127.0.0.1:$port/v1/controllers/devices"
  curl -s -o /dev/null -w "before approval: %{http_code}\n" -H "$auth" "$url"
  echo "approved: $("$owner" "$tokens" approve)"
}

# A private display and the agent on it with one approved controller, left a
# moment to settle: what a run against the agent starts from. Sets
# `agent_home`. VANTREL_BENCH_AGENT="PID PORT V2PORT HOME" names an agent
# that is already running (benchmarks/soak.sh's): a newly approved
# controller then runs against that one, which stays running afterwards.
bench_start_approved_agent() {
  if [ -n "${VANTREL_BENCH_AGENT:-}" ]; then
    read -r agent port v2port agent_home <<<"$VANTREL_BENCH_AGENT"
    bench_approve_controller >/dev/null
    return
  fi
  agent_home=$home
  bench_start_display
  bench_set_agent_env QT_QPA_PLATFORM=offscreen
  bench_start_agent
  bench_approve_controller >/dev/null
  sleep 2
}

# Runs a command on a private Xvfb of the given size with an animated window
# (the test client), then stops both:
#   bench_on_animated_display WIDTH HEIGHT COMMAND...
bench_on_animated_display() {
  local width=$1 height=$2 numberFile display=
  shift 2
  # Xvfb picks a free display itself and writes its number to the file.
  numberFile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset 3>"$numberFile" >/dev/null 2>&1 &
  local xvfb=$!
  for _ in $(seq 100); do
    display=$(tr -d '[:space:]' <"$numberFile")
    [ -n "$display" ] && break
    sleep 0.1
  done
  rm -f "$numberFile"
  [ -n "$display" ] || { echo "Xvfb did not start" >&2; kill "$xvfb"; return 1; }
  DISPLAY=":$display" "$build/tests/vantrel-x-test-client" Animated --fill d03020 --animate >/dev/null &
  local client=$!
  sleep 1
  DISPLAY=":$display" "$@" || true
  kill "$client" "$xvfb" 2>/dev/null || true
  wait "$client" "$xvfb" 2>/dev/null || true
  echo
}

# For the session benchmarks (soak.sh, session_threads.sh): checks that
# `$build` holds what they run, then starts a private display with an animated
# window and the agent on it, ICE on loopback only as the controller peer's.
bench_start_session_agent() {
  for program in vantrel tests/vantrel-test-owner tests/vantrel-x-test-client benchmarks/session_soak; do
    [ -x "$build/$program" ] || { echo "$build/$program is missing: build it first" >&2; exit 1; }
  done
  bench_start_display
  DISPLAY=":$display" "$build/tests/vantrel-x-test-client" Painted --fill d03020 --animate >/dev/null &
  pids+=($!)
  bench_set_agent_env QT_QPA_PLATFORM=offscreen VANTREL_AGENT_ONLY=1 VANTREL_RTC_LOCAL_ADDRESSES=127.0.0.1
  bench_start_agent
}
