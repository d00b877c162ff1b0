#!/usr/bin/env bash
# sort_filter.sh [ROWS]: times the result list's filtering and sorting of ROWS synthetic rows
# (default 1,000,000) in the real main window (sort_filter.cpp says what is timed), on an Xvfb
# display in a Wine prefix of the bench's own (build/bench/wineprefix-window). Needs a configured
# build (scripts/build).
set -euo pipefail

root=$(realpath "$(dirname "$0")/..")
build=$root/build
prefix=$build/bench/wineprefix-window

ninja -C "$build" sort_filter >/dev/null
"$root/tests/fixtures/wine_prefix.sh" "$prefix"
KV_UI_WINEPREFIX=$prefix "$root/tests/ui/with_xvfb.sh" "$root/scripts/wine-run" "$prefix" \
  "$build/bench/sort_filter.exe" "${1:-1000000}"
