#!/usr/bin/env python3
"""fat_image.py IMAGE FOLDERS PER_FOLDER MANIFEST: fills a FAT32 image fresh from mkfs.fat.

mtools could do this with a call per folder, but its time grows with the folder (1,000 long names
into one folder took 30 s here, 200 took 0.16 s) and it picks the aliases and the clusters itself.
This writes the folder entries, the long-name entries, the file contents and both table copies
straight into the image in seconds, as a system creating the files one by one would, so the list
of what was deleted is exact. Then it deletes every other file as a system does: the first byte of
the short entry and of each of its long-name entries becomes 0xE5, the entries stay where they
are, and the file's chain is freed. The start cluster is left whole, as Linux's vfat leaves it
(some systems clear its high word on FAT32; the scanner's guess for that case is not measured here).

Layout, in creation order, each cluster taken from the next free one (so a folder whose entries
outgrow a cluster gets its next cluster after the files written so far, a fragmented chain):
  <folder>               FOLDERS folders in the root, "Project files NNNN" (every tenth
                         "문서함 NNNN"), each with a long name and a short alias
  <folder>/<file>        PER_FOLDER files each, numbered across the volume; the name by number:
                           i % 44 == 11  "SNNNNNN.TXT"        8.3 only, no long-name entry
                           i % 44 == 33  "snnnnnn.txt"        8.3 with the lower-case flags
                           i % 5 == 3    "보고서 NNNNNN.txt"   Hangul, two long-name entries
                           i % 7 == 3    a 48-character name, four long-name entries
                           otherwise     "Measurement log NNNNNN.txt", exactly 26 characters:
                                         two full long-name entries, no terminator
                         sizes 0 .. 600 bytes, one in seven 1,024 .. 2,048, one in 25 empty; all
                         fit one cluster
  odd-numbered files     deleted after every file was written

MANIFEST gets one line per deleted file: "folder<TAB>name<TAB>kind", the name as a reader can
still show it (an 8.3-only name with its first character lost to the mark, shown as "_").
"""
import os
import struct
import sys
from array import array

BLOB = b"0123456789abcdef" * 130
LONG_OFFSETS = (1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30)


def folder_name(k):
    return f"문서함 {k:04d}" if k % 10 == 5 else f"Project files {k:04d}"


def file_name(i):
    """(name, kind, short 11 bytes or None, case flags)"""
    if i % 44 == 11:
        return f"S{i:06d}.TXT", "8.3", f"S{i:06d} TXT".encode(), 0x00
    if i % 44 == 33:
        return f"s{i:06d}.txt", "8.3 lower", f"S{i:06d} TXT".encode(), 0x18
    if i % 5 == 3:
        return f"보고서 {i:06d}.txt", "hangul", None, 0
    if i % 7 == 3:
        return f"Quarterly summary of the field survey {i:06d}.txt", "long 4 parts", None, 0
    return f"Measurement log {i:06d}.txt", "long 2 parts", None, 0


def file_size(i):
    if i % 25 == 0:
        return 0
    if i % 7 == 3:
        return 1024 + i * 131 % 1025
    return i * 37 % 601


def alias(name, number):
    """An 8.3 alias shaped like the hashed ones a system makes once the plain "~N" tails run out:
    the first two usable characters, four hex digits, "~1". The digits are the item's number, so no
    two aliases in a folder collide; characters outside ASCII become "_"."""
    stem, dot, ext = name.rpartition(".")
    if not dot:
        stem, ext = name, ""
    def usable(text):
        return "".join(c.upper() if c.isascii() else "_" for c in text if c not in " .")
    base = (usable(stem)[:2] + f"{number & 0xFFFF:04X}~1").ljust(8)
    return (base + usable(ext)[:3].ljust(3)).encode("ascii")


def checksum(short):
    s = 0
    for b in short:
        s = (((s & 1) << 7) + (s >> 1) + b) & 0xFF
    return s


