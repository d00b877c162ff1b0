#!/usr/bin/env bash
# with_xvfb.sh COMMAND...: runs COMMAND with DISPLAY set to an Xvfb server started for it on a free
# display number, and ends that server (by its pid) afterwards.
set -euo pipefail
display=
for n in $(seq 90 140); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=$n; break; }
done
[ -n "$display" ] || { echo "no free X display" >&2; exit 1; }
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
status=0
DISPLAY=":$display" "$@" || status=$?
# The tests save BMP files; PNG is what people and tools look at.
if [ -n "${KV_SCREENSHOTS:-}" ] && [ -d "$KV_SCREENSHOTS" ]; then
  for shot in "$KV_SCREENSHOTS"/*.bmp; do
    [ -e "$shot" ] || continue
    convert "$shot" "${shot%.bmp}.png" && rm -f "$shot"
  done
fi
exit "$status"
