/*
 * Reads the settings of a healthy reference video and writes a whole "moov" index for scanned
 * samples, with an optional sound track. On the reading side, ParseReferenceMoov finds "moov",
 * walks its tracks and lets TakeSound and TakeVideo copy out what passes their checks. On the
 * writing side, BuildSampleEntry makes a sample description from the scan's parameter sets, and
 * BuildMoov turns the sample list into tables. The writers append big-endian values to one byte
 * vector: Open leaves a zero size that Close fills in, so a box must be closed after its last
 * content and before anything that follows it.
 */
#include "formats/mp4_index.h"

#include <cstring>

#include "formats/byte_reader.h"

// Boxes read from a reference (payload offsets, after the 8-byte header):
//
// | box  | offset         | size | meaning                                                    |
// |------|----------------|------|------------------------------------------------------------|
// | tkhd | 76 / 80 (v0)   | 2    | integer parts of width and height (88 / 92 for version 1)  |
// | mdhd | 12 (v0), 20 v1 | 4    | timescale                                                  |
// | hdlr | 8              | 4    | handler type, "vide" or "soun"                             |
// | stsd | 8              | 4    | size of the first sample entry (entry count at 4)          |
// | stts | 4 / 12         | 4    | entry count / the first entry's sample delta               |
// | stsz | 4              | 4    | constant sample size (0: a table follows)                  |
//
// Sound sample entry (QuickTime sound description), from the entry's size field:
//
// | offset | size | meaning                                                         |
// |--------|------|-----------------------------------------------------------------|
// | 4      | 4    | format: "sowt", "twos", "raw ", "in24", "in32" for PCM          |
// | 16     | 2    | description version (0 or 1)                                   |
// | 24     | 2    | channels                                                        |
// | 26     | 2    | bits per sample                                                 |
// | 32     | 2    | integer part of the 16.16 sample rate                           |
// | 44     | 4    | bytes per frame (version 1, entry of 52 bytes or more)          |

namespace Mp4Fix {
namespace {

using FileCheck::LoadBE16;
using FileCheck::LoadBE32;
using FileCheck::LoadBE64;

// Bytes of a visual sample entry before its child boxes, its own size and type included.
// BuildSampleEntry writes the same head: 8 + 6 + 2 + 16 + 4 + 8 + 4 + 2 + 32 + 2 + 2 = 86.
constexpr uint32_t kVisualEntryHead = 86;

// Saturates instead of wrapping, so a count or duration beyond 32 bits becomes 0xFFFFFFFF and not
// a small, plausible number.
uint32_t Clamp32(uint64_t value) {
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

bool TypeIs(const uint8_t* p, const char* type) {
    return std::memcmp(p, type, 4) == 0;
}

void PutU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutU64(std::vector<uint8_t>& out, uint64_t value) {
    PutU32(out, static_cast<uint32_t>(value >> 32));
    PutU32(out, static_cast<uint32_t>(value));
}

void PutZeros(std::vector<uint8_t>& out, size_t count) {
    out.insert(out.end(), count, 0);
}

// Copies exactly four characters and leaves out the literal's terminating zero; short names
// therefore need their padding space, as in "url ".
void PutType(std::vector<uint8_t>& out, const char* type) {
    out.insert(out.end(), type, type + 4);
}

// Opens a box: its size is filled in by Close once its content is written.
size_t Open(std::vector<uint8_t>& out, const char* type) {
    const size_t at = out.size();
    PutU32(out, 0);
    PutType(out, type);
    return at;
}

// The position at must be the one Open returned for this box. The size runs from there to the
// current end of the vector, header included. A position is kept rather than a pointer because
// appending can reallocate the vector.
void Close(std::vector<uint8_t>& out, size_t at) {
    const uint32_t size = Clamp32(out.size() - at);
    out[at] = static_cast<uint8_t>(size >> 24);
    out[at + 1] = static_cast<uint8_t>(size >> 16);
    out[at + 2] = static_cast<uint8_t>(size >> 8);
    out[at + 3] = static_cast<uint8_t>(size);
}

// One 32-bit value covers the version byte and the three flag bytes, so 3 means version 0 with
// flags 3.
size_t OpenFull(std::vector<uint8_t>& out, const char* type, uint32_t versionFlags) {
    const size_t at = Open(out, type);
    PutU32(out, versionFlags);
    return at;
}

// The identity transform: the first two 1.0 values are 16.16 fixed point, the last is 2.30, hence
// 0x40000000.
void PutMatrix(std::vector<uint8_t>& out) {
    const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : matrix)
        PutU32(out, v);
}

// Writes a version 0 box. The duration is in the movie's units, 1000 per second, while PutMdhd
// takes the track's own units. Width and height become 16.16 numbers, so 1920 is stored as
// 0x07800000; a sound track passes 0 for both.
void PutTkhd(std::vector<uint8_t>& out, uint32_t trackId, uint32_t duration, uint16_t alternateGroup,
             uint16_t volume, uint16_t width, uint16_t height) {
    const size_t at = OpenFull(out, "tkhd", 3);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, trackId);
    PutU32(out, 0);
    PutU32(out, duration);
    PutZeros(out, 8);
    PutU16(out, 0);
    PutU16(out, alternateGroup);
    PutU16(out, volume);
    PutU16(out, 0);
    PutMatrix(out);
    PutU32(out, uint32_t{width} << 16);
    PutU32(out, uint32_t{height} << 16);
    Close(out, at);
}

void PutMdhd(std::vector<uint8_t>& out, uint32_t timescale, uint32_t duration) {
    const size_t at = OpenFull(out, "mdhd", 0);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, timescale);
    PutU32(out, duration);
    PutU16(out, 0x55C4);
    PutU16(out, 0);
    Close(out, at);
}

