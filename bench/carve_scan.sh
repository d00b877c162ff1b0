#!/usr/bin/env bash
# carve_scan.sh: the deep scan's carving of a FAT32 drive whose tables and root are gone, against
# PhotoRec on the same image.
#
# The corpus, BUILD/bench/carve_corpus/ (made once, about a minute), of the kinds the length probes
# measure: JPEG photos from ImageMagick (800x600 to 2400x1800 plasma fractals, every third one with
# an EXIF DateTimeOriginal by exiftool), PNG pictures, GIFs, PDFs rewritten by qpdf, ZIP archives of
# text and a photo, MP3 sound and H.264 MP4 videos from ffmpeg's test sources.
# The image, BUILD/bench/carve.img (1 GiB FAT32 by mkfs.fat on written zeros, 4 KiB clusters),
# filled by bench/carve_image.py as a first-fit FAT driver leaves the corpus (some files split
# around another by a filler written and deleted in between, random deleted fillers behind them),
# then both tables and the root zeroed. Built again only when its steps change (their text is the key in carve.img.key).
#
# The measurement, in one run, on a warm page cache (the image is read once first):
#   dd bs=8M                             the plain sequential read of the image
#   kvtool scan D: --deep                the deep scan alone (drive D: of the bench's own prefix);
#                                        it reports the time of its carving and verification phases
#   kvtool extract D: --deep --out DIR   the deep scan and the saving of every file it found
#   photorec /log /d DIR /cmd IMG search PhotoRec's search and saving of every file it recognises
# then, when run as root, dd, the deep scan and PhotoRec again each after the page cache is dropped
# (the image's data read from the disk, as a scan of a drive reads it).
# Each tool's saved files are compared with the corpus by sha256: exact files are corpus files
# given back byte for byte (each counted once), the rest are what else it saved.
#
# BUILD (default build/) is the build whose kvtool.exe runs; output goes to BUILD/bench/ (carve.img,
# carve.manifest, carve_kv/, carve_photorec/, carve_compare.txt), the figures to stdout. Needs
# imagemagick, exiftool, qpdf, zip, ffmpeg, dosfstools, testdisk and python3, not root.
set -euo pipefail

root=$(realpath "$(dirname "$0")/..")
build=$(realpath -m "${BUILD:-$root/build}")
out=$build/bench
corpus=$out/carve_corpus
img=$out/carve.img
manifest=$out/carve.manifest
prefix=$out/wineprefix
kvtool=$build/tests/tools/kvtool.exe
drive=d
filler_mib=300

mkdir -p "$out"

cleanup() {
  if [ -d "$prefix/dosdevices" ]; then
    rm -f "$prefix/dosdevices/$drive::"
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  fi
}
trap cleanup EXIT

# ---- the corpus and the image ---------------------------------------------------------------

# one_file KIND N DIR: the Nth file of a kind.
one_file() {
  local kind=$1 n=$2 dir=$3 w h
  w=$((800 + (n * 97) % 1601))
  h=$((w * 3 / 4))
  case $kind in
    jpg)
      convert -seed "$n" -size "${w}x${h}" plasma:fractal -quality $((80 + n % 15)) "jpeg:$dir/photo_$n.jpg"
      if [ $((n % 3)) -eq 0 ]; then
        exiftool -q -overwrite_original "-DateTimeOriginal=2021:05:$(printf %02d $((1 + n % 28))) 13:$((10 + n % 50)):11" \
          "$dir/photo_$n.jpg"
      fi ;;
    png) convert -seed "$n" -size "$((w / 2))x$((h / 2))" plasma:fractal "png:$dir/picture_$n.png" ;;
    gif) convert -seed "$n" -size "$((w / 4))x$((h / 4))" plasma:fractal "gif:$dir/anim_$n.gif" ;;
    pdf)
      python3 - "$dir/doc_$n.raw" "$n" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
content = "".join(f"BT /F1 9 Tf 20 {780 - 12 * (i % 60)} Td (Report {n} line {i}: the quick brown fox) Tj ET\n"
                  for i in range(200 + 40 * (n % 30))).encode()
pdf = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
       b"3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 600 800]/Contents 4 0 R>>endobj\n"
       b"4 0 obj<</Length " + str(len(content)).encode() + b">>stream\n" + content + b"endstream endobj\n"
       b"trailer<</Root 1 0 R>>\n%%EOF\n")