def dos_stamp(i):
    day = 1 + i % 28
    date = ((2026 - 1980) << 9) | (11 << 5) | day
    seconds = i % 86400
    time = ((seconds // 3600) << 11) | ((seconds // 60 % 60) << 5) | (seconds % 60 // 2)
    return date, time


def short_entry(short, attributes, case, cluster, size, stamp):
    date, time = stamp
    return struct.pack("<11sBBBHHHHHHHI", short, attributes, case, 0, time, date, date, cluster >> 16,
                       time, date, cluster & 0xFFFF, size)


def long_entries(name, short):
    """The long-name entries of name, in disk order (the last part first)."""
    units = name.encode("utf-16-le")
    chars = [units[n:n + 2] for n in range(0, len(units), 2)]
    parts = (len(chars) + 12) // 13
    if len(chars) % 13:
        chars.append(b"\0\0")
    chars += [b"\xff\xff"] * (parts * 13 - len(chars))
    check = checksum(short)
    out = []
    for seq in range(parts, 0, -1):
        e = bytearray(32)
        e[0] = seq | (0x40 if seq == parts else 0)
        e[11] = 0x0F
        e[13] = check
        for n, off in enumerate(LONG_OFFSETS):
            e[off:off + 2] = chars[(seq - 1) * 13 + n]
        out.append(bytes(e))
    return out


class Volume:
    def __init__(self, fd):
        self.fd = fd
        boot = os.pread(fd, 512, 0)
        (self.bps,) = struct.unpack_from("<H", boot, 11)
        self.spc = boot[13]
        (reserved,) = struct.unpack_from("<H", boot, 14)
        self.fats = boot[16]
        (total16,) = struct.unpack_from("<H", boot, 19)
        (total32,) = struct.unpack_from("<I", boot, 32)
        (self.fat_sectors, _, _, self.root, self.fsinfo) = struct.unpack_from("<IHHIH", boot, 36)
        if total16 != 0 or self.fat_sectors == 0 or self.bps not in (512, 1024, 2048, 4096):
            sys.exit("not a FAT32 boot sector")
        self.fat_offset = reserved * self.bps
        self.data = (reserved + self.fats * self.fat_sectors) * self.bps
        self.cluster_size = self.spc * self.bps
        self.clusters = (total32 - reserved - self.fats * self.fat_sectors) // self.spc
        self.fat = array("I")
        self.fat.frombytes(os.pread(fd, (self.clusters + 2) * 4, self.fat_offset))
        self.next_free = 2
        while self.fat[self.next_free]:
            self.next_free += 1

    def allocate(self, after=0):
        c = self.next_free
        if c >= self.clusters + 2:
            sys.exit("image full")
        self.fat[c] = 0x0FFFFFFF
        if after:
            self.fat[after] = c
        self.next_free += 1
        return c

    def at(self, cluster):
        return self.data + (cluster - 2) * self.cluster_size


class Folder:
    """A folder's entries as they grow, and the clusters that hold them."""

    def __init__(self, volume, first, used=b""):
        self.volume = volume
        self.chain = [first]
        self.bytes = bytearray(used)

    def append(self, entries):
        """Adds entries; returns the byte offset of each in the folder."""
        offsets = []
        for e in entries:
            if len(self.bytes) == len(self.chain) * self.volume.cluster_size:
                self.chain.append(self.volume.allocate(self.chain[-1]))
            offsets.append(len(self.bytes))
            self.bytes += e
        return offsets

    def write(self):
        size = self.volume.cluster_size
        data = bytes(self.bytes).ljust(len(self.chain) * size, b"\0")
        for n, c in enumerate(self.chain):
            os.pwrite(self.volume.fd, data[n * size:(n + 1) * size], self.volume.at(c))


def main():
    image, folders, per_folder, manifest = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    fd = os.open(image, os.O_RDWR)
    v = Volume(fd)
    # The root as mkfs.fat left it: its volume label, then the end of the folder.
    root_bytes = os.pread(fd, v.cluster_size, v.at(v.root))
    used = 0
    while used < len(root_bytes) and root_bytes[used] != 0:
        used += 32
    root = Folder(v, v.root, root_bytes[:used])
    v.fat[v.root] = 0x0FFFFFFF

    folder_list, deleted = [], []
    long_count = 0
    for k in range(folders):
        parent = folder_name(k)
        first = v.allocate()
        short = alias(parent, k)
        stamp = dos_stamp(k)
        entries = long_entries(parent, short)
        long_count += len(entries)
        root.append(entries + [short_entry(short, 0x10, 0, first, 0, stamp)])
        folder = Folder(v, first)
        folder.append([short_entry(b".          ", 0x10, 0, first, 0, stamp),
                       short_entry(b"..         ", 0x10, 0, 0, 0, stamp)])
        for i in range(k * per_folder, (k + 1) * per_folder):
            fname, kind, short, case = file_name(i)
            size = file_size(i)
            cluster = v.allocate() if size else 0
            if cluster:
                os.pwrite(fd, BLOB[i % 16:i % 16 + size], v.at(cluster))
            if short is None:
                short = alias(fname, i)
                entries = long_entries(fname, short)
                long_count += len(entries)
            else:
                entries = []
            entries.append(short_entry(short, 0x20, case, cluster, size, dos_stamp(i)))
            offsets = folder.append(entries)
            if i % 2 == 1:
                shown = "_" + fname[1:] if kind.startswith("8.3") else fname
                deleted.append((folder, offsets, cluster, parent, shown, kind))
        folder_list.append(folder)

    # Deleting, after every file was written: the entries keep their place, marked.
    for folder, offsets, cluster, _, _, _ in deleted:
        for off in offsets:
            folder.bytes[off] = 0xE5
        while 2 <= cluster < 0x0FFFFFF8:
            v.fat[cluster], cluster = 0, v.fat[cluster]

    root.write()
    for folder in folder_list:
        folder.write()
    table = v.fat.tobytes()
    for n in range(v.fats):
        os.pwrite(fd, table, v.fat_offset + n * v.fat_sectors * v.bps)
    free = sum(1 for c in range(2, v.clusters + 2) if v.fat[c] == 0)
    os.pwrite(fd, struct.pack("<II", free, v.next_free), v.fsinfo * v.bps + 488)
    os.close(fd)

    with open(manifest, "w", encoding="utf-8") as out:
        for _, _, _, parent, shown, kind in deleted:
            out.write(f"{parent}\t{shown}\t{kind}\n")
    folder_clusters = len(root.chain) + sum(len(f.chain) for f in folder_list)
    print(f"{folders * per_folder:,} files in {folders:,} folders, {len(deleted):,} deleted; "
          f"{long_count:,} long-name entries; {folder_clusters:,} folder clusters; "
          f"{v.clusters:,} clusters, {free:,} free", file=sys.stderr)


if __name__ == "__main__":
    main()
