#!/bin/sh
# The layering check passes on the tree and on a small tree laid out as the
# layers allow, and fails on each way of crossing them, naming the include.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bash "$root/scripts/check-layering.sh" >/dev/null || { echo "the tree crosses its layers"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree that keeps to the layers: each folder includes only those below it,
# and app/ joins the agent and the controller.
base() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/scripts" "$work/tree/core/util" "$work/tree/core/json" "$work/tree/core/model" \
    "$work/tree/platform/x11" \
    "$work/tree/platform/permissions" "$work/tree/agent/ui" "$work/tree/agent/host" "$work/tree/controller/ui" \
    "$work/tree/app"
  cp "$root/scripts/check-layering.sh" "$work/tree/scripts/"
  printf '#pragma once\n#include <string>\n' >"$work/tree/core/util/Text.h"
  printf '#pragma once\n#include "core/util/Text.h"\n' >"$work/tree/core/json/Json.h"
  printf '#pragma once\n#include "core/json/Json.h"\n' >"$work/tree/core/model/Record.h"
  printf '#pragma once\n#include "core/model/Record.h"\n' >"$work/tree/platform/permissions/Permissions.h"
  printf '#pragma once\n#include "platform/permissions/Permissions.h"\n' >"$work/tree/platform/x11/Display.h"
  printf '#pragma once\n#include "platform/x11/Display.h"\n' >"$work/tree/agent/host/Host.h"
  printf '#pragma once\n#include "agent/host/Host.h"\n#include <QObject>\n' >"$work/tree/agent/ui/Menu.h"
  printf '#pragma once\n#include "platform/x11/Display.h"\n#include <QObject>\n' >"$work/tree/controller/ui/Window.h"
  printf '#include "agent/ui/Menu.h"\n#include "controller/ui/Window.h"\n#include <QApplication>\n' \
    >"$work/tree/app/main.cpp"
}

# expect NAME FILE LINE TEXT: FILE gets LINE appended; the check must fail
# and print TEXT.
failures=0
expect() {
  base
  printf '%s\n' "$3" >>"$work/tree/$2"
  out=$(bash "$work/tree/scripts/check-layering.sh" 2>&1)
  status=$?
  if [ "$status" -ne 1 ] || ! printf '%s\n' "$out" | grep -qF -- "$4"; then
    echo "$1: expected status 1 and \"$4\", got status $status:"
    echo "$out"
    failures=$((failures + 1))
  fi
}

base
bash "$work/tree/scripts/check-layering.sh" >/dev/null || { echo "the layered fixture fails"; exit 1; }

expect "two core folders" core/util/Text.h '#include "core/json/Json.h"' \
  "core/util/Text.h:3: includes core/json/Json.h: closes the folder cycle core/util -> core/json -> core/util"
expect "three core folders" core/util/Text.h '#include "core/model/Record.h"' \
  "closes the folder cycle core/util -> core/model -> core/json -> core/util"
expect "platform to agent" platform/permissions/Permissions.h '#include "agent/host/Host.h"' \
  "platform/ must not use agent/"
expect "a platform cycle" platform/permissions/Permissions.h '#include "platform/x11/Display.h"' \
  "closes the folder cycle platform/permissions -> platform/x11 -> platform/permissions"
expect "agent to controller" agent/ui/Menu.h '#include "controller/ui/Window.h"' \
  "agent/ui/Menu.h:4: includes controller/ui/Window.h: agent/ must not use controller/"
expect "agent to controller by a relative path" agent/ui/Menu.h '#include "../../controller/ui/Window.h"' \
  "includes controller/ui/Window.h: agent/ must not use controller/"
expect "controller to agent" controller/ui/Window.h '#include "agent/ui/Menu.h"' \
  "controller/ui/Window.h:4: includes agent/ui/Menu.h: controller/ must not use agent/"
expect "agent to app" agent/host/Host.h '#include "app/main.cpp"' "agent/ must not use app/"
expect "core to platform" core/json/Json.h '#include "platform/x11/Display.h"' "core/ must not use platform/"
expect "the product to tests" controller/ui/Window.h '#include "tests/support/Fake.h"' \
  "controller/ must not use tests/"
expect "Qt outside the Qt folders" agent/host/Host.h '#include <QString>' "Qt only in agent/ui controller/ui app"

[ "$failures" -eq 0 ] || exit 1
echo ok
