#!/usr/bin/env bash
# signature.sh [BUILD]: the signature recogniser (Ntfs::MatchSignature, through
# bench/signature_bench.cpp, built with the program: 32-bit, run under Wine) at every 4 KiB of a
# 1 GiB image, timed in the same run against the plain sequential read of that image by the
# program's own volume reads.
#
# The image, BUILD/bench/signature/image.img, is made here from a fixed seed and deleted at the end:
# the format corpus that the tests build (tests/fixtures/make_formats.sh into BUILD/fixtures/; the
# intact pictures, PDFs, archives and office files, HWP documents, ffmpeg's videos, sound and
# streams, the layered pictures and re-tagged TIFFs), plus a JPEG with 8 KiB of text inside its
# scan data (measured by bridging the gap), COPIES times (1 unless the environment says), in
# shuffled order at 4 KiB-aligned offsets, between stretches of random bytes and of zeros that fill
# the rest.
# Both passes read a warm page cache (the image was just written); the direct read of the image
# from the disk with dd (O_DIRECT) is printed beside them.
# Every corpus file must be found at its offset with its exact length and extension; hits elsewhere
# (pictures embedded in other files, random bytes that pass a test) are counted.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
dir=$build/bench/signature
bench=$build/bench/signature_bench.exe
prefix=$build/bench/wineprefix
image=$dir/image.img
[ -x "$bench" ] || { echo "build the program first: $bench is missing" >&2; exit 1; }
mkdir -p "$dir" "$prefix"
trap 'rm -f "$image"' EXIT

"$root/tests/fixtures/make_formats.sh" "$build/fixtures"

/usr/bin/python3 - "$build/fixtures/formats" "$image" "$dir/expected.tsv" "${COPIES:-1}" <<'PY'
import os, random, struct, sys
corpus, image_path, expected_path, copies = sys.argv[1:]
rng = random.Random(20261227)
files = []  # (name, bytes, extension, gap start, gap length)
def rows(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]
def add(path, ext, data=None):
    if data is None:
        with open(path, "rb") as f:
            data = f.read()
    files.append((os.path.basename(path), data, ext, 0, 0))
for name, _, mutation, *_ in rows(os.path.join(corpus, "pictures", "pictures.manifest")):
    if mutation == "-" and name.endswith(".jpg"):
        add(os.path.join(corpus, "pictures", name), ".jpg")
for name in ("pdf_classic.pdf", "pdf_linearized.pdf", "zip_plain.zip", "zip_stored.zip", "zip_comment.zip",
             "docx.docx", "xlsx.xlsx", "jar.jar", "epub.epub"):
    add(os.path.join(corpus, "zip_pdf", name), os.path.splitext(name)[1])
for name in ("small512.hwp", "large4096.hwp"):
    add(os.path.join(corpus, "hwp", name), ".hwp")
for name, verdict, *_ in rows(os.path.join(corpus, "iso_media", "manifest.tsv")):
    if verdict == "1" and "." not in os.path.splitext(name)[0]:
        add(os.path.join(corpus, "iso_media", name), os.path.splitext(name)[1])
for folder in ("streams", "layered"):
    for name, _, ext in rows(os.path.join(corpus, folder, "manifest")):
        add(os.path.join(corpus, folder, name), ext)
text = b"foreign text of another file " * 400
with open(os.path.join(corpus, "pictures", "im_q98.jpg"), "rb") as f:
    photo = f.read()
files.append(("interrupted.jpg", photo[:16384] + text[:8192] + photo[16384:], ".jpg", 16384, 8192))
files *= int(copies)
rng.shuffle(files)

