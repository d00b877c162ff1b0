#!/usr/bin/env bash
# with_xvfb.sh COMMAND...: runs COMMAND with DISPLAY set to an Xvfb server started for it, and ends
# that server (by its pid) afterwards. KV_UI_WINEPREFIX names the Wine prefix the command uses.
set -euo pipefail
# Xvfb picks a free display itself and writes its number to the pipe: two runs started at the
# same moment cannot take the same one.
numberfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 2560x1440x24 -nolisten tcp 3>"$numberfile" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; rm -f "$numberfile"' EXIT
for _ in $(seq 100); do
  [ -s "$numberfile" ] && break
  kill -0 "$server" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
display=$(tr -d '[:space:]' <"$numberfile")
[ -n "$display" ] || { echo "Xvfb gave no display" >&2; exit 1; }
status=0
DISPLAY=":$display" "$@" || status=$?
# Wine's desktop process of the prefix stays tied to this display: end the prefix's processes
# before the display goes, so the next run starts a desktop on its own display.
if [ -n "${KV_UI_WINEPREFIX:-}" ]; then
  WINEPREFIX=$KV_UI_WINEPREFIX wineserver -k 2>/dev/null || true
fi
# The tests save BMP files; PNG is what people and tools look at.
if [ -n "${KV_SCREENSHOTS:-}" ] && [ -d "$KV_SCREENSHOTS" ]; then
  for shot in "$KV_SCREENSHOTS"/*.bmp; do
    [ -e "$shot" ] || continue
    convert "$shot" "${shot%.bmp}.png" && rm -f "$shot"
  done
fi
exit "$status"
