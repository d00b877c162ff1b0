#!/usr/bin/env bash
# fat_scan.sh: the FAT32 quick scan on a large volume, against The Sleuth Kit's fls on the same image.
#
# The image, BUILD/bench/fat_scan.img (2 GiB sparse, 512-byte sectors, 4 KiB clusters), made by
# mkfs.fat and filled by bench/fat_image.py, which writes the folder entries, long names, contents
# and both table copies directly (see its header for the names and sizes):
#   1,000 live folders in the root, long names ("Project files NNNN", every tenth "문서함 NNNN")
#   200 files in each, 200,000 in all: ASCII long names of two and four long-name entries, Hangul
#   long names, and 8.3-only names in upper and in lower case; 0 .. 2,048 bytes, one cluster each
#   odd-numbered files deleted, 100,000 in all, after every file was written: 0xE5 on the short
#   entry and on each of its long-name entries, the chain freed in both tables
# The image is built again only when its build steps change (their text and fat_image.py are the
# key in fat_scan.img.key); the build time is kept in fat_scan.img.seconds, and fat_scan.manifest
# lists every deleted file with the name a reader can still show (an 8.3-only name with "_" for
# the character the mark took).
#
# The measurement, on a warm page cache (the image is read once first), RUNS times (default 3):
#   kvtool scan F: --out FILE   the quick scan through the test driver, in a Wine prefix of the
#                               bench's own (BUILD/bench/wineprefix, drive F: linked to the image)
#                               with a wineserver kept running, so no run pays the server's start
#   fls -r -d -p IMAGE          every deleted name under the root, with full paths
# Time is wall clock from /usr/bin/time, the median of the runs. Memory is the largest peak
# resident set of the runs; for the scan, that of the process running kvtool.exe (the Wine loader
# execs into it). "kvtool open F:" gives Wine's and the program's floor, timed and measured the
# same way; what the scan adds above it, divided by the entries found, is the bytes per entry.
# FAT has no record numbers to compare by (fls numbers an entry by its place on the disk, the scan
# counts them), so the deleted files of both are compared by folder and name with each other and
# with the manifest; for the first few paths fls has and the scan lacks, fat_compare.txt gets
# istat's view of fls's entry.
#
# BUILD (default build/) is the build whose kvtool.exe runs (configured here when it is not yet);
# output goes to BUILD/bench/ (fat_scan.img, fat_scan.manifest, fat_scan.tsv, fat_fls.txt,
# fat_compare.txt), the figures to stdout. Needs dosfstools, sleuthkit and python3, not root.
set -euo pipefail

root=$(realpath "$(dirname "$0")/..")
build=$(realpath -m "${BUILD:-$root/build}")
out=$build/bench
img=$out/fat_scan.img
manifest=$out/fat_scan.manifest
prefix=$out/wineprefix
kvtool=$build/tests/tools/kvtool.exe
drive=f
runs=${RUNS:-3}
folders=1000
per_folder=200

mkdir -p "$out"

cleanup() {
  if [ -d "$prefix/dosdevices" ]; then
    rm -f "$prefix/dosdevices/$drive::"
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  fi
}
trap cleanup EXIT

# ---- the image ------------------------------------------------------------------------------

build_image() {
  rm -f "$img"
  truncate -s 2G "$img"
  mkfs.fat -F 32 -S 512 -s 8 -n BENCH "$img" >/dev/null
  python3 "$root/bench/fat_image.py" "$img" "$folders" "$per_folder" "$manifest" 2>"$img.summary"
  cat "$img.summary" >&2
}

image_key() {
  { declare -f build_image
    cat "$root/bench/fat_image.py"
    echo "$folders $per_folder"; } | sha256sum | cut -d' ' -f1
}

key=$(image_key)
if [ ! -f "$img" ] || [ ! -f "$manifest" ] || [ "$(cat "$img.key" 2>/dev/null)" != "$key" ]; then
  rm -f "$img.key" "$img.seconds"
  echo "building $img ($((folders * per_folder)) files in $folders folders) ..." >&2
  started=$(date +%s.%N)
  build_image
  echo "$(date +%s.%N) - $started" | bc -l | xargs printf '%.1f\n' >"$img.seconds"
  echo "$key" >"$img.key"
fi

# ---- the measurement ------------------------------------------------------------------------

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
fi
cmake --build "$build" --target kvtool >/dev/null
"$root/tests/fixtures/wine_prefix.sh" "$prefix"
ln -sfn "$img" "$prefix/dosdevices/$drive::"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p
cat "$img" >/dev/null

