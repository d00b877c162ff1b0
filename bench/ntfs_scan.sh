#!/usr/bin/env bash
# ntfs_scan.sh: the NTFS quick scan on a large volume, against The Sleuth Kit's fls on the same image.
#
# The image, build/bench/ntfs_scan.img (2 GiB sparse, 512-byte sectors, 4 KiB clusters, 1 KiB
# records), made by mkntfs -Q and filled through ntfs-3g:
#   d0000 .. d0999         1,000 live folders (every tenth is named "문서함 NNNN" instead, so
#                          Hangul and spaces take part in the name comparison)
#   <folder>/f000000.txt   200 files per folder, 200,000 in all, numbered across the volume
#                          (every fifth is named "보고서 NNNNNN.txt" instead); sizes 0 .. 600
#                          bytes, so their data stays resident, except one in seven of
#                          1,024 .. 2,048 bytes (one cluster each) and one in 25 empty
#   odd-numbered files     deleted, 100,000 in all, only after every file was written: ntfs-3g
#                          hands a freed record to the next create, so an earlier delete would be
#                          overwritten
# Eight writers in parallel, each a tight loop of shell built-ins (no process per file), keep the
# build to about a minute. The image is built again only when the build steps below change (their
# text is the key in ntfs_scan.img.key); the build time is kept in ntfs_scan.img.seconds.
#
# The measurement, on a warm page cache (the image is read once first), RUNS times (default 3):
#   kvtool scan W: --out FILE   the quick scan through the test driver, in a Wine prefix of the
#                               bench's own (build/bench/wineprefix, drive W: linked to the image)
#                               with a wineserver kept running, so no run pays the server's start
#   fls -r -d -p IMAGE          every deleted name under the root, with full paths
# Time is wall clock from /usr/bin/time, the median of the runs. Memory is the largest peak
# resident set of the runs. For the scan that is the process running kvtool.exe: the Wine loader
# execs into it, so it is /usr/bin/time's own child and its maximum RSS is that process's VmHWM
# (Wine's other processes belong to the wineserver, not to it). "kvtool open W:" gives Wine's and
# the program's floor, timed and measured the same way; what the scan adds above it, divided by
# the entries found, is the bytes per entry.
# The deleted regular files of both are compared by record number, then by name and folder; for
# the first few records one side lacks, compare.txt gets istat's view of the record and what fls
# says of it in its folder, listed in full.
#
# Output goes to build/bench/ (scan.tsv, scan.tsv.log, fls.txt, compare.txt); the figures to stdout.
# Needs root (FUSE mounts), ntfs-3g, sleuthkit and a configured build (scripts/build).
set -euo pipefail

root=$(realpath "$(dirname "$0")/..")
build=$root/build
out=$build/bench
img=$out/ntfs_scan.img
mnt=$out/ntfs_scan.mnt
prefix=$out/wineprefix
kvtool=$build/tests/tools/kvtool.exe
drive=w
runs=${RUNS:-3}
writers=8
folders=1000
per_folder=200

. "$root/tests/fixtures/fixture_lib.sh"
mkdir -p "$out"

server=
cleanup() {
  if [ -n "$server" ]; then
    unmount_and_wait "$mnt" "$server"
  fi
  rmdir "$mnt" 2>/dev/null || true
  if [ -d "$prefix/dosdevices" ]; then
    rm -f "$prefix/dosdevices/$drive::"
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  fi
}
trap cleanup EXIT

# ---- the image ------------------------------------------------------------------------------

folder_name() { # INDEX -> name
  if (($1 % 10 == 5)); then printf -v REPLY '문서함 %04d' "$1"; else printf -v REPLY 'd%04d' "$1"; fi
}
file_name() { # INDEX -> name
  if (($1 % 5 == 3)); then printf -v REPLY '보고서 %06d.txt' "$1"; else printf -v REPLY 'f%06d.txt' "$1"; fi
}
file_size() { # INDEX -> bytes
  if (($1 % 25 == 0)); then
    REPLY=0
  elif (($1 % 7 == 3)); then
    REPLY=$((1024 + $1 * 131 % 1025))
  else
    REPLY=$(($1 * 37 % 601))
  fi
}

