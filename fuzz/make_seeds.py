#!/usr/bin/env python3
"""make_seeds.py OUT_DIR: the seed corpora of the fuzz targets, one folder per target, cut out of
tiny real images made here by the real tools. Nothing of it is committed.

Images (in OUT_DIR/images/):
  ntfs.img        2 MiB, mkntfs -c 1024 (1 KiB clusters, so records and runs of several kinds), with
                  three files put in by ntfscp: a resident text, a 20,000-byte file (non-resident, one
                  run) and a 60,000-byte one; the two last have their in-use flag cleared in their
                  records afterwards, so the scan meets them as deleted files
  ntfs4k.img      2 MiB, mkntfs -c 4096: the usual cluster size, system files only
  fat12.img, fat16.img, fat32.img   mkfs.fat -C of 1.44 MiB, 16 MiB and 40 MiB (-s 1, so that the
                  cluster count makes it FAT32), with one file copied in by mcopy
  exfat.img       mkfs.exfat on 4 MiB

Seeds:
  boot_sector     the image header of fuzz/fuzz_input.h (all answers off), then the first 8 KiB of each
                  image; the NTFS one also with the length query answering and with a failing range
  file_record     every 1 KiB FILE record of ntfs.img's MFT (the system files, the three files)
  mft_scan        the header and the whole ntfs.img and ntfs4k.img; ntfs.img also with a failing
                  range over part of its MFT, and stopped at its fourth read (the MFT walk's)
  entry_stream    the streams of ntfs.img's records of at most 64 KiB, each with its clusters copied
                  into a small device of its own: as they are, after a sparse gap, marked compressed;
                  and a resident one (layout in entry_stream_fuzz.cpp)
  recovery_paths  entry lists (layout in recovery_paths_fuzz.cpp) named with the names read off
                  ntfs.img's records: a folder holding them, the same names twice, a kept folder
  index_block     an INDX block with two live entries and two lost ones in its slack, as a live and
                  as a deleted folder's block; index_entry its entries, each with the block's rest
  usn_page        journal pages of USN_RECORD_V2 and V3 records: folders, a rename into the recycle
                  bin, a page ended by a record of length 0
  log_page        a $LogFile of restart and record pages holding copies of ntfs.img's deleted file
                  records, one of them running on into the next page
  recycle_info    $I records as Windows writes them: version 1 (544 bytes) and version 2 (28 bytes
                  and the path), a root item, a long version 2 path
  jpeg_walk       the JPEGs of tests/fixtures/picture_corpus.py (ImageMagick and cjpeg: samplings,
                  optimised tables, restart intervals, progressive and arithmetic)
  png_gif         its PNGs and GIFs (Python-written and ImageMagick)
  inflate         the raw DEFLATE streams of tests/fixtures/deflate_corpus.py (zlib: stored, fixed and
                  dynamic blocks) of at most 64 KiB, each after a u32 cap of its decoded size + 7
  zip_pdf         the archives and PDFs of tests/fixtures/zip_pdf_corpus.py (zip, zipfile, qpdf) and
                  their cut and flipped copies, those of at most 64 KiB
  length_probes   a probe byte, flags and a failing block before each file: the JPEGs, PDFs and
                  archives above and the HWP documents below (JPEGs also for the end search and
                  with 12 KiB of zeros in their scan data; JPEGs and archives with 8 KiB of text
                  inserted at 12288, with and without a failing block, and through the recogniser),
                  an RTF, PE files with COFF symbols, a GIF sub-block chain, RAR 4 and 5 archives
                  written here, and ffmpeg's MP3, Ogg, Matroska, WebM and ASF files of
                  tests/fixtures/stream_corpus.sh, the PSD, PSB, TIFF and EXIF-dated JPEG files of
                  tests/fixtures/layered_corpus.sh
  carving         cluster size, flags and sizes of three name-only entries, a bitmap, then a device
                  holding the picture corpus's JPEGs, PNGs and GIFs one after another at cluster
                  starts: all free, every other cluster in use, with a found item and a failing block
  format_detectors  the disk offset and size, then each slot of the mkntfs images that begins "FILE"
                  or "INDX" or holds a boot sector, with the 8 KiB from it, and a journal page
  format_tree     hand-made records and index names: a root, folders in two levels with files, a
                  folder whose parent is missing, a loop of two folders, a file made after the format
  image_map       a device of 2048 + N sectors with a failing range, then a block map of its size
                  (states 0-3, a byte no state, one state short) or of another size
  repair          a type byte (0 JPEG, 1 PNG, 2 PDF, 3 DOCX) before each file of at most 64 KiB: the
                  pictures and the cut and flipped archives and PDFs above, and restart-interval
                  JPEGs with one and with ten intervals overwritten
  preview_picture the JPEGs of the picture corpus, and each of the small ones as the EXIF thumbnail
                  (little- and big-endian TIFF blocks) of a photo whose picture is overwritten
  text_extract    a type byte (0 DOCX, 1 PPTX, 2 HWPX, 3 ODT, 4 HWP, 5 DOC) before each document of
                  tests/fixtures/text_inputs.py and each HWP document of at most 256 KiB
  iso_media       the intact videos of tests/fixtures/iso_media_corpus.sh (ffmpeg: MP4, MOV, 3GP, M4V,
                  with and without sound, faststart, fragmented, H.265)
  nal_units       the video data of the index-less videos of tests/fixtures/video_inputs.sh (H.264
                  with PCM sound chunks, H.265, 9 pictures, no parameter sets), at most 256 KiB
  sps             their first SPS units after a byte choosing H.264 (0) or H.265 (1)
  mp4_index       the ftyp and moov boxes of its intact videos (with PCM sound, H.265, MP4)
  iso_media_length  three bytes of flags and a failing block before each of those videos of at
                  most 1 MiB, whole and without its index
  compound_file   the HWP documents of tests/fixtures/hwp_corpus.py of at most 256 KiB (512- and
                  4096-byte sectors, compressed, plain, protected, the older format)
  preview_text    a cut flag before Korean and Latin text in UTF-8 (whole and cut inside a
                  character), UTF-16 with and without its mark, CP949 (cut after a lead byte) and
                  mixed line ends with NULs
"""
import os
import shutil
import struct
import subprocess
import sys

