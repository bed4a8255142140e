#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Idempotent: apt runs only when something is missing, and updates its lists once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libasio-dev libssl-dev libicu-dev libsecret-1-dev libcurl4-openssl-dev libsqlite3-dev
  libx11-dev libxtst-dev libxfixes-dev libxrandr-dev libturbojpeg0-dev
  qt6-base-dev libavahi-client-dev avahi-daemon avahi-utils iproute2
  dbus gnome-keyring
  xvfb openbox xdotool x11-utils xclip
  chromium wrk
  git ca-certificates
)

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
# The crypto interoperability tests talk to Node's WebCrypto; any Node will do.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
# The browser test's driver (playwright-core) comes from the npm registry.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
