/*
 * Recognizes a file format from the first bytes of a candidate and works out how long the file is.
 * MatchSignature is the outer call: Measure picks the format and fills a SignatureHit,
 * MatchUnjoined voids a result that contradicts the probe's window, ConfirmLength decides whether
 * the length has more behind it than a claim, and JoinAroundFile gets the hit last. head is memory
 * already read, while a Probe reads at offsets from the file's start and can fail. A length of 0
 * means not measured, though the extension may be set even then.
 */
#include "engine/signature.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "formats/byte_reader.h"
#include "formats/crc32.h"
#include "formats/iso_media_length.h"
#include "formats/length_probes.h"

namespace Ntfs {

namespace {

using FileCheck::LoadBE16;
using FileCheck::LoadBE32;

constexpr uint64_t kGiB = 1073741824;
// These counts bound the walks below, so data that goes on looking valid still lets them end.
constexpr uint32_t kMaxPngChunks = 100000;
constexpr uint32_t kMaxGifBlocks = 100000;
constexpr uint32_t kMaxFlvTags = 20000000;
constexpr uint32_t kMaxRiffChunks = 100000;
constexpr uint64_t kMax7zHeader = 4194304;

// strlen ends the pattern at its first zero byte, so signatures that contain one are compared with
// memcmp and an explicit size instead. head must reach past offset plus the pattern.
bool At(const uint8_t* head, size_t offset, const char* text) {
    return std::memcmp(head + offset, text, std::strlen(text)) == 0;
}

bool IsLetter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Hops from chunk to chunk until IEND. Each takes 12 bytes besides its data (length, type, CRC):
// an IHDR with 13 data bytes moves pos from 8 to 33. A file cut off before IEND has no length.
uint64_t PngLength(Probe& probe) {
    uint64_t pos = 8;
    for (uint32_t n = 0; n < kMaxPngChunks; ++n) {
        uint8_t chunk[8];
        if (!probe.Read(pos, chunk, 8))
            return 0;
        uint32_t length = LoadBE32(chunk);
        if (length > 2147483647u)
            return 0;
        for (int i = 4; i < 8; ++i) {
            if (!IsLetter(chunk[i]))
                return 0;
        }
        pos += uint64_t{length} + 12;
        if (std::memcmp(chunk + 4, "IEND", 4) == 0)
            return pos;
    }
    return 0;
}

uint64_t GifLength(Probe& probe) {
    uint8_t header[13];
    if (!probe.Read(0, header, sizeof header))
        return 0;
    uint64_t pos = 13;
    // The low three bits give the colour table's size: 7 means 3 << 8 = 768 bytes, which puts the
    // first block at 781.
    if (header[10] & 0x80)
        pos += 3ull << ((header[10] & 7) + 1);
    for (uint32_t n = 0; n < kMaxGifBlocks; ++n) {
        uint8_t block = 0;
        if (!probe.Read(pos, &block, 1))
            return 0;
        if (block == 0x3B)
            return pos + 1;
        if (block == 0x21) {
            pos += 2;
        } else if (block == 0x2C) {
            uint8_t descriptor[10];
            if (!probe.Read(pos, descriptor, sizeof descriptor))
                return 0;
            pos += 10;
            if (descriptor[9] & 0x80)
                pos += 3ull << ((descriptor[9] & 7) + 1);
            // The LZW code size byte stands between the colour table and the sub-blocks.
            pos += 1;
        } else {
            return 0;
        }
        if (!SkipGifSubBlocks(probe, pos))
            return 0;
    }
    return 0;
}

uint64_t BmpLength(const uint8_t* head) {
    uint32_t size = LoadLE32(head + 2);
    uint32_t headerSize = LoadLE32(head + 14);
    bool knownHeader = headerSize == 12 || headerSize == 40 || headerSize == 52 || headerSize == 56 ||
                       headerSize == 108 || headerSize == 124;
    // Two letters match by chance easily, so the reserved field, the pixel offset, the size and
    // the header size must all be plausible too.
    if (LoadLE32(head + 6) != 0 || LoadLE32(head + 10) >= size || size < 64 || size > 536870912 ||
        !knownHeader)
        return 0;
    return size;
}

uint64_t SevenZipLength(const uint8_t* head) {
    uint64_t offset = LoadLE64(head + 12);
    uint64_t size = LoadLE64(head + 20);
    if (offset > (1ull << 36) || size < 1 || size > (1ull << 30))
        return 0;
    // The offset counts from the end of the 32-byte start header: offset 1000 and size 50 give
    // 1082. The limits above keep this sum from overflowing.
    return 32 + offset + size;
}

uint64_t RiffLength(const uint8_t* head, std::wstring& extension) {
    uint64_t length = uint64_t{LoadLE32(head + 4)} + 8;
    if (At(head, 8, "WAVE"))
        extension = L".wav";
    else if (At(head, 8, "AVI "))
        extension = L".avi";
    else if (At(head, 8, "WEBP"))
        extension = L".webp";
    else
        return 0;
    // The size field leaves out the first 8 bytes, so a field of 56 means 64 bytes, which is still
    // rejected as too short.
    return length > 64 ? length : 0;
}

uint64_t RafLength(Probe& probe) {
    uint8_t h[108];
    if (!probe.Read(0, h, sizeof h))
        return 0;
    uint64_t end = 0;
    // Each place holds an offset and a length; the part that ends last gives the file's length.
    // Widening to 64 bits first keeps the sum from wrapping.
    for (size_t at : {84, 92, 100})
        end = std::max(end, uint64_t{LoadBE32(h + at)} + LoadBE32(h + at + 4));
    return end > 4096 && end <= probe.WindowLength() ? end : 0;
}

uint64_t FlvLength(Probe& probe) {
    uint8_t h[11];
    if (!probe.Read(0, h, 9) || LoadBE32(h + 5) != 9)
        return 0;
    uint64_t pos = 13;
    uint32_t tags = 0;
    // Nothing in the header gives the length, so the walk goes on to the first bytes that are no
    // tag and keeps the end of the last good one. A tag with 100 data bytes takes 115, and its
    // last four must repeat 111. Fewer than two good tags count as a chance match.
    for (; tags < kMaxFlvTags; ++tags) {
        if (!probe.Read(pos, h, 11))
            break;
        uint8_t type = h[0] & 0x1F;
        if ((type != 8 && type != 9 && type != 18) || h[8] || h[9] || h[10])
            break;
        uint32_t data = uint32_t{h[1]} << 16 | uint32_t{h[2]} << 8 | h[3];
        uint8_t previous[4];
        if (!probe.Read(pos + 11 + data, previous, 4) || LoadBE32(previous) != data + 11)
            break;
        pos += uint64_t{data} + 15;
    }
    return tags >= 2 ? pos : 0;
}

uint64_t MidiLength(Probe& probe) {
    uint8_t h[14];
    if (!probe.Read(0, h, sizeof h) || LoadBE32(h + 4) != 6)
        return 0;
    uint32_t tracks = LoadBE16(h + 10);
    if (tracks == 0)
        return 0;
    uint64_t pos = 14;
    // Every track the header declares must be there; one missing or overwritten track header
    // leaves the file without a length.
    for (uint32_t i = 0; i < tracks; ++i) {
        uint8_t chunk[8];
        if (!probe.Read(pos, chunk, 8) || std::memcmp(chunk, "MTrk", 4) != 0)
            return 0;
        pos += 8 + uint64_t{LoadBE32(chunk + 4)};
    }
    return pos;
}

uint64_t SqliteLength(const uint8_t* head) {
    uint64_t page = LoadBE16(head + 16);
    // The 16-bit field cannot hold 65536, so 1 stands for it. With 4096-byte pages, a count of 10
    // gives 40960.
    if (page == 1)
        page = 65536;
    uint64_t pages = LoadBE32(head + 28);
    if (page < 512 || (page & (page - 1)) != 0 || pages < 1 || pages > 2147483647u)
        return 0;
    return page * pages;
}

// head must hold at least 192 bytes, where the 64-bit size read at 184 ends. Versions 14 and 15
// keep a 32-bit size at 168.
uint64_t PstLength(const uint8_t* head) {
    uint16_t version = LoadLE16(head + 10);
    if (version == 14 || version == 15)
        return LoadLE32(head + 168);
    if (version >= 23)
        return LoadLE64(head + 184);
    return 0;
}

// A length from a probe, less a gap it reports (0 when not larger).
uint64_t LessGap(uint64_t span, const SignatureHit& hit) {
    return span > hit.gapLength ? span - hit.gapLength : 0;
}

// The chain of tests; the first that matches decides, except where a test hands on.
void Measure(const uint8_t* head, Probe& probe, SignatureHit& hit) {
    if (At(head, 0, "\xFF\xD8\xFF")) {
        hit.extension = L".jpg";
        // LessGap takes hit by reference and reads the gap only after JpegLength has returned, so
        // it sees the gap length stored by that call.
        hit.length = LessGap(JpegLength(probe, &hit.gapOffset, &hit.gapLength), hit);
        ExtendJpegLength(probe, hit);
        return;
    }
    if (At(head, 0, "\x89PNG\r\n\x1A\n")) {
        hit.extension = L".png";
        hit.length = PngLength(probe);
        return;
    }
    if (At(head, 0, "GIF8") && (At(head, 4, "7a") || At(head, 4, "9a"))) {
        hit.extension = L".gif";
        hit.length = GifLength(probe);
        return;
    }
    if (At(head, 0, "BM")) {
        hit.extension = L".bmp";
        hit.length = BmpLength(head);
        return;
    }
    if (At(head, 0, "%PDF-")) {
        hit.extension = L".pdf";
        hit.length = PdfLength(probe);
        return;
    }
    if (At(head, 0, "PK\x03\x04")) {
        hit.length = LessGap(ZipLength(probe, hit.extension, &hit.gapOffset, &hit.gapLength), hit);
        return;
    }
    if (At(head, 0, "7z\xBC\xAF\x27\x1C")) {
        hit.extension = L".7z";
        hit.length = SevenZipLength(head);
        return;
    }
    if (At(head, 0, "RIFF")) {
        hit.length = RiffLength(head, hit.extension);
        return;
    }
    if (At(head, 4, "ftyp")) {
        uint32_t box = LoadBE32(head);
        // A box size out of range is no ISO media file; the chain goes on.
        if (box >= 8 && box <= 256) {
            hit.length = IsoMediaLength(probe, hit.extension, &hit.moovMissing);
            return;
        }
    }
    if (At(head, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        hit.length = CompoundFileLength(probe, hit.extension);
        return;
    }
    if (At(head, 0, "ID3") && head[3] >= 2 && head[3] <= 4) {
        hit.extension = L".mp3";
        hit.length = Mp3Length(probe, true);
        return;
    }
    // Without an ID3 tag there are only 11 sync bits and the Layer III bits to go by (FF FB
    // passes), so the frame header must also yield a length.
    if (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0 && ((head[1] >> 1) & 3) == 1 &&
        Mp3FrameLength(head) != 0) {
        hit.extension = L".mp3";
        hit.length = Mp3Length(probe, false);
        return;
    }
    bool rar4 = std::memcmp(head, "Rar!\x1A\x07\x00", 7) == 0;
    bool rar5 = std::memcmp(head, "Rar!\x1A\x07\x01\x00", 8) == 0;
    if (rar4 || rar5) {
        hit.extension = L".rar";
        hit.length = RarLength(probe, rar5);
        return;
    }
    if (At(head, 0, "8BPS")) {
        hit.extension = LoadBE16(head + 4) == 2 ? L".psb" : L".psd";
        hit.length = PsdLength(probe);
        return;
    }
    if (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0 || At(head, 0, "IIRO") ||
        At(head, 0, "IIRS") || std::memcmp(head, "IIU\0", 4) == 0) {
        hit.length = TiffLength(probe, hit.extension);
        return;
    }
    if (At(head, 0, "FUJIFILMCCD-RAW")) {
        hit.extension = L".raf";
        hit.length = RafLength(probe);
        return;
    }
    if (std::memcmp(head, "OggS\0\x02", 6) == 0) {
        hit.length = OggLength(probe, hit.extension);
        return;
    }
    if (At(head, 0, "\x1A\x45\xDF\xA3")) {
        hit.length = MatroskaLength(probe, hit.extension);
        return;
    }
    if (At(head, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11")) {
        hit.length = AsfLength(probe, hit.extension);
        return;
    }
    if (At(head, 0, "FLV\x01")) {
        hit.extension = L".flv";
        hit.length = FlvLength(probe);
        return;
    }
    if (At(head, 0, "MThd")) {
        hit.extension = L".mid";
        hit.length = MidiLength(probe);
        return;
    }
    if (At(head, 0, "FORM") && (At(head, 8, "AIFF") || At(head, 8, "AIFC"))) {
        hit.extension = L".aif";
        hit.length = uint64_t{LoadBE32(head + 4)} + 8;
        return;
    }
    if (std::memcmp(head, "SQLite format 3\0", 16) == 0) {
        hit.extension = L".sqlite";
        hit.length = SqliteLength(head);
        return;
    }
    if (At(head, 0, "!BDN") && head[8] == 'S' && (head[9] == 'M' || head[9] == 'O')) {
        hit.extension = head[9] == 'O' ? L".ost" : L".pst";
        hit.length = PstLength(head);
        return;
    }
    if (At(head, 0, "MSCF") && LoadLE32(head + 4) == 0) {
        hit.extension = L".cab";
        hit.length = LoadLE32(head + 8);
        return;
    }
    if (At(head, 0, "MZ")) {
        hit.length = PeLength(probe, hit.extension);
        return;
    }
    if (At(head, 0, "{\\rtf1")) {
        hit.extension = L".rtf";
        hit.length = RtfLength(probe);
        return;
    }
    if (At(head, 0, "%!PS-Adobe")) {
        hit.extension = L".eps";
        hit.length = PdfLength(probe);
    }
}

// Walks the chunks, padded to even sizes, and wants them to end at length, or one past it when the
// last pad byte is not counted. The last chunk must also start in the second half, since headers
// near the front say nothing about later data. A 1044-byte WAV with its data chunk at 36 ends
// exactly right but stays unconfirmed, as 36 is below 522.
bool RiffConfirmed(Probe& probe, uint64_t length) {
    uint64_t pos = 12, last = 0;
    for (uint32_t chunks = 0;; ++chunks) {
        if (chunks >= kMaxRiffChunks)
            return false;
        uint8_t chunk[8];
        if (!probe.Read(pos, chunk, 8))
            return false;
        for (int i = 0; i < 4; ++i) {
            if (chunk[i] < 0x20 || chunk[i] > 0x7E)
                return false;
        }
        uint64_t size = LoadLE32(chunk + 4);
        last = pos;
        pos += 8 + size + (size & 1);
        if (pos + 8 > length)
            break;
    }
    return length <= pos && pos <= length + 1 && last >= length / 2;
}

} // namespace

// Goes by shorter prefixes than Measure does, and a head that matches none of them gets 1 GiB.
uint64_t MaxCarveLength(const uint8_t* head) {
    if (At(head, 4, "ftyp"))
        return 16 * kGiB;
    if (At(head, 0, "RIFF") || At(head, 0, "\x1A\x45\xDF\xA3") || At(head, 0, "\x30\x26\xB2\x75") ||
        At(head, 0, "FLV") || At(head, 0, "Rar!") || At(head, 0, "!BDN") || At(head, 0, "SQLite"))
        return 16 * kGiB;
    if (At(head, 0, "8BPS") || At(head, 0, "OggS") || At(head, 0, "PK\x03\x04") || At(head, 0, "7z"))
        return 4 * kGiB;
    return kGiB;
}

bool ConfirmLength(const uint8_t* head, Probe& probe, const SignatureHit& hit) {
    if (hit.moovMissing)
        return false;
    if (At(head, 0, "RIFF"))
        return RiffConfirmed(probe, hit.length);
    if (At(head, 0, "7z\xBC\xAF\x27\x1C")) {
        uint64_t offset = LoadLE64(head + 12);
        uint64_t size = LoadLE64(head + 20);
        // The size sets how much memory is allocated below, so it is capped at 4 MiB here;
        // SevenZipLength accepts up to 1 GiB, and such an archive keeps its length unconfirmed.
        if (size < 1 || size > kMax7zHeader || offset > (1ull << 36) || 32 + offset + size != hit.length)
            return false;
        std::vector<uint8_t> next(static_cast<size_t>(size));
        return probe.Read(32 + offset, next.data(), static_cast<uint32_t>(size)) &&
               FileCheck::Crc32(next.data(), next.size()) == LoadLE32(head + 28);
    }
    // For BM, FORM, SQLite, !BDN and MSCF the length is just a number in the header, which stays
    // readable after the data behind it is overwritten. 7z relies on its header too, but has a
    // checksum at the far end to test.
    for (const char* unconfirmed : {"BM", "%PDF-", "%!PS", "FORM", "SQLite", "!BDN", "MSCF"}) {
        if (At(head, 0, unconfirmed))
            return false;
    }
    return true;
}

SignatureHit MatchUnjoined(const uint8_t* head, Probe& probe) {
    SignatureHit hit;
    Measure(head, probe, hit);
    // A hit that does not fit its window, or whose gap lies outside the file, is void.
    const uint64_t window = probe.WindowLength();
    // The first test must come first, or window - hit.length would wrap. With a window of 1000 and
    // a length of 700, a gap of 400 is void because only 300 bytes remain.
    if (hit.length > window || hit.gapLength > window - hit.length ||
        (hit.gapLength != 0 && (hit.gapOffset == 0 || hit.gapOffset >= hit.length)))
        hit.length = 0;
    // Clearing the gap keeps one without a length from reaching JoinAroundFile; the extension
    // stays.
    if (hit.length == 0) {
        hit.gapOffset = 0;
        hit.gapLength = 0;
        return hit;
    }
    hit.lengthConfirmed = ConfirmLength(head, probe, hit);
    return hit;
}

// JoinAroundFile runs even when nothing was measured, and after ConfirmLength, so lengthConfirmed
// describes the length from before the join.
SignatureHit MatchSignatureOrThrow(const uint8_t* head, Probe& probe) {
    SignatureHit hit = MatchUnjoined(head, probe);
    JoinAroundFile(head, probe, hit);
    return hit;
}

// Catches only a failed allocation; other exceptions reach the caller.
SignatureHit MatchSignature(const uint8_t* head, Probe& probe) {
    SignatureHit hit;
    try {
        hit = MatchSignatureOrThrow(head, probe);
    } catch (const std::bad_alloc&) {
        // Sizes come from the candidate: one that asks for more memory than there is measures
        // nothing, and the scan goes on with the next candidate.
        hit = SignatureHit{};
        hit.length = 0;
    }
    return hit;
}

} // namespace Ntfs