void PutHdlr(std::vector<uint8_t>& out, const char* handler, const char* name) {
    const size_t at = OpenFull(out, "hdlr", 0);
    PutU32(out, 0);
    PutType(out, handler);
    PutZeros(out, 12);
    // The extra byte copies the terminating zero, which ends the name inside the box.
    out.insert(out.end(), name, name + std::strlen(name) + 1);
    Close(out, at);
}

void PutDinf(std::vector<uint8_t>& out) {
    const size_t dinf = Open(out, "dinf");
    const size_t dref = OpenFull(out, "dref", 0);
    PutU32(out, 1);
    // Flag 1 says that the media data lies in the same file as the index, so the entry carries no
    // location string. It is the single data reference, number 1, which BuildSampleEntry names in
    // its entry.
    const size_t url = OpenFull(out, "url ", 1);
    Close(out, url);
    Close(out, dref);
    Close(out, dinf);
}

// The entry must be a complete box with its size and type, because it is copied as it stands.
// Being the only one, it is description 1 in both "stsc" tables.
void PutStsd(std::vector<uint8_t>& out, const std::vector<uint8_t>& entry) {
    const size_t at = OpenFull(out, "stsd", 0);
    PutU32(out, 1);
    out.insert(out.end(), entry.begin(), entry.end());
    Close(out, at);
}

// The boxes inside "moov" with 32-bit sizes only: the next child of payload at pos, or false.
bool NextChild(const uint8_t* payload, uint32_t size, uint32_t& pos, const uint8_t*& child,
               uint32_t& childSize) {
    // An accepted box fits in what is left, so pos cannot pass size and this unsigned subtraction
    // cannot wrap.
    if (size - pos < 8)
        return false;
    const uint32_t boxSize = LoadBE32(payload + pos);
    // The special sizes 0 (to the end) and 1 (64-bit size follows), which FindBox handles, fail
    // here and end the walk.
    if (boxSize < 8 || boxSize > size - pos)
        return false;
    // The child starts at its header, unlike FindBox's result, which is the payload; callers add 4
    // for the type and 8 for the content.
    child = payload + pos;
    childSize = boxSize;
    pos += boxSize;
    return true;
}