# timed OUTFILE COMMAND...: runs COMMAND with stdout to OUTFILE; sets t_wall (s) and t_rss (KiB).
# A failing command ends the bench with its output.
timed() {
  local to=$1 status=0
  shift
  /usr/bin/time -f '%e %M' -o "$out/fat_time.txt" "$@" >"$to" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "failed ($status): $*" >&2
    head -20 "$to" >&2
    exit 1
  fi
  read -r t_wall t_rss < <(tail -1 "$out/fat_time.txt")
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The floor: Wine's start and a program that only opens the volume. The first run settles the
# prefix; of the next five the shortest time is kept, since anything else the machine does only
# adds to it, and the median peak.
timed "$out/fat_open.out" "$root/scripts/wine-run" "$prefix" "$kvtool" open "$drive:"
grep -q '^fileSystem=FAT32$' "$out/fat_open.out" || { echo "$drive: is not FAT32:" >&2; cat "$out/fat_open.out" >&2; exit 1; }
open_walls=() open_rsss=()
for r in 1 2 3 4 5; do
  timed "$out/fat_open.out" "$root/scripts/wine-run" "$prefix" "$kvtool" open "$drive:"
  open_walls+=("$t_wall") open_rsss+=("$t_rss")
done
echo "floor: ${open_walls[*]} s; ${open_rsss[*]} KiB" >&2
open_wall=$(printf '%s\n' "${open_walls[@]}" | sort -g | head -1)
open_rss=$(median "${open_rsss[@]}")

scan_walls=() scan_rsss=() fls_walls=() fls_rsss=()
for ((r = 1; r <= runs; r++)); do
  timed "$out/fat_scan.out" "$root/scripts/wine-run" "$prefix" "$kvtool" scan "$drive:" --out "$out/fat_scan.tsv"
  scan_walls+=("$t_wall") scan_rsss+=("$t_rss")
  timed "$out/fat_fls.txt" fls -r -d -p "$img"
  fls_walls+=("$t_wall") fls_rsss+=("$t_rss")
  echo "run $r: scan ${scan_walls[-1]} s, ${scan_rsss[-1]} KiB; fls ${fls_walls[-1]} s, ${fls_rsss[-1]} KiB" >&2
done

scan_wall=$(median "${scan_walls[@]}")
scan_rss=$(printf '%s\n' "${scan_rsss[@]}" | sort -n | tail -1)
fls_wall=$(median "${fls_walls[@]}")
fls_rss=$(printf '%s\n' "${fls_rsss[@]}" | sort -n | tail -1)
entries=$(sed -n 's/^entries=//p' "$out/fat_scan.out")

# ---- the comparison -------------------------------------------------------------------------

# fls -p prints "TYPE * ADDRESS:<TAB>PATH" for a deleted name; entries no folder reaches any more
# sit under $OrphanFiles. The scan's folder column starts with the drive ("F:\...").
python3 - "$out/fat_scan.tsv" "$out/fat_fls.txt" "$manifest" "$drive" >"$out/fat_compare.txt" <<'PY'
import sys, re, collections
scan_path, fls_path, manifest_path, drive = sys.argv[1:]
prefix = drive.upper() + ":\\"

expected = {}  # (folder, name) -> kind
for line in open(manifest_path, encoding="utf-8"):
    folder, name, kind = line.rstrip("\n").split("\t")
    expected[(folder, name)] = kind

scan = collections.Counter()
scan_folders = 0
with open(scan_path, encoding="utf-8") as f:
    cols = f.readline().rstrip("\n").split("\t")
    at = {c: i for i, c in enumerate(cols)}
    for line in f:
        v = line.rstrip("\n").split("\t")
        if v[at["isFolder"]] == "1":
            scan_folders += 1
            continue
        folder = v[at["folder"]]
        if folder.upper().startswith(prefix):
            folder = folder[len(prefix):]
        scan[(folder.strip("\\").replace("\\", "/"), v[at["name"]])] += 1

line_re = re.compile(r"^(\S+) (\* )?(\d+)(-\d+-\d+)?:\t(.*)$")
fls = collections.Counter()
fls_address = {}
kinds = collections.Counter()
for line in open(fls_path, encoding="utf-8", errors="replace"):
    m = line_re.match(line.rstrip("\n"))
    if not m:
        kinds["unparsed"] += 1
        continue
    kind, star, address, _, path = m.groups()
    if not star:
        kinds["not deleted"] += 1
        continue
    if not kind.endswith("/r"):
        kinds["deleted " + kind] += 1
        continue
    folder, _, name = path.rpartition("/")
    if folder.startswith("$OrphanFiles"):
        kinds["deleted file orphan"] += 1
    else:
        kinds["deleted file"] += 1
    fls[(folder, name)] += 1
    fls_address[(folder, name)] = int(address)

def compare(label, have, want):
    missing = sorted(set(want) - set(have))
    extra = sorted(set(have) - set(want))
    print(f"{label}_missing", len(missing))
    print(f"{label}_extra", len(extra))
    by_kind = collections.Counter(expected.get(k, "not in manifest") for k in missing)
    for kind, n in sorted(by_kind.items()):
        print(f"{label}_missing_kind {kind}: {n}")
    for k in missing[:3]:
        print(f"example_{label}_missing {k[0]}/{k[1]} ({expected.get(k, '-')})")
    for k in extra[:3]:
        print(f"example_{label}_extra {k[0]}/{k[1]}")
    return missing

print("fls_lines", sum(kinds.values()))
for k, n in sorted(kinds.items()):
    print("fls_" + k.replace(" ", "_").replace("/", ""), n)
print("expected_deleted_files", len(expected))
print("scan_files", sum(scan.values()))
print("scan_folders", scan_folders)
print("scan_repeated_paths", sum(1 for n in scan.values() if n > 1))
print("fls_deleted_files", sum(fls.values()))
print("fls_repeated_paths", sum(1 for n in fls.values() if n > 1))
compare("scan_vs_manifest", scan, expected)
compare("fls_vs_manifest", fls, expected)
for k in compare("scan_vs_fls", scan, fls)[:3]:
    print(f"evidence_address {fls_address[k]}")
print("kinds", ", ".join(f"{kind} {n}" for kind, n in sorted(collections.Counter(expected.values()).items())))
PY

value() { sed -n "s/^$1 //p" "$out/fat_compare.txt"; }

for address in $(value evidence_address); do
  { echo "---- fls entry $address"; istat "$img" "$address" | head -20; } >>"$out/fat_compare.txt"
done

expected=$(value expected_deleted_files)
scan_files=$(value scan_files)
fls_found=$(value fls_deleted_files)
missing=$(value scan_vs_manifest_missing)
ratio=$(echo "$scan_wall / $fls_wall" | bc -l)
per_entry=$(echo "($scan_rss - $open_rss) * 1024 / $entries" | bc)

printf 'machine          %s cores, %s\n' "$(nproc)" "$(sed -n 's/^model name\t*: //p' /proc/cpuinfo | head -1)"
printf 'image            %s: %s MiB apparent, %s MiB on disk, built in %s s\n' \
  "$img" $(($(stat -c %s "$img") / 1048576)) $(($(du -k "$img" | cut -f1) / 1024)) "$(cat "$img.seconds")"
printf '                 %s\n' "$(tail -1 "$img.summary")"
printf 'wine floor       kvtool open: %s s (shortest of 5), peak RSS %s KiB\n' "$open_wall" "$open_rss"
printf 'quick scan       %s s (median of %s; %s s above the floor), peak RSS %s KiB, %s entries (%s files)\n' \
  "$scan_wall" "$runs" "$(echo "$scan_wall - $open_wall" | bc | sed 's/^\./0./')" "$scan_rss" "$entries" "$scan_files"
printf '                 %s bytes per entry above the floor\n' "$per_entry"
printf 'fls -r -d -p     %s s (median of %s), peak RSS %s KiB, %s deleted files\n' \
  "$fls_wall" "$runs" "$fls_rss" "$fls_found"
printf 'ratio            scan / fls = %.3f\n' "$ratio"
printf 'against the list scan: missing %s, extra %s; fls: missing %s, extra %s (of %s deleted files)\n' \
  "$missing" "$(value scan_vs_manifest_extra)" "$(value fls_vs_manifest_missing)" "$(value fls_vs_manifest_extra)" "$expected"
printf 'scan against fls missing %s, extra %s (details: %s)\n' \
  "$(value scan_vs_fls_missing)" "$(value scan_vs_fls_extra)" "$out/fat_compare.txt"
verdict=met
[ "$missing" -eq 0 ] || verdict="NOT met: $missing deleted files of the list are missing from the scan"
[ "$(echo "$scan_wall < $fls_wall" | bc)" -eq 1 ] || verdict="NOT met: the scan is slower than fls"
echo "target           $verdict"