RECORD = 1024


def run(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def image(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def header(flags=0, sector_choice=0, fail_first=0, fail_count=0, length=0, stop_at=0):
    return struct.pack("<BBHHHq", flags, sector_choice, fail_first, fail_count, stop_at, length)


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def ntfs_geometry(img):
    boot = img[:512]
    sector = struct.unpack_from("<H", boot, 11)[0]
    cluster = sector * boot[13]
    mft = struct.unpack_from("<Q", boot, 48)[0]
    return cluster, mft * cluster


def fixup(record):
    """The record with its update sequence put back, as the scanner reads it."""
    rec = bytearray(record)
    offset, count = struct.unpack_from("<HH", rec, 4)
    for i in range(1, count):
        rec[i * 512 - 2:i * 512] = rec[offset + 2 * i:offset + 2 * i + 2]
    return bytes(rec)


def attributes(rec):
    pos = struct.unpack_from("<H", rec, 20)[0]
    while pos + 16 <= len(rec):
        kind, length = struct.unpack_from("<II", rec, pos)
        if kind == 0xFFFFFFFF or length < 16 or pos + length > len(rec):
            return
        yield kind, rec[pos:pos + length]
        pos += length


def record_name(rec):
    for kind, a in attributes(rec):
        if kind == 0x30 and a[8] == 0:
            value = a[struct.unpack_from("<H", a, 20)[0]:]
            return value[66:66 + 2 * value[64]].decode("utf-16-le")
    return None


def data_runs(rec):
    """(start, length) clusters of the unnamed non-resident $DATA, and its data size."""
    for kind, a in attributes(rec):
        if kind != 0x80 or a[8] == 0 or a[9] != 0:
            continue
        size = struct.unpack_from("<Q", a, 48)[0]
        p = struct.unpack_from("<H", a, 32)[0]
        runs, lcn = [], 0
        while p < len(a) and a[p]:
            ls, os_ = a[p] & 15, a[p] >> 4
            length = int.from_bytes(a[p + 1:p + 1 + ls], "little")
            delta = int.from_bytes(a[p + 1 + ls:p + 1 + ls + os_], "little", signed=True)
            lcn += delta
            runs.append((lcn if os_ else -1, length))
            p += 1 + ls + os_
        return runs, size
    return None


def mft_records(img):
    cluster, mft = ntfs_geometry(img)
    first = fixup(img[mft:mft + RECORD])
    runs, size = data_runs(first)
    out = []
    for start, length in runs:
        for at in range(start * cluster, (start + length) * cluster, RECORD):
            if len(out) * RECORD >= size:
                return out, cluster
            out.append((at, img[at:at + RECORD]))
    return out, cluster


def make_images(folder):
    os.makedirs(folder, exist_ok=True)
    files = os.path.join(folder, "files")
    os.makedirs(files, exist_ok=True)
    with open(os.path.join(files, "메모.txt"), "wb") as f:
        f.write("작은 글 하나\n".encode())
    with open(os.path.join(files, "사진.bin"), "wb") as f:
        f.write(bytes((i * 7 + i // 251) & 255 for i in range(20000)))
    with open(os.path.join(files, "보고서.doc"), "wb") as f:
        f.write(b"".join(struct.pack("<I", i * 2654435761 & 0xFFFFFFFF) for i in range(15000)))

    ntfs = os.path.join(folder, "ntfs.img")
    image(ntfs, 2 << 20)
    run("mkntfs", "-F", "-q", "-Q", "-c", "1024", ntfs)
    for name in ("메모.txt", "사진.bin", "보고서.doc"):
        run("ntfscp", ntfs, os.path.join(files, name), name)
    with open(ntfs, "r+b") as f:
        img = f.read()
        records, _ = mft_records(img)
        for at, raw in records:
            if raw[:4] == b"FILE" and record_name(fixup(raw)) in ("사진.bin", "보고서.doc"):
                flags = struct.unpack_from("<H", raw, 22)[0]
                f.seek(at + 22)
                f.write(struct.pack("<H", flags & ~1))

    ntfs4k = os.path.join(folder, "ntfs4k.img")
    image(ntfs4k, 2 << 20)
    run("mkntfs", "-F", "-q", "-Q", "-c", "4096", ntfs4k)

    for name, kib, extra in (("fat12", 1440, []), ("fat16", 16384, []), ("fat32", 40960, ["-F", "32", "-s", "1"])):
        path = os.path.join(folder, name + ".img")
        if os.path.exists(path):
            os.remove(path)
        run("mkfs.fat", "-C", *extra, path, str(kib))
        run("mcopy", "-i", path, os.path.join(files, "메모.txt"), "::/memo.txt")

    exfat = os.path.join(folder, "exfat.img")
    image(exfat, 4 << 20)
    run("mkfs.exfat", exfat)


def boot_seeds(folder, out):
    for name in ("ntfs", "ntfs4k", "fat12", "fat16", "fat32", "exfat"):
        with open(os.path.join(folder, name + ".img"), "rb") as f:
            head = f.read(8192)
        write(out, name, header() + head)
    with open(os.path.join(folder, "ntfs.img"), "rb") as f:
        head = f.read(8192)
    write(out, "ntfs-length", header(flags=3, length=2 << 20) + head)
    write(out, "ntfs-failing", header(flags=4, fail_first=1, fail_count=2) + head)


def record_seeds(img, out):
    records, _ = mft_records(img)
    for n, (_, raw) in enumerate(records):
        if raw[:4] == b"FILE":
            write(out, "record%02d" % n, raw)


def mft_seeds(folder, out):
    with open(os.path.join(folder, "ntfs.img"), "rb") as f:
        img = f.read()
    with open(os.path.join(folder, "ntfs4k.img"), "rb") as f:
        img4k = f.read()
    write(out, "ntfs", header() + img)
    write(out, "ntfs4k", header() + img4k)
    _, mft = ntfs_geometry(img)
    write(out, "ntfs-failing-mft", header(flags=4, fail_first=mft // 512 + 40, fail_count=8) + img)
    write(out, "ntfs-stopped", header(stop_at=4) + img)


def entry_seed(size, max_bytes, runs, device, entry_cluster=0, unit=0, flags=0, cluster_shift=1,
               partition=0, resident=b""):
    head = struct.pack("<QQIHBBIH", size, max_bytes, entry_cluster, unit, flags, cluster_shift, partition,
                       len(runs))
    head += b"".join(struct.pack("<qQ", start, length) for start, length in runs)
    head += struct.pack("<H", len(resident)) + resident
    return head + device


def stream_seeds(img, out):
    """Each stream's clusters copied into a small device of their own, its runs moved to match."""
    records, cluster = mft_records(img)
    shift = cluster.bit_length() - 10  # 512 << shift
    n = 0
    for _, raw in records:
        found = data_runs(fixup(raw)) if raw[:4] == b"FILE" else None
        if not found or not found[0] or sum(length for _, length in found[0]) * cluster > 65536:
            continue
        runs, device, next_cluster = [], b"", 1
        for start, length in found[0]:
            if start >= 0:
                device += img[start * cluster:(start + length) * cluster]
                runs.append((next_cluster, length))
                next_cluster += length
            else:
                runs.append((-1, length))
        device = bytes(cluster) + device
        size = found[1]
        write(out, "runs%d" % n, entry_seed(size, 1 << 24, runs, device, cluster_shift=shift))
        write(out, "sparse%d" % n, entry_seed(size + 8192, 1 << 24, [(-1, 8)] + runs, device, cluster_shift=shift))
        write(out, "compressed%d" % n, entry_seed(size, 1 << 24, runs, device, unit=4, flags=2, cluster_shift=shift))
        n += 1
    write(out, "resident", entry_seed(13, 1 << 24, [], b"", flags=1, resident="작은 글 하나\n".encode()))


def path_seed(entries, keep=""):
    """entries: (kind bits, record, parent, name, folder text, resident bytes)."""
    def text(t):
        units = t.encode("utf-16-le")
        return struct.pack("<B", len(units) // 2) + units

    body = struct.pack("<BB", 0, len(entries))
    for kind, record, parent, name, folder, resident in entries:
        body += struct.pack("<BHHHH", kind, record, parent, 1, 1) + text(name) + text(folder)
        body += struct.pack("<B", len(resident)) + resident
    return body + text(keep)


def path_seeds(img, out):
    records, _ = mft_records(img)
    names = [record_name(fixup(raw)) for _, raw in records if raw[:4] == b"FILE"]
    names = [n for n in names if n]
    chosen, folder, resident = 1, 2, 4
    files = [(chosen | resident, 100 + i, 5, n, "X:\\", b"abc") for i, n in enumerate(names)]
    write(out, "flat", path_seed(files))
    tree = [(chosen | folder, 99, 5, "보관", "X:\\", b"")]
    tree += [(resident, 100 + i, 99, n, "X:\\보관", b"xyz") for i, n in enumerate(names)]
    write(out, "tree", path_seed(tree))
    twice = [(chosen | resident, 100 + i, 5, names[0], "X:\\", b"1") for i in range(4)]
    write(out, "same-names", path_seed(twice))
    kept = [(chosen | resident, 100 + i, 5, n, "X:\\문서\\" + n, b"q") for i, n in enumerate(names[:6])]
    write(out, "kept", path_seed(kept, keep="X:\\문서"))


def recycle_record(version, path, size=5000, deleted=133543872000000000):
    units = path.encode("utf-16-le")
    head = struct.pack("<QQQ", version, size, deleted)
    if version == 1:
        return head + units.ljust(520, b"\0")
    return head + struct.pack("<I", len(units) // 2 + 1) + units + b"\0\0"


def recycle_seeds(out):
    write(out, "v1", recycle_record(1, "C:\\사진\\바다.jpg"))
    write(out, "v2", recycle_record(2, "C:\\문서\\메모.txt"))
    write(out, "root", recycle_record(2, "D:\\a.txt"))
    write(out, "long", recycle_record(2, "C:\\" + "\\".join(["폴더" * 60] * 6) + "\\긴 이름.txt"))


def put_fixup(block, usa_offset, usn=0x0707):
    """The block of memory form as a disk holds it: each stride's last word saved and replaced."""
    block = bytearray(block)
    count = len(block) // 512 + 1
    struct.pack_into("<HH", block, 4, usa_offset, count)
    struct.pack_into("<H", block, usa_offset, usn)
    for i in range(1, count):
        block[usa_offset + 2 * i:usa_offset + 2 * i + 2] = block[i * 512 - 2:i * 512]
        struct.pack_into("<H", block, i * 512 - 2, usn)
    return bytes(block)


def index_entry(record, sequence, name, parent=5 | 5 << 48, time=133480000000000000):
    units = name.encode("utf-16-le")
    entry = bytearray((16 + 66 + len(units) + 7) // 8 * 8)
    struct.pack_into("<QHHH", entry, 0, record | sequence << 48, len(entry), 66 + len(units), 0)
    struct.pack_into("<QQQQQQQI", entry, 16, parent, time, time, time, time, 8192, 5000, 0x20)
    entry[80], entry[81] = len(name), 1
    entry[82:82 + len(units)] = units
    return bytes(entry)


def index_seeds(out_block, out_entry):
    block = bytearray(4096)
    block[0:4] = b"INDX"
    live = index_entry(100, 3, "남은 파일.txt") + index_entry(101, 3, "사진.jpg")
    lost = index_entry(102, 2, "지운 보고서.docx") + bytes(8) + index_entry(103, 4, "옛 폴더")
    block[64:64 + len(live)] = live
    end = 64 + len(live) + 16
    block[end:end + len(lost)] = lost
    struct.pack_into("<III", block, 24, 40, end - 24, 4096 - 24)
    disk = put_fixup(block, 40)
    count = struct.pack("<I", 1000)
    write(out_block, "live", b"\0" + count + disk)
    write(out_block, "deleted", b"\1" + count + disk)
    write(out_entry, "entry", count + index_entry(102, 2, "지운 보고서.docx") + bytes(16))
    write(out_entry, "at-end", count + index_entry(103, 4, "옛 폴더")[:82 + 8])


def usn_record(version, reference, parent, time, reason, attributes, name):
    extra = 16 if version == 3 else 0
    units = name.encode("utf-16-le")
    length = (60 + extra + len(units) + 7) // 8 * 8
    rec = bytearray(length)
    struct.pack_into("<IHHQ", rec, 0, length, version, 0, reference)
    struct.pack_into("<Q", rec, 16 + extra // 2, parent)
    struct.pack_into("<qI", rec, 32 + extra, time, reason)
    struct.pack_into("<IHH", rec, 52 + extra, attributes, len(units), 60 + extra)
    rec[60 + extra:60 + extra + len(units)] = units
    return bytes(rec)


def usn_seeds(out):
    t = 133480000000000000
    folder = 200 | 7 << 48
    page = (usn_record(2, folder, 5 | 5 << 48, t, 0x100, 0x10, "사진")
            + usn_record(3, folder, 5 | 5 << 48, t + 1, 0x2000, 0x10, "여행 사진")
            + usn_record(3, 300 | 2 << 48, 60 | 1 << 48, t + 2, 0x1000, 0x20, "보고서.docx")
            + usn_record(2, 300 | 2 << 48, 90 | 1 << 48, t + 3, 0x2000, 0x20, "$R1A2B3C.docx"))
    write(out, "page", page.ljust(4096, b"\0"))
    # A record of length 0 after the first two ends the page.
    write(out, "ended", (page[:152] + bytes(8) + page[152:]).ljust(4096, b"\0"))


def log_seeds(img, out):
    """Restart pages, then record pages (update sequence at 40, data start 64) with copies of the
    deleted file records of ntfs.img as memory holds them."""
    records, _ = mft_records(img)
    copies = [fixup(raw) for _, raw in records
              if raw[:4] == b"FILE" and record_name(fixup(raw)) in ("사진.bin", "보고서.doc")]
    pages = []
    for _ in range(2):
        restart = bytearray(4096)
        restart[0:4] = b"RSTR"
        struct.pack_into("<II", restart, 16, 4096, 4096)
        pages.append(bytes(restart))
    first = bytearray(4096)
    first[0:4] = b"RCRD"
    first[112:112 + 1024] = copies[0]
    # The second copy runs past the page end and goes on at the next page's data start.
    in_use = struct.unpack_from("<I", copies[1], 24)[0]
    here = 4096 - 3896
    first[3896:4096] = copies[1][:here]
    second = bytearray(4096)
    second[0:4] = b"RCRD"
    second[64:64 + in_use - here] = copies[1][here:in_use]
    pages += [put_fixup(first, 40), put_fixup(second, 40)]
    head = struct.pack("<BI", 0, 100)
    write(out, "log", head + b"".join(pages))
    restart = bytearray(pages[0])
    struct.pack_into("<I", restart, 20, 8192)
    write(out, "log-8k-pages", head + bytes(restart) + b"".join(pages[1:]))


def picture_seeds(out):
    pictures = os.path.join(out, "images", "pictures")
    corpus = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "fixtures",
                          "picture_corpus.py")
    run(sys.executable, corpus, pictures)
    for target, endings in (("jpeg_walk", (".jpg",)), ("png_gif", (".png", ".gif"))):
        shutil.rmtree(os.path.join(out, target), ignore_errors=True)
        for name in sorted(os.listdir(pictures)):
            if name.endswith(endings):
                with open(os.path.join(pictures, name), "rb") as f:
                    write(os.path.join(out, target), name, f.read())


def deflate_zip_pdf_seeds(out):
    fixtures = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "fixtures")
    deflate = os.path.join(out, "images", "deflate")
    archives = os.path.join(out, "images", "zip_pdf")
    run(sys.executable, os.path.join(fixtures, "deflate_corpus.py"), deflate)
    run(sys.executable, os.path.join(fixtures, "zip_pdf_corpus.py"), archives)
    for target in ("inflate", "zip_pdf"):
        shutil.rmtree(os.path.join(out, target), ignore_errors=True)
    with open(os.path.join(deflate, "streams.manifest")) as f:
        for row in f:
            stream, original, _ = row.rstrip("\n").split("\t")
            with open(os.path.join(deflate, stream), "rb") as s:
                data = s.read()
            size = os.path.getsize(os.path.join(deflate, original))
            if len(data) <= 65536:
                write(os.path.join(out, "inflate"), stream, struct.pack("<I", size + 7) + data)
    with open(os.path.join(archives, "manifest")) as f:
        for row in f:
            name = row.split("\t")[1]
            with open(os.path.join(archives, name), "rb") as s:
                data = s.read()
            if len(data) <= 65536:
                write(os.path.join(out, "zip_pdf"), name, data)


def overwrite_intervals(data, first, last):
    """data with the bytes between restart markers first and last replaced by marker-free noise."""
    markers = [i for i in range(len(data) - 1) if data[i] == 0xFF and 0xD0 <= data[i + 1] <= 0xD7]
    if len(markers) <= last:
        return None
    out = bytearray(data)
    for i in range(markers[first] + 2, markers[last]):
        out[i] = (i * 97 + 13) % 255
    return bytes(out)


def repair_seeds(out):
    """Run after picture_seeds and deflate_zip_pdf_seeds, whose corpora it reuses."""
    target = os.path.join(out, "repair")
    shutil.rmtree(target, ignore_errors=True)
    kinds = {".jpg": 0, ".png": 1, ".pdf": 2, ".docx": 3, ".zip": 3, ".epub": 3, ".jar": 3, ".xlsx": 3}
    for folder in ("pictures", "zip_pdf"):
        images = os.path.join(out, "images", folder)
        for name in sorted(os.listdir(images)):
            base = name.split(".")
            kind = kinds.get("." + base[1]) if len(base) > 1 else None
            if kind is None:
                continue
            with open(os.path.join(images, name), "rb") as f:
                data = f.read()
            if len(data) <= 65536:
                write(target, name, bytes([kind]) + data)
            if name == "cj_restart5b.jpg":
                for first, last in ((40, 41), (30, 40)):
                    damaged = overwrite_intervals(data, first, last)
                    if damaged:
                        write(target, "%s.lost-%d-%d" % (name, first, last), b"\0" + damaged)


def exif_photo(thumbnail, little):
    """A JPEG that is only an EXIF block whose second directory names thumbnail, then noise."""
    order = "<" if little else ">"
    tiff = (b"II" if little else b"MM") + struct.pack(order + "HI", 42, 8)
    tiff += struct.pack(order + "HI", 0, 14)
    tiff += struct.pack(order + "H", 2)
    tiff += struct.pack(order + "HHII", 0x0201, 4, 1, 44) + struct.pack(order + "HHII", 0x0202, 4, 1, len(thumbnail))
    tiff += struct.pack(order + "I", 0) + thumbnail
    segment = b"Exif\0\0" + tiff
    return b"\xff\xd8\xff\xe1" + struct.pack(">H", len(segment) + 2) + segment + bytes(range(256)) * 8


def preview_seeds(out):
    """Run after picture_seeds, whose corpus it reuses."""
    target = os.path.join(out, "preview_picture")
    shutil.rmtree(target, ignore_errors=True)
    pictures = os.path.join(out, "images", "pictures")
    for name in sorted(os.listdir(pictures)):
        if not name.endswith(".jpg"):
            continue
        with open(os.path.join(pictures, name), "rb") as f:
            data = f.read()
        if len(data) <= 131072:
            write(target, name, data)
        if len(data) <= 60000:
            write(target, "exif-ii-" + name, exif_photo(data, True))
            write(target, "exif-mm-" + name, exif_photo(data, False))


def pe_file(dll=False):
    """A PE32 file of one section at 512 (7,680 bytes) with COFF symbols and a string table after it."""
    b = bytearray(8192 + 180 + 40)
    b[0:2] = b"MZ"
    struct.pack_into("<I", b, 60, 64)
    b[64:68] = b"PE\0\0"
    struct.pack_into("<HHIII HH H", b, 68, 0x14C, 1, 0, 8192, 10, 224, 0x2102 if dll else 0x0102, 0x10B)
    struct.pack_into("<II", b, 312 + 16, 7680, 512)
    struct.pack_into("<I", b, 8192 + 180, 40)
    return bytes(b)


def carving_seeds(out):
    """Run after picture_seeds, whose corpus it packs onto the device."""
    target = os.path.join(out, "carving")
    shutil.rmtree(target, ignore_errors=True)
    pictures = os.path.join(out, "images", "pictures")
    device = bytearray()
    for name in sorted(os.listdir(pictures)):
        if name.endswith((".jpg", ".png", ".gif")):
            with open(os.path.join(pictures, name), "rb") as f:
                data = f.read()
            if len(device) + len(data) > (1 << 20):
                continue
            device += data
            device += bytes(-len(device) % 4096)
    def seed(shift, flags, fail_block, bitmap, sizes=(0, 0, 0)):
        return struct.pack("<BBHH3I", shift, flags, fail_block, len(bitmap), *sizes) + bitmap + device
    write(target, "free", seed(3, 0, 0, bytes(32)))
    write(target, "free-512", seed(0, 4, 0, bytes(256), (30000, 2000, 9000)))
    write(target, "half-used", seed(3, 2, 0, b"\xAA" * 32))
    write(target, "failing", seed(3, 1 | 4, 3, bytes(32), (50000, 100000, 3000)))


def length_probe_seeds(out):
    """Run after picture_seeds, deflate_zip_pdf_seeds and media_document_seeds, whose corpora it
    reuses."""
    target = os.path.join(out, "length_probes")
    shutil.rmtree(target, ignore_errors=True)
    files = []
    for folder, ending, probe in (("pictures", ".jpg", 0), ("zip_pdf", ".pdf", 2)):
        images = os.path.join(out, "images", folder)
        for name in sorted(os.listdir(images)):
            if name.endswith(ending):
                with open(os.path.join(images, name), "rb") as f:
                    files.append((name, probe, f.read()))
    files.append(("written.rtf", 3, b"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 A \\{brace\\} \\\\ text.\\par}"))
    files.append(("program.exe", 4, pe_file()))
    files.append(("library.dll", 4, pe_file(True)))
    files.append(("blocks.gif", 6, b"\x03abc\x02de\x00"))
    archives = os.path.join(out, "images", "zip_pdf")
    for name in sorted(os.listdir(archives)):
        if name.split(".")[-1] in ("zip", "docx", "xlsx", "jar", "epub"):
            with open(os.path.join(archives, name), "rb") as f:
                files.append((name, 7, f.read()))
    documents = os.path.join(out, "images", "hwp")
    if os.path.isdir(documents):
        for name in sorted(os.listdir(documents)):
            if name.endswith(".hwp"):
                with open(os.path.join(documents, name), "rb") as f:
                    files.append((name, 9, f.read()))
    # The sound and video corpus of the length tests (ffmpeg), made here as the tests make it.
    streams = os.path.join(out, "images", "streams")
    fixtures = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "fixtures")
    run(os.path.join(fixtures, "stream_corpus.sh"), streams)
    kinds = {".mp3": 10, ".ogg": 14, ".opus": 14, ".mkv": 15, ".webm": 15, ".wmv": 16, ".wma": 16}
    for name in sorted(os.listdir(streams)):
        kind = kinds.get(os.path.splitext(name)[1])
        if kind is not None:
            with open(os.path.join(streams, name), "rb") as f:
                data = f.read()
            files.append((name, 11 if kind == 10 and data[:3] != b"ID3" else kind, data))
    layered = os.path.join(out, "images", "layered")
    run(os.path.join(fixtures, "layered_corpus.sh"), layered)
    for name in sorted(os.listdir(layered)):
        kind = {".psd": 17, ".psb": 17, ".tif": 18, ".jpg": 19}.get(os.path.splitext(name)[1])
        if kind is not None:
            with open(os.path.join(layered, name), "rb") as f:
                files.append((name, kind, f.read()))
    rar4 = (b"Rar!\x1a\x07\x00" + struct.pack("<HBHH", 0, 0x73, 0, 13) + bytes(6)
            + struct.pack("<HBHHI", 0, 0x74, 0x8000, 32, 100) + bytes(21) + bytes(100)
            + struct.pack("<HBHH", 0, 0x7B, 0, 7))
    files.append(("written4.rar", 13, rar4))
    rar5 = (b"Rar!\x1a\x07\x01\x00" + bytes(4) + bytes([2, 1, 0]) + bytes(4) + bytes([3, 2, 2, 100])
            + bytes(100) + bytes(4) + bytes([2, 5, 0]))
    files.append(("written5.rar", 12, rar5))
    for name, probe, data in files:
        if len(data) > 1 << 20:
            continue
        write(target, name, struct.pack("<BBH", probe, 0, 0) + data)
        # The same file through the signature recogniser's chain.
        write(target, "sig-" + name, struct.pack("<BBH", 20, 0, 0) + data)
        if probe in (0, 7) and len(data) > 20000:
            # Whole blocks of foreign text inserted at 12288, bridged by the gap searches.
            gap = data[:12288] + (b"foreign text " * 631)[:8192] + data[12288:]
            write(target, name + ".gap", struct.pack("<BBH", probe, 0, 0) + gap)
            write(target, name + ".fail", struct.pack("<BBH", probe, 3, 5) + gap)
            # The recogniser decodes a JPEG's data and bridges the text it finds there.
            write(target, "sig-" + name + ".gap", struct.pack("<BBH", 20, 0, 0) + gap)
        if probe == 0:
            # The end search alone, and the scan cut by 12 KiB of zeros at 12288.
            write(target, name + ".end", struct.pack("<BBH", 5, 0, 0) + data)
            if len(data) > 20000:
                zeros = data[:12288] + bytes(12288) + data[12288:]
                write(target, name + ".zeros", struct.pack("<BBH", 0, 0, 0) + zeros)


def text_seeds(out):
    """Run after media_document_seeds, whose HWP corpus it reuses."""
    target = os.path.join(out, "text_extract")
    shutil.rmtree(target, ignore_errors=True)
    documents = os.path.join(out, "images", "text")
    fixtures = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "fixtures")
    run(sys.executable, os.path.join(fixtures, "text_inputs.py"), documents)
    kinds = {"docx": 0, "pptx": 1, "xlsx": 0, "hwpx": 2, "odt": 3, "hwp": 4, "doc": 5}
    for folder in (documents, os.path.join(out, "images", "hwp")):
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            parts = name.split(".")
            kind = kinds.get(parts[1]) if len(parts) > 1 else None
            if kind is None or name.endswith(".expected"):
                continue
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            if len(data) <= 262144:
                write(target, name, bytes([kind]) + data)


def preview_text_seeds(out):
    target = os.path.join(out, "preview_text")
    shutil.rmtree(target, ignore_errors=True)
    prose = "첫 줄의 글입니다. Plain words too.\n둘째 줄\r\n셋째\r넷째\n" * 40
    utf8 = prose.encode("utf-8")
    samples = {
        "utf8": (0, utf8),
        "utf8-cut": (1, utf8[:len(utf8) // 2 * 2 - 1]),
        "utf8-mark": (0, b"\xef\xbb\xbf" + utf8),
        "utf16le": (0, ("Latin text " * 50 + prose).encode("utf-16-le")),
        "utf16le-mark": (0, b"\xff\xfe" + prose.encode("utf-16-le")),
        "utf16be-mark": (0, b"\xfe\xff" + prose.encode("utf-16-be") + b"\x00"),
        "cp949": (0, prose.encode("cp949")),
        "cp949-cut": (1, prose.encode("cp949")[:101]),
        "nuls": (0, b"a\0b\nc\r\0\r\n" * 30),
    }
    for name, (flag, data) in samples.items():
        write(target, name, bytes([flag]) + data)


def media_document_seeds(out):
    fixtures = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "fixtures")
    videos = os.path.join(out, "images", "iso_media")
    documents = os.path.join(out, "images", "hwp")
    run(os.path.join(fixtures, "iso_media_corpus.sh"), videos)
    # The system's Python, which has olefile, the corpus's reference reader.
    run("/usr/bin/python3", os.path.join(fixtures, "hwp_corpus.py"), documents)
    for target, folder, endings, limit in (("iso_media", videos, (".mp4", ".mov", ".3gp", ".m4v"), 1 << 20),
                                           ("compound_file", documents, (".hwp",), 256 << 10)):
        shutil.rmtree(os.path.join(out, target), ignore_errors=True)
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if name.endswith(endings) and os.path.getsize(path) <= limit:
                with open(path, "rb") as f:
                    write(os.path.join(out, target), name, f.read())


def video_seeds(out):
    """The index rebuild's inputs from ffmpeg (tests/fixtures/video_inputs.sh): the video data of the
    index-less copies for the NAL scan, their SPS units for the parsers, and the ftyp and moov
    boxes of the intact videos for the reference reader."""
    fixtures = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "fixtures")
    videos = os.path.join(out, "images", "video")
    run(os.path.join(fixtures, "video_inputs.sh"), videos)
    for target in ("nal_units", "sps", "mp4_index", "iso_media_length"):
        shutil.rmtree(os.path.join(out, target), ignore_errors=True)

    def top_boxes(data):
        pos = 0
        while len(data) - pos >= 8:
            size, kind = struct.unpack_from(">I4s", data, pos)
            if size == 0:
                size = len(data) - pos
            if size < 8 or size > len(data) - pos:
                return
            yield kind, data[pos:pos + size]
            pos += size

    for name in sorted(os.listdir(videos)):
        with open(os.path.join(videos, name), "rb") as f:
            data = f.read()
        if name.endswith((".broken", ".mov", ".mp4")) and len(data) <= 1 << 20:
            write(os.path.join(out, "iso_media_length"), name, b"\0\0\0" + data)
        if name.endswith(".broken"):
            start = data.index(b"mdat") + 4
            payload = data[start:start + (256 << 10)]
            write(os.path.join(out, "nal_units"), name, payload)
            hevc = name.startswith("hevc")
            pos = 0
            while pos + 5 <= len(payload):
                n = struct.unpack_from(">I", payload, pos)[0]
                kind = (payload[pos + 4] >> 1) & 0x3F if hevc else payload[pos + 4] & 0x1F
                if kind == (33 if hevc else 7):
                    write(os.path.join(out, "sps"), name + ".sps", bytes([1 if hevc else 0]) + payload[pos + 4:pos + 4 + n])
                    break
                pos += 4 + n
        elif name.endswith((".mov", ".mp4")):
            kept = b"".join(box for kind, box in top_boxes(data) if kind in (b"ftyp", b"moov"))
            if b"moov" in kept:
                write(os.path.join(out, "mp4_index"), name, kept)


def fat_images(folder):
    """Small FAT12, FAT16 and exFAT volumes with live and deleted files and folders (mtools), for the
    scan of a whole volume: FAT32 needs more clusters than a fuzz input can hold."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")
    made = []
    for name, kib, extra in (("fat12s", 1440, []), ("fat16s", 4096, ["-F", "16", "-s", "1"])):
        path = os.path.join(folder, name + ".img")
        run("mkfs.fat", "-C", *extra, path, str(kib))
        payload = os.path.join(folder, "payload.bin")
        with open(payload, "wb") as f:
            f.write(bytes(range(256)) * 24)
        for args in (["mmd", "-i", path, "::/Photos 2024"], ["mmd", "-i", path, "::/Photos 2024/Old trip"],
                     ["mcopy", "-i", path, payload, "::/Photos 2024/Old trip/beach picture.jpg"],
                     ["mcopy", "-i", path, payload, "::/Photos 2024/kept.bin"],
                     ["mcopy", "-i", path, payload, "::/README.TXT"],
                     ["mdeltree", "-i", path, "::/Photos 2024/Old trip"], ["mdel", "-i", path, "::/README.TXT"]):
            subprocess.run(args, check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        made.append(path)
    made.append(os.path.join(folder, "exfat.img"))
    return made


def fat_seeds(paths, out_scan, out_folder):
    for path in paths:
        with open(path, "rb") as f:
            img = f.read()
        name = os.path.basename(path)[:-4]
        write(out_scan, name, header() + img)
        write(out_scan, name + "-stopped", header(stop_at=6) + img)
        if img[3:11] != b"EXFAT   ":
            # A FAT12/16 boot sector whose root holds no entries: the root folder is empty.
            write(out_scan, name + "-no-root", header() + img[:17] + b"\0\0" + img[19:])
        # The root folder's bytes: FAT12/16 keep it after the tables, exFAT in its root cluster.
        if img[3:11] == b"EXFAT   ":
            sector = 1 << img[108]
            cluster = sector << img[109]
            heap = struct.unpack_from("<I", img, 88)[0] * sector
            root = heap + (struct.unpack_from("<I", img, 96)[0] - 2) * cluster
            write(out_folder, name, struct.pack("<BBIH", 3, 2, 1000, 0) + img[root:root + cluster])
            continue
        sector = struct.unpack_from("<H", img, 11)[0]
        reserved = struct.unpack_from("<H", img, 14)[0]
        fats, entries = img[16], struct.unpack_from("<H", img, 17)[0]
        per_fat = struct.unpack_from("<H", img, 22)[0]
        root = (reserved + fats * per_fat) * sector
        kind = 0 if name.startswith("fat12") else 1
        table = struct.pack("<" + "I" * 64, *range(3, 67))
        for flags in (0, 1, 2):
            write(out_folder, "%s-%d" % (name, flags),
                  struct.pack("<BBIH", kind, flags, 4000, 64) + table + img[root:root + entries * 32])


def format_detector_seeds(folder, out):
    shutil.rmtree(out, ignore_errors=True)
    for name in ("ntfs", "ntfs4k"):
        with open(os.path.join(folder, name + ".img"), "rb") as f:
            img = f.read()
        for at in range(0, len(img) - 512, 512):
            slot = img[at:at + 512]
            if slot[:4] in (b"FILE", b"INDX") or (slot[510:512] == b"\x55\xaa" and slot[3:4] == b"N"):
                write(out, "%s-%08x" % (name, at), struct.pack("<QQ", at, len(img)) + img[at:at + 8192])
    page = b"".join(usn_record(2, 900 | 3 << 48, 5 | 5 << 48, 133480000000000000 + n, reason, attributes, text)
                    for n, (reason, attributes, text) in enumerate(
                        ((0x100, 0x10, "여행"), (0x1000, 0x10, "옛 이름"), (0x2000, 0x20, "a.txt"))))
    write(out, "usn-page", struct.pack("<QQ", 0x10000, 1 << 30) + page)


def format_tree_seeds(out):
    shutil.rmtree(out, ignore_errors=True)
    t = 133000000000000000

    def item(number, parent, flags, created, slot, name):
        units = name.encode("utf-16-le")
        return struct.pack("<IIBQHB", number, parent, flags, created, slot, len(name)) + units

    records = [item(5, 5, 1, t, 5, "."), item(64, 5, 1, t - 9, 64, "사진"), item(65, 64, 1, t - 9, 65, "2019"),
               item(66, 65, 0, t - 9, 66, "바다.jpg"), item(67, 64, 2, t - 9, 67, "메모.txt"),
               item(68, 900, 0, t - 9, 68, "고아.bin"), item(69, 70, 1, t - 9, 69, "A"),
               item(70, 69, 1, t - 9, 70, "B"), item(71, 70, 0, t - 9, 71, "고리.doc"), item(72, 5, 0, t + 9, 72, "새.txt")]
    index = [item(900, 5, 1, t - 9, 3, "옛 폴더"), item(73, 900, 0, t - 9, 3, "이름만.png")]
    write(out, "tree", bytes([len(records)]) + b"".join(records) + b"".join(index))
    write(out, "lost", bytes([3]) + b"".join(records[1:4]))


def image_map_seeds(out):
    target = os.path.join(out, "image_map")
    shutil.rmtree(target, ignore_errors=True)
    for name, extra, first, count, states in (
            ("healthy", 1, 0, 0, [1, 1, 1, 1, 1]),
            ("one-bad-sector", 1, 2056, 1, [1, 2, 3, 0, 0]),
            ("bad-last-sector", 1, 2048, 1, [1, 1, 1, 1, 2]),
            ("long-bad", 4096, 2100, 255, [0, 2, 2, 7, 0xFF, 1, 1]),
            ("short-map", 0, 100, 8, [1, 1])):
        size = (2048 + extra) * 512
        device = struct.pack("<HHB", extra, first, count)
        blocks = (size + (1 << 20) - 1) >> 20
        states = (states + [0] * blocks)[:blocks] if name != "short-map" else states
        write(target, name, device + b"KLMAP1" + struct.pack("<Q", size) + bytes(states))
    write(target, "other-size", struct.pack("<HHB", 7, 0, 0) + b"KLMAP1" + struct.pack("<Q", 1 << 40) + bytes(4))


def update_seeds(out):
    """Manifests (loose and strict) and a PE32 file with a certificate table that ends it."""
    shutil.rmtree(out, ignore_errors=True)
    digest = "ab" * 32
    write(out, "manifest", b"\0version=1.8.0\nfile=Kelvora_1.8.0.exe\nsha256=" + digest.encode() + b"\nsize=4096\n")
    write(out, "manifest_loose", b"\0VERSION = 1.8.0-beta\r\n file =  k.exe \r\nx=y\r\nsha256=" +
          digest.upper().encode() + b"\r\nsize = 10\r\n\r\n")
    pe = bytearray(pe_file())
    table = len(pe)
    signature = b"\x30\x82\x00\x64" + bytes(100)
    entry = struct.pack("<IHH", 8 + len(signature), 0x200, 2) + signature
    entry += bytes((-len(entry)) % 8)
    struct.pack_into("<II", pe, 64 + 152, table, len(entry))
    write(out, "signed_pe", b"\1" + bytes(pe) + entry)


def main():
    out = os.path.realpath(sys.argv[1])
    folder = os.path.join(out, "images")
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    make_images(folder)
    with open(os.path.join(folder, "ntfs.img"), "rb") as f:
        img = f.read()
    targets = ("boot_sector", "file_record", "mft_scan", "entry_stream", "recovery_paths", "recycle_info")
    for target in targets:
        shutil.rmtree(os.path.join(out, target), ignore_errors=True)
    boot_seeds(folder, os.path.join(out, "boot_sector"))
    record_seeds(img, os.path.join(out, "file_record"))
    mft_seeds(folder, os.path.join(out, "mft_scan"))
    stream_seeds(img, os.path.join(out, "entry_stream"))
    path_seeds(img, os.path.join(out, "recovery_paths"))
    recycle_seeds(os.path.join(out, "recycle_info"))
    for target in ("index_block", "index_entry", "usn_page", "log_page"):
        shutil.rmtree(os.path.join(out, target), ignore_errors=True)
    index_seeds(os.path.join(out, "index_block"), os.path.join(out, "index_entry"))
    usn_seeds(os.path.join(out, "usn_page"))
    log_seeds(img, os.path.join(out, "log_page"))
    picture_seeds(out)
    deflate_zip_pdf_seeds(out)
    repair_seeds(out)
    preview_seeds(out)
    media_document_seeds(out)
    video_seeds(out)
    text_seeds(out)
    preview_text_seeds(out)
    length_probe_seeds(out)
    carving_seeds(out)
    image_map_seeds(out)
    format_detector_seeds(folder, os.path.join(out, "format_detectors"))
    format_tree_seeds(os.path.join(out, "format_tree"))
    for target in ("fat_scan", "fat_folder"):
        shutil.rmtree(os.path.join(out, target), ignore_errors=True)
    fat_seeds(fat_images(folder), os.path.join(out, "fat_scan"), os.path.join(out, "fat_folder"))
    update_seeds(os.path.join(out, "update_files"))


if __name__ == "__main__":
    main()
