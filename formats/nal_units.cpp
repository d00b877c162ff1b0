#include "formats/nal_units.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "formats/byte_reader.h"
#include "formats/sps.h"

// A unit as stored in an MP4/MOV "mdat" (ISO/IEC 14496-15 with 4-byte lengths):
//
// | offset | size | meaning                                                                  |
// |--------|------|--------------------------------------------------------------------------|
// | 0      | 4    | length n of the unit, big-endian, 2 to 32 MiB                            |
// | 4      | 1    | AVC header: forbidden bit (0), nal_ref_idc (2 bits), nal_unit_type (5)   |
// | 4      | 2    | HEVC header: forbidden bit, type (6 bits), nuh_layer_id (6), tid + 1 (3) |
// | 5 / 6  | ...  | the slice header starts with first_mb_in_slice (AVC, ue) or              |
// |        |      | first_slice_segment_in_pic_flag (HEVC, 1 bit)                            |

namespace Mp4Fix {
namespace {

using FileCheck::LoadBE32;

constexpr uint32_t kMaxUnit = 32u << 20;
constexpr uint32_t kBufferSize = 1u << 20;
constexpr uint32_t kSearchChunk = 65536;
constexpr uint64_t kResyncReach = 2u << 20;
constexpr uint32_t kResyncChunk = 4096;
constexpr uint32_t kMaxParameterSet = 4096;
constexpr size_t kMaxParameterSets = 4;

bool AvcSlice(uint32_t type) {
    return type == 1 || type == 5;
}
bool HevcSlice(uint32_t type) {
    return type <= 9 || (type >= 16 && type <= 21);
}

// Reads the unit header at offset; false when fewer than 6 bytes are left or it does not parse.
bool HeaderAt(BufferedReader& reader, uint32_t codec, uint64_t offset, NalInfo& info,
              uint8_t* head = nullptr) {
    if (offset >= reader.Size())
        return false;
    const uint64_t left = reader.Size() - offset;
    uint8_t bytes[8] = {};
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(8, left));
    if (n < 6 || !reader.Read(offset, bytes, n))
        return false;
    if (head)
        std::memcpy(head, bytes, 8);
    return ParseNalHeader(bytes, codec, left, info);
}

// Four valid units in a row from candidate, or fewer that end exactly at the data's end.
bool ConfirmRun(BufferedReader& reader, uint32_t codec, uint64_t candidate) {
    uint64_t q = candidate;
    for (int i = 0; i < 4; ++i) {
        NalInfo info;
        if (!HeaderAt(reader, codec, q, info))
            return false;
        q += uint64_t{info.length} + 4;
        if (q == reader.Size())
            return true;
    }
    return true;
}

// What a scan learns about the stream it follows, to tell a unit after a foreign stretch (sound,
// filler) from bytes that only look like one: the header bytes of the units it took, those of its
// slices that are not key frames, and the ids of the picture parameter sets it saw.
struct StreamTraits {
    std::bitset<256> headerByte;
    std::bitset<256> sliceHeaderByte;
    std::bitset<256> sliceSecondByte; // HEVC
    bool anySlice = false;
    std::bitset<256> ppsIds;
    // H.264 only: frame_num runs on by at most one from picture to picture.
    uint32_t log2MaxFrameNum = 0; // from the first SPS; 0 unknown
    bool separateColourPlane = false;
    int64_t lastFrameNum = -1;
};

// The frame_num of the AVC slice whose RBSP bits are at the pps id's end; false when unknown.
bool ReadFrameNum(BitReader& bits, const StreamTraits& traits, uint32_t& frameNum) {
    if (traits.log2MaxFrameNum == 0)
        return false;
    if (traits.separateColourPlane)
        bits.Skip(2);
    frameNum = bits.ReadBits(traits.log2MaxFrameNum);
    return !bits.Error();
}

void NoteUnit(StreamTraits& traits, uint32_t codec, const NalInfo& info, const uint8_t* head) {
    traits.headerByte.set(head[4]);
    if (!info.isSlice || info.isKeyframe)
        return;
    traits.anySlice = true;
    traits.sliceHeaderByte.set(head[4]);
    if (codec == kCodecHevc)
        traits.sliceSecondByte.set(head[5]);
}

// The first few RBSP bytes after the NAL header of the unit at offset.
std::vector<uint8_t> UnitStart(BufferedReader& reader, uint32_t codec, uint64_t offset, const NalInfo& info) {
    const uint32_t header = codec == kCodecHevc ? 2 : 1;
    uint8_t bytes[32] = {};
    const uint32_t n = std::min<uint32_t>(info.length, sizeof bytes);
    if (n <= header || !reader.Read(offset + 4, bytes, n))
        return {};
    return RemoveEmulationPrevention(bytes + header, n - header);
}

void NotePps(BufferedReader& reader, uint32_t codec, uint64_t offset, const NalInfo& info,
             StreamTraits& traits) {
    const std::vector<uint8_t> rbsp = UnitStart(reader, codec, offset, info);
    BitReader bits(rbsp.data(), rbsp.size());
    const uint32_t id = bits.ReadUe();
    if (!bits.Error() && id < 256)
        traits.ppsIds.set(id);
}

// A first slice of a picture that the stream vouches for although no unit follows it, as the last
// picture before a sound chunk: a slice header naming a picture parameter set the stream carries,
// a key frame coded as I, and for other pictures the same header bytes (reference flag and type)
// as the stream's earlier ones. PCM that reads like a header (a sine from zero gives 00 00 00 EB
// 01 ...) seldom passes all of that.
bool ConsistentSlice(BufferedReader& reader, uint32_t codec, uint64_t offset, const NalInfo& info,
                     const uint8_t* head, const StreamTraits& traits) {
    if (!info.isSlice || !info.firstSliceInPicture)
        return false;
    if (!info.isKeyframe && traits.anySlice &&
        (!traits.sliceHeaderByte.test(head[4]) ||
         (codec == kCodecHevc && !traits.sliceSecondByte.test(head[5]))))
        return false;
    const std::vector<uint8_t> rbsp = UnitStart(reader, codec, offset, info);
    BitReader bits(rbsp.data(), rbsp.size());
    if (codec == kCodecAvc) {
        bits.ReadUe();
        const uint32_t sliceType = bits.ReadUe();
        if (sliceType > 9)
            return false;
        if (info.isKeyframe && sliceType % 5 != 2 && sliceType % 5 != 4)
            return false;
    } else {
        bits.Skip(1);
        if (info.type >= 16 && info.type <= 23)
            bits.Skip(1);
    }
    const uint32_t id = bits.ReadUe();
    if (bits.Error() || id >= 256 || !traits.ppsIds.test(id))
        return false;
    uint32_t frameNum = 0;
    if (codec != kCodecAvc || traits.lastFrameNum < 0 || !ReadFrameNum(bits, traits, frameNum))
        return true;
    if (info.isKeyframe)
        return frameNum == 0;
    const uint64_t max = uint64_t{1} << traits.log2MaxFrameNum;
    const uint64_t last = static_cast<uint64_t>(traits.lastFrameNum);
    return frameNum == last || frameNum == (last + 1) % max;
}

// Keeps the frame_num of a slice taken, and the SPS fields it is read with.
void NoteAvcSlice(BufferedReader& reader, uint64_t offset, const NalInfo& info, StreamTraits& traits) {
    const std::vector<uint8_t> rbsp = UnitStart(reader, kCodecAvc, offset, info);
    BitReader bits(rbsp.data(), rbsp.size());
    bits.ReadUe();
    bits.ReadUe();
    bits.ReadUe();
    uint32_t frameNum = 0;
    if (ReadFrameNum(bits, traits, frameNum))
        traits.lastFrameNum = frameNum;
}

void NoteAvcSps(BufferedReader& reader, uint64_t offset, const NalInfo& info, StreamTraits& traits) {
    if (traits.log2MaxFrameNum != 0 || info.length > kMaxParameterSet)
        return;
    std::vector<uint8_t> unit(info.length);
    if (!reader.Read(offset + 4, unit.data(), info.length))
        return;
    SpsInfo sps;
    ParseAvcSps(unit.data(), unit.size(), sps);
    traits.log2MaxFrameNum = sps.log2MaxFrameNum;
    traits.separateColourPlane = sps.separateColourPlane;
}

// The unit after the one at offset parses, or that one ends exactly where the data ends.
bool SuccessorParses(BufferedReader& reader, uint32_t codec, uint64_t offset, const NalInfo& info) {
    const uint64_t next = offset + info.length + 4;
    if (next == reader.Size())
        return true;
    NalInfo successor;
    return HeaderAt(reader, codec, next, successor);
}

// The two units after the one at offset parse, or the data ends before.
bool ChainParses(BufferedReader& reader, uint32_t codec, uint64_t offset, const NalInfo& info) {
    if (!SuccessorParses(reader, codec, offset, info))
        return false;
    const uint64_t next = offset + info.length + 4;
    NalInfo successor;
    return next == reader.Size() ||
           (HeaderAt(reader, codec, next, successor) && SuccessorParses(reader, codec, next, successor));
}

// After a foreign stretch at pos: the next offset within 2 MiB where a unit starts that the
// stream's own traits vouch for; kNoOffset when none. PCM sound can look like a unit header
// (a sine from zero reads 00 00 00 EB 01 ...), so a candidate needs more than its own header.
uint64_t Resync(BufferedReader& reader, uint32_t codec, uint64_t from, const StreamTraits& traits) {
    const uint64_t size = reader.Size();
    const uint64_t end = from > size ? size : std::min(size, from + std::min(kResyncReach, size - from));
    // Small pieces through the reader's buffer: a resynchronisation usually ends a few bytes on,
    // and a scan of foreign data may resynchronise at every other unit.
    uint8_t chunk[kResyncChunk];
    for (uint64_t pos = from; pos < end && end - pos >= 6;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kResyncChunk, size - pos));
        if (n < 8 || !reader.Read(pos, chunk, n))
            return kNoOffset;
        for (uint32_t i = 0; i + 8 <= n && pos + i < end; ++i) {
            if (chunk[i] > 1)
                continue;
            NalInfo info;
            if (!ParseNalHeader(&chunk[i], codec, size - (pos + i), info))
                continue;
            const uint8_t* head = &chunk[i];
            const uint64_t candidate = pos + i;
            if ((traits.headerByte.test(head[4]) && ChainParses(reader, codec, candidate, info)) ||
                ConsistentSlice(reader, codec, candidate, info, head, traits))
                return candidate;
        }
        if (n < kResyncChunk)
            return kNoOffset;
        pos += kResyncChunk - 8;
    }
    return kNoOffset;
}

