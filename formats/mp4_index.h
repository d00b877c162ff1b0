// The settings an MP4/MOV index rebuild takes from a healthy video of the same camera (a
// reference), the sample description built from the stream's own parameter sets when none fits,
// and the writer of a whole "moov" box (ISO/IEC 14496-12, -15) over scanned samples. Pure.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/nal_units.h"
#include "formats/sps.h"

namespace Mp4Fix {

// What a reference video offers; zero or empty where it offers nothing.
struct RefInfo {
    uint32_t codec = kCodecNone;
    std::vector<uint8_t> videoEntry; // the whole first video sample entry, size and type included
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t timescale = 0;
    uint32_t frameDuration = 0;
    bool videoValid = false;
    std::vector<uint8_t> soundEntry; // the whole first sound sample entry (uncompressed PCM only)
    uint32_t soundTimescale = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t soundSampleSize = 0;
    bool soundValid = false;
};

struct SoundChunk {
    uint64_t offset = 0;
    uint32_t samples = 0;
};

// The sound track to write.
struct SoundPlan {
    std::vector<uint8_t> soundEntry;
    uint32_t soundTimescale = 0;
    uint32_t soundSampleSize = 0;
    std::vector<SoundChunk> chunks;
    uint64_t totalSamples = 0;
};

void PutU32(std::vector<uint8_t>& out, uint32_t value);

// The payload of the first box of type among the sibling boxes in [data, data + length); null when
// there is none.
const uint8_t* FindBox(const uint8_t* data, uint32_t length, const char type[4], uint32_t& payloadSize);

// Reads a whole reference file held in memory.
RefInfo ParseReferenceMoov(const std::vector<uint8_t>& file);

// The 86-byte visual sample entry with its "avcC" or "hvcC" box, from the scan's parameter sets.
std::vector<uint8_t> BuildSampleEntry(const NalScan& scan, const SpsInfo& sps);

// The "moov" box for the scan's samples; sound null writes no sound track.
std::vector<uint8_t> BuildMoov(const std::vector<uint8_t>& sampleEntry, const NalScan& scan, uint16_t width,
                               uint16_t height, uint32_t timescale, uint32_t frameDuration,
                               const SoundPlan* sound);

// Appends the sound "trak" to moov.
void BuildSoundTrak(std::vector<uint8_t>& moov, const SoundPlan& sound, uint64_t movieDuration);

} // namespace Mp4Fix
