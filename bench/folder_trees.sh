#!/usr/bin/env bash
# folder_trees.sh [ROWS]: times the folder trees' passes over ROWS synthetic result rows (default
# 1,000,000) in the real main window's process (folder_trees.cpp says what is timed),
# on an Xvfb display in a Wine prefix of the bench's own (build/bench/wineprefix-window). Needs a
# configured build (scripts/build; BUILD=DIR takes another one).
set -euo pipefail

root=$(realpath "$(dirname "$0")/..")
build=${BUILD:-$root/build}
prefix=$build/bench/wineprefix-window

ninja -C "$build" folder_trees >/dev/null
"$root/tests/fixtures/wine_prefix.sh" "$prefix"
# The window's start asks nothing in the bench's prefix.
"$root/scripts/wine-run" "$prefix" reg add 'HKCU\Software\Kelvora' /v EulaAccepted /t REG_DWORD /d 1 /f >/dev/null 2>&1
KV_UI_WINEPREFIX=$prefix "$root/tests/ui/with_xvfb.sh" "$root/scripts/wine-run" "$prefix" \
  "$build/bench/folder_trees.exe" "${1:-1000000}"