void AddParameterSet(std::vector<std::vector<uint8_t>>& list, BufferedReader& reader, uint64_t unitOffset,
                     uint32_t unitLength) {
    if (list.size() >= kMaxParameterSets || unitLength > kMaxParameterSet)
        return;
    std::vector<uint8_t> unit(unitLength);
    if (!reader.Read(unitOffset + 4, unit.data(), unitLength))
        return;
    if (std::find(list.begin(), list.end(), unit) == list.end())
        list.push_back(std::move(unit));
}

struct Sample {
    bool open = false;
    bool hasSlice = false;
    NalSample current;
};

bool StartsNewSample(uint32_t codec, const NalInfo& info) {
    if (info.isSlice)
        return info.firstSliceInPicture;
    if (codec == kCodecAvc)
        return info.type >= 6 && info.type <= 9;
    return (info.type >= 32 && info.type <= 35) || info.type == 39;
}

} // namespace

BufferedReader::BufferedReader(ReadCallback callback, uint64_t size)
    : callback_(std::move(callback)), size_(size) {}

bool BufferedReader::Read(uint64_t offset, void* destination, uint32_t length) {
    if (offset > size_ || length > size_ - offset)
        return false;
    if (bufferLength_ && offset >= bufferStart_ && offset - bufferStart_ <= bufferLength_ &&
        length <= bufferLength_ - (offset - bufferStart_)) {
        std::memcpy(destination, buffer_.get() + (offset - bufferStart_), length);
        return true;
    }
    const uint64_t n = std::min<uint64_t>(kBufferSize, size_ - offset);
    if (n >= length) {
        if (!buffer_)
            buffer_.reset(new uint8_t[kBufferSize]);
        bufferLength_ = 0;
        if (callback_(offset, buffer_.get(), static_cast<uint32_t>(n))) {
            bufferStart_ = offset;
            bufferLength_ = n;
            std::memcpy(destination, buffer_.get(), length);
            return true;
        }
    }
    return callback_(offset, destination, length);
}