// Payload pointers into the reference file's buffer. They own nothing and hold only while that
// buffer is unchanged; a box that was not found stays null with size 0.
struct TrackBoxes {
    const uint8_t* tkhd = nullptr;
    uint32_t tkhdSize = 0;
    const uint8_t* hdlr = nullptr;
    uint32_t hdlrSize = 0;
    const uint8_t* mdhd = nullptr;
    uint32_t mdhdSize = 0;
    const uint8_t* stbl = nullptr;
    uint32_t stblSize = 0;
    const uint8_t* stsd = nullptr;
    uint32_t stsdSize = 0;
    const uint8_t* stts = nullptr;
    uint32_t sttsSize = 0;
    const uint8_t* stsz = nullptr;
    uint32_t stszSize = 0;
};

// Descends through "mdia", "minf" and "stbl" and stops at the first level that is absent, leaving
// everything below it null. Callers must therefore check each box they read.
TrackBoxes FindTrackBoxes(const uint8_t* trak, uint32_t size) {
    TrackBoxes t;
    t.tkhd = FindBox(trak, size, "tkhd", t.tkhdSize);
    uint32_t mdiaSize = 0;
    const uint8_t* mdia = FindBox(trak, size, "mdia", mdiaSize);
    if (!mdia)
        return t;
    t.hdlr = FindBox(mdia, mdiaSize, "hdlr", t.hdlrSize);
    t.mdhd = FindBox(mdia, mdiaSize, "mdhd", t.mdhdSize);
    uint32_t minfSize = 0;
    const uint8_t* minf = FindBox(mdia, mdiaSize, "minf", minfSize);
    if (!minf)
        return t;
    t.stbl = FindBox(minf, minfSize, "stbl", t.stblSize);
    if (!t.stbl)
        return t;
    t.stsd = FindBox(t.stbl, t.stblSize, "stsd", t.stsdSize);
    t.stts = FindBox(t.stbl, t.stblSize, "stts", t.sttsSize);
    t.stsz = FindBox(t.stbl, t.stblSize, "stsz", t.stszSize);
    return t;
}

// Callers must first check that "mdhd" exists with more than 23 payload bytes, since version 1
// reads offsets 20 to 23.
uint32_t MdhdTimescale(const TrackBoxes& t) {
    return t.mdhd[0] == 1 ? LoadBE32(t.mdhd + 20) : LoadBE32(t.mdhd + 12);
}

bool Handler(const TrackBoxes& t, const char* type) {
    return t.hdlr && t.hdlrSize >= 12 && TypeIs(t.hdlr + 8, type);
}

// The first sample entry of stsd when it has at least minimum bytes and fits; its size or 0.
uint32_t FirstEntry(const TrackBoxes& t, uint32_t minimum) {
    // Callers have already required more than 15 bytes of "stsd", which covers this read and keeps
    // the subtraction below from wrapping.
    const uint32_t entrySize = LoadBE32(t.stsd + 8);
    if (entrySize < minimum || entrySize > t.stsdSize - 8)
        return 0;
    return entrySize;
}

