#include "formats/nal_units.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/formats/nal_stream.h"

namespace {

using namespace nalstream;
using Mp4Fix::kCodecAvc;
using Mp4Fix::kCodecHevc;

// A reader over bytes in memory that counts nothing past their end.
Mp4Fix::BufferedReader Over(const std::vector<uint8_t>& data) {
    return Mp4Fix::BufferedReader(
        [&data](uint64_t offset, void* destination, uint32_t length) {
            if (offset > data.size() || length > data.size() - offset)
                return false;
            std::memcpy(destination, data.data() + offset, length);
            return true;
        },
        data.size());
}

// 16-bit big-endian PCM of a sine that starts at zero, as a camera's sound chunk holds it: its
// first bytes read 00 00 00 EB 01 D6, a length-prefixed H.264 slice header.
std::vector<uint8_t> SoundChunk(size_t samples) {
    static const int16_t ramp[] = {0, 235, 470, 704, 935, 1163, 1387, 1606, 1819, 2024, 2222, 2410};
    std::vector<uint8_t> out;
    for (size_t i = 0; i < samples; ++i) {
        const size_t k = i % 24;
        const int16_t v = k < 12 ? ramp[k] : static_cast<int16_t>(-ramp[k - 12]);
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> pictures;                   // offsets where each picture starts
    std::vector<std::pair<uint64_t, uint64_t>> sound; // chunks between them
};

// pictures pictures of one slice each, an IDR with SPS and PPS every 30, a sound chunk of
// soundSamples after every picture but the last (none when 0).
Stream CameraStream(int pictures, size_t soundSamples, int slicesPerPicture = 1) {
    Stream s;
    for (int p = 0; p < pictures; ++p) {
        s.pictures.push_back(s.bytes.size());
        const bool idr = p % 30 == 0;
        if (idr) {
            Append(s.bytes, AvcSps(20, 15));
            Append(s.bytes, AvcPps());
        }
        for (int k = 0; k < slicesPerPicture; ++k)
            Append(s.bytes, AvcSlice(idr, idr ? 0 : (p % 30) % 16, k * 75, 60 + 7 * (p % 5)));
        if (soundSamples && p + 1 < pictures) {
            const std::vector<uint8_t> chunk = SoundChunk(soundSamples);
            s.sound.emplace_back(s.bytes.size(), chunk.size());
            s.bytes.insert(s.bytes.end(), chunk.begin(), chunk.end());
        }
    }
    return s;
}

TEST(NalUnits, HeaderRules) {
    struct Case {
        uint32_t codec;
        std::vector<uint8_t> bytes; // length prefix, header, a byte or two
        bool ok;
        uint32_t type;
        bool slice, first, key;
    } cases[] = {
        {kCodecAvc, {0, 0, 0, 4, 0x65, 0x88, 0, 0}, true, 5, true, true, true},
        {kCodecAvc, {0, 0, 0, 4, 0x41, 0x9A, 0, 0}, true, 1, true, true, false},
        {kCodecAvc, {0, 0, 0, 4, 0x01, 0x1A, 0, 0}, true, 1, true, false, false},
        {kCodecAvc, {0, 0, 0, 4, 0x67, 0x42, 0, 0}, true, 7, false, false, false},
        {kCodecAvc, {0, 0, 0, 4, 0x07, 0x42, 0, 0}, false, 0, false, false, false}, // SPS with nal_ref_idc 0
        {kCodecAvc, {0, 0, 0, 4, 0x05, 0x88, 0, 0}, false, 0, false, false, false}, // IDR with nal_ref_idc 0
        {kCodecAvc, {0, 0, 0, 4, 0x26, 0x05, 0, 0}, false, 0, false, false, false}, // SEI with nal_ref_idc 1
        {kCodecAvc, {0, 0, 0, 4, 0x06, 0x05, 0, 0}, true, 6, false, false, false},
        {kCodecAvc, {0, 0, 0, 4, 0x62, 0x05, 0, 0}, false, 0, false, false, false}, // data partition
        {kCodecAvc, {0, 0, 0, 4, 0x4D, 0x05, 0, 0}, false, 0, false, false, false}, // type 13
        {kCodecAvc, {0, 0, 0, 4, 0xC1, 0x9A, 0, 0}, false, 0, false, false, false}, // forbidden bit
        {kCodecAvc, {0, 0, 0, 1, 0x41, 0x9A, 0, 0}, false, 0, false, false, false}, // length 1
        {kCodecAvc, {0, 0, 0, 5, 0x41, 0x9A, 0, 0}, false, 0, false, false, false}, // past the data
        {kCodecAvc, {2, 0, 0, 1, 0x41, 0x9A, 0, 0}, false, 0, false, false, false}, // over 32 MiB
        {kCodecHevc, {0, 0, 0, 4, 0x26, 0x01, 0xAF, 0}, true, 19, true, true, true},
        {kCodecHevc, {0, 0, 0, 4, 0x02, 0x01, 0x1F, 0}, true, 1, true, false, false},
        {kCodecHevc, {0, 0, 0, 4, 0x42, 0x01, 0x01, 0}, true, 33, false, false, false},
        {kCodecHevc, {0, 0, 0, 4, 0x02, 0x00, 0xAF, 0}, false, 0, false, false, false}, // temporal id plus 1
                                                                                        // of 0
        {kCodecHevc, {0, 0, 0, 4, 0x03, 0x01, 0xAF, 0}, false, 0, false, false, false}, // layer id
        {kCodecHevc, {0, 0, 0, 4, 0x02, 0x09, 0xAF, 0}, false, 0, false, false, false}, // layer id
        {kCodecHevc, {0, 0, 0, 4, 0x16, 0x01, 0xAF, 0}, false, 0, false, false, false}, // reserved type 11
        {kCodecHevc, {0, 0, 0, 4, 0x52, 0x01, 0xAF, 0}, false, 0, false, false, false}, // type 41
    };
    for (const Case& c : cases) {
        Mp4Fix::NalInfo info;
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        ASSERT_EQ(Mp4Fix::ParseNalHeader(c.bytes.data(), c.codec, c.bytes.size(), info), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.isSlice, c.slice);
        EXPECT_EQ(info.firstSliceInPicture, c.first);
        EXPECT_EQ(info.isKeyframe, c.key);
    }
}

TEST(NalUnits, PicturesKeyFramesAndParameterSets) {
    const Stream s = CameraStream(65, 0);
    auto reader = Over(s.bytes);
    Mp4Fix::NalScan scan;
    ASSERT_TRUE(Mp4Fix::ScanNalUnits(0, true, reader, scan));
    EXPECT_EQ(scan.codec, kCodecAvc);
    ASSERT_EQ(scan.samples.size(), 65u);
    for (size_t i = 0; i < scan.samples.size(); ++i) {
        EXPECT_EQ(scan.samples[i].offset, s.pictures[i]);
        EXPECT_EQ(scan.samples[i].keyframe, i % 30 == 0 ? 1 : 0) << i;
        const uint64_t next = i + 1 < s.pictures.size() ? s.pictures[i + 1] : s.bytes.size();
        EXPECT_EQ(scan.samples[i].size, next - s.pictures[i]);
    }
    // The SPS and PPS repeated before each key frame are kept once.
    EXPECT_EQ(scan.sps.size(), 1u);
    EXPECT_EQ(scan.pps.size(), 1u);
    EXPECT_EQ(scan.sps[0], AvcSps(20, 15));
    EXPECT_TRUE(scan.gaps.empty());
    EXPECT_EQ(scan.end, s.bytes.size());
}

TEST(NalUnits, SlicesOfOnePictureJoinIt) {
    const Stream s = CameraStream(12, 0, 4);
    auto reader = Over(s.bytes);
    Mp4Fix::NalScan scan;
    ASSERT_TRUE(Mp4Fix::ScanNalUnits(0, true, reader, scan));
    EXPECT_EQ(scan.sliceCount, 48u);
    ASSERT_EQ(scan.samples.size(), 12u);
    EXPECT_EQ(scan.samples[1].offset, s.pictures[1]);
}

TEST(NalUnits, NineSlicesAreTooFew) {
    for (int pictures : {9, 10}) {
        const Stream s = CameraStream(pictures, 0);
        auto reader = Over(s.bytes);
        Mp4Fix::NalScan scan;
        EXPECT_EQ(Mp4Fix::ScanNalUnits(0, false, reader, scan), pictures == 10);
        EXPECT_TRUE(scan.samples.empty()); // not collecting
    }
}

// One picture between sound chunks (ffmpeg's interleave) and PCM that starts like a unit header:
// every picture is found, and every sound chunk is a gap, never a picture.
TEST(NalUnits, InterleavedSoundNeitherEndsTheVideoNorBecomesIt) {
    for (size_t samples : {1024u, 1600u, 4000u}) {
        SCOPED_TRACE(samples);
        const Stream s = CameraStream(90, samples);
        ASSERT_EQ(
            std::vector<uint8_t>(s.bytes.begin() + s.sound[0].first, s.bytes.begin() + s.sound[0].first + 6),
            (std::vector<uint8_t>{0, 0, 0, 0xEB, 0x01, 0xD6}));
        auto reader = Over(s.bytes);
        Mp4Fix::NalScan scan;
        ASSERT_TRUE(Mp4Fix::ScanNalUnits(0, true, reader, scan));
        ASSERT_EQ(scan.samples.size(), s.pictures.size());
        for (size_t i = 0; i < scan.samples.size(); ++i)
            EXPECT_EQ(scan.samples[i].offset, s.pictures[i]) << i;
        EXPECT_EQ(scan.gaps, s.sound);
    }
}

TEST(NalUnits, EarlierCodecWinsAndForeignStartIsSkipped) {
    Stream s = CameraStream(20, 0);
    std::vector<uint8_t> data = s.bytes;
    data.insert(data.begin(), 50, 0xFF);
    auto reader = Over(data);
    EXPECT_EQ(Mp4Fix::FindNalStart(reader, kCodecAvc, 0, 1 << 20), 50u);
    Mp4Fix::NalScan scan;
    ASSERT_TRUE(Mp4Fix::ScanNalUnits(0, true, reader, scan));
    EXPECT_EQ(scan.codec, kCodecAvc);
    EXPECT_EQ(scan.samples.front().offset, 50u);
}

TEST(NalUnits, UnitPastTheEndStopsTheScan) {
    Stream s = CameraStream(15, 0);
    s.bytes.erase(s.bytes.end() - 3, s.bytes.end()); // the last slice's length now reaches past the end
    auto reader = Over(s.bytes);
    Mp4Fix::NalScan scan;
    ASSERT_TRUE(Mp4Fix::ScanNalUnits(0, true, reader, scan));
    EXPECT_EQ(scan.samples.size(), 14u);
    EXPECT_EQ(scan.end, s.pictures[14]);
}

TEST(NalUnits, ReaderNeverReadsPastItsSize) {
    std::vector<uint8_t> data(100, 7);
    auto reader = Over(data);
    uint8_t out[16];
    EXPECT_TRUE(reader.Read(84, out, 16));
    EXPECT_FALSE(reader.Read(85, out, 16));
    EXPECT_FALSE(reader.Read(~0ull - 4, out, 16));
}

} // namespace
