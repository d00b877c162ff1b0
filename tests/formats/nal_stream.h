// Building H.264/H.265 test streams bit by bit: Exp-Golomb writing, parameter sets and
// length-prefixed units as an MP4/MOV "mdat" holds them.
#pragma once

#include <cstdint>
#include <vector>

namespace nalstream {

class BitWriter {
public:
    void Bits(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
            Bit((value >> i) & 1);
    }
    void Ue(uint32_t value) {
        const uint64_t v = uint64_t{value} + 1;
        int n = 0;
        while ((v >> (n + 1)) != 0)
            ++n;
        Bits(0, n);
        Bits(v, n + 1);
    }
    void Se(int32_t value) { Ue(value > 0 ? 2 * value - 1 : -2 * value); }
    // rbsp_trailing_bits, then the bytes.
    std::vector<uint8_t> Finish() {
        Bit(1);
        while (bit_ % 8)
            Bit(0);
        return bytes_;
    }

private:
    void Bit(uint64_t b) {
        if (bit_ % 8 == 0)
            bytes_.push_back(0);
        if (b)
            bytes_.back() |= static_cast<uint8_t>(0x80 >> (bit_ % 8));
        ++bit_;
    }
    std::vector<uint8_t> bytes_;
    size_t bit_ = 0;
};

inline std::vector<uint8_t> WithHeader(std::vector<uint8_t> header, const std::vector<uint8_t>& rbsp) {
    header.insert(header.end(), rbsp.begin(), rbsp.end());
    return header;
}

// A baseline H.264 SPS for widthMbs × heightMbs macroblocks, frame_num of 4 bits, optional timing.
inline std::vector<uint8_t> AvcSps(uint32_t widthMbs, uint32_t heightMbs, uint32_t unitsInTick = 0,
                                   uint32_t timeScale = 0) {
    BitWriter w;
    w.Bits(66, 8);
    w.Bits(0x001E, 16);
    w.Ue(0);      // seq_parameter_set_id
    w.Ue(0);      // log2_max_frame_num_minus4
    w.Ue(2);      // pic_order_cnt_type
    w.Ue(1);      // max_num_ref_frames
    w.Bits(0, 1); // gaps_in_frame_num_value_allowed_flag
    w.Ue(widthMbs - 1);
    w.Ue(heightMbs - 1);
    w.Bits(1, 1); // frame_mbs_only_flag
    w.Bits(1, 1); // direct_8x8_inference_flag
    w.Bits(0, 1); // frame_cropping_flag
    w.Bits(unitsInTick ? 1 : 0, 1);
    if (unitsInTick) {
        w.Bits(0, 4); // aspect ratio, overscan, video signal, chroma location: absent
        w.Bits(1, 1);
        w.Bits(unitsInTick, 32);
        w.Bits(timeScale, 32);
        w.Bits(1, 1); // fixed_frame_rate_flag
        w.Bits(0, 5);
    }
    return WithHeader({0x67}, w.Finish());
}

inline std::vector<uint8_t> AvcPps() {
    BitWriter w;
    w.Ue(0);
    w.Ue(0);
    w.Bits(0, 2);
    w.Ue(0);
    return WithHeader({0x68}, w.Finish());
}

// A slice of n bytes in all: IDR (type 5) or P (type 1, reference), frame_num in 4 bits, the first
// of its picture when firstMb is 0.
inline std::vector<uint8_t> AvcSlice(bool idr, uint32_t frameNum, uint32_t firstMb = 0, size_t n = 40) {
    BitWriter w;
    w.Ue(firstMb);
    w.Ue(idr ? 7 : 5); // I or P, all slices of the picture alike
    w.Ue(0);           // pic_parameter_set_id
    w.Bits(frameNum, 4);
    std::vector<uint8_t> unit = WithHeader({static_cast<uint8_t>(idr ? 0x65 : 0x41)}, w.Finish());
    for (size_t i = unit.size(); i < n; ++i)
        unit.push_back(static_cast<uint8_t>(0x5A + i)); // never two zeros in a row
    return unit;
}

inline void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& unit) {
    const uint32_t n = static_cast<uint32_t>(unit.size());
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(n >> s));
    out.insert(out.end(), unit.begin(), unit.end());
}

} // namespace nalstream
