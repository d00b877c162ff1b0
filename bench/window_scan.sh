#!/usr/bin/env bash
# window_scan.sh: how responsive the main window stays while it scans the large NTFS volume of
# ntfs_scan.sh (100,000 deleted files among 201,064 records) and lists what it found.
#
# The image is ntfs_scan.sh's build/bench/ntfs_scan.img (built by running that bench once when it
# is missing). window_scan.exe opens the real main window on an Xvfb display, in a Wine prefix of
# this bench's own (build/bench/wineprefix-window: W: an empty folder so the drive is listed, its
# raw device \\.\W: the image), starts the quick scan of W:\ as a card does, and prints the longest
# gap between two ticks of the window's 100 ms progress poll and the longest single message, from
# the scan's start until its rows are listed. RUNS (default 3) runs; every run's figures are printed.
# Needs a configured build (scripts/build); root for ntfs_scan.sh's FUSE mounts when the image is
# missing.
set -euo pipefail

root=$(realpath "$(dirname "$0")/..")
build=$root/build
out=$build/bench
img=$out/ntfs_scan.img
prefix=$out/wineprefix-window
runs=${RUNS:-3}

[ -f "$img" ] || RUNS=1 "$root/bench/ntfs_scan.sh" >/dev/null
ninja -C "$build" window_scan >/dev/null
"$root/tests/fixtures/wine_prefix.sh" "$prefix"
mkdir -p "$out/window_drive"
ln -sfn "$img" "$prefix/dosdevices/w::"
ln -sfn "$out/window_drive" "$prefix/dosdevices/w:"
cat "$img" >/dev/null # a warm page cache, as for ntfs_scan.sh

for run in $(seq "$runs"); do
  echo "run $run"
  KV_UI_WINEPREFIX=$prefix "$root/tests/ui/with_xvfb.sh" "$root/scripts/wine-run" "$prefix" \
    "$build/bench/window_scan.exe" 'W:\'
done