bool ParseNalHeader(const uint8_t* bytes, uint32_t codec, uint64_t remaining, NalInfo& info) {
    const uint32_t length = LoadBE32(bytes);
    if (length < 2 || length > kMaxUnit || remaining < uint64_t{length} + 4)
        return false;
    if (bytes[4] & 0x80)
        return false;
    NalInfo out;
    out.length = length;
    if (codec == kCodecAvc) {
        const uint32_t type = bytes[4] & 0x1F;
        const uint32_t refIdc = (bytes[4] >> 5) & 3;
        if (type == 0 || (type >= 2 && type <= 4) || type >= 13)
            return false;
        if ((type == 5 || type == 7 || type == 8) && refIdc == 0)
            return false;
        if ((type == 6 || (type >= 9 && type <= 12)) && refIdc != 0)
            return false;
        out.type = type;
        out.isSlice = AvcSlice(type);
        out.firstSliceInPicture = out.isSlice && (bytes[5] & 0x80) != 0;
        out.isKeyframe = type == 5;
    } else if (codec == kCodecHevc) {
        if ((bytes[4] & 1) != 0 || bytes[5] >= 8 || (bytes[5] & 7) == 0)
            return false;
        const uint32_t type = (bytes[4] >> 1) & 0x3F;
        const bool slice = HevcSlice(type);
        if (!slice && !(type >= 32 && type <= 40))
            return false;
        out.type = type;
        out.isSlice = slice;
        out.firstSliceInPicture = slice && length > 2 && (bytes[6] & 0x80) != 0;
        out.isKeyframe = type >= 16 && type <= 21;
    } else {
        return false;
    }
    info = out;
    return true;
}

