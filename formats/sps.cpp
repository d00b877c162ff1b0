/*
 * Reads H.264 and H.265 sequence parameter sets far enough to learn the picture size, chroma
 * format, bit depths and, for H.264, the frame rate. Each parser drops the NAL header, strips the
 * emulation bytes into a buffer of its own and runs a BitReader over the result. Fields have
 * variable lengths, so those with unused values must still be consumed in exact syntax order to
 * reach the later ones. The reader's error flag is sticky, which lets a parser read several fields
 * in a row and test Error() once afterwards.
 */
#include "formats/sps.h"

// Syntax followed: ITU-T H.264 section 7.3.2.1.1 (seq_parameter_set_data, with the scaling lists
// of 7.3.2.1.1.1 and the start of vui_parameters of E.1.1) and ITU-T H.265 section 7.3.2.2.1
// (seq_parameter_set_rbsp up to the bit depths, with profile_tier_level of 7.3.3).

namespace Mp4Fix {

// Running off the end discards the bits already taken and returns 0; error_ is never cleared, so
// later reads give 0 too. A count above 32 still consumes only 32 bits, so longer stretches must
// go through Skip.
uint32_t BitReader::ReadBits(uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count && i < 32; ++i) {
        if (error_ || bit_ / 8 >= size_) {
            error_ = true;
            return 0;
        }
        const uint32_t bit = (data_[bit_ / 8] >> (7 - bit_ % 8)) & 1;
        ++bit_;
        value = value << 1 | bit;
    }
    return value;
}

void BitReader::Skip(uint32_t count) {
    while (count > 0 && !error_) {
        const uint32_t step = count > 32 ? 32 : count;
        ReadBits(step);
        count -= step;
    }
}

// Counts the zeros before the first 1 bit, then reads that many more bits: 00101 has two zeros and
// the rest 01, giving 4 - 1 + 1 = 4.
uint32_t BitReader::ReadUe() {
    uint32_t zeros = 0;
    while (!error_ && ReadBits(1) == 0) {
        // ReadBits also returns 0 on failure, so this zero counts only if no error was raised.
        if (error_)
            return 0;
        // Allowing at most 31 zeros keeps the largest result, 2^32 - 2, within 32 bits.
        if (++zeros >= 32) {
            error_ = true;
            return 0;
        }
    }
    if (error_)
        return 0;
    const uint32_t rest = ReadBits(zeros);
    if (error_)
        return 0;
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + rest);
}

// Codes 1, 2, 3, 4 map to 1, -1, 2, -2.
int32_t BitReader::ReadSe() {
    const uint32_t k = ReadUe();
    if (k & 1)
        return static_cast<int32_t>((k + 1ull) / 2);
    return -static_cast<int32_t>(k / 2);
}

