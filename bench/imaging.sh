#!/usr/bin/env bash
# imaging.sh: disk imaging by `kvtool image` (under Wine) against GNU ddrescue on the same sources.
#
#   healthy   build/bench/imaging/source.bin, 2 GiB of pseudo-random bytes from a fixed seed (made
#             once), read from a warm page cache: kvtool image SOURCE IMAGE, and
#             ddrescue -f SOURCE IMAGE MAPFILE
#   failing   build/bench/imaging/faulty_backing.bin, 256 MiB of the same kind, served through the
#             failing-read FUSE file system of the tests (tests/fixtures/faulty_fs.py, direct I/O,
#             every read overlapping a bad range fails with EIO), with four bad ranges: one sector,
#             one 4 KiB page, 96 KiB across a 1 MiB block boundary, and 128 KiB + 512 bytes (each
#             bad sector costs kvtool two retries 30 ms apart, ddrescue by default none, so larger
#             ranges only add that pause to kvtool's time)
# Each tool writes a fresh image (its old image and map removed first), RUNS times (default 3);
# the figure is the median wall time from /usr/bin/time. Afterwards each image is compared with its
# source outside the bad ranges (cmp of the parts between them) and must be zero inside them; the
# bytes each tool could not read come from kvtool's bytesUnreadable and ddrescue's map file (the
# sizes of its "-" bad-sector areas).
#
# Output goes to build/bench/imaging/, the sources and images (up to 4.3 GiB at once) to DATA
# (default the same folder; a tmpfs such as /dev/shm/NAME keeps them off a small disk); the figures
# to stdout. Needs root (the FUSE mount), gddrescue, python3-fusepy and a configured build
# (scripts/build); BUILD=DIR takes another build.
set -euo pipefail

root=$(realpath "$(dirname "$0")/..")
build=$(realpath -m "${BUILD:-$root/build}")
out=$build/bench/imaging
prefix=$build/bench/wineprefix
kvtool=$build/tests/tools/kvtool.exe
runs=${RUNS:-3}
data=$(realpath -m "${DATA:-$out}")
mnt=$out/faulty

. "$root/tests/fixtures/fixture_lib.sh"
mkdir -p "$out" "$data"

server=
cleanup() {
  if [ -n "$server" ]; then
    fusermount3 -u "$mnt" 2>/dev/null || umount "$mnt" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  if [ -d "$prefix/dosdevices" ]; then
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  fi
}
trap cleanup EXIT

make_source() {
  local path=$1 mib=$2 seed=$3
  [ -f "$path" ] && [ "$(stat -c %s "$path")" -eq $((mib << 20)) ] && return 0
  /usr/bin/python3 - "$path" "$mib" "$seed" <<'PY'
import random, sys
path, mib, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
with open(path, "wb") as f:
    for _ in range(mib // 64):
        f.write(rng.randbytes(64 << 20))
PY
}

winpath() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }

