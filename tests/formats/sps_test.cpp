/*
 * Builds H.264 and H.265 sequence parameter sets bit by bit and checks the picture size, timing
 * and bit depth that Mp4Fix reads from them. HighSps and HevcSps write the syntax elements in the
 * order of the standards, because a parser finds a field just by reading those before it. Rejected
 * units are recognised by zeros in SpsInfo, and the bit reader and the removal of
 * emulation-prevention bytes are also tested on their own.
 */
#include "formats/sps.h"

#include <gtest/gtest.h>

#include "tests/formats/nal_stream.h"

namespace {

using namespace nalstream;

// Starts from a fresh SpsInfo, so a unit the parser rejects shows up as zeros and not as values
// from an earlier case.
Mp4Fix::SpsInfo Avc(const std::vector<uint8_t>& unit) {
    Mp4Fix::SpsInfo info;
    Mp4Fix::ParseAvcSps(unit.data(), unit.size(), info);
    return info;
}

// A High-profile SPS (4:2:0, 8 bits, no scaling matrix) of widthMbs × heightMbs with a bottom crop.
std::vector<uint8_t> HighSps(uint32_t widthMbs, uint32_t heightMbs, uint32_t cropBottom) {
    BitWriter w;
    w.Bits(100, 8);
    w.Bits(0x0028, 16);
    w.Ue(0);
    w.Ue(1); // chroma_format_idc 4:2:0
    w.Ue(0);
    w.Ue(0);
    w.Bits(0, 1);
    w.Bits(1, 1); // seq_scaling_matrix_present_flag
    w.Bits(0, 6);
    w.Bits(1, 1); // the first 8x8 list: a delta of 1 each, ending with nextScale 0
    // A list's scale starts at 8 and 63 deltas of 1 raise it to 71, so the last delta of -71
    // brings it to 0. Reaching 0 earlier would end the list early, and the parser would have to
    // read fewer deltas.
    for (int j = 0; j < 64; ++j)
        w.Se(j == 63 ? -(8 + 63) : 1);
    w.Bits(0, 1);
    w.Ue(0); // log2_max_frame_num_minus4
    w.Ue(2); // pic_order_cnt_type
    w.Ue(1); // max_num_ref_frames
    w.Bits(0, 1);
    w.Ue(widthMbs - 1);
    w.Ue(heightMbs - 1);
    w.Bits(1, 1);
    w.Bits(1, 1);
    w.Bits(cropBottom ? 1 : 0, 1);
    if (cropBottom) {
        w.Ue(0);
        w.Ue(0);
        w.Ue(0);
        // The bottom offset counts units of two lines for 4:2:0 frames: 68 × 16 - 4 × 2 = 1080.
        w.Ue(cropBottom);
    }
    w.Bits(0, 1);
    return WithHeader({0x67}, w.Finish());
}

// An H.265 SPS of one sub-layer (4:2:0, 8 bits) of width × height with a conformance window.
std::vector<uint8_t> HevcSps(uint32_t width, uint32_t height, uint32_t cropRight) {
    BitWriter w;
    w.Bits(0, 4);
    w.Bits(0, 3);
    w.Bits(1, 1);
    // Profile, compatibility, constraint and level fields fill exactly 96 bits, written as three
    // words; a wrong total would shift the size fields that follow.
    w.Bits(0x01600000, 32); // profile space, tier, profile 1, compatibility flags
    w.Bits(0x00000000, 32);
    w.Bits(0x0000005D, 32); // constraint flags, level 93
    w.Ue(0);
    w.Ue(1);
    w.Ue(width);
    w.Ue(height);
    w.Bits(cropRight ? 1 : 0, 1);
    if (cropRight) {
        w.Ue(0);
        w.Ue(cropRight);
        w.Ue(0);
        w.Ue(0);
    }
    w.Ue(0);
    w.Ue(0);
    // The last field written, so the parser has to deliver the size without the rest of the SPS.
    w.Ue(4);
    return WithHeader({0x42, 0x01}, w.Finish());
}

TEST(Sps, AvcSizesAndTiming) {
    // Sizes count macroblocks of 16, so 1025 gives 16,400 and is over the limit. A frame lasts two
    // ticks: 1001 units at 60000 make a duration of 2002, and 1 at 600 makes 300 fps.
    struct Case {
        const char* what;
        std::vector<uint8_t> unit;
        uint32_t width, height, timescale, duration;
    } cases[] = {
        {"1080p High with crop and scaling list", HighSps(120, 68, 4), 1920, 1080, 0, 0},
        {"baseline 320x240", AvcSps(20, 15), 320, 240, 0, 0},
        {"29.97 fps", AvcSps(20, 15, 1001, 60000), 320, 240, 60000, 2002},
        {"300 fps is ignored", AvcSps(20, 15, 1, 600), 320, 240, 0, 0},
        // 2 × num_units_in_tick passes 32 bits: no duration can hold it.
        {"tick over 2^31", AvcSps(20, 15, 0x80000001u, 0xFFFFFFFFu), 320, 240, 0, 0},
        {"wider than 16384", AvcSps(1025, 15), 0, 0, 0, 0},
        {"3 bytes", {0x67, 0x42, 0x00}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Mp4Fix::SpsInfo info = Avc(c.unit);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.timescale, c.timescale);
        EXPECT_EQ(info.frameDuration, c.duration);
    }
    EXPECT_EQ(Avc(AvcSps(20, 15)).log2MaxFrameNum, 4u);
}

TEST(Sps, EmulationPreventionIsRemoved) {
    const uint8_t in[] = {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x03};
    // The 03 bytes at indexes 2, 6 and 9 follow two zeros and go. The last 03 stays, because the
    // count of zeros starts again after a removed byte.
    EXPECT_EQ(Mp4Fix::RemoveEmulationPrevention(in, sizeof in),
              (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03}));
    // The 1080p SPS with a 03 after its first two zero bytes still parses the same.
    std::vector<uint8_t> unit = AvcSps(20, 15);
    std::vector<uint8_t> escaped(unit.begin(), unit.begin() + 2);
    escaped.insert(escaped.end(), {0x00, 0x03});
    escaped.insert(escaped.end(), unit.begin() + 3, unit.end());
    ASSERT_EQ(unit[2], 0x00);
    EXPECT_EQ(Avc(escaped).width, 320u);
}

