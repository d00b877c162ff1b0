#include "formats/iso_media.h"

#include "formats/byte_reader.h"

// Box header (big-endian):
//
// | offset | size | meaning                                                                  |
// |--------|------|--------------------------------------------------------------------------|
// | 0      | 4    | box size with its header; 1: a 64-bit size follows the type; 0: at the   |
// |        |      | top level, the box runs to the end of the file                           |
// | 4      | 4    | type, four characters                                                    |
// | 8      | 8    | the 64-bit size, when the 32-bit one is 1                                |
//
// Chunk-offset tables ("stco" with u32 entries, "co64" with u64 entries), payload:
//
// | offset | size  | meaning                                                                 |
// |--------|-------|-------------------------------------------------------------------------|
// | 0      | 4     | version and flags                                                       |
// | 4      | 4     | entry count n                                                           |
// | 8      | n × e | the chunk offsets from the start of the file (e = 4 or 8)               |
//
// Decoder configuration records, counted from the first byte of the box type:
// "avcC" + 8, low 2 bits: NAL length size − 1; "hvcC" + 25, low 2 bits: the same.

namespace FileCheck {
namespace {

constexpr int kIntact = 1;
constexpr int kDamaged = 0;
constexpr int kUnknown = -1;

constexpr int kMaxDepth = 12;       // box levels walked below "moov"
constexpr uint32_t kMaxProbes = 64; // chunk starts probed per video track

constexpr uint32_t Tag(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint8_t>(s[3]);
}

struct Box {
    uint32_t type = 0;
    uint64_t size = 0; // with the header
    uint32_t headerLength = 8;
};

// The header of the box at p, with left bytes from p on (at least 8). A size of 1 takes the 64-bit
// size only when its 16 bytes are there; otherwise the size stays 1, below any header length.
Box ReadBox(const uint8_t* p, uint32_t left) {
    Box box;
    box.size = LoadBE32(p);
    box.type = LoadBE32(p + 4);
    if (box.size == 1 && left >= 16) {
        box.size = LoadBE64(p + 8);
        box.headerLength = 16;
    }
    return box;
}

// The chunk-offset table of the track being walked, and whether it is a video track to probe.
struct Track {
    const uint8_t* offsets = nullptr; // the "stco"/"co64" payload
    uint32_t offsetsLength = 0;
    bool wide = false; // "co64"
    bool video = false;
};

struct IsoCheck {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    int nalLengthSize = 4; // shared by the tracks: a track without its own record keeps the last one
    Track track;
    uint32_t probed = 0;
    uint32_t bad = 0;
};

uint32_t LoadBE(const uint8_t* p, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | p[i];
    return value;
}

// Where the four characters of tag first stand in the length bytes at p, or length when nowhere.
uint32_t Find(const uint8_t* p, uint32_t length, uint32_t tag) {
    for (uint32_t i = 0; length >= 4 && i <= length - 4; ++i) {
        if (LoadBE32(p + i) == tag)
            return i;
    }
    return length;
}

// A sample description: H.264 and H.265 entries name the NAL length size in their configuration
// record; a track whose NAL units carry 2- or 4-byte lengths is probed.
void ReadSampleDescription(IsoCheck& check, const uint8_t* p, uint32_t length) {
    if (length < 16)
        return;
    const uint32_t entry = LoadBE32(p + 12);
    if (entry != Tag("avc1") && entry != Tag("avc3") && entry != Tag("hvc1") && entry != Tag("hev1"))
        return;
    const uint32_t avc = Find(p, length, Tag("avcC"));
    const uint32_t hevc = Find(p, length, Tag("hvcC"));
    if (avc < length && length - avc >= 9)
        check.nalLengthSize = (p[avc + 8] & 3) + 1;
    else if (hevc < length && length - hevc >= 26)
        check.nalLengthSize = (p[hevc + 25] & 3) + 1;
    if (check.nalLengthSize == 2 || check.nalLengthSize == 4)
        check.track.video = true;
}

// Probes up to 64 chunk starts spread over the whole table: each must hold a non-zero NAL length
// that fits the file and a NAL header whose forbidden bit is clear.
void ProbeTrack(IsoCheck& check) {
    const Track& track = check.track;
    if (track.offsetsLength < 8)
        return;
    const uint32_t count = LoadBE32(track.offsets + 4);
    const uint32_t width = track.wide ? 8 : 4;
    if (count == 0 || count > (track.offsetsLength - 8) / width)
        return;
    const uint32_t probes = count < kMaxProbes ? count : kMaxProbes;
    const int lengthSize = check.nalLengthSize;
    for (uint32_t i = 0; i < probes; ++i) {
        const uint32_t entry = static_cast<uint32_t>(uint64_t{i} * count / probes);
        const uint8_t* p = track.offsets + 8 + uint64_t{entry} * width;
        const uint64_t offset = track.wide ? LoadBE64(p) : LoadBE32(p);
        ++check.probed;
        // Six bytes hold the longest length field and the NAL header after it.
        if (check.size < 6 || offset > check.size - 6) {
            ++check.bad;
            continue;
        }
        const uint8_t* nal = check.data + offset;
        const uint32_t length = LoadBE(nal, lengthSize);
        if (length == 0 || length > check.size - offset || (nal[lengthSize] & 0x80) != 0)
            ++check.bad;
    }
}

// Walks the boxes of the length bytes at p. A box that does not fit ends its level: what the walk
// found before it still counts.
void WalkBoxes(IsoCheck& check, const uint8_t* p, uint32_t length, int depth) {
    for (uint32_t b = 0; length - b >= 8 && depth < kMaxDepth;) {
        const Box box = ReadBox(p + b, length - b);
        if (box.size < box.headerLength || box.size > length - b)
            return;
        const uint8_t* payload = p + b + box.headerLength;
        const uint32_t payloadLength = static_cast<uint32_t>(box.size - box.headerLength);
        if (box.type == Tag("trak")) {
            check.track = Track{};
            WalkBoxes(check, payload, payloadLength, depth + 1);
            if (check.track.video && check.track.offsets != nullptr)
                ProbeTrack(check);
        } else if (box.type == Tag("mdia") || box.type == Tag("minf") || box.type == Tag("stbl")) {
            WalkBoxes(check, payload, payloadLength, depth + 1);
        } else if (box.type == Tag("stsd")) {
            ReadSampleDescription(check, payload, payloadLength);
        } else if (box.type == Tag("stco") || box.type == Tag("co64")) {
            check.track.offsets = payload;
            check.track.offsetsLength = payloadLength;
            check.track.wide = box.type == Tag("co64");
        }
        b += static_cast<uint32_t>(box.size);
    }
}

} // namespace

int CheckIsoMedia(const uint8_t* data, uint32_t size) {
    const uint8_t* moov = nullptr;
    uint32_t moovLength = 0;
    uint32_t pos = 0;
    while (size - pos >= 8) {
        Box box = ReadBox(data + pos, size - pos);
        if (box.size == 0 && box.headerLength == 8)
            box.size = size - pos;
        // Also refuses a 64-bit size cut off by the end of the file (left at 1) and every size past
        // 32 bits, since the file's own size fits 32 bits.
        if (box.size < box.headerLength || box.size > size - pos)
            return kDamaged;
        if (box.type == Tag("moov")) {
            moov = data + pos + box.headerLength;
            moovLength = static_cast<uint32_t>(box.size - box.headerLength);
        }
        pos += static_cast<uint32_t>(box.size);
    }
    if (pos != size)
        return kDamaged;
    if (moov == nullptr)
        return kUnknown;
    IsoCheck check;
    check.data = data;
    check.size = size;
    WalkBoxes(check, moov, moovLength, 0);
    if (check.probed == 0)
        return kUnknown;
    return check.bad != 0 ? kDamaged : kIntact;
}

} // namespace FileCheck