// Accepts only PCM sound with a constant sample size. Nothing is written to ref until every check
// has passed, so after a failure the caller can try the next track with the same ref.
bool TakeSound(const TrackBoxes& t, RefInfo& ref) {
    if (!Handler(t, "soun") || !t.stsd || t.stsdSize <= 15 || !t.mdhd || t.mdhdSize <= 23 || !t.stbl)
        return false;
    const uint32_t entrySize = FirstEntry(t, 36);
    if (!entrySize || !t.stsz || t.stszSize <= 11)
        return false;
    const uint8_t* entry = t.stsd + 8;
    const bool in24 = TypeIs(entry + 4, "in24");
    const bool in32 = TypeIs(entry + 4, "in32");
    if (!in24 && !in32 && !TypeIs(entry + 4, "sowt") && !TypeIs(entry + 4, "twos") &&
        !TypeIs(entry + 4, "raw "))
        return false;
    const uint16_t version = LoadBE16(entry + 16);
    uint32_t bytesPerFrame = 0;
    // Version 0 derives the frame size: 2 channels of 16-bit "sowt" give 2 * (16 / 8) = 4 bytes,
    // and 2 channels of "in24" give 6. Version 1 states it at offset 44. Any other version, or a
    // version 1 entry that is too short, leaves 0 and is refused below.
    if (version == 0) {
        const uint32_t bytesPerSample = in24 ? 3 : in32 ? 4 : LoadBE16(entry + 26) / 8u;
        bytesPerFrame = LoadBE16(entry + 24) * bytesPerSample;
    } else if (version == 1 && entrySize >= 52) {
        bytesPerFrame = LoadBE32(entry + 44);
    }
    const uint32_t timescale = MdhdTimescale(t);
    const uint32_t sampleSize = LoadBE32(t.stsz + 4);
    // The timescale must equal the sample rate, so that one time unit is one sample, as the sound
    // "stts" assumes. The rate field holds 16 bits, so 48000 can match but 96000 cannot. A sample
    // size of 0 would mean a size table, which BuildSoundTrak does not write.
    if (timescale == 0 || timescale != LoadBE16(entry + 32) || bytesPerFrame < 1 || bytesPerFrame > 64 ||
        sampleSize == 0)
        return false;
    ref.soundEntry.assign(entry, entry + entrySize);
    ref.soundTimescale = timescale;
    ref.bytesPerFrame = bytesPerFrame;
    ref.soundSampleSize = sampleSize;
    ref.soundValid = true;
    return true;
}

// Returns true once the codec and its configuration are usable, even when the timing is absent;
// videoValid tells the two cases apart. Fields are filled step by step, so the caller passes a
// fresh RefInfo.
bool TakeVideo(const TrackBoxes& t, RefInfo& ref) {
    if (!Handler(t, "vide") || !t.stsd || t.stsdSize <= 15 || !t.mdhd || t.mdhdSize <= 23)
        return false;
    const uint32_t entrySize = FirstEntry(t, kVisualEntryHead);
    if (!entrySize)
        return false;
    const uint8_t* entry = t.stsd + 8;
    uint32_t codec = kCodecNone;
    if (TypeIs(entry + 4, "avc1") || TypeIs(entry + 4, "avc3"))
        codec = kCodecAvc;
    else if (TypeIs(entry + 4, "hvc1") || TypeIs(entry + 4, "hev1"))
        codec = kCodecHevc;
    if (codec == kCodecNone)
        return false;
    uint32_t configSize = 0;
    // The configuration box is searched for among the children after the fixed head. The size
    // tests below come before the reads of config[4] and config[21], whose low two bits hold the
    // NAL length size minus one.
    const uint8_t* config = FindBox(entry + kVisualEntryHead, entrySize - kVisualEntryHead,
                                    codec == kCodecAvc ? "avcC" : "hvcC", configSize);
    // Only 4-byte NAL lengths match what the scan found in the stream.
    if (!config || (codec == kCodecAvc && (configSize < 5 || (config[4] & 3) != 3)) ||
        (codec == kCodecHevc && (configSize < 22 || (config[21] & 3) != 3)))
        return false;
    ref.codec = codec;
    ref.videoEntry.assign(entry, entry + entrySize);
    ref.timescale = MdhdTimescale(t);
    // Only the first run's delta is taken, as the duration of every frame; more than 15 bytes are
    // needed to reach it at offset 12.
    if (t.stts && t.sttsSize > 15 && LoadBE32(t.stts + 4) != 0)
        ref.frameDuration = LoadBE32(t.stts + 12);
    if (t.tkhd) {
        const bool v1 = t.tkhd[0] == 1;
        // Each minimum is the end of the height field: 80 + 4 for version 0 and 92 + 4 for version
        // 1. A shorter box leaves width and height at 0.
        if (t.tkhdSize >= (v1 ? 96u : 84u)) {
            ref.width = LoadBE16(t.tkhd + (v1 ? 88 : 76));
            ref.height = LoadBE16(t.tkhd + (v1 ? 92 : 80));
        }
    }
    ref.videoValid = ref.timescale != 0 && ref.frameDuration != 0;
    return true;
}

