// The few fields of an H.264 or H.265 sequence parameter set that an index rebuild needs when no
// reference video gives them: the displayed picture size, chroma format, bit depths and (H.264
// only) the frame rate. Outputs that cannot be established keep the caller's defaults. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Mp4Fix {

struct SpsInfo {
    uint32_t width = 0; // after cropping; 0 unknown
    uint32_t height = 0;
    uint32_t timescale = 0; // time units per second; 0 unknown
    uint32_t frameDuration = 0;
    uint32_t chromaFormat = 1;
    uint32_t bitDepthLuma = 8;
    uint32_t bitDepthChroma = 8;
    // H.264: the width of frame_num in slice headers (0 unknown) and separate_colour_plane_flag,
    // which a scan uses to follow the pictures' order.
    uint32_t log2MaxFrameNum = 0;
    bool separateColourPlane = false;
};

// Bits most significant first over an RBSP; reading past the end sets error and yields 0.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t ReadBits(uint32_t count); // count 0 gives 0; at most 32
    uint32_t ReadUe();                 // unsigned Exp-Golomb; 32 or more leading zeros is an error
    int32_t ReadSe();
    void Skip(uint32_t count);
    bool Error() const { return error_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t bit_ = 0;
    bool error_ = false;
};

// The bytes with each 0x03 that follows two zero bytes removed.
std::vector<uint8_t> RemoveEmulationPrevention(const uint8_t* bytes, size_t length);

// unit starts with the 1-byte NAL header; shorter than 4 bytes leaves info untouched.
void ParseAvcSps(const uint8_t* unit, size_t length, SpsInfo& info);

// unit starts with the 2-byte NAL header; shorter than 16 bytes leaves info untouched.
void ParseHevcSps(const uint8_t* unit, size_t length, SpsInfo& info);

} // namespace Mp4Fix