TEST(Sps, HevcSizes) {
    Mp4Fix::SpsInfo info;
    const std::vector<uint8_t> uhd = HevcSps(3840, 2160, 0);
    Mp4Fix::ParseHevcSps(uhd.data(), uhd.size(), info);
    EXPECT_EQ(info.width, 3840u);
    EXPECT_EQ(info.height, 2160u);
    EXPECT_EQ(info.timescale, 0u);
    EXPECT_EQ(info.bitDepthLuma, 8u);

    Mp4Fix::SpsInfo cropped;
    const std::vector<uint8_t> unit = HevcSps(1928, 1080, 4);
    Mp4Fix::ParseHevcSps(unit.data(), unit.size(), cropped);
    EXPECT_EQ(cropped.width, 1920u);

    Mp4Fix::SpsInfo wide;
    const std::vector<uint8_t> big = HevcSps(20000, 1080, 0);
    Mp4Fix::ParseHevcSps(big.data(), big.size(), wide);
    // The height of 1080 is reset too: a rejected size leaves no half-filled result.
    EXPECT_EQ(wide.width, 0u);
    EXPECT_EQ(wide.height, 0u);
}

TEST(Sps, BitReaderErrors) {
    const uint8_t zeros[5] = {};
    Mp4Fix::BitReader bits(zeros, sizeof zeros);
    EXPECT_EQ(bits.ReadUe(), 0u); // 32 leading zeros
    EXPECT_TRUE(bits.Error());
    const uint8_t one[1] = {0xFF};
    Mp4Fix::BitReader short_(one, 1);
    EXPECT_EQ(short_.ReadBits(8), 0xFFu);
    // Reading past the end returns 0, which looks like a real zero bit, so a caller has to ask
    // Error() to tell them apart.
    EXPECT_EQ(short_.ReadBits(1), 0u);
    EXPECT_TRUE(short_.Error());
}

} // namespace
