#!/usr/bin/env bash
# Fails when a layer includes a header from a layer that sits above it:
#   core/        nothing from platform/, agent/ or controller/
#   platform/    nothing from agent/ or controller/
#   controller/  nothing from agent/
# and none of them anything from tests/ (the fakes live there; the shipped
# agent never links them). The agent's two owners of the host keep apart: the
# local control plane (agent/local) and the hosted-session coordinator
# (agent/coordinator) share what both need through agent/host, never through
# each other, and agent/host includes neither.
# Within agent/ and controller/ the folders form no cycle: when one folder
# includes another, nothing in the second leads back to the first.
# Third-party headers stay in the layer that may use them (the table below).
# Quoted includes are resolved against the including file first, so a
# "../platform/..." path is caught too. Prints one line per violation.
set -euo pipefail
cd "$(dirname "$0")/.."

violations=0

# check LAYER FORBIDDEN...
check() {
  local layer=$1
  shift
  local file number include target forbidden
  while IFS=: read -r file number include; do
    target=$include
    if [[ $include == *..* || -e "${file%/*}/$include" ]]; then
      target=$(realpath -m --relative-to=. "${file%/*}/$include")
    fi
    for forbidden in "$@"; do
      if [[ $target == "$forbidden"/* ]]; then
        echo "$file:$number: includes $include: $layer/ must not use $forbidden/"
        violations=$((violations + 1))
      fi
    done
  done < <(find "$layer" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.ipp' -o -name '*.inc' \) \
             -print0 | xargs -0 -r grep -HnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+' |
           sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]/:/')
}

check core platform agent controller tests
check platform agent controller tests
check controller agent tests
check agent tests
check agent/local agent/coordinator
check agent/coordinator agent/local
check agent/host agent/local agent/coordinator

# "file:line:include" for every include of the product's layers, resolved as
# check() resolves them.
product_includes() {
  local file number include
  while IFS=: read -r file number include; do
    if [[ $include == *..* || -e "${file%/*}/$include" ]]; then
      include=$(realpath -m --relative-to=. "${file%/*}/$include")
    fi
    echo "$file:$number:$include"
  done < <(find core platform agent controller -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.ipp' -o -name '*.inc' \) \
             -print0 | xargs -0 -r grep -HnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+' |
           sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]/:/')
}
includes=$(product_includes)

# Folder cycles: every include from one folder of agent/ (or controller/)
# into another is an edge; an edge whose target leads back to its source is
# reported with the way back.
cycles=$(awk -F: '
  {
    split($1, from, "/"); split($3, to, "/")
    if (length(from) < 3 || length(to) < 3 || from[1] != to[1]) next
    if (from[1] != "agent" && from[1] != "controller") next
    a = from[1] "/" from[2]; b = to[1] "/" to[2]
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
Qt          ^(Q[A-Z]|Qt)                    agent/ui controller/ui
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