open(path, "wb").write(pdf)
PY
      qpdf --object-streams=disable --compress-streams=n "$dir/doc_$n.raw" "$dir/doc_$n.pdf" 2>/dev/null || [ $? -eq 3 ]
      rm -f "$dir/doc_$n.raw" ;;
    zip)
      local tmp
      tmp=$(mktemp -d)
      seq 1 $((2000 + n * 150)) | sed "s/$/ 번째 줄: 압축 시험 $n/" >"$tmp/notes.txt"
      convert -seed "$n" -size 320x240 plasma:fractal "jpeg:$tmp/thumb.jpg"
      (cd "$tmp" && zip -q -X "$dir/archive_$n.zip" notes.txt thumb.jpg)
      rm -rf "$tmp" ;;
    mp3)
      ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=$((200 + n * 10)):duration=$((5 + n % 40))" \
        -b:a 128k "$dir/sound_$n.mp3" ;;
    mp4)
      ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc=size=640x360:rate=25:duration=$((3 + n % 8))" \
        -f lavfi -i "sine=frequency=440:duration=$((3 + n % 8))" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
        -c:a aac -shortest "$dir/video_$n.mp4" ;;
  esac
}
export -f one_file

build_corpus() {
  rm -rf "$corpus"
  mkdir -p "$corpus"
  {
    for n in $(seq 1 150); do echo "jpg $n"; done
    for n in $(seq 1 50); do echo "png $n"; done
    for n in $(seq 1 20); do echo "gif $n"; done
    for n in $(seq 1 30); do echo "pdf $n"; done
    for n in $(seq 1 25); do echo "zip $n"; done
    for n in $(seq 1 25); do echo "mp3 $n"; done
    for n in $(seq 1 10); do echo "mp4 $n"; done
  } | xargs -P "$(nproc)" -L 1 bash -c 'one_file "$0" "$1" '"'$corpus'"
}

build_image() {
  rm -f "$img"
  # Zeros written, not a sparse file: a drive's free space is read from the medium, zeros or not.
  dd if=/dev/zero of="$img" bs=1M count=1024 status=none
  mkfs.fat -F 32 -S 512 -s 8 -n CARVE "$img" >/dev/null
  python3 "$root/bench/carve_image.py" "$img" "$corpus" "$manifest" "$filler_mib"
}

image_key() {
  { declare -f one_file build_corpus build_image
    cat "$root/bench/carve_image.py"
    echo "$filler_mib"; } | sha256sum | cut -d' ' -f1
}

key=$(image_key)
if [ ! -f "$img" ] || [ ! -f "$manifest" ] || [ "$(cat "$img.key" 2>/dev/null)" != "$key" ]; then
  rm -f "$img.key"
  echo "making the corpus and $img ..." >&2
  build_corpus
  build_image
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

# timed NAME COMMAND...: runs COMMAND with its output in NAME.out; sets t_wall (s).
timed() {
  local name=$1 status=0
  shift
  /usr/bin/time -f '%e' -o "$out/carve_time.txt" "$@" >"$out/$name.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "failed ($status): $*" >&2
    tail -20 "$out/$name.out" >&2
    exit 1
  fi
  t_wall=$(tail -1 "$out/carve_time.txt")
}

timed carve_open "$root/scripts/wine-run" "$prefix" "$kvtool" open "$drive:"
timed carve_open "$root/scripts/wine-run" "$prefix" "$kvtool" open "$drive:"
open_wall=$t_wall
timed carve_dd dd if="$img" of=/dev/null bs=8M
dd_wall=$t_wall
timed carve_scan "$root/scripts/wine-run" "$prefix" "$kvtool" scan "$drive:" --deep --out "$out/carve_scan.tsv"
scan_wall=$t_wall
carving_ms=$(sed -n 's/^carvingMs=//p' "$out/carve_scan.out")
verifying_ms=$(sed -n 's/^verifyingMs=//p' "$out/carve_scan.out")
rm -rf "$out/carve_kv"
mkdir -p "$out/carve_kv"
timed carve_extract "$root/scripts/wine-run" "$prefix" "$kvtool" extract "$drive:" --deep --out "Z:${out//\//\\}\\carve_kv"
extract_wall=$t_wall
rm -rf "$out/carve_photorec" "$out/carve_photorec".*
timed carve_photorec bash -c "cd '$out' && photorec /log /d '$out/carve_photorec' /cmd '$img' search"
photorec_wall=$t_wall