// Needs at least one SPS in the scan, which BuildSampleEntry checks before calling.
void PutAvcC(std::vector<uint8_t>& out, const NalScan& scan) {
    const size_t at = Open(out, "avcC");
    const std::vector<uint8_t>& first = scan.sps.front();
    out.push_back(1);
    // Byte 0 of the SPS is its NAL header; the next three are profile, constraint flags and level.
    // A unit too short to hold one of them gets 66, 0 or 30 in its place.
    out.push_back(first.size() >= 2 ? first[1] : 66);
    out.push_back(first.size() >= 3 ? first[2] : 0);
    out.push_back(first.size() >= 4 ? first[3] : 30);
    // The low two bits are 3, declaring 4-byte NAL lengths, the same setting TakeVideo demands of
    // a reference.
    out.push_back(0xFF);
    // The top three bits are reserved ones and the count sits below them, so a single SPS gives
    // 0xE1.
    out.push_back(static_cast<uint8_t>(0xE0 | scan.sps.size()));
    for (const auto& unit : scan.sps) {
        PutU16(out, static_cast<uint16_t>(unit.size()));
        out.insert(out.end(), unit.begin(), unit.end());
    }
    out.push_back(static_cast<uint8_t>(scan.pps.size()));
    for (const auto& unit : scan.pps) {
        PutU16(out, static_cast<uint16_t>(unit.size()));
        out.insert(out.end(), unit.begin(), unit.end());
    }
    Close(out, at);
}

void PutHvcC(std::vector<uint8_t>& out, const NalScan& scan, const SpsInfo& sps) {
    const size_t at = Open(out, "hvcC");
    out.push_back(1);
    const std::vector<uint8_t>& first = scan.sps.front();
    std::vector<uint8_t> rbsp;
    // Skips the 2-byte HEVC NAL header and removes the emulation prevention bytes, which would
    // otherwise shift the fields copied next.
    if (first.size() > 2)
        rbsp = RemoveEmulationPrevention(first.data() + 2, first.size() - 2);
    // After the first payload byte come 12 bytes of general profile, tier, compatibility,
    // constraint and level data, which "hvcC" stores in the same layout. A shorter SPS yields
    // zeros, so the later fields keep their offsets.
    if (rbsp.size() >= 13)
        out.insert(out.end(), rbsp.begin() + 1, rbsp.begin() + 13);
    else
        PutZeros(out, 12);
    PutU16(out, 0xF000);
    out.push_back(0xFC);
    out.push_back(static_cast<uint8_t>(0xFC | (sps.chromaFormat & 3)));
    // The record stores the depth minus 8 in three bits; masking gives that for depths 8 to 15, so
    // 10 leaves 2 and the byte is 0xFA.
    out.push_back(static_cast<uint8_t>(0xF8 | (sps.bitDepthLuma & 7)));
    out.push_back(static_cast<uint8_t>(0xF8 | (sps.bitDepthChroma & 7)));
    PutU16(out, 0);
    // Packs one temporal layer, the nested flag and, in the low two bits, 3 for 4-byte NAL
    // lengths.
    out.push_back(0x0F);
    out.push_back(3);
    const std::vector<std::vector<uint8_t>>* lists[3] = {&scan.vps, &scan.sps, &scan.pps};
    for (int i = 0; i < 3; ++i) {
        // The high bit marks the array as complete; 32, 33 and 34 are the VPS, SPS and PPS unit
        // types, so the order of lists must stay as it is. An empty list still writes its array
        // with a count of 0.
        out.push_back(static_cast<uint8_t>(0x80 | (32 + i)));
        PutU16(out, static_cast<uint16_t>(lists[i]->size()));
        for (const auto& unit : *lists[i]) {
            PutU16(out, static_cast<uint16_t>(unit.size()));
            out.insert(out.end(), unit.begin(), unit.end());
        }
    }
    Close(out, at);
}

} // namespace

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Walks siblings only and does not enter them. It returns the payload, past an 8- or 16-byte
// header, and leaves payloadSize untouched when it returns null.
const uint8_t* FindBox(const uint8_t* data, uint32_t length, const char type[4], uint32_t& payloadSize) {
    uint32_t pos = 0;
    while (length - pos >= 8) {
        const uint8_t* p = data + pos;
        uint64_t size = LoadBE32(p);
        uint32_t header = 8;
        // Size 1 means that a 64-bit size follows the type. With fewer than 16 bytes left the size
        // stays 1 and fails the check below.
        if (size == 1 && length - pos >= 16) {
            size = LoadBE64(p + 8);
            header = 16;
        } else if (size == 0) {
            size = length - pos;
        }
        // A box that is smaller than its header or overruns the range ends the search, because the
        // next sibling's position can no longer be known. This also keeps pos within length.
        if (size < header || size > 0xFFFFFFFFu || size > length - pos)
            return nullptr;
        if (TypeIs(p + 4, type)) {
            payloadSize = static_cast<uint32_t>(size - header);
            return p + header;
        }
        pos += static_cast<uint32_t>(size);
    }
    return nullptr;
}

