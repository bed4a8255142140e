#!/usr/bin/env bash
# Fails when a layer includes a header from a layer that sits above it:
#   core/        nothing from platform/, agent/ or controller/
#   platform/    nothing from agent/ or controller/
#   controller/  nothing from agent/
# and none of them anything from tests/ (the fakes live there; the shipped
# agent never links them). The agent's two owners of the host keep apart: the
# local control plane (agent/local) and the hosted-session coordinator
# (agent/coordinator) share what both need through agent/host, never through
# each other.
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

if ((violations > 0)); then
  echo "layering: $violations include(s) cross the layers"
  exit 1
fi
echo "layering: ok"
