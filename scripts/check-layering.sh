#!/usr/bin/env bash
# Fails when a layer includes a header from a layer that sits above it or
# beside it:
#   core/        nothing from platform/, agent/, controller/ or app/
#   platform/    nothing from agent/, controller/ or app/
#   agent/       nothing from controller/ or app/
#   controller/  nothing from agent/ or app/
#   app/         the one process that joins the agent and the controller
# and none of them anything from tests/ (the fakes live there; the shipped
# program never links them). The agent's two owners of the host keep apart: the
# local control plane (agent/local) and the hosted-session coordinator
# (agent/coordinator) share what both need through agent/host, never through
# each other, and agent/host includes neither.
# The folders form no cycle anywhere: when one folder includes another
# (core/util, platform/x11, agent/ui, ...), nothing in the second leads back to
# the first.
# Third-party headers stay in the layer that may use them (the table below).
# Quoted includes are resolved against the including file first, so a
# "../platform/..." path is caught too. Prints one line per violation.
set -euo pipefail
cd "$(dirname "$0")/.."

violations=0
layers=(core platform agent controller app)

# "file:line:include" for every include of the product's layers, the include
# resolved against the including file's folder when it names a file there or
# climbs out of it.
product_includes() {
  local file number include
  while IFS=: read -r file number include; do
    if [[ $include == *..* || -e "${file%/*}/$include" ]]; then
      include=$(realpath -m --relative-to=. "${file%/*}/$include")
    fi
    echo "$file:$number:$include"
  done < <(find "${layers[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.ipp' -o -name '*.inc' \) \
             -print0 | xargs -0 -r grep -HnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+' |
           sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]/:/')
}
includes=$(product_includes)

# Each rule: a folder, then the folders it must not include.
rules='
core               platform agent controller app tests
platform           agent controller app tests
agent              controller app tests
controller         agent app tests
app                tests
agent/local        agent/coordinator
agent/coordinator  agent/local
agent/host         agent/local agent/coordinator
'
crossing=$(awk -F: -v table="$rules" '
  BEGIN {
    n = split(table, rows, "\n")
    for (i = 1; i <= n; i++) {
      if (split(rows[i], field, " ") < 2) continue
      count++; layer[count] = field[1]; forbidden[count] = ""
      for (j = 2; field[j] != ""; j++) forbidden[count] = forbidden[count] " " field[j]
    }
  }
  {
    for (i = 1; i <= count; i++) {
      if (index($1, layer[i] "/") != 1) continue
      m = split(forbidden[i], above, " ")
      for (j = 1; j <= m; j++)
        if (index($3, above[j] "/") == 1) print $1 ":" $2 ": includes " $3 ": " layer[i] "/ must not use " above[j] "/"
    }
  }' <<<"$includes" | sort)
if [[ -n $crossing ]]; then
  echo "$crossing"
  violations=$((violations + $(wc -l <<<"$crossing")))
fi

# Folder cycles: every include from one folder of the product into another
# is an edge (a folder is a layer's subfolder, or the layer itself for the
# files at its top); an edge whose target leads back to its source is
# reported with the way back.
cycles=$(awk -F: -v layers="${layers[*]}" '
  function folder(path,    part, n) {
    n = split(path, part, "/")
    return n < 3 ? part[1] : part[1] "/" part[2]
  }
  BEGIN { n = split(layers, name, " "); for (i = 1; i <= n; i++) product[name[i]] = 1 }
  {
    split($3, to, "/")
    if (!(to[1] in product) || index($3, "/") == 0) next
    a = folder($1); b = folder($3)
    if (a == b) next
    if (!((a, b) in edge)) { edge[a, b] = 1; next_of[a] = next_of[a] " " b }
    sites[a, b] = sites[a, b] $1 ":" $2 ": includes " $3 "\n"
  }
  # The folders from `start` back to `goal`, or "" when there is no way.
  function way(start, goal,    queue, head, tail, seen, parent, node, n, i, list, path) {
    delete seen; delete parent
    queue[1] = start; head = 1; tail = 1; seen[start] = 1
    while (head <= tail) {
      node = queue[head++]
      if (node == goal) {
        path = goal
        while (node != start) { node = parent[node]; path = node " -> " path }
        return path
      }
      n = split(next_of[node], list, " ")
      for (i = 1; i <= n; i++) {
        if (!(list[i] in seen)) { seen[list[i]] = 1; parent[list[i]] = node; queue[++tail] = list[i] }
      }
    }
    return ""
  }
  END {
    for (key in edge) {
      split(key, pair, SUBSEP)
      back = way(pair[2], pair[1])
      if (back == "") continue
      n = split(sites[pair[1], pair[2]], lines, "\n")
      for (i = 1; i < n; i++) print lines[i] ": closes the folder cycle " pair[1] " -> " back
    }
  }' <<<"$includes" | sort)
if [[ -n $cycles ]]; then
  echo "$cycles"
  violations=$((violations + $(wc -l <<<"$cycles")))
fi

# Third-party headers: library, header pattern (extended regex), and the
# folders that may include it. Tests, benchmarks and fuzzers may use any.
third_party='
X11         ^(X11|xcb)/                     platform
GStreamer   ^gst/                           platform
libav       ^lib(av[a-z]*|sw[a-z]*)/        platform
PulseAudio  ^pulse/                         platform
Avahi       ^avahi-                         platform
SQLite      ^sqlite3(ext)?\.h$              platform agent/local
Qt          ^(Q[A-Z]|Qt)                    agent/ui controller/ui app
'
foreign=$(awk -F: -v table="$third_party" '
  BEGIN {
    n = split(table, rows, "\n")
    for (i = 1; i <= n; i++) {
      if (split(rows[i], field, " ") < 3) continue
      count++; library[count] = field[1]; pattern[count] = field[2]; allowed[count] = ""
      for (j = 3; field[j] != ""; j++) allowed[count] = allowed[count] " " field[j]
    }
  }
  {
    for (i = 1; i <= count; i++) {
      if ($3 !~ pattern[i]) continue
      ok = 0; m = split(allowed[i], places, " ")
      for (j = 1; j <= m; j++) if (index($1, places[j] "/") == 1) ok = 1
      if (!ok) print $1 ":" $2 ": includes " $3 ": " library[i] " only in" allowed[i]
    }
  }' <<<"$includes" | sort)
if [[ -n $foreign ]]; then
  echo "$foreign"
  violations=$((violations + $(wc -l <<<"$foreign")))
fi

if ((violations > 0)); then
  echo "layering: $violations include(s) cross the layers"
  exit 1
fi
echo "layering: ok"