// Takes the first track that TakeSound accepts and the first that TakeVideo accepts, in either
// order. A file with no "moov", or one too large for 32-bit lengths, returns the empty defaults.
RefInfo ParseReferenceMoov(const std::vector<uint8_t>& file) {
    RefInfo ref;
    if (file.size() > 0xFFFFFFFFu)
        return ref;
    uint32_t moovSize = 0;
    const uint8_t* moov = FindBox(file.data(), static_cast<uint32_t>(file.size()), "moov", moovSize);
    if (!moov)
        return ref;
    uint32_t pos = 0;
    const uint8_t* child = nullptr;
    uint32_t childSize = 0;
    bool haveVideo = false;
    while (NextChild(moov, moovSize, pos, child, childSize)) {
        if (!TypeIs(child + 4, "trak"))
            continue;
        const TrackBoxes t = FindTrackBoxes(child + 8, childSize - 8);
        if (!ref.soundValid && TakeSound(t, ref))
            continue;
        if (!haveVideo) {
            // A separate RefInfo lets the video fields be moved over one by one without
            // overwriting sound settings already taken.
            RefInfo video;
            if (TakeVideo(t, video)) {
                // Set even when videoValid is false, so a first video track without usable timing
                // is not replaced by a later one.
                haveVideo = true;
                ref.codec = video.codec;
                ref.videoEntry = std::move(video.videoEntry);
                ref.width = video.width;
                ref.height = video.height;
                ref.timescale = video.timescale;
                ref.frameDuration = video.frameDuration;
                ref.videoValid = video.videoValid;
            }
        }
    }
    return ref;
}