cold=""
if [ -w /proc/sys/vm/drop_caches ]; then
  drop() { sync; echo 3 >/proc/sys/vm/drop_caches; }
  drop
  timed carve_dd_cold dd if="$img" of=/dev/null bs=8M
  cold_dd=$t_wall
  drop
  timed carve_scan_cold "$root/scripts/wine-run" "$prefix" "$kvtool" scan "$drive:" --deep --out "$out/carve_scan_cold.tsv"
  cold_scan=$t_wall
  cold_carving_ms=$(sed -n 's/^carvingMs=//p' "$out/carve_scan_cold.out")
  rm -rf "$out/carve_photorec" "$out/carve_photorec".*
  drop
  timed carve_photorec_cold bash -c "cd '$out' && photorec /log /d '$out/carve_photorec' /cmd '$img' search"
  cold="dd ${cold_dd} s, deep scan ${cold_scan} s (carving ${cold_carving_ms} ms), photorec ${t_wall} s"
fi

# ---- the comparison -------------------------------------------------------------------------

python3 - "$manifest" "$out/carve_kv" "$out" >"$out/carve_compare.txt" <<'PY'
import collections, hashlib, os, sys
manifest_path, kv_dir, out = sys.argv[1:]
want = {}
split = set()
for line in open(manifest_path, encoding="utf-8"):
    name, size, digest, pieces = line.rstrip("\n").split("\t")
    want[digest] = name
    if int(pieces) > 1:
        split.add(digest)

def tally(label, folders):
    found, exact, kinds, got = 0, set(), collections.Counter(), collections.Counter()
    for folder in folders:
        for dirpath, _, names in os.walk(folder):
            for name in names:
                if name in ("report.xml", "photorec.log"):
                    continue
                found += 1
                digest = hashlib.sha256(open(os.path.join(dirpath, name), "rb").read()).hexdigest()
                if digest in want:
                    exact.add(digest)
                kinds[os.path.splitext(name)[1].lower()] += 1
    for digest in exact:
        got[os.path.splitext(want[digest])[1]] += 1
    print(f"{label}_found {found}")
    print(f"{label}_exact {len(exact)}")
    print(f"{label}_exact_split {len(exact & split)}")
    print(f"{label}_by_kind " + " ".join(f"{k}:{v}" for k, v in sorted(got.items())))
    print(f"{label}_saved_kinds " + " ".join(f"{k}:{v}" for k, v in sorted(kinds.items())))
    missing = sorted(want[d] for d in set(want) - exact)
    print(f"{label}_missing " + " ".join(missing[:40]))

print(f"corpus {len(want)}")
print(f"corpus_split {len(split)}")
tally("kvtool", [kv_dir])
tally("photorec", sorted(os.path.join(out, d) for d in os.listdir(out) if d.startswith("carve_photorec.")))
PY

size_mib=$(( $(stat -L -c %s "$img") >> 20 ))
carved=$(sed -n 's/^carvedCount=//p' "$out/carve_scan.out")
echo "image: ${size_mib} MiB; corpus $(sed -n 's/^corpus //p' "$out/carve_compare.txt") files ($(sed -n 's/^corpus_split //p' "$out/carve_compare.txt") split)"
echo "plain read (dd bs=8M): ${dd_wall} s, $(echo "$size_mib / $dd_wall" | bc -l | xargs printf '%.0f') MiB/s"
echo "kvtool open (Wine's start): ${open_wall} s"
echo "deep scan: ${scan_wall} s, $(echo "$size_mib / $scan_wall" | bc -l | xargs printf '%.0f') MiB/s, ${carved} files carved"
echo "deep scan without Wine's start: $(echo "$size_mib / ($scan_wall - $open_wall)" | bc -l | xargs printf '%.0f') MiB/s"
echo "carving: ${carving_ms} ms, $(echo "$size_mib * 1000 / $carving_ms" | bc -l | xargs printf '%.0f') MiB/s, $(echo "100 * $dd_wall * 1000 / $carving_ms" | bc -l | xargs printf '%.0f') % of the plain read; verification ${verifying_ms} ms"
echo "deep scan and saving: ${extract_wall} s"
echo "photorec: ${photorec_wall} s"
[ -z "$cold" ] || echo "cold page cache: $cold"
grep -E '^(kvtool|photorec)_' "$out/carve_compare.txt"
