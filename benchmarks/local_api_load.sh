#!/bin/bash
# Load run of the local API: the real agent (release build) under a private
# Xvfb, one controller key paired and approved, then wrk from its own process
# on loopback, one request per connection. nginx (one worker, keep-alive off)
# serves the agent's own reply as a static JSON file beside it, driven the
# same way, and the ratio is printed. Then 300 sealed pointer moves, one
# connection each, in a web console session and again beside a video
# stream. Reports requests per second, errors, latency and the agent's open
# descriptors before and after.
#   bash benchmarks/local_api_load.sh [seconds] [connections]
# (VANTREL_BENCH_SERVER_CPUS / VANTREL_BENCH_CLIENT_CPUS pin, see bench-agent.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
connections=${2:-64}
. benchmarks/bench-agent.sh
bench_build vantrel vantrel-test-owner local_command_latency

home=$(mktemp -d /tmp/vantrel-load-XXXXXX)
pids=()
trap bench_cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

bench_start_display
if command -v openbox >/dev/null; then
  DISPLAY=":$display" openbox >"$home/openbox.txt" 2>&1 &
  pids+=($!)
fi

bench_set_agent_env QT_QPA_PLATFORM=offscreen
bench_start_agent
bench_approve_controller
curl -s -o "$home/devices.json" -w "after approval: %{http_code}\n" -H "$auth" "$url"

# nginx, one worker and no keep-alive, answering the agent's own reply.
nginx_port=$(free_port)
mkdir -p "$home/nginx/www"
cp "$home/devices.json" "$home/nginx/www/devices.json"
cat >"$home/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
master_process off;
pid $home/nginx/nginx.pid;
error_log $home/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  types { application/json json; }
  client_body_temp_path $home/nginx;
  proxy_temp_path $home/nginx;
  fastcgi_temp_path $home/nginx;
  uwsgi_temp_path $home/nginx;
  scgi_temp_path $home/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    root $home/nginx/www;
    location = /v1/controllers/devices { try_files /devices.json =404; }
  }
}
EOF
"${bench_server_cpus[@]}" nginx -c "$home/nginx/nginx.conf" -p "$home/nginx" &
pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/v1/controllers/devices" && break; sleep 0.1; done

# One wrk run: prints its report and leaves requests per second in $rate.
run_wrk() {
  local name=$1 target=$2
  shift 2
  echo "== $name: $target"
  "${bench_client_cpus[@]}" wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "Connection: close" "$@" "$target" | tee "$home/wrk.txt"
  rate=$(awk '/^Requests\/sec:/ {print $2}' "$home/wrk.txt")
  local socket non2xx
  socket=$(grep -o "Socket errors:.*" "$home/wrk.txt" || true)
  non2xx=$(grep -o "Non-2xx or 3xx responses: [0-9]*" "$home/wrk.txt" || true)
  echo "errors: ${socket:-none}; ${non2xx:-no non-2xx replies}"
}

fds_before=$(ls "/proc/$agent/fd" | wc -l)
run_wrk "agent, authorized" "$url" -H "$auth"
agent_rate=$rate
run_wrk "agent, unauthenticated" "http://127.0.0.1:$port/v1/local/device"
run_wrk "nginx, static copy" "http://127.0.0.1:$nginx_port/v1/controllers/devices"
nginx_rate=$rate
sleep 1
fds_after=$(ls "/proc/$agent/fd" | wc -l)
echo "agent descriptors: before=$fds_before after=$fds_after"
curl -s -o /dev/null -w "still serving: %{http_code}\n" -H "$auth" "$url"
awk -v a="$agent_rate" -v n="$nginx_rate" \
  'BEGIN { printf "agent %.0f req/s, nginx %.0f req/s: %.2fx nginx\n", a, n, (n > 0 ? a / n : 0) }'

"${bench_client_cpus[@]}" "$build/benchmarks/local_command_latency" "$port" "$home/tokens" 300 web-console
"${bench_client_cpus[@]}" "$build/benchmarks/local_command_latency" "$port" "$home/tokens" 300 stream
