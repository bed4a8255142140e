#!/usr/bin/env bash
# Registers the built agent as the handler of vantrel:// and vantrel-mac://
# links for the current user, so the account sign-in callback reaches it.
set -euo pipefail
executable="$(realpath "$1")"
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"
entry="$applications/vantrel.desktop"
tmp="$(mktemp "$applications/.vantrel.desktop.XXXXXX")"
sed "s|@VANTREL_EXECUTABLE@|\"${executable//|/\\|}\"|" "$(dirname "$0")/../packaging/vantrel.desktop.in" > "$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$entry"
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default vantrel.desktop x-scheme-handler/vantrel-mac x-scheme-handler/vantrel || true
fi
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database "$applications" 2>/dev/null || true
