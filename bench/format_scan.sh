#!/usr/bin/env bash
# format_scan.sh: format recovery on large images, through the test driver under Wine.
#
#   1. A quick format scan of a 1 TiB sparse image holding nothing (format_1t.img): it samples one
#      4 KiB block every 64 MiB and reads only [0, 1 MiB). Its log must show "표본 16384곳(64MB 간격)"
#      and every stage mark in order.
#   2. A deep format scan of a 4 GiB image (format_4g.img) holding a reformatted NTFS volume: mkntfs
#      with 4 KiB clusters, FILES files (default 20,000) of 1-3 KiB in 200 folders written through
#      ntfs-3g, then mkntfs -Q -c 16384 over it and one new file. Timed against a plain sequential
#      read of the same image (dd with 32 MiB blocks to /dev/null), both on a warm page cache.
#
# The images are built once into BUILD/bench/ (the 4 GiB one again only when FILES changes).
# BUILD (default build/) is the build whose kvtool.exe runs. Needs ntfs-3g (root, for the FUSE
# mount) and a Wine prefix of the bench's own (BUILD/bench/wineprefix-format), whose wineserver
# is kept running, so that each run pays only Wine's start of a program (timed apart, with
# `kvtool open` of the 1 TiB image). RUNS (default 3) runs of the deep scan and the plain read
# each, in turns; the medians are printed.
set -euo pipefail

root=$(realpath "$(dirname "$0")/..")
build=$(realpath -m "${BUILD:-$root/build}")
out=$build/bench
files=${FILES:-20000}
runs=${RUNS:-3}
mkdir -p "$out"
. "$root/tests/fixtures/fixture_lib.sh"
[ -x "$build/tests/tools/kvtool.exe" ] || {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
  cmake --build "$build" --target kvtool >/dev/null
}
prefix=$out/wineprefix-format
kvtool() { TZ=Asia/Seoul "$root/scripts/wine-run" "$prefix" "$build/tests/tools/kvtool.exe" "$@"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

big=$out/format_1t.img
[ -f "$big" ] || truncate -s 1T "$big"

img=$out/format_4g.img
if [ ! -f "$img" ] || [ "$(cat "$img.files" 2>/dev/null)" != "$files" ]; then
  rm -f "$img" "$img.files"
  mnt=$out/format_4g.mnt
  mkdir -p "$mnt"
  truncate -s 4G "$img"
  mkntfs -F -q -Q -s 512 -p 0 -H 64 -S 32 -c 4096 "$img" 2>/dev/null
  ntfs-3g -o no_detach,big_writes "$img" "$mnt" >/dev/null 2>&1 &
  server=$!
  wait_mounted "$mnt" "$server"
  python3 - "$mnt" "$files" <<'PY'
import os, sys
mnt, count = sys.argv[1], int(sys.argv[2])
folders = 200
for d in range(folders):
    os.mkdir(os.path.join(mnt, "folder%03d" % d))
for i in range(count):
    size = 1024 + (i * 7919) % 2048
    with open(os.path.join(mnt, "folder%03d" % (i % folders), "file%05d.bin" % i), "wb") as f:
        f.write(os.urandom(size))
PY
  unmount_and_wait "$mnt" "$server"
  sleep 2
  mkntfs -F -q -Q -s 512 -p 0 -H 64 -S 32 -c 16384 "$img" 2>/dev/null
  ntfs-3g -o no_detach "$img" "$mnt" >/dev/null 2>&1 &
  server=$!
  wait_mounted "$mnt" "$server"
  echo new >"$mnt/new.txt"
  unmount_and_wait "$mnt" "$server"
  echo "$files" >"$img.files"
fi

kvtool open "$(winpath "$big")" >/dev/null 2>&1 || true # makes the prefix
WINEPREFIX=$prefix wineserver -w
WINEPREFIX=$prefix wineserver -p
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
cat "$img" >/dev/null
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
elapsed() { echo "$(date +%s.%N) - $1" | bc; }

start=$(date +%s.%N)
kvtool scan "$(winpath "$big")" --format --out "$(winpath "$out/format_1t.tsv")" >/dev/null
quick=$(echo "$(date +%s.%N) - $start" | bc)
grep -q "표본 16384곳(64MB 간격)" "$out/format_1t.tsv.log" || { echo "1 TiB: no 16,384 samples" >&2; exit 1; }
marks=$(sed -n 's/^\[시간\] \(.*\) [0-9.]*초\r\{0,1\}$/\1/p' "$out/format_1t.tsv.log" | paste -sd '|')
expected="빠른 스캔 자리 찾기|1단계 디스크 읽기|2단계 파티션·클러스터 맞추기|3단계 NTFS 폴더 구조|FAT·exFAT 폴더 구조|폴더 색인 이름 모으기|첫머리 검사|머리글 파일 이름 붙이기·합치기"
[ "$marks" = "$expected" ] || { echo "1 TiB: stage marks $marks" >&2; exit 1; }

starts=() plains=() deeps=() reads=()
for _ in $(seq "$runs"); do
  start=$(date +%s.%N)
  kvtool open "$(winpath "$big")" >/dev/null
  starts+=("$(elapsed "$start")")
  start=$(date +%s.%N)
  dd if="$img" of=/dev/null bs=32M status=none
  plains+=("$(elapsed "$start")")
  start=$(date +%s.%N)
  kvtool scan "$(winpath "$img")" --format --deep --out "$(winpath "$out/format_4g.tsv")" >/dev/null
  deeps+=("$(elapsed "$start")")
  reads+=("$(sed -n 's/^\[시간\] 1단계 디스크 읽기 \([0-9.]*\)초\r\{0,1\}$/\1/p' "$out/format_4g.tsv.log")")
done
wine_start=$(printf '%s\n' "${starts[@]}" | median)
plain=$(printf '%s\n' "${plains[@]}" | median)
deep=$(printf '%s\n' "${deeps[@]}" | median)
read=$(printf '%s\n' "${reads[@]}" | median)
found=$(awk -F'\t' 'NR > 1 && $2 ~ /^file[0-9]+\.bin$/' "$out/format_4g.tsv" | wc -l)
under=$(awk -F'\t' 'NR > 1 && $2 ~ /^file[0-9]+\.bin$/ && $3 ~ /\\folder[0-9]+$/' "$out/format_4g.tsv" | wc -l)
new=$(awk -F'\t' 'NR > 1 && $2 == "new.txt"' "$out/format_4g.tsv" | wc -l)

printf '1 TiB quick scan: %.2f s\n' "$quick"
printf '4 GiB plain read: %.2f s, deep scan: %.2f s (its disk read %.1f s; Wine'"'"'s start %.2f s), ratio %.2f (medians of %s)\n' \
  "$plain" "$deep" "$read" "$wine_start" "$(echo "$deep / $plain" | bc -l)" "$runs"
echo "  plain reads: ${plains[*]}; deep scans: ${deeps[*]}"
printf 'old files: %s of %s found, %s under their own folder; the new file listed: %s\n' "$found" "$files" "$under" "$new"
grep '클러스터 .* 에 맞음\|포맷 뒤' "$out/format_4g.tsv.log"
