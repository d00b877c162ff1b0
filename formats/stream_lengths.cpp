// Length probes for formats that are chains of self-sized units: MPEG audio frames, RAR headers,
// Ogg pages, Matroska elements and ASF objects. Each walks the chain from the window's start to
// the format's own end mark.
#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/byte_reader.h"
#include "formats/length_probes.h"

namespace Ntfs {

namespace {

using FileCheck::LoadBE32;

// These caps bound the loops and the buffers sized from file data, so a damaged or endless chain
// ends in finite time and memory.
constexpr uint32_t kMaxFrames = 4000000;
constexpr uint32_t kMaxId3Padding = 4096;
constexpr uint32_t kMaxRarHeaders = 1000000;
constexpr uint64_t kMaxRar5Header = 2097152; // 2 MiB
constexpr uint32_t kMaxOggPages = 4000000;
constexpr uint32_t kMaxEbmlHeader = 4096;
constexpr uint32_t kMaxSegmentChildren = 10000000;
constexpr uint32_t kMaxAsfHeader = 16777216; // 16 MiB
constexpr int kMaxAsfObjects = 16;

// Bit rates in kbit/s by bitrate index: MPEG-1 Layer I, II, III; MPEG-2 and 2.5 Layer I; MPEG-2
// and 2.5 Layers II and III.
constexpr uint16_t kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};
// Sample rates by version bits (00 MPEG-2.5, 10 MPEG-2, 11 MPEG-1) and sample-rate index.
constexpr uint32_t kSampleRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

const uint8_t kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfVideoGuid[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                   0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

bool Contains(const std::vector<uint8_t>& bytes, const uint8_t* pattern, size_t n) {
    return std::search(bytes.begin(), bytes.end(), pattern, pattern + n) != bytes.end();
}

bool ContainsText(const std::vector<uint8_t>& bytes, const char* text) {
    return Contains(bytes, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// The ids include their length marker bits, so they match only values read by ReadEbmlNumber with
// keepMarker set.
bool AcceptedSegmentChild(uint64_t id) {
    switch (id) {
    case 0x1F43B675: // Cluster
    case 0x1549A966: // Info
    case 0x1654AE6B: // Tracks
    case 0x114D9B74: // SeekHead
    case 0x1C53BB6B: // Cues
    case 0x1941A469: // Attachments
    case 0x1043A770: // Chapters
    case 0x1254C367: // Tags
    case 0xEC:       // Void
        return true;
    default:
        return false;
    }
}

// Starts after the 8-byte signature. Each header is a 4-byte CRC, its size, then that many bytes,
// followed by any data. With pos 8 and a one-byte size field, h is 13; a header of 10 and data of
// 100 put the next header at 123.
uint64_t Rar5Length(Probe& probe) {
    uint64_t pos = 8;
    for (uint32_t n = 0; n < kMaxRarHeaders; ++n) {
        uint64_t at = pos + 4;
        uint64_t headerSize = 0, type = 0, flags = 0, extra = 0, data = 0;
        if (!ReadRarVint(probe, at, headerSize) || headerSize < 1 || headerSize > kMaxRar5Header)
            return 0;
        const uint64_t h = at;
        if (!ReadRarVint(probe, at, type) || type < 1 || type > 5 || !ReadRarVint(probe, at, flags))
            return 0;
        // The extra area is already part of headerSize; its length is read only because the data
        // size comes after it.
        if ((flags & 1) && !ReadRarVint(probe, at, extra))
            return 0;
        if ((flags & 2) && !ReadRarVint(probe, at, data))
            return 0;
        // Sizes come from the candidate: a sum that wraps or passes the window ends nothing.
        if (h > probe.WindowLength() || headerSize > probe.WindowLength() - h ||
            data > probe.WindowLength() - h - headerSize)
            return 0;
        uint64_t next = h + headerSize + data;
        if (type == 5)
            return next;
        pos = next;
    }
    return 0;
}

// Starts after the 7-byte signature and adds each block's header size and data size until the end
// block. Requiring headerSize to be at least 7 guarantees that the walk advances.
uint64_t Rar4Length(Probe& probe) {
    uint64_t pos = 7;
    for (uint32_t n = 0; n < kMaxRarHeaders; ++n) {
        uint8_t block[11];
        if (!probe.Read(pos, block, 7))
            return 0;
        uint8_t type = block[2];
        uint16_t flags = LoadLE16(block + 3);
        uint16_t headerSize = LoadLE16(block + 5);
        if (type < 0x72 || type > 0x7B || headerSize < 7)
            return 0;
        uint64_t add = 0;
        // Four more bytes are read only for blocks that carry a data size, so a bare 7-byte end
        // block needs nothing beyond itself.
        if ((flags & 0x8000) || type == 0x74) {
            if (!probe.Read(pos, block, 11))
                return 0;
            add = LoadLE32(block + 7);
        }
        pos += headerSize + add;
        if (type == 0x7B)
            return pos;
    }
    return 0;
}

} // namespace

// Returns 0 for anything that is not a usable frame header, including free-format streams (bitrate
// index 0), whose length the header does not give. FF FB 90 00 is MPEG-1 Layer III at 128 kbit/s
// and 44100 Hz: 144000 * 128 / 44100 gives 417 bytes.
uint32_t Mp3FrameLength(const uint8_t* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return 0;
    uint32_t version = (h[1] >> 3) & 3;
    uint32_t layer = (h[1] >> 1) & 3;
    uint32_t bitrateIndex = h[2] >> 4;
    uint32_t rateIndex = (h[2] >> 2) & 3;
    uint32_t padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    bool mpeg1 = version == 3;
    // layer bits: 3 Layer I, 2 Layer II, 1 Layer III.
    int table = mpeg1 ? 3 - static_cast<int>(layer) : (layer == 3 ? 3 : 4);
    uint32_t bitRate = kBitRates[table][bitrateIndex];
    uint32_t sampleRate = kSampleRates[version][rateIndex];
    if (layer == 3)
        return 4 * (12000 * bitRate / sampleRate + padding);
    if (layer == 2 || mpeg1)
        return 144000 * bitRate / sampleRate + padding;
    // MPEG-2 and 2.5 Layer III frames hold half as many samples, hence half the factor.
    return 72000 * bitRate / sampleRate + padding;
}

// Skips a leading ID3v2 tag, then follows frames until one fails to parse or to match the first.
// That failure is the normal end of the audio; the frame count decides whether the chain is
// believable.
uint64_t Mp3Length(Probe& probe, bool hasId3Tag) {
    uint64_t pos = 0;
    if (hasId3Tag) {
        uint8_t tag[10];
        if (!probe.Read(0, tag, sizeof tag))
            return 0;
        uint32_t size = 0;
        for (int i = 6; i < 10; ++i) {
            if (tag[i] & 0x80)
                return 0;
            // The tag size has 7 bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, which excludes
            // the 10-byte header and the optional 10-byte footer.
            size = size << 7 | tag[i];
        }
        pos = 10 + uint64_t{size} + ((tag[5] & 0x10) ? 10 : 0);
        // Tolerates zero bytes between the tag and the first frame.
        for (uint32_t n = 0; n < kMaxId3Padding; ++n) {
            uint8_t byte = 0;
            if (!probe.Read(pos, &byte, 1))
                return 0;
            if (byte != 0)
                break;
            ++pos;
        }
    }
    uint8_t first[4] = {};
    uint32_t frames = 0;
    for (; frames < kMaxFrames; ++frames) {
        uint8_t header[4];
        if (!probe.Read(pos, header, 4))
            break;
        uint32_t n = Mp3FrameLength(header);
        if (n < 24)
            break;
        // Version, layer and sample rate must stay those of the first frame. The bit rate may
        // vary, and OR-ing with 1 ignores the CRC protection bit.
        if (frames == 0)
            std::memcpy(first, header, 4);
        else if ((header[1] | 1) != (first[1] | 1) || ((header[2] >> 2) & 3) != ((first[2] >> 2) & 3))
            break;
        pos += n;
    }
    // Without a tag there is less evidence of an MP3, so a longer run is required.
    if (frames < (hasId3Tag ? 10u : 30u))
        return 0;
    // An ID3v1 tag follows the last frame and has a fixed size of 128 bytes.
    uint8_t trailer[3];
    if (probe.Read(pos, trailer, 3) && std::memcmp(trailer, "TAG", 3) == 0)
        return pos + 128;
    return pos;
}

// Least significant 7-bit group first, with the high bit meaning that more follow: 85 01 is 5 +
// 128 = 133. offset moves only on success, but value is overwritten either way.
bool ReadRarVint(Probe& probe, uint64_t& offset, uint64_t& value) {
    value = 0;
    for (int i = 0; i < 10; ++i) {
        uint8_t byte = 0;
        if (!probe.Read(offset + i, &byte, 1))
            return false;
        value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) {
            offset += i + 1;
            return true;
        }
    }
    return false;
}

uint64_t RarLength(Probe& probe, bool rar5) {
    return rar5 ? Rar5Length(probe) : Rar4Length(probe);
}

// extension is set before anything is validated, so it means something only when the result is not
// 0.
uint64_t OggLength(Probe& probe, std::wstring& extension) {
    extension = L".ogg";
    uint64_t pos = 0;
    for (uint32_t page = 0; page < kMaxOggPages; ++page) {
        uint8_t header[27];
        if (!probe.Read(pos, header, sizeof header) || std::memcmp(header, "OggS", 4) != 0 || header[4] != 0)
            return 0;
        uint8_t segments[255];
        uint32_t count = header[26];
        if (!probe.Read(pos + 27, segments, count))
            return 0;
        // The body length is the sum of the segment table: entries 255 and 10 make 265, so the
        // next page is 27 + 2 + 265 = 294 bytes on.
        uint64_t body = 0;
        for (uint32_t i = 0; i < count; ++i)
            body += segments[i];
        if (page == 0) {
            uint8_t magic[8];
            if (probe.Read(pos + 27 + count, magic, 8) && std::memcmp(magic, "OpusHead", 8) == 0)
                extension = L".opus";
        }
        uint64_t next = pos + 27 + count + body;
        // A stream that ends on its first page is rejected; running out of pages without an end
        // flag also gives 0.
        if (header[5] & 0x04)
            return page == 0 ? 0 : next;
        pos = next;
    }
    return 0;
}

// The zero bits leading the first byte give the width, and rejecting a zero byte keeps it at 8 or
// less. 40 02 is two bytes wide: 2 with the marker removed, 0x4002 with it kept. offset moves only
// on success.
bool ReadEbmlNumber(Probe& probe, uint64_t& offset, uint64_t& value, bool keepMarker, uint32_t& width) {
    uint8_t bytes[8];
    if (!probe.Read(offset, bytes, 1) || bytes[0] == 0)
        return false;
    width = 1;
    while (!(bytes[0] & (0x80 >> (width - 1))))
        ++width;
    if (!probe.Read(offset, bytes, width))
        return false;
    value = keepMarker ? bytes[0] : bytes[0] & ((0x80u >> (width - 1)) - 1);
    for (uint32_t i = 1; i < width; ++i)
        value = value << 8 | bytes[i];
    offset += width;
    return true;
}

uint64_t MatroskaLength(Probe& probe, std::wstring& extension) {
    uint64_t pos = 0, id = 0, size = 0;
    uint32_t width = 0;
    if (!ReadEbmlNumber(probe, pos, id, true, width) || id != 0x1A45DFA3 ||
        !ReadEbmlNumber(probe, pos, size, false, width) || size > kMaxEbmlHeader)
        return 0;
    std::vector<uint8_t> body(static_cast<size_t>(size));
    if (!probe.Read(pos, body.data(), static_cast<uint32_t>(size)))
        return 0;
    // The document type is found by searching the whole EBML header body, not by parsing its
    // elements.
    extension = ContainsText(body, "webm") ? L".webm" : L".mkv";
    if (extension == L".mkv" && !ContainsText(body, "matroska"))
        return 0;
    pos += size;
    if (!ReadEbmlNumber(probe, pos, id, true, width) || id != 0x18538067 ||
        !ReadEbmlNumber(probe, pos, size, false, width))
        return 0;
    // All value bits set means an unknown size: 127 for one byte, 2^56 - 1 for eight. width must
    // still be that of the Segment size just read.
    const uint64_t unknown = (1ull << (7 * width)) - 1;
    if (size != unknown)
        return pos + size;
    // With no declared size, the end is wherever the run of recognised children with known sizes
    // stops.
    for (uint32_t n = 0; n < kMaxSegmentChildren; ++n) {
        uint64_t at = pos, childId = 0, childSize = 0;
        uint32_t idWidth = 0, sizeWidth = 0;
        if (!ReadEbmlNumber(probe, at, childId, true, idWidth) || !AcceptedSegmentChild(childId) ||
            !ReadEbmlNumber(probe, at, childSize, false, sizeWidth) ||
            childSize == (1ull << (7 * sizeWidth)) - 1)
            break;
        pos = at + childSize;
    }
    return pos;
}

uint64_t AsfLength(Probe& probe, std::wstring& extension) {
    uint8_t object[24];
    if (!probe.Read(0, object, sizeof object) || std::memcmp(object, kAsfHeaderGuid, 16) != 0)
        return 0;
    uint64_t headerSize = LoadLE64(object + 16);
    // The header object cannot be smaller than 30 bytes, and the upper limit is checked before the
    // buffer is allocated.
    if (headerSize < 30 || headerSize > kMaxAsfHeader)
        return 0;
    extension = L".wma";
    std::vector<uint8_t> header(static_cast<size_t>(headerSize));
    if (probe.Read(0, header.data(), static_cast<uint32_t>(headerSize)) &&
        Contains(header, kAsfVideoGuid, 16))
        extension = L".wmv";
    uint64_t pos = headerSize;
    for (int n = 0; n < kMaxAsfObjects; ++n) {
        if (!probe.Read(pos, object, sizeof object))
            break;
        // Only the first four bytes of the GUID are compared.
        bool accepted = std::memcmp(object, "\x36\x26\xB2\x75", 4) == 0 ||
                        std::memcmp(object, "\x90\x08\x00\x33", 4) == 0 ||
                        std::memcmp(object, "\xD3\x29\xE2\xD6", 4) == 0;
        uint64_t size = LoadLE64(object + 16);
        // The minimum of 24, an object's own header, keeps the walk advancing. The read at pos has
        // succeeded by now, and the comparison subtracts rather than adds, so a huge size cannot
        // wrap.
        if (!accepted || size < 24 || size > probe.WindowLength() - pos)
            break;
        pos += size;
    }
    // A header with no accepted object after it does not count as a file.
    return pos > headerSize ? pos : 0;
}

} // namespace Ntfs