uint64_t FindNalStart(BufferedReader& reader, uint32_t codec, uint64_t from, uint64_t searchLength) {
    const uint64_t size = reader.Size();
    if (from >= size)
        return kNoOffset;
    const uint64_t end = from + std::min(searchLength, size - from);
    std::vector<uint8_t> chunk(kSearchChunk);
    for (uint64_t pos = from; end - pos >= 8 && pos < end;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kSearchChunk, size - pos));
        if (n < 8 || !reader.Read(pos, chunk.data(), n))
            return kNoOffset;
        for (uint32_t i = 0; i + 9 <= n && pos + i < end; ++i) {
            if (chunk[i] > 1)
                continue;
            NalInfo info;
            if (ParseNalHeader(&chunk[i], codec, size - (pos + i), info) &&
                ConfirmRun(reader, codec, pos + i))
                return pos + i;
        }
        if (n < kSearchChunk)
            return kNoOffset;
        pos += kSearchChunk - 8;
    }
    return kNoOffset;
}

bool ScanNalUnits(uint64_t from, bool collect, BufferedReader& reader, NalScan& scan) {
    const uint64_t hevc = FindNalStart(reader, kCodecHevc, from, kBufferSize);
    const uint64_t avc = FindNalStart(reader, kCodecAvc, from, kBufferSize);
    if (hevc == kNoOffset && avc == kNoOffset) {
        scan.codec = kCodecNone;
        return false;
    }
    const uint32_t codec = hevc <= avc ? kCodecHevc : kCodecAvc;
    scan.codec = codec;
    uint64_t pos = std::min(hevc, avc);
    const uint64_t size = reader.Size();

    StreamTraits traits;
    Sample sample;
    bool appended = false;
    auto append = [&] {
        if (sample.open && sample.hasSlice && collect) {
            scan.samples.push_back(sample.current);
            appended = true;
        }
    };

    while (pos < size) {
        NalInfo info;
        uint8_t head[8] = {};
        bool take = HeaderAt(reader, codec, pos, info, head);
        if (take) {
            // A unit is taken when the one after it also parses (or the data ends there), or when
            // it is a slice the stream vouches for: the last picture before a sound chunk.
            take = SuccessorParses(reader, codec, pos, info) ||
                   ConsistentSlice(reader, codec, pos, info, head, traits);
            if (take)
                NoteUnit(traits, codec, info, head);
        }
        if (!take) {
            append();
            sample = Sample();
            const uint64_t next = Resync(reader, codec, pos + 1, traits);
            if (next == kNoOffset)
                break;
            if (collect && appended)
                scan.gaps.emplace_back(pos, next - pos);
            pos = next;
            continue;
        }

        if (!sample.open || (sample.hasSlice && StartsNewSample(codec, info))) {
            append();
            sample = Sample();
            sample.open = true;
            sample.current.offset = pos;
        }
        const uint64_t unitEnd = pos + info.length + 4;
        if (unitEnd - sample.current.offset > 0xFFFFFFFFu)
            return false;
        sample.current.size = static_cast<uint32_t>(unitEnd - sample.current.offset);
        sample.current.keyframe |= info.isKeyframe ? 1 : 0;
        sample.hasSlice |= info.isSlice;
        if (info.isSlice) {
            ++scan.sliceCount;
            scan.end = unitEnd;
        }
        const bool ppsUnit = codec == kCodecAvc ? info.type == 8 : info.type == 34;
        if (ppsUnit)
            NotePps(reader, codec, pos, info, traits);
        if (codec == kCodecAvc && info.type == 7)
            NoteAvcSps(reader, pos, info, traits);
        if (codec == kCodecAvc && info.isSlice)
            NoteAvcSlice(reader, pos, info, traits);
        if (collect) {
            if (codec == kCodecAvc && info.type == 7)
                AddParameterSet(scan.sps, reader, pos, info.length);
            else if (codec == kCodecAvc && info.type == 8)
                AddParameterSet(scan.pps, reader, pos, info.length);
            else if (codec == kCodecHevc && info.type == 32)
                AddParameterSet(scan.vps, reader, pos, info.length);
            else if (codec == kCodecHevc && info.type == 33)
                AddParameterSet(scan.sps, reader, pos, info.length);
            else if (codec == kCodecHevc && info.type == 34)
                AddParameterSet(scan.pps, reader, pos, info.length);
        }
        pos = unitEnd;
    }
    append();
    return scan.sliceCount > 9;
}

} // namespace Mp4Fix
