// Reading H.264 (AVC) and H.265 (HEVC) video data as a camera leaves it in an MP4/MOV "mdat" whose
// index is lost: 4-byte big-endian length-prefixed NAL units, possibly interleaved with sound
// chunks or filler. The scan finds where the units begin, decides the codec, groups the units into
// pictures (samples), flags key frames, collects the parameter sets and records the foreign
// stretches between units. Pure over a read callback; a scan and its reader serve one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Mp4Fix {

constexpr uint32_t kCodecNone = 0;
constexpr uint32_t kCodecAvc = 1;
constexpr uint32_t kCodecHevc = 2;
constexpr uint64_t kNoOffset = ~0ull;

// What the header of one unit says.
struct NalInfo {
    uint32_t length = 0; // without the 4-byte length prefix
    uint32_t type = 0;
    bool isSlice = false;
    bool firstSliceInPicture = false;
    bool isKeyframe = false;
};

// One picture: the file offset of its first unit's length prefix and its size to its last unit's end.
struct NalSample {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint8_t keyframe = 0;
};

struct NalScan {
    uint32_t codec = kCodecNone;
    std::vector<NalSample> samples;        // collecting scans only
    std::vector<std::vector<uint8_t>> vps; // distinct units, NAL header included, at most 4 each
    std::vector<std::vector<uint8_t>> sps;
    std::vector<std::vector<uint8_t>> pps;
    uint64_t end = 0; // just past the last slice unit
    uint32_t sliceCount = 0;
    std::vector<std::pair<uint64_t, uint64_t>> gaps; // (offset, length) after the first sample
};

using ReadCallback = std::function<bool(uint64_t offset, void* destination, uint32_t length)>;

// Reads through a 1 MiB buffer; nothing at or past size is read.
class BufferedReader {
public:
    BufferedReader(ReadCallback callback, uint64_t size);
    bool Read(uint64_t offset, void* destination, uint32_t length);
    uint64_t Size() const { return size_; }

private:
    ReadCallback callback_;
    uint64_t size_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t bufferStart_ = 0;
    uint64_t bufferLength_ = 0;
};

// Checks the unit whose length prefix is at bytes (at least 6 readable, 7 for an HEVC slice);
// remaining counts the bytes from there to the end of the data.
bool ParseNalHeader(const uint8_t* bytes, uint32_t codec, uint64_t remaining, NalInfo& info);

// The first offset in [from, from + searchLength) below the reader's size where a run of four
// valid units of codec begins (or fewer that end exactly at the size); kNoOffset when none.
uint64_t FindNalStart(BufferedReader& reader, uint32_t codec, uint64_t from, uint64_t searchLength);

// Scans from from to the reader's size; fills samples, parameter sets and gaps only when collect.
// True when more than 9 slice units were found.
bool ScanNalUnits(uint64_t from, bool collect, BufferedReader& reader, NalScan& scan);

} // namespace Mp4Fix