std::vector<uint8_t> RemoveEmulationPrevention(const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> out;
    out.reserve(length);
    int zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        // 00 00 03 01 becomes 00 00 01. The count restarts at the dropped byte, so another 03 is
        // removed only after two new zeros.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

namespace {

// Profiles whose parameter set carries the chroma, bit depth and scaling fields. A wrong answer
// here shifts the reading of everything that follows.
bool HighProfile(uint32_t profile) {
    switch (profile) {
    case 44:
    case 83:
    case 86:
    case 100:
    case 110:
    case 118:
    case 122:
    case 128:
    case 134:
    case 135:
    case 138:
    case 139:
    case 244:
        return true;
    default:
        return false;
    }
}

// The scales are tracked only to know how many deltas to consume: once nextScale is 0, the list
// holds no more. From 8, a delta of -8 gives 0 at once, and the other entries read nothing.
void SkipScalingList(BitReader& bits, int entries) {
    int32_t lastScale = 8;
    int32_t nextScale = 8;
    for (int j = 0; j < entries && !bits.Error(); ++j) {
        if (nextScale != 0)
            nextScale = static_cast<int32_t>(((lastScale + int64_t{bits.ReadSe()} + 256) % 256 + 256) % 256);
        if (nextScale != 0)
            lastScale = nextScale;
    }
}

// The cropped size when the coded size and the crop are plausible; false leaves the outputs alone.
bool CroppedSize(uint64_t codedWidth, uint64_t codedHeight, uint64_t cropX, uint64_t cropY, uint32_t& width,
                 uint32_t& height) {
    // Requiring the crop to be smaller than the coded size also rejects a coded size of 0 and
    // keeps the subtractions from wrapping.
    if (codedWidth > 16384 || codedHeight > 16384 || cropX >= codedWidth || cropY >= codedHeight)
        return false;
    width = static_cast<uint32_t>(codedWidth - cropX);
    height = static_cast<uint32_t>(codedHeight - cropY);
    return true;
}

} // namespace

void ParseAvcSps(const uint8_t* unit, size_t length, SpsInfo& info) {
    if (length < 4)
        return;
    const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(unit + 1, length - 1);
    BitReader bits(rbsp.data(), rbsp.size());
    const uint32_t profile = bits.ReadBits(8);
    bits.Skip(16);
    bits.ReadUe();
    uint32_t chroma = 1;
    if (HighProfile(profile)) {
        chroma = bits.ReadUe();
        if (chroma == 3)
            info.separateColourPlane = bits.ReadBits(1) != 0;
        info.bitDepthLuma = bits.ReadUe() + 8;
        info.bitDepthChroma = bits.ReadUe() + 8;
        bits.Skip(1);
        if (bits.ReadBits(1)) {
            // The first six lists are 4x4 with 16 entries, the rest 8x8 with 64; 4:4:4 has six of
            // the latter instead of two.
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists && !bits.Error(); ++i)
                if (bits.ReadBits(1))
                    SkipScalingList(bits, i < 6 ? 16 : 64);
        }
    }
    if (bits.Error())
        return;
    info.chromaFormat = chroma;
    const uint32_t log2FrameNumMinus4 = bits.ReadUe();
    if (!bits.Error() && log2FrameNumMinus4 <= 12)
        info.log2MaxFrameNum = log2FrameNumMinus4 + 4;
    const uint32_t pocType = bits.ReadUe();
    if (pocType == 0) {
        bits.ReadUe();
    } else if (pocType == 1) {
        bits.Skip(1);
        bits.ReadSe();
        bits.ReadSe();
        const uint32_t cycle = bits.ReadUe();
        if (cycle > 256)
            return;
        for (uint32_t i = 0; i < cycle && !bits.Error(); ++i)
            bits.ReadSe();
    }
    bits.ReadUe();
    bits.Skip(1);
    // Sizes are coded in 16-sample macroblocks, minus one. For 1080p, 120 and 68 units give
    // 1920x1088; with 4:2:0 frames, a bottom crop of 4 counts 2 lines each and leaves 1080.
    const uint64_t widthMbs = uint64_t{bits.ReadUe()} + 1;
    const uint64_t heightUnits = uint64_t{bits.ReadUe()} + 1;
    const uint32_t frameMbsOnly = bits.ReadBits(1);
    if (!frameMbsOnly)
        bits.Skip(1);
    bits.Skip(1);
    uint64_t left = 0, right = 0, top = 0, bottom = 0;
    if (bits.ReadBits(1)) {
        left = bits.ReadUe();
        right = bits.ReadUe();
        top = bits.ReadUe();
        bottom = bits.ReadUe();
    }
    if (bits.Error())
        return;
    const uint64_t cropUnitX = chroma == 1 || chroma == 2 ? 2 : 1;
    // Without frameMbsOnly a height unit covers a pair of macroblock rows, so both the height and
    // the vertical crop unit double.
    const uint64_t cropUnitY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
    // All 64-bit: each factor is below 2^33, so no product here can wrap.
    CroppedSize(widthMbs * 16, (2 - frameMbsOnly) * heightUnits * 16, cropUnitX * (left + right),
                cropUnitY * (top + bottom), info.width, info.height);

    // The size is already stored, so the returns from here on lose only the frame rate.
    if (!bits.ReadBits(1))
        return;
    if (bits.ReadBits(1) && bits.ReadBits(8) == 255)
        bits.Skip(32);
    if (bits.ReadBits(1))
        bits.Skip(1);
    if (bits.ReadBits(1)) {
        bits.Skip(4);
        if (bits.ReadBits(1))
            bits.Skip(24);
    }
    if (bits.ReadBits(1)) {
        bits.ReadUe();
        bits.ReadUe();
    }
    if (!bits.ReadBits(1))
        return;
    const uint64_t unitsInTick = bits.ReadBits(32);
    const uint64_t timeScale = bits.ReadBits(32);
    if (bits.Error() || unitsInTick == 0 || timeScale == 0)
        return;
    // 2 × num_units_in_tick can pass 32 bits; such a duration cannot be stored.
    const uint64_t duration = 2 * unitsInTick;
    // A frame lasts two ticks: 60000 units per second with 1001 per tick gives a duration of 2002
    // and an integer rate of 29, inside the accepted 1 to 240.
    const uint64_t rate = timeScale / duration;
    if (rate < 1 || rate > 240 || duration > 0xFFFFFFFFu)
        return;
    info.timescale = static_cast<uint32_t>(timeScale);
    info.frameDuration = static_cast<uint32_t>(duration);
}

void ParseHevcSps(const uint8_t* unit, size_t length, SpsInfo& info) {
    if (length < 16)
        return;
    const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(unit + 2, length - 2);
    BitReader bits(rbsp.data(), rbsp.size());
    bits.Skip(4);
    const uint32_t subLayers = bits.ReadBits(3);
    bits.Skip(1);
    // General profile fields take 88 bits and the level 8; the sub-layer entries below use the
    // same two sizes.
    bits.Skip(96);
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = bits.ReadBits(1) != 0;
        levelPresent[i] = bits.ReadBits(1) != 0;
    }
    // When there are sub-layers, the flag pairs are padded to eight, so 2 sub-layers are followed
    // by 6 unused pairs.
    if (subLayers > 0)
        for (uint32_t i = subLayers; i < 8; ++i)
            bits.Skip(2);
    for (uint32_t i = 0; i < subLayers; ++i) {
        if (profilePresent[i])
            bits.Skip(88);
        if (levelPresent[i])
            bits.Skip(8);
    }
    bits.ReadUe();
    const uint32_t chroma = bits.ReadUe();
    if (chroma == 3)
        bits.Skip(1);
    // Unlike H.264, the size is in luma samples already, while the crop offsets are in chroma
    // units and need scaling.
    const uint64_t codedWidth = bits.ReadUe();
    const uint64_t codedHeight = bits.ReadUe();
    uint64_t left = 0, right = 0, top = 0, bottom = 0;
    if (bits.ReadBits(1)) {
        left = bits.ReadUe();
        right = bits.ReadUe();
        top = bits.ReadUe();
        bottom = bits.ReadUe();
    }
    info.bitDepthLuma = bits.ReadUe() + 8;
    info.bitDepthChroma = bits.ReadUe() + 8;
    if (bits.Error())
        return;
    info.chromaFormat = chroma;
    const uint64_t subWidth = chroma == 1 || chroma == 2 ? 2 : 1;
    const uint64_t subHeight = chroma == 1 ? 2 : 1;
    CroppedSize(codedWidth, codedHeight, subWidth * (left + right), subHeight * (top + bottom), info.width,
                info.height);
}

} // namespace Mp4Fix