total = 1 << 30
block = 4096
used = sum((len(f[1]) + block - 1) // block * block + block for f in files)
free_blocks = (total - used) // block
# Cut the free blocks into one stretch before each file and one after the last.
cuts = sorted(rng.randrange(free_blocks + 1) for _ in files)
stretches = [b - a for a, b in zip([0] + cuts, cuts + [free_blocks])]
written = 0
with open(image_path, "wb") as out, open(expected_path, "w") as expected:
    def fill(blocks):
        global written
        # Half random, half zero, in the order a coin gives.
        halves = [blocks // 2, blocks - blocks // 2]
        for i, n in enumerate(halves if rng.random() < 0.5 else halves[::-1]):
            for start in range(0, n, 16384):
                m = min(16384, n - start) * block
                out.write(rng.randbytes(m) if i == 0 else bytes(m))
                written += m
    for (name, data, ext, gap, gap_length), stretch in zip(files, stretches):
        fill(stretch)
        expected.write("%d\t%s\t%d\t%s\t%d\t%d\n" % (written, name, len(data) - gap_length, ext, gap, gap_length))
        padded = (len(data) + block - 1) // block * block + block
        out.write(data + (bytes(padded - len(data)) if rng.random() < 0.5 else rng.randbytes(padded - len(data))))
        written += padded
    fill(stretches[-1])
assert written == total, written
print("image: %d corpus files, %d bytes of them" % (len(files), sum(len(f[1]) for f in files)))
PY

sync "$image"
start=$(date +%s.%N)
dd if="$image" of=/dev/null bs=4M iflag=direct status=none
end=$(date +%s.%N)
direct=$(awk "BEGIN { printf \"%.2f\", $end - $start }")
cat "$image" >/dev/null

# Once without an image first, so that the timed run pays neither the prefix's creation nor a
# cold wineserver start.
"$root/scripts/wine-run" "$prefix" "$bench" >/dev/null 2>&1 || true
"$root/scripts/wine-run" "$prefix" "$bench" "Z:$image" >"$dir/hits.tsv"

/usr/bin/python3 - "$dir/expected.tsv" "$dir/hits.tsv" "$direct" <<'PY'
import sys
expected_path, hits_path, direct = sys.argv[1:]
figures, hits = {}, {}
for line in open(hits_path):
    f = line.rstrip("\n").split("\t")
    if f[0] == "hit":
        hits[int(f[1])] = (int(f[2]), f[3], int(f[4]), int(f[5]), int(f[6]), float(f[7]))
    else:
        figures[f[0]] = float(f[1])
by_type = {}
for h in hits.values():
    n, seconds, size = by_type.get(h[1], (0, 0.0, 0))
    by_type[h[1]] = (n + 1, seconds + h[5], size + h[0])
wrong = 0
expected = [line.rstrip("\n").split("\t") for line in open(expected_path)]
for offset, name, length, ext, gap, gap_length in expected:
    got = hits.pop(int(offset), None)
    if got is None or got[:4] != (int(length), ext, int(gap), int(gap_length)):
        print("%s at %s: got %s, want length %s %s gap %s %s" % (name, offset, got, length, ext, gap, gap_length))
        wrong += 1
measure, plain = figures["measure"], figures["plain_read"]
print("image                1 GiB, %d corpus files (%d MiB): %d measured exactly, %d not"
      % (len(expected), sum(int(e[2]) + int(e[5]) for e in expected) >> 20, len(expected) - wrong, wrong))
print("other hits           %d (%d of them with a confirmed length)" % (len(hits), sum(1 for h in hits.values() if h[4])))
print("candidates           %d" % figures["candidates"])
print("plain read           %.2f s (%.0f MiB/s), warm page cache; dd iflag=direct from the disk: %s s"
      % (plain, 1024 / plain, direct))
print("reads in the pass    %.2f s" % figures["read"])
print("recogniser           %.2f s, %.0f candidates/s" % (measure, figures["candidates"] / measure))
print("ratio                recogniser / plain read = %.2f" % (measure / plain))
print("measuring the hits, by extension (hits, seconds, MiB measured):")
for ext, (n, seconds, size) in sorted(by_type.items(), key=lambda t: -t[1][1]):
    print("  %-8s %6d  %7.3f s  %8.1f MiB" % (ext, n, seconds, size / 1048576))
sys.exit(1 if wrong else 0)
PY