# timed COMMAND...: sets t_wall (s); stdout to $out/last.out.
timed() {
  /usr/bin/time -f '%e' -o "$out/time.txt" "$@" >"$out/last.out" 2>"$out/last.err" || {
    echo "failed: $*" >&2
    cat "$out/last.out" "$out/last.err" >&2
    exit 1
  }
  t_wall=$(tail -1 "$out/time.txt")
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# run_both SOURCE NAME BADLIST REFERENCE: RUNS timed runs of each tool; sets kv_time, dd_time,
# kv_unreadable, dd_unreadable and the comparisons kv_cmp and dd_cmp of the last runs' images,
# with REFERENCE (the source's bytes read without faults), which are removed after each comparison
# so that at most one image exists at a time.
run_both() {
  local source=$1 name=$2 badlist=$3 reference=$4 kv=() dd=() r
  for r in $(seq "$runs"); do
    rm -f "$data/$name.kv.img" "$data/$name.kv.img.map"
    timed "$root/scripts/wine-run" "$prefix" "$kvtool" image "$(winpath "$source")" "$(winpath "$data/$name.kv.img")"
    kv+=("$t_wall")
    kv_unreadable=$(sed -n 's/^bytesUnreadable=//p' "$out/last.out")
    kv_cmp=$(compare "$data/$name.kv.img" "$reference" "$badlist")
    rm -f "$data/$name.kv.img" "$data/$name.kv.img.map"
    rm -f "$data/$name.dd.img" "$data/$name.dd.map"
    timed ddrescue -f -q "$source" "$data/$name.dd.img" "$data/$name.dd.map"
    dd+=("$t_wall")
    dd_unreadable=$(/usr/bin/python3 - "$data/$name.dd.map" <<'PY'
import sys
total = 0
for line in open(sys.argv[1]):
    fields = line.split()
    if line.startswith("#") or len(fields) != 3 or not fields[0].startswith("0x"):
        continue
    if fields[2] == "-":
        total += int(fields[1], 16)
print(total)
PY
)
    # ddrescue's image ends at its last read byte, short of an unreadable tail.
    [ "$(stat -c %s "$data/$name.dd.img")" -ge "$(stat -c %s "$reference")" ] ||
      truncate -s "$(stat -c %s "$reference")" "$data/$name.dd.img"
    dd_cmp=$(compare "$data/$name.dd.img" "$reference" "$badlist")
    rm -f "$data/$name.dd.img"
  done
  kv_time=$(median "${kv[@]}")
  dd_time=$(median "${dd[@]}")
}

# compare IMAGE SOURCE BADLIST: "identical" when the image equals the source outside the bad
# ranges and holds zeros inside them; otherwise what differs.
compare() {
  /usr/bin/python3 - "$@" <<'PY'
import subprocess, sys
image, source, badlist = sys.argv[1:4]
bad = sorted(tuple(map(int, line.split())) for line in open(badlist) if line.strip())
size = int(subprocess.check_output(["stat", "-c", "%s", source]))
problems = []
if int(subprocess.check_output(["stat", "-c", "%s", image])) != size:
    problems.append("size differs")
pos = 0
for start, end in bad + [(size, size)]:
    if start > pos and subprocess.run(["cmp", "-s", "-i", f"{pos}:{pos}", "-n", str(start - pos), image, source]).returncode:
        problems.append(f"bytes differ in [{pos}, {start})")
    with open(image, "rb") as f:
        f.seek(start)
        if any(f.read(end - start)):
            problems.append(f"[{start}, {end}) is not zeros")
    pos = end
print("identical" if not problems else "; ".join(problems))
PY
}

[ -f "$build/build.ninja" ] || "$root/scripts/build"
cmake --build "$build" --target kvtool >/dev/null
"$root/tests/fixtures/wine_prefix.sh" "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p

make_source "$data/source.bin" 2048 20261227
cat "$data/source.bin" >/dev/null
: >"$out/none.bad"
run_both "$data/source.bin" healthy "$out/none.bad" "$data/source.bin"
h_kv=$kv_time h_dd=$dd_time h_kv_cmp=$kv_cmp h_dd_cmp=$dd_cmp
h_kv_unreadable=$kv_unreadable h_dd_unreadable=$dd_unreadable
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "healthy 2 GiB source (median of $runs runs, warm page cache)"
echo "  kvtool image   ${h_kv} s   unreadable ${h_kv_unreadable}   ${h_kv_cmp}"
echo "  ddrescue       ${h_dd} s   unreadable ${h_dd_unreadable}   ${h_dd_cmp}"
echo "  ratio kvtool / ddrescue = $(ratio "$h_kv" "$h_dd")"

make_source "$data/faulty_backing.bin" 256 20261228
printf '%s\n' "10486272 10486784" "52432896 52436992" "104808448 104906752" "157286400 157417984" \
  >"$out/faulty.bad"
bad_bytes=$(awk '{ s += $2 - $1 } END { print s }' "$out/faulty.bad")
mkdir -p "$mnt"
setsid /usr/bin/python3 "$root/tests/fixtures/faulty_fs.py" "$mnt" "$out/faulty.pid" \
  "source.bin=$data/faulty_backing.bin:$out/faulty.bad" </dev/null >"$out/faulty.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  [ -s "$out/faulty.pid" ] && is_mounted "$mnt" && break
  sleep 0.1
done
is_mounted "$mnt" || { cat "$out/faulty.log" >&2; exit 1; }
run_both "$mnt/source.bin" failing "$out/faulty.bad" "$data/faulty_backing.bin"
f_kv=$kv_time f_dd=$dd_time f_kv_cmp=$kv_cmp f_dd_cmp=$dd_cmp
f_kv_unreadable=$kv_unreadable f_dd_unreadable=$dd_unreadable

echo "failing 256 MiB source through the FUSE file system, ${bad_bytes} bytes in bad ranges"
echo "  kvtool image   ${f_kv} s   unreadable ${f_kv_unreadable}   ${f_kv_cmp}"
echo "  ddrescue       ${f_dd} s   unreadable ${f_dd_unreadable}   ${f_dd_cmp}"
echo "  ratio kvtool / ddrescue = $(ratio "$f_kv" "$f_dd")"
