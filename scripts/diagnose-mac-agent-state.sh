#!/usr/bin/env bash
# Checks this machine's Vantrel agent as a controller would meet it: the
# process, its two local ports, the local network announcement, the update log
# and the display. Read-only: it starts and changes nothing and prints no
# token, code, key or reply body. The ports come from the variables the agent
# reads. Exit 0 when every check passes, 1 otherwise.
set -u

problems=0
ok() { printf 'ok       %s\n' "$1"; }
skip() { printf 'skip     %s\n' "$1"; }
problem() { printf 'problem  %s\n         next: %s\n' "$1" "$2" && problems=$((problems + 1)); }

# As the agent reads them: a number from 0 to 65535, else the default.
port_from() {
  if [[ $1 =~ ^[0-9]{1,5}$ ]] && ((10#$1 <= 65535)); then echo $((10#$1)); else echo "$2"; fi
}
local_port=$(port_from "${VANTREL_LOCAL_PORT:-}" 57852)
auth_port=$(port_from "${VANTREL_LOCAL_AUTHORIZATION_PORT:-}" 57952)
port_hint="run this with VANTREL_LOCAL_PORT and VANTREL_LOCAL_AUTHORIZATION_PORT set to the ports the agent printed"
start_hint="start the agent: bash scripts/run.sh"

# The agent is the process of this user that listens on the local API port.
agent_pid=""
if command -v ss >/dev/null; then
  agent_pid=$(ss -ltnpH "sport = :$local_port" 2>/dev/null | grep -o '"vantrel",pid=[0-9]*' | head -n1 | cut -d= -f2)
  [[ -n $agent_pid && -O /proc/$agent_pid ]] || agent_pid=""
fi
others=$(pgrep -u "$(id -u)" -x vantrel | tr '\n' ' ')
if [[ -n $agent_pid ]]; then
  ok "agent: vantrel runs as pid $agent_pid and listens on port $local_port"
elif [[ -n $others ]]; then
  problem "agent: not running on port $local_port (vantrel runs as pid ${others% })" "$port_hint"
else
  problem "agent: not running for user $(id -un)" "$start_hint"
fi

# One request: sets `status` (000 when nothing answers) and `body`.
request() {
  local reply
  reply=$(curl -s --max-time 5 -w '\n%{http_code}' "$@")
  status=${reply##*$'\n'}
  body=${reply%$'\n'*}
}

if ! command -v curl >/dev/null; then
  problem "local ports: curl is not installed, so they cannot be probed" "apt-get install curl, then run this again"
else
  challenge=$(head -c32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')
  request "http://127.0.0.1:$local_port/v1/local/device?challenge=$challenge"
  version=$(grep -o '"agentVersion":"[^"]*"' <<<"$body" | head -n1 | cut -d'"' -f4)
  case $status in
    200) ok "local API: GET 127.0.0.1:$local_port/v1/local/device answers HTTP 200, agent version ${version:-unknown}" ;;
    000) problem "local API: nothing answers on 127.0.0.1:$local_port" "$start_hint" ;;
    *) problem "local API: GET /v1/local/device on port $local_port answers HTTP $status, not 200" \
      "quit the program on port $local_port, then $start_hint" ;;
  esac

  # A current agent refuses an empty request here; an old one has no route.
  request -o /dev/null -X POST "http://127.0.0.1:$local_port/v1/local/account-direct-access"
  probe="compatibility probe: empty POST /v1/local/account-direct-access answers HTTP $status"
  case $status in
    400 | 401 | 403) ok "$probe" ;;
    404) problem "$probe: this agent predates account direct access" \
      "update the checkout (git pull), then quit the agent and run bash scripts/run.sh" ;;
    000) problem "compatibility probe: nothing answers on 127.0.0.1:$local_port" "$start_hint" ;;
    *) problem "$probe, not 400, 401 or 403" "quit the agent and run bash scripts/run.sh" ;;
  esac

  # An empty exchange is refused before it reaches any state.
  auth_hint=$start_hint
  [[ -n $agent_pid ]] && auth_hint=$port_hint
  request -X POST "http://127.0.0.1:$auth_port/v2/authorization/exchange"
  if [[ $status == 401 && $body == *authorization_failed* ]]; then
    ok "local authorization: 127.0.0.1:$auth_port answers"
  elif [[ $status == 000 ]]; then
    problem "local authorization: nothing answers on 127.0.0.1:$auth_port" "$auth_hint"
  else
    problem "local authorization: port $auth_port answers HTTP $status, not as the agent" \
      "quit the program on port $auth_port, or move the agent with VANTREL_LOCAL_AUTHORIZATION_PORT"
  fi
fi

if ! command -v avahi-browse >/dev/null; then
  problem "local network: avahi-browse is not installed" "apt-get install avahi-utils (bash scripts/setup.sh does)"
elif ! avahi-daemon --check 2>/dev/null; then
  problem "local network: avahi-daemon is not running, so controllers cannot find this host" \
    "run bash scripts/start-discovery.sh as root (bash scripts/run.sh runs it)"
else
  name=$(timeout 10 avahi-browse -rtp _vantrel._tcp 2>/dev/null |
    awk -F';' -v port="$local_port" '$1 == "=" && $9 == port { print $4; exit }')
  if [[ -n $name ]]; then
    ok "local network: advertised as _vantrel._tcp \"$name\" on port $local_port"
  else
    problem "local network: no _vantrel._tcp service on port $local_port" \
      "start the agent without VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1; its status window says why it is not advertised"
  fi
fi

# The agent's one log file; its other lines go to the terminal or journal
# that started it and are not shown here (they hold the pairing code).
state=${XDG_STATE_HOME:-}
[[ $state == /* ]] || state="${HOME:-}/.local/state"
log="$state/Vantrel/mac-agent-update.log"
if [[ ! -e $log ]]; then
  ok "update log: none at $log (no update has run)"
elif [[ ! -r $log ]]; then
  problem "update log: $log cannot be read by $(id -un)" "run this as the user the agent runs as"
else
  ok "update log: $log ($(stat -c %s "$log") bytes), last lines:"
  tail -n 5 "$log" | sed 's/^/         | /'
fi

# The display the agent shows and drives: its own, else this shell's.
display=${DISPLAY:-}
if [[ -n $agent_pid && -r /proc/$agent_pid/environ ]]; then
  display=$(tr '\0' '\n' <"/proc/$agent_pid/environ" | sed -n 's/^DISPLAY=//p' | head -n1)
fi
if [[ -z $display ]]; then
  problem "display: none, so the host cannot be seen or driven" \
    "start the agent in a desktop session, or with bash scripts/run.sh, which starts a virtual display"
elif ! command -v xdpyinfo >/dev/null; then
  skip "display: $display (xdpyinfo is not installed)"
elif xdpyinfo -display "$display" >/dev/null 2>&1; then
  ok "display: $display answers"
else
  problem "display: $display cannot be opened" "start its X server, or quit the agent and run bash scripts/run.sh"
fi

((problems == 0)) && { echo "summary: every check passed"; exit 0; }
echo "summary: $problems problem(s); fix the first and run this again"
exit 1