# write_share WRITER: creates the folders WRITER, WRITER + writers, ... and their files.
write_share() {
  local k i size blob folder
  # Just long enough for the largest file: bash cuts a substring by walking the string from its
  # start (it counts characters), and a longer one made this loop several times slower.
  printf -v blob '%130s' ''
  blob=${blob// /0123456789abcdef}
  for ((k = $1; k < folders; k += writers)); do
    folder_name "$k"
    folder=$mnt/$REPLY
    mkdir "$folder"
    for ((i = k * per_folder; i < (k + 1) * per_folder; i++)); do
      file_name "$i"
      local path=$folder/$REPLY
      file_size "$i"
      size=$REPLY
      printf '%s' "${blob:i % 16:size}" >"$path"
    done
  done
}

# delete_share WRITER: removes the odd-numbered files of the writer's folders, one rm per folder.
delete_share() {
  local k i list
  for ((k = $1; k < folders; k += writers)); do
    folder_name "$k"
    local folder=$mnt/$REPLY
    list=()
    for ((i = k * per_folder + 1; i < (k + 1) * per_folder; i += 2)); do
      file_name "$i"
      list+=("$folder/$REPLY")
    done
    rm -- "${list[@]}"
  done
}

build_image() {
  local w pids
  rm -f "$img"
  truncate -s 2G "$img"
  mkntfs -F -q -Q -s 512 -p 0 -H 64 -S 32 -L bench "$img" 2>&1 |
    { grep -v -e 'is not a block device' -e 'forced anyway' || true; } >&2
  mkdir -p "$mnt"
  ntfs-3g -o no_detach,big_writes,noatime "$img" "$mnt" >"$out/ntfs_scan.mount.log" 2>&1 &
  server=$!
  wait_mounted "$mnt" "$server"
  SECONDS=0
  pids=()
  for ((w = 0; w < writers; w++)); do
    write_share "$w" &
    pids+=($!)
  done
  for w in "${pids[@]}"; do wait "$w"; done
  echo "  written in $SECONDS s" >&2
  SECONDS=0
  pids=()
  for ((w = 0; w < writers; w++)); do
    delete_share "$w" &
    pids+=($!)
  done
  for w in "${pids[@]}"; do wait "$w"; done
  echo "  deleted in $SECONDS s" >&2
  SECONDS=0
  unmount_and_wait "$mnt" "$server"
  server=
  echo "  unmounted in $SECONDS s" >&2
}

image_key() {
  { declare -f folder_name file_name file_size write_share delete_share build_image
    echo "$folders $per_folder $writers"; } | sha256sum | cut -d' ' -f1
}

key=$(image_key)
if [ ! -f "$img" ] || [ "$(cat "$img.key" 2>/dev/null)" != "$key" ]; then
  rm -f "$img.key" "$img.seconds"
  echo "building $img ($((folders * per_folder)) files in $folders folders, $writers writers) ..." >&2
  started=$(date +%s.%N)
  build_image
  echo "$(date +%s.%N) - $started" | bc -l | xargs printf '%.1f\n' >"$img.seconds"
  echo "$key" >"$img.key"
fi

# ---- the measurement ------------------------------------------------------------------------

[ -f "$build/build.ninja" ] || "$root/scripts/build"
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
  /usr/bin/time -f '%e %M' -o "$out/time.txt" "$@" >"$to" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "failed ($status): $*" >&2
    head -20 "$to" >&2
    exit 1
  fi
  read -r t_wall t_rss < <(tail -1 "$out/time.txt")
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The floor: Wine's start and a program that only opens the volume. The first run settles the
# prefix (the server starts its services); of the next five the shortest time is kept, since
# anything else the machine does only adds to it, and the median peak.
timed "$out/open.out" "$root/scripts/wine-run" "$prefix" "$kvtool" open "$drive:"
open_walls=() open_rsss=()
for r in 1 2 3 4 5; do
  timed "$out/open.out" "$root/scripts/wine-run" "$prefix" "$kvtool" open "$drive:"
  open_walls+=("$t_wall") open_rsss+=("$t_rss")
done
echo "floor: ${open_walls[*]} s; ${open_rsss[*]} KiB" >&2
open_wall=$(printf '%s\n' "${open_walls[@]}" | sort -g | head -1)
open_rss=$(median "${open_rsss[@]}")

scan_walls=() scan_rsss=() fls_walls=() fls_rsss=()
for ((r = 1; r <= runs; r++)); do
  timed "$out/scan.out" "$root/scripts/wine-run" "$prefix" "$kvtool" scan "$drive:" --out "$out/scan.tsv"
  scan_walls+=("$t_wall") scan_rsss+=("$t_rss")
  timed "$out/fls.txt" fls -r -d -p "$img"
  fls_walls+=("$t_wall") fls_rsss+=("$t_rss")
  echo "run $r: scan ${scan_walls[-1]} s, ${scan_rsss[-1]} KiB; fls ${fls_walls[-1]} s, ${fls_rsss[-1]} KiB" >&2
done

scan_wall=$(median "${scan_walls[@]}")
scan_rss=$(printf '%s\n' "${scan_rsss[@]}" | sort -n | tail -1)
fls_wall=$(median "${fls_walls[@]}")
fls_rss=$(printf '%s\n' "${fls_rsss[@]}" | sort -n | tail -1)
entries=$(sed -n 's/^entries=//p' "$out/scan.out")
records=$(grep -o 'MFT 크기 [0-9]* B, 레코드 [0-9]*' "$out/scan.tsv.log" | grep -o '[0-9]*$')

# ---- the comparison -------------------------------------------------------------------------

# fls -p prints "TYPE * INODE-ATTR-ID:<TAB>PATH"; a deleted name whose record now holds something
# else ends in " (realloc)". Orphans (records no folder names any more) sit under $OrphanFiles.
python3 - "$out/scan.tsv" "$out/fls.txt" "$drive" >"$out/compare.txt" <<'PY'
import sys, re, collections
scan_path, fls_path, drive = sys.argv[1:]
prefix = drive.upper() + ":\\"

scan = {}  # record -> (name, folder relative to the root, with "/")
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
        scan[int(v[at["recordNumber"]])] = (v[at["name"]], folder.strip("\\").replace("\\", "/"))

line_re = re.compile(r"^(\S+) (\* )?(\d+)(-\d+-\d+)?:\t(.*)$")
fls = collections.defaultdict(list)  # record -> [(name, folder, realloc, orphan)]
kinds = collections.Counter()
for line in open(fls_path, encoding="utf-8", errors="replace"):
    m = line_re.match(line.rstrip("\n"))
    if not m:
        kinds["unparsed"] += 1
        continue
    kind, star, rec, attr, path = m.groups()
    if not star:
        kinds["not deleted"] += 1
        continue
    if attr is None:
        # An unused record without a name (the reserved ones after $Extend): nothing to recover.
        kinds["nameless orphan record"] += 1
        continue
    realloc = path.endswith(" (realloc)")
    if realloc:
        path = path[: -len(" (realloc)")]
    if not kind.endswith("/r"):
        kinds["deleted " + kind + (" realloc" if realloc else "")] += 1
        continue
    kinds["deleted file" + (" realloc" if realloc else "")] += 1
    folder, _, name = path.rpartition("/")
    orphan = folder.startswith("$OrphanFiles")
    fls[int(rec)].append((name, folder, realloc, orphan))

fls_free = {r: l for r, l in fls.items() if any(not e[2] for e in l)}
fls_realloc_only = {r for r, l in fls.items() if all(e[2] for e in l)}
orphans = {r for r, l in fls_free.items() if all(e[3] for e in l)}
missing = sorted(set(fls_free) - set(scan))
extra = sorted(set(scan) - set(fls_free))
name_diff, folder_diff = [], []
for r in sorted(set(fls_free) & set(scan)):
    names = {e[0] for e in fls_free[r] if not e[2]}
    folders = {e[1] for e in fls_free[r] if not e[2] and not e[3]}
    if scan[r][0] not in names:
        name_diff.append(r)
    elif folders and scan[r][1] not in folders:
        folder_diff.append(r)

print("fls_lines", sum(kinds.values()))
for k, n in sorted(kinds.items()):
    print("fls_" + k.replace(" ", "_").replace("/", ""), n)
print("fls_deleted_file_records", len(fls_free))
print("fls_orphan_only_records", len(orphans))
print("fls_realloc_only_records", len(fls_realloc_only))
print("fls_names_per_record_max", max((len(l) for l in fls.values()), default=0))
print("scan_files", len(scan))
print("scan_folders", scan_folders)
print("missing", len(missing))
print("extra", len(extra))
print("name_differs", len(name_diff))
print("folder_differs", len(folder_diff))
for label, recs in (("missing", missing), ("name_differs", name_diff), ("folder_differs", folder_diff)):
    for r in recs[:3]:
        print(f"example_{label} {r} fls={fls_free[r]} scan={scan.get(r)}")
for r in extra[:3]:
    print(f"example_extra {r} scan={scan[r]} fls={fls.get(r)}")
PY

value() { sed -n "s/^$1 //p" "$out/compare.txt"; }

# evidence RECORD: the record as istat reads it, and the line fls gives it in the folder its
# $FILE_NAME names (listing live and deleted names alike).
evidence() {
  local parent
  echo "---- record $1"
  istat "$img" "$1" | sed -n -e '/^Entry:/p' -e '/Allocated File/p' -e '/^Name:/p' -e '/^Parent MFT Entry/p'
  parent=$(istat "$img" "$1" | sed -n 's/^Parent MFT Entry: \([0-9]*\).*/\1/p' | head -1)
  [ -z "$parent" ] || fls -p "$img" "$parent" | grep -P "^\S+ (\* )?$1-" | sed "s/^/fls of folder $parent: /" ||
    echo "fls of folder $parent: no line for record $1"
}
for r in $(sed -n 's/^example_[a-z_]* \([0-9]*\) .*/\1/p' "$out/compare.txt" | sort -un | head -6); do
  evidence "$r" >>"$out/compare.txt"
done

fls_found=$(value fls_deleted_file_records)
scan_files=$(value scan_files)
missing=$(value missing)
ratio=$(echo "$scan_wall / $fls_wall" | bc -l)
per_entry=$(echo "($scan_rss - $open_rss) * 1024 / $entries" | bc)

printf 'machine          %s cores, %s\n' "$(nproc)" "$(sed -n 's/^model name\t*: //p' /proc/cpuinfo | head -1)"
printf 'image            %s: %s MiB apparent, %s MiB on disk, %s file records, built in %s s\n' \
  "$img" $(($(stat -c %s "$img") / 1048576)) $(($(du -k "$img" | cut -f1) / 1024)) "$records" "$(cat "$img.seconds")"
printf 'wine floor       kvtool open: %s s (shortest of 5), peak RSS %s KiB\n' "$open_wall" "$open_rss"
printf 'quick scan       %s s (median of %s; %s s above the floor), peak RSS %s KiB, %s entries (%s files)\n' \
  "$scan_wall" "$runs" "$(echo "$scan_wall - $open_wall" | bc | sed 's/^\./0./')" "$scan_rss" "$entries" "$scan_files"
printf '                 %s bytes per entry above the floor\n' "$per_entry"
printf 'fls -r -d -p     %s s (median of %s), peak RSS %s KiB, %s deleted file records\n' \
  "$fls_wall" "$runs" "$fls_rss" "$fls_found"
printf 'ratio            scan / fls = %.3f\n' "$ratio"
printf 'comparison       missing %s, extra %s, name differs %s, folder differs %s (details: %s)\n' \
  "$missing" "$(value extra)" "$(value name_differs)" "$(value folder_differs)" "$out/compare.txt"
verdict=met
[ "$missing" -eq 0 ] || verdict="NOT met: $missing deleted files found by fls are missing"
[ "$(echo "$scan_wall < $fls_wall" | bc)" -eq 1 ] || verdict="NOT met: the scan is slower than fls"
echo "target           $verdict"
