/*
 * Checks a movie index built from made-up samples, both field by field and by parsing it back.
 * Samples and SoundEntry supply the input, which BuildSampleEntry and BuildMoov turn into one moov
 * box in memory. Path descends through that box to a child's payload, so offsets added to its
 * result count from after the box header. The round-trip tests hand the same bytes to
 * ParseReferenceMoov and compare what it recovers with what went in. No media data is needed,
 * because sample offsets and sizes are only numbers here.
 */
#include "formats/mp4_index.h"

#include <gtest/gtest.h>

#include "formats/byte_reader.h"
#include "tests/formats/nal_stream.h"

namespace {

using FileCheck::LoadBE32;
using FileCheck::LoadBE64;

// The payload of the box at path (each step a child of the one before), with its size.
const uint8_t* Path(const std::vector<uint8_t>& data, std::initializer_list<const char*> path,
                    uint32_t& size) {
    const uint8_t* p = data.data();
    size = static_cast<uint32_t>(data.size());
    for (const char* type : path) {
        // size goes in as the number of bytes to search and comes back as the size of the payload
        // found, so each step stays inside its parent.
        p = Mp4Fix::FindBox(p, size, type, size);
        if (!p)
            return nullptr;
    }
    return p;
}

// Samples of 900 bytes start 1000 apart, with key frames at 0, 30, 60 and so on unless allKeys is
// set. The SPS describes 20 by 15 macroblocks of 16 pixels, which is 320 by 240.
Mp4Fix::NalScan Samples(size_t n, uint64_t firstOffset, bool allKeys) {
    Mp4Fix::NalScan scan;
    scan.codec = Mp4Fix::kCodecAvc;
    for (size_t i = 0; i < n; ++i)
        scan.samples.push_back({firstOffset + i * 1000, 900, static_cast<uint8_t>(allKeys || i % 30 == 0)});
    scan.sps.push_back(nalstream::AvcSps(20, 15));
    scan.pps.push_back(nalstream::AvcPps());
    return scan;
}

// A QuickTime version-0 sound description: fmt, 2 channels of 16 bits at 48 kHz.
std::vector<uint8_t> SoundEntry(const char* format) {
    std::vector<uint8_t> e(36, 0);
    e[3] = 36;
    std::copy(format, format + 4, e.begin() + 4);
    e[15] = 1;
    e[25] = 2;
    e[27] = 16;
    // The rate is 16.16 fixed point, big-endian: 48000 is 0xBB80, so these two bytes hold the
    // whole part and the fraction stays zero.
    e[32] = 48000 >> 8;
    e[33] = 48000 & 0xFF;
    return e;
}

TEST(Mp4Index, DurationsAndTables) {
    const Mp4Fix::NalScan scan = Samples(300, 5ull << 32, false);
    const Mp4Fix::SpsInfo sps{320, 240};
    const std::vector<uint8_t> moov =
        Mp4Fix::BuildMoov(Mp4Fix::BuildSampleEntry(scan, sps), scan, 320, 240, 30000, 1001, nullptr);
    EXPECT_EQ(LoadBE32(moov.data()), moov.size());
    uint32_t size = 0;
    const uint8_t* mvhd = Path(moov, {"moov", "mvhd"}, size);
    ASSERT_NE(mvhd, nullptr);
    // 300 frames of 1001 ticks make 300300 ticks, at 30000 a second 10.01 s. The movie header
    // counts this in milliseconds, the media header below in ticks.
    EXPECT_EQ(LoadBE32(mvhd + 16), 10010u);
    EXPECT_EQ(LoadBE32(mvhd + 96), 2u); // next track id
    const uint8_t* mdhd = Path(moov, {"moov", "trak", "mdia", "mdhd"}, size);
    ASSERT_NE(mdhd, nullptr);
    EXPECT_EQ(LoadBE32(mdhd + 12), 30000u);
    EXPECT_EQ(LoadBE32(mdhd + 16), 300300u);
    const uint8_t* stss = Path(moov, {"moov", "trak", "mdia", "minf", "stbl", "stss"}, size);
    ASSERT_NE(stss, nullptr);
    EXPECT_EQ(LoadBE32(stss + 4), 10u);
    // Sync sample numbers count from 1, so the second key frame, at index 30, is stored as 31.
    EXPECT_EQ(LoadBE32(stss + 12), 31u);
    // Offsets past 4 GiB are written whole.
    const uint8_t* co64 = Path(moov, {"moov", "trak", "mdia", "minf", "stbl", "co64"}, size);
    ASSERT_NE(co64, nullptr);
    EXPECT_EQ(LoadBE32(co64 + 4), 300u);
    EXPECT_EQ(LoadBE64(co64 + 8 + 8 * 299), (5ull << 32) + 299000);

    const Mp4Fix::NalScan keys = Samples(40, 0, true);
    const std::vector<uint8_t> allKeys = Mp4Fix::BuildMoov({}, keys, 1, 1, 30000, 1000, nullptr);
    // A missing stss means that every sample is a sync sample, so 40 key frames need no table.
    EXPECT_EQ(Path(allKeys, {"moov", "trak", "mdia", "minf", "stbl", "stss"}, size), nullptr);
}

TEST(Mp4Index, WrittenIndexReadsBackAsReference) {
    const Mp4Fix::NalScan scan = Samples(60, 48, false);
    const Mp4Fix::SpsInfo sps{320, 240};
    Mp4Fix::SoundPlan plan;
    plan.soundEntry = SoundEntry("twos");
    plan.soundTimescale = 48000;
    plan.soundSampleSize = 1;
    plan.chunks = {{10000, 1600}, {20000, 1600}, {30000, 800}};
    // Matches the sum of the chunk counts, 1600 + 1600 + 800.
    plan.totalSamples = 4000;
    const std::vector<uint8_t> moov =
        Mp4Fix::BuildMoov(Mp4Fix::BuildSampleEntry(scan, sps), scan, 320, 240, 30000, 1000, &plan);
    uint32_t size = 0;
    const uint8_t* stsc = Path(moov, {"moov"}, size);
    ASSERT_NE(stsc, nullptr);

    const Mp4Fix::RefInfo ref = Mp4Fix::ParseReferenceMoov(moov);
    EXPECT_TRUE(ref.videoValid);
    EXPECT_EQ(ref.codec, Mp4Fix::kCodecAvc);
    EXPECT_EQ(ref.width, 320);
    EXPECT_EQ(ref.height, 240);
    EXPECT_EQ(ref.timescale, 30000u);
    EXPECT_EQ(ref.frameDuration, 1000u);
    EXPECT_EQ(ref.videoEntry, Mp4Fix::BuildSampleEntry(scan, sps));
    EXPECT_TRUE(ref.soundValid);
    // 2 channels of 2 bytes each, as the sound entry declares.
    EXPECT_EQ(ref.bytesPerFrame, 4u);
    EXPECT_EQ(ref.soundTimescale, 48000u);
    EXPECT_EQ(ref.soundEntry, plan.soundEntry);

    // Two chunk runs: 1600 from chunk 1, 800 from chunk 3.
    const std::vector<uint8_t> trak2(moov.begin() + 8, moov.end());
    uint32_t soundStscSize = 0;
    const uint8_t* p = trak2.data();
    uint32_t left = static_cast<uint32_t>(trak2.size());
    const uint8_t* found = nullptr;
    while (left >= 8) { // the last "trak" is the sound's
        const uint32_t boxSize = LoadBE32(p);
        if (std::equal(p + 4, p + 8, "trak"))
            found = p;
        p += boxSize;
        left -= boxSize;
    }
    ASSERT_NE(found, nullptr);
    const std::vector<uint8_t> sound(found, found + LoadBE32(found));
    const uint8_t* soundStsc = Path(sound, {"trak", "mdia", "minf", "stbl", "stsc"}, soundStscSize);
    ASSERT_NE(soundStsc, nullptr);
    // Entries take 12 bytes from offset 8: first chunk, samples per chunk, description index.
    // Chunk 2 repeats the count of chunk 1 and adds no entry.
    EXPECT_EQ(LoadBE32(soundStsc + 4), 2u);
    EXPECT_EQ(LoadBE32(soundStsc + 12), 1600u);
    EXPECT_EQ(LoadBE32(soundStsc + 20), 3u);
    EXPECT_EQ(LoadBE32(soundStsc + 24), 800u);
}

TEST(Mp4Index, ReferencesThatOfferNothing) {
    const Mp4Fix::NalScan scan = Samples(30, 48, false);
    const Mp4Fix::SpsInfo sps{320, 240};
    std::vector<uint8_t> entry = Mp4Fix::BuildSampleEntry(scan, sps);
    Mp4Fix::SoundPlan aac;
    aac.soundEntry = SoundEntry("mp4a");
    aac.soundTimescale = 48000;
    aac.soundSampleSize = 1;
    aac.chunks = {{1000, 1024}};
    aac.totalSamples = 1024;
    // avcC's byte 4 declares 2-byte NAL lengths.
    entry[86 + 8 + 4] = 0xFD;
    const Mp4Fix::RefInfo ref =
        Mp4Fix::ParseReferenceMoov(Mp4Fix::BuildMoov(entry, scan, 320, 240, 30000, 1000, &aac));
    EXPECT_FALSE(ref.videoValid);
    EXPECT_FALSE(ref.soundValid);
    EXPECT_FALSE(Mp4Fix::ParseReferenceMoov({1, 2, 3}).videoValid);
}

TEST(Mp4Index, AvcConfigurationFromAShortSps) {
    Mp4Fix::NalScan scan = Samples(1, 0, true);
    // Only the NAL header byte, so there are no profile, compatibility and level bytes to copy,
    // and the values 66, 0 and 30 below must come from defaults.
    scan.sps = {{0x67}};
    const std::vector<uint8_t> entry = Mp4Fix::BuildSampleEntry(scan, Mp4Fix::SpsInfo{});
    ASSERT_GT(entry.size(), 86u + 14);
    EXPECT_EQ(std::string(entry.begin() + 90, entry.begin() + 94), "avcC");
    EXPECT_EQ(entry[95], 66);
    EXPECT_EQ(entry[96], 0);
    EXPECT_EQ(entry[97], 30);
    EXPECT_EQ(entry[98], 0xFF);
    // Three reserved one bits, then a count of one SPS.
    EXPECT_EQ(entry[99], 0xE1);
}

} // namespace
