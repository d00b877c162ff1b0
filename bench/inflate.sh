#!/usr/bin/env bash
# inflate.sh [BUILD]: DEFLATE decoding throughput of FileCheck::Inflate (bench/inflate_bench.cpp,
# built with the program: 32-bit, run under Wine) against zlib's inflate (bench/zlib_inflate.c,
# built here natively with gcc -O2 against the system's zlib) on the same file, one run each.
#
# The data, BUILD/bench/inflate/data.deflate: 256 MiB (268,435,456 bytes) made by Python from a
# fixed seed, as the archives and documents a recovery checks hold them: runs of text from a
# vocabulary of words, numbers and markup (about 70%), random bytes (about 20%, left as stored or
# literal-heavy blocks) and repeated bytes (about 10%), deflated raw (wbits -15) by Python's zlib at
# level 6. Made once; again only when this script changes.
# Both sides read the whole file into memory and allocate and touch their output first; the
# figure is the decoding alone, timed around the one call, and both check the same CRC-32.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
dir=$build/bench/inflate
mkdir -p "$dir"
size=268435456

if [ ! -f "$dir/data.deflate" ] || [ "$dir/data.deflate" -ot "$0" ]; then
  /usr/bin/python3 - "$dir/data.deflate" "$size" <<'PY'
import random, sys, zlib
out, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(256)
vocabulary = ("the of and to in file folder record cluster volume deleted photo document table <p> </p> "
              "<w:t> </w:t> 2024 100 3.14 = ; { } 복구 파일 사진 문서").split()
compress = zlib.compressobj(6, zlib.DEFLATED, -15)
with open(out, "wb") as f:
    made = 0
    while made < size:
        kind = rng.random()
        if kind < 0.7:
            piece = " ".join(rng.choices(vocabulary, k=rng.randrange(200, 20000))).encode()
        elif kind < 0.9:
            piece = rng.randbytes(rng.randrange(1000, 60000))
        else:
            piece = bytes([rng.randrange(256)]) * rng.randrange(100, 20000)
        piece = piece[:size - made]
        made += len(piece)
        f.write(compress.compress(piece))
    f.write(compress.flush())
PY
fi

gcc -O2 -o "$dir/zlib_inflate" "$root/bench/zlib_inflate.c" -lz
cmake --build "$build" --target inflate_bench >/dev/null

prefix=$build/bench/wineprefix
mkdir -p "$prefix"
ours=$dir/ours.txt
"$root/scripts/wine-run" "$prefix" "$build/bench/inflate_bench.exe" "Z:${dir//\//\\}\\data.deflate" "$size" >"$ours"
"$dir/zlib_inflate" "$dir/data.deflate" "$size" >"$dir/zlib.txt"

field() { tr -d '\r' <"$2" | awk -v k="$1" '$1 == k { print $2 }'; }
[ "$(field crc "$ours")" = "$(field crc "$dir/zlib.txt")" ] || { echo "the outputs differ" >&2; exit 1; }
deflated=$(stat -c %s "$dir/data.deflate")
echo "data: $size bytes, $deflated deflated (level 6, raw)"
echo "FileCheck::Inflate (32-bit, Wine): $(field seconds "$ours") s, $(field MiB/s "$ours") MiB/s"
echo "zlib $(field version "$dir/zlib.txt") (native 64-bit, gcc -O2): $(field seconds "$dir/zlib.txt") s, $(field MiB/s "$dir/zlib.txt") MiB/s"
awk -v a="$(field MiB/s "$ours")" -v b="$(field MiB/s "$dir/zlib.txt")" 'BEGIN { printf "ratio: ours / zlib = %.2f\n", a / b }'