// Returns an empty vector when the scan holds no SPS. Otherwise the result is a closed box that
// can be passed to BuildMoov as its sampleEntry.
std::vector<uint8_t> BuildSampleEntry(const NalScan& scan, const SpsInfo& sps) {
    std::vector<uint8_t> entry;
    if (scan.sps.empty())
        return entry;
    const size_t at = Open(entry, scan.codec == kCodecHevc ? "hvc1" : "avc1");
    PutZeros(entry, 6);
    PutU16(entry, 1);
    PutZeros(entry, 16);
    PutU16(entry, static_cast<uint16_t>(sps.width));
    PutU16(entry, static_cast<uint16_t>(sps.height));
    PutU32(entry, 0x00480000);
    PutU32(entry, 0x00480000);
    PutU32(entry, 0);
    PutU16(entry, 1);
    PutZeros(entry, 32);
    PutU16(entry, 0x0018);
    PutU16(entry, 0xFFFF);
    if (scan.codec == kCodecHevc)
        PutHvcC(entry, scan, sps);
    else
        PutAvcC(entry, scan);
    Close(entry, at);
    return entry;
}

std::vector<uint8_t> BuildMoov(const std::vector<uint8_t>& sampleEntry, const NalScan& scan, uint16_t width,
                               uint16_t height, uint32_t timescale, uint32_t frameDuration,
                               const SoundPlan* sound) {
    const uint64_t n = scan.samples.size();
    // n × D fits in 64 bits (both below 2^32); times 1000 it could not, so divide first by parts.
    const uint64_t mediaDuration = n * frameDuration;
    // 100 frames of 1001 units at timescale 30000 make 100100: 3 whole seconds give 3000, the
    // remaining 10100 units give 336, together 3336 ms.
    const uint64_t movieDuration =
        timescale == 0 ? 0 : mediaDuration / timescale * 1000 + mediaDuration % timescale * 1000 / timescale;
    const uint32_t m = Clamp32(movieDuration);

    std::vector<uint8_t> out;
    // Each sample takes at most 16 table bytes: 4 in "stsz", 8 in "co64" and 4 in "stss".
    out.reserve(1024 + scan.samples.size() * 16);
    const size_t moov = Open(out, "moov");

    const size_t mvhd = OpenFull(out, "mvhd", 0);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 1000);
    PutU32(out, m);
    PutU32(out, 0x00010000);
    PutU16(out, 0x0100);
    PutZeros(out, 10);
    PutMatrix(out);
    PutZeros(out, 24);
    // The next free track number: video is track 1 and sound, when present, is track 2.
    PutU32(out, sound ? 3 : 2);
    Close(out, mvhd);

    const size_t trak = Open(out, "trak");
    PutTkhd(out, 1, m, 0, 0, width, height);
    const size_t mdia = Open(out, "mdia");
    PutMdhd(out, timescale, Clamp32(mediaDuration));
    PutHdlr(out, "vide", "VideoHandler");
    const size_t minf = Open(out, "minf");
    const size_t vmhd = OpenFull(out, "vmhd", 1);
    PutZeros(out, 8);
    Close(out, vmhd);
    PutDinf(out);
    const size_t stbl = Open(out, "stbl");
    PutStsd(out, sampleEntry);

    const size_t stts = OpenFull(out, "stts", 0);
    // One run covers all samples, so every frame gets the same duration.
    PutU32(out, 1);
    PutU32(out, Clamp32(n));
    PutU32(out, frameDuration);
    Close(out, stts);

    uint64_t keyframes = 0;
    for (const NalSample& s : scan.samples)
        keyframes += s.keyframe ? 1 : 0;
    // Without "stss" readers take every sample as a sync point, so the table is needed only when
    // some samples are keyframes and others are not. Samples count from 1: keyframes at indexes 0
    // and 30 are written as 1 and 31.
    if (keyframes > 0 && keyframes < n) {
        const size_t stss = OpenFull(out, "stss", 0);
        PutU32(out, Clamp32(keyframes));
        for (size_t i = 0; i < scan.samples.size(); ++i)
            if (scan.samples[i].keyframe)
                PutU32(out, Clamp32(i + 1));
        Close(out, stss);
    }

    const size_t stsc = OpenFull(out, "stsc", 0);
    // One run from chunk 1 with one sample per chunk makes chunk and sample numbers equal. That is
    // why "co64" below has one offset per sample, and samples may lie anywhere in the file.
    PutU32(out, 1);
    PutU32(out, 1);
    PutU32(out, 1);
    PutU32(out, 1);
    Close(out, stsc);

    const size_t stsz = OpenFull(out, "stsz", 0);
    // Constant size 0 announces the per-sample table that follows the count.
    PutU32(out, 0);
    PutU32(out, Clamp32(n));
    for (const NalSample& s : scan.samples)
        PutU32(out, s.size);
    Close(out, stsz);

    const size_t co64 = OpenFull(out, "co64", 0);
    PutU32(out, Clamp32(n));
    // Offsets are written unchanged and count from the start of the file, so they hold only if the
    // sample data stays where the scan's offsets say.
    for (const NalSample& s : scan.samples)
        PutU64(out, s.offset);
    Close(out, co64);

    Close(out, stbl);
    Close(out, minf);
    Close(out, mdia);
    Close(out, trak);

    // The sound track must be added before "moov" is closed, or its bytes would fall outside the
    // box size.
    if (sound)
        BuildSoundTrak(out, *sound, movieDuration);
    Close(out, moov);
    return out;
}

