#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Idempotent: apt runs only when something is missing, and updates its lists once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang clang-format lld
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libasio-dev libssl-dev libicu-dev libsecret-1-dev libcurl4-openssl-dev libsqlite3-dev libjemalloc-dev
  libx11-dev libxtst-dev libxfixes-dev libxrandr-dev libturbojpeg0-dev
  qt6-base-dev libavahi-client-dev avahi-daemon avahi-utils iproute2 curl
  dbus gnome-keyring
  xvfb openbox xdotool x11-utils xclip xterm
  chromium wrk nginx linux-perf
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice libnice-dev
  libavcodec-dev libavutil-dev libavformat-dev libswscale-dev libswresample-dev ffmpeg libxdamage-dev libxext-dev libxcomposite-dev
  libpulse-dev pulseaudio pulseaudio-utils libqrencode-dev zsh caddy libxi-dev zbar-tools imagemagick
  qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel fonts-dejavu-core adwaita-icon-theme libqt6svg6
  libmd4c-dev git ca-certificates x11vnc libvncserver-dev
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
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi
