#!/usr/bin/env bash
# jpeg_walk.sh [BUILD]: the JPEG entropy walk (FileCheck::ScanJpeg, through bench/jpeg_walk_bench.cpp,
# built with the program: 32-bit, run under Wine) against a full decode by djpeg (libjpeg-turbo,
# native 64-bit, -outfile /dev/null) on the same twelve large photos, one run each.
#
# The photos, BUILD/bench/jpeg/photo_NN.jpg, made by ImageMagick from fixed seeds: plasma fractals,
# every other one with Gaussian noise over it (noise is what a camera's sensor adds, and it makes
# the entropy-coded data large), at 12, 16 and 24 megapixels (4000x3000, 4608x3456, 6000x4000),
# encoded by turns as ImageMagick's quality 92 (4:2:0), cjpeg -optimize -sample 1x1 (4:4:4,
# optimised tables) and cjpeg -restart 1 (a restart marker every MCU row). Made once, in parallel;
# again only when this script changes.
# Both sides run on a warm page cache (every file is read once first). The walk's figure is the
# time of the walks alone, each timed around its one call after the file was read into memory;
# the bench program's whole wall time (Wine's start and the reads included) is printed beside it,
# after a first run without files has made the Wine prefix.
# djpeg's figure is the sum of its runs' wall times, one process per file.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
dir=$build/bench/jpeg
bench=$build/bench/jpeg_walk_bench.exe
prefix=$build/bench/wineprefix
mkdir -p "$dir"
[ -x "$bench" ] || { echo "build the program first: $bench is missing" >&2; exit 1; }

sizes=(4000x3000 4608x3456 6000x4000)
photo() {
  local n=$1 size=$2 noise=$3 encoder=$4 ppm=$dir/photo_$1.ppm
  local effects=()
  [ "$noise" = 1 ] && effects=(-attenuate 0.5 +noise Gaussian)
  convert -seed "$n" -size "$size" plasma:fractal "${effects[@]}" "$ppm"
  case $encoder in
    0) convert "$ppm" -quality 92 "$dir/photo_$n.jpg" ;;
    1) cjpeg -optimize -sample 1x1 -quality 90 "$ppm" >"$dir/photo_$n.jpg" ;;
    2) cjpeg -restart 1 -quality 90 "$ppm" >"$dir/photo_$n.jpg" ;;
  esac
  rm -f "$ppm"
}

if [ ! -f "$dir/.made" ] || [ "$dir/.made" -ot "$0" ]; then
  rm -f "$dir"/photo_*.jpg "$dir/.made"
  pids=()
  for i in $(seq 0 11); do
    n=$(printf '%02d' "$i")
    photo "$n" "${sizes[$((i % 3))]}" $((i % 2)) $((i / 4 % 3)) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  touch "$dir/.made"
fi
files=("$dir"/photo_*.jpg)
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
cat "${files[@]}" >/dev/null

# djpeg, one process per file; each must decode without a warning.
djpeg_total=0
for f in "${files[@]}"; do
  start=$(date +%s.%N)
  djpeg -outfile /dev/null "$f" 2>"$dir/djpeg.err"
  end=$(date +%s.%N)
  [ ! -s "$dir/djpeg.err" ] || { echo "djpeg complains about $f:" >&2; cat "$dir/djpeg.err" >&2; exit 1; }
  djpeg_total=$(calc "$djpeg_total + $end - $start")
done

# Once without files first, so that the timed run pays neither the prefix's creation nor a cold
# wineserver start.
mkdir -p "$prefix"
"$root/scripts/wine-run" "$prefix" "$bench" >/dev/null
start=$(date +%s.%N)
"$root/scripts/wine-run" "$prefix" "$bench" "${files[@]/#/Z:}" >"$dir/walk.tsv"
end=$(date +%s.%N)
wall=$(calc "$end - $start")
walk_total=$(awk -F'\t' '$1 == "total" { print $2 }' "$dir/walk.tsv")
intact=$(awk -F'\t' '$1 == "total" { print $4 }' "$dir/walk.tsv")
bytes=$(awk -F'\t' '$1 == "total" { print $3 }' "$dir/walk.tsv")
pixels=0
for f in "${files[@]}"; do
  pixels=$((pixels + $(identify -format '%w*%h' "$f")))
done

printf 'photos          %d, %.1f megapixels, %.1f MiB of JPEG (%s)\n' "${#files[@]}" \
  "$(calc "$pixels / 1000000")" "$(calc "$bytes / 1048576")" "$intact"
printf 'djpeg           %.2f s (full decode to /dev/null, sum of %d runs)\n' "$djpeg_total" "${#files[@]}"
printf 'walk            %.2f s (%.0f MiB/s; the bench program took %.2f s wall with Wine and the reads)\n' \
  "$walk_total" "$(calc "$bytes / 1048576 / $walk_total")" "$wall"
printf 'ratio           walk / djpeg = %.2f\n' "$(calc "$walk_total / $djpeg_total")"
