#!/usr/bin/env python3
"""carve_image.py IMAGE CORPUS_DIR MANIFEST FILLER_MIB: fills a fresh FAT32 image (mkfs.fat, 512-byte
sectors) with the corpus files as a FAT driver allocating first-fit would leave their contents, then
zeroes both tables and the root folder's cluster.

The writes, in the corpus's sorted order: before every seventh file a filler of 20-400 KiB of random
bytes is written, and deleted once the next file is in; the files after it take its clusters first,
so a file longer than the hole is split around the file written after the filler (as writing and
deleting in between leaves it). At the end FILLER_MIB of random fillers are written behind the
corpus and deleted: free clusters that hold data, as a used card has them. Nothing but the clusters'
contents is written; the tables and the root are zeroed afterwards anyway.

MANIFEST gets one line per corpus file: name, size, sha256, pieces (1 = contiguous).
"""
import hashlib
import os
import random
import struct
import sys


def main():
    image_path, corpus, manifest_path, filler_mib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    rng = random.Random(19)
    with open(image_path, "r+b") as image:
        boot = image.read(512)
        sector = struct.unpack_from("<H", boot, 11)[0]
        per_cluster = boot[13]
        reserved = struct.unpack_from("<H", boot, 14)[0]
        fats = boot[16]
        total_sectors = struct.unpack_from("<I", boot, 32)[0]
        fat_sectors = struct.unpack_from("<I", boot, 36)[0]
        root = struct.unpack_from("<I", boot, 44)[0]
        cs = sector * per_cluster
        data = (reserved + fats * fat_sectors) * sector
        clusters = (total_sectors * sector - data) // cs
        # Cluster index i here is cluster number i + 2; the root's cluster stays taken.
        used = bytearray(clusters)
        used[root - 2] = 1

        def allocate(n):
            """First-fit: the lowest free clusters, as many pieces as it takes."""
            got, i = [], 0
            while len(got) < n:
                while used[i]:
                    i += 1
                got.append(i)
                used[i] = 1
                i += 1
            return got

        def write(content):
            n = max(1, -(-len(content) // cs))
            where = allocate(n)
            for k, c in enumerate(where):
                piece = content[k * cs:(k + 1) * cs]
                image.seek(data + c * cs)
                image.write(piece)
            return where

        def delete(where):
            for c in where:
                used[c] = 0

        def pieces(where):
            return 1 + sum(1 for a, b in zip(where, where[1:]) if b != a + 1)

        rows = []
        pending = None
        for k, name in enumerate(sorted(os.listdir(corpus))):
            if k % 7 == 3:
                pending = write(rng.randbytes(rng.randrange(20, 400) * 1024))
            content = open(os.path.join(corpus, name), "rb").read()
            where = write(content)
            if pending is not None and k % 7 == 3:
                delete(pending)
                pending = None
            rows.append((name, len(content), hashlib.sha256(content).hexdigest(), pieces(where)))
        fillers = []
        left = filler_mib << 20
        while left > 0:
            size = min(left, rng.randrange(1, 8) << 20)
            fillers.append(write(rng.randbytes(size)))
            left -= size
        for where in fillers:
            delete(where)

        image.seek(reserved * sector)
        image.write(bytes(fats * fat_sectors * sector))
        image.seek(data + (root - 2) * cs)
        image.write(bytes(cs))

    with open(manifest_path, "w", encoding="utf-8") as out:
        for row in rows:
            out.write("%s\t%d\t%s\t%d\n" % row)
    split = sum(1 for row in rows if row[3] > 1)
    print(f"{len(rows)} files, {split} in more than one piece, {filler_mib} MiB of deleted fillers",
          file=sys.stderr)


if __name__ == "__main__":
    main()