// movieDuration arrives in milliseconds for "tkhd", while "mdhd" counts sound samples.
// totalSamples must equal the sum over the chunks, because "stts" and "stsz" use the total and
// "stsc" uses the chunks' own counts.
void BuildSoundTrak(std::vector<uint8_t>& out, const SoundPlan& sound, uint64_t movieDuration) {
    const size_t trak = Open(out, "trak");
    PutTkhd(out, 2, Clamp32(movieDuration), 1, 0x0100, 0, 0);
    const size_t mdia = Open(out, "mdia");
    PutMdhd(out, sound.soundTimescale, Clamp32(sound.totalSamples));
    PutHdlr(out, "soun", "SoundHandler");
    const size_t minf = Open(out, "minf");
    const size_t smhd = OpenFull(out, "smhd", 0);
    PutU32(out, 0);
    Close(out, smhd);
    PutDinf(out);
    const size_t stbl = Open(out, "stbl");
    PutStsd(out, sound.soundEntry);

    const size_t stts = OpenFull(out, "stts", 0);
    PutU32(out, 1);
    PutU32(out, Clamp32(sound.totalSamples));
    // Each sample lasts one unit, which is right when soundTimescale is the sample rate, as
    // TakeSound requires.
    PutU32(out, 1);
    Close(out, stts);

    std::vector<std::pair<uint32_t, uint32_t>> runs; // (first chunk, samples per chunk)
    // Only a change in the sample count starts a new run: chunks of 1024, 1024 and 512 samples
    // give (1, 1024) and (3, 512), each run lasting until the next one's first chunk.
    for (size_t i = 0; i < sound.chunks.size(); ++i)
        if (runs.empty() || runs.back().second != sound.chunks[i].samples)
            runs.emplace_back(Clamp32(i + 1), sound.chunks[i].samples);
    const size_t stsc = OpenFull(out, "stsc", 0);
    PutU32(out, Clamp32(runs.size()));
    for (const auto& run : runs) {
        PutU32(out, run.first);
        PutU32(out, run.second);
        PutU32(out, 1);
    }
    Close(out, stsc);

    const size_t stsz = OpenFull(out, "stsz", 0);
    // A non-zero constant size means that no table follows, only the sample count.
    PutU32(out, sound.soundSampleSize);
    PutU32(out, Clamp32(sound.totalSamples));
    Close(out, stsz);

    const size_t co64 = OpenFull(out, "co64", 0);
    PutU32(out, Clamp32(sound.chunks.size()));
    for (const SoundChunk& chunk : sound.chunks)
        PutU64(out, chunk.offset);
    Close(out, co64);

    Close(out, stbl);
    Close(out, minf);
    Close(out, mdia);
    Close(out, trak);
}

} // namespace Mp4Fix
