// Reads over an image served by the fixtures' faulty file system, which fails every read that
// touches one of its bad ranges, so the tolerant paths meet real I/O errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "storage/ntfs_records.h"
#include "storage/volume.h"
#include "tests/storage/fixture_paths.h"

namespace {

constexpr uint32_t KiB = 1024;
constexpr uint32_t MiB = 1024 * 1024;

// The bad ranges of faulty.img, as the fixture catalogue lists them.
constexpr uint64_t kBadPage = 1253376;    // one 4 KiB page inside the second MiB
constexpr uint64_t kBadStretch = 3 * MiB; // MiB 3 to 6 wholly unreadable
constexpr uint64_t kBadStretchEnd = 6 * MiB;
constexpr uint64_t kBadSector = 7 * MiB + 1536; // one 512-byte sector

using testfixtures::FixturePath;

class FaultyImage : public testing::Test {
protected:
    void SetUp() override {
        std::wstring error;
        ASSERT_TRUE(volume.OpenDisk(FixturePath("faulty/faulty.img"), error)) << "run the fixtures first";
        std::ifstream backing(std::filesystem::path(FixturePath("faulty_backing.img")), std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(backing), {});
        ASSERT_EQ(original.size(), 8u * MiB);
    }

    // The image's bytes with [from, to) zeroed, as a tolerant read over [offset, offset + len)
    // should deliver them.
    std::vector<uint8_t> Expected(uint64_t offset, uint32_t len,
                                  std::vector<std::pair<uint64_t, uint64_t>> zeroed) {
        std::vector<uint8_t> bytes(original.begin() + offset, original.begin() + offset + len);
        for (auto [from, to] : zeroed)
            std::memset(bytes.data() + (from - offset), 0, to - from);
        return bytes;
    }

    static std::vector<uint8_t> Join(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }

    // A 4 KiB-aligned buffer, as the engine's large reads use.
    std::vector<uint8_t> Read(uint32_t len) { return std::vector<uint8_t>(len, 0xCC); }

    Ntfs::Volume volume;
    std::vector<uint8_t> original;
    Ntfs::StopToken noStop;
};

TEST_F(FaultyImage, OpensAsARawSourceOfItsFileSize) {
    EXPECT_EQ(volume.Size(), 8u * MiB);
    EXPECT_EQ(volume.bytesPerSector, 512u);
    EXPECT_EQ(volume.clusterCount, 8u * MiB / 4096);
}

TEST_F(FaultyImage, ReadAtReportsFailureAndCountsIt) {
    std::vector<uint8_t> buffer(8192);
    // An odd destination goes through the bounce buffer and still gets the right bytes.
    ASSERT_TRUE(volume.ReadAt(4096, buffer.data() + 1, 4096));
    EXPECT_EQ(std::memcmp(buffer.data() + 1, original.data() + 4096, 4096), 0);
    EXPECT_FALSE(volume.ReadAt(kBadPage, buffer.data(), 4096));
    EXPECT_FALSE(volume.ReadAt(8 * MiB - 512, buffer.data(), 1024)); // runs past the end
    EXPECT_EQ(volume.failedReads.load(), 2u);
}

TEST_F(FaultyImage, TolerantReadZeroesExactlyTheBadPage) {
    auto buffer = Read(3 * MiB);
    Ntfs::BadRanges bad;
    EXPECT_TRUE(volume.ReadRangeTolerant(0, buffer.data(), 3 * MiB, noStop, bad));
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0], std::make_pair(uint32_t(kBadPage), uint32_t(kBadPage + 4096)));
    EXPECT_TRUE(buffer == Expected(0, 3 * MiB, {{kBadPage, kBadPage + 4096}}));
    // The second chunk whole, the 64 KiB piece holding the page, and the page itself.
    EXPECT_EQ(volume.failedReads.load(), 3u);
}

TEST_F(FaultyImage, TolerantReadSkipsQuicklyThroughALongBadStretch) {
    auto buffer = Read(4 * MiB);
    Ntfs::BadRanges bad;
    EXPECT_TRUE(volume.ReadRangeTolerant(kBadStretch, buffer.data(), 4 * MiB, noStop, bad));
    ASSERT_EQ(bad.size(), 1u); // adjoining bad pieces merge into one range
    EXPECT_EQ(bad[0], std::make_pair(0u, 3 * MiB));
    EXPECT_TRUE(buffer == Expected(kBadStretch, 4 * MiB, {{kBadStretch, kBadStretchEnd}}));
    // Chunks 1 and 2: whole, 16 pieces, four pages in each of the first two pieces (25 each);
    // chunk 3: whole and one 64 KiB probe; chunk 4 reads.
    EXPECT_EQ(volume.failedReads.load(), 25u + 25u + 2u);
}

TEST_F(FaultyImage, DamagedStretchCarriesOverIntoTheNextRequest) {
    auto buffer = Read(3 * MiB);
    Ntfs::BadRanges bad;
    EXPECT_FALSE(volume.ReadRangeTolerant(kBadStretch, buffer.data(), 3 * MiB, noStop, bad));
    uint64_t before = volume.failedReads.load();
    EXPECT_FALSE(volume.ReadRangeTolerant(kBadStretch + 2 * MiB, buffer.data(), MiB, noStop, bad));
    EXPECT_EQ(volume.failedReads.load() - before, 2u); // the chunk and its probe, nothing more
}

TEST_F(FaultyImage, TolerantReadAfterAStopZeroFillsEverything) {
    auto flag = std::make_shared<std::atomic<bool>>(true);
    auto buffer = Read(2 * MiB);
    Ntfs::BadRanges bad;
    EXPECT_FALSE(volume.ReadRangeTolerant(0, buffer.data(), 2 * MiB, Ntfs::StopToken(flag), bad));
    EXPECT_EQ(bad, (Ntfs::BadRanges{{0u, 2 * MiB}}));
    EXPECT_TRUE(buffer == std::vector<uint8_t>(2 * MiB, 0));
    EXPECT_EQ(volume.failedReads.load(), 0u);
}

TEST_F(FaultyImage, RetrySplitsThenReadsSectorBySector) {
    auto buffer = Read(128 * KiB);
    EXPECT_FALSE(volume.ReadRetry(kBadStretch, buffer.data(), 128 * KiB, noStop));
    EXPECT_TRUE(buffer == std::vector<uint8_t>(128 * KiB, 0));
    // The whole request, its two 64 KiB halves, then 256 sectors.
    EXPECT_EQ(volume.failedReads.load(), 1u + 2u + 256u);
}

TEST_F(FaultyImage, RetryZeroesOnlyTheUnreadableSector) {
    auto buffer = Read(4096);
    EXPECT_FALSE(volume.ReadRetry(7 * MiB, buffer.data(), 4096, noStop));
    EXPECT_TRUE(buffer == Expected(7 * MiB, 4096, {{kBadSector, kBadSector + 512}}));
    EXPECT_EQ(volume.failedReads.load(), 2u);
    EXPECT_TRUE(volume.ReadRetry(6 * MiB, buffer.data(), 4096, noStop));
}

TEST_F(FaultyImage, RetryTriesAFailedSectorAgainWithPauses) {
    volume.sectorRetries = 3;
    auto buffer = Read(512);
    uint64_t start = GetTickCount64();
    EXPECT_FALSE(volume.ReadRetry(kBadSector, buffer.data(), 512, noStop));
    EXPECT_GE(GetTickCount64() - start, 80u);      // three 30 ms pauses
    EXPECT_EQ(volume.failedReads.load(), 1u + 4u); // the request, then the sector and its retries
}

TEST_F(FaultyImage, DeadlineCutsRetriesShortAndThenStopsReading) {
    auto buffer = Read(128 * KiB);
    volume.deadline = GetTickCount64() + 600000;
    EXPECT_FALSE(volume.ReadRetry(kBadStretch, buffer.data(), 128 * KiB, noStop));
    EXPECT_TRUE(buffer == std::vector<uint8_t>(128 * KiB, 0));
    EXPECT_EQ(volume.failedReads.load(), 3u); // no sector reads under a deadline

    // Once the deadline has passed nothing is read, not even readable bytes.
    volume.deadline = 1;
    EXPECT_FALSE(volume.ReadRetry(0, buffer.data(), 128 * KiB, noStop));
    EXPECT_TRUE(buffer == std::vector<uint8_t>(128 * KiB, 0));
    EXPECT_FALSE(volume.ReadCached(0, buffer.data(), 100, noStop));
    EXPECT_EQ(volume.failedReads.load(), 3u);
}

TEST_F(FaultyImage, CachedReadsShareOneWindow) {
    std::vector<uint8_t> buffer(100);
    ASSERT_TRUE(volume.ReadCached(1000, buffer.data(), 100, noStop));
    EXPECT_EQ(volume.cacheStart, 512u);
    EXPECT_EQ(std::memcmp(buffer.data(), original.data() + 1000, 100), 0);
    ASSERT_TRUE(volume.ReadCached(200000, buffer.data(), 100, noStop));
    EXPECT_EQ(volume.cacheStart, 512u); // served from the window
    EXPECT_EQ(std::memcmp(buffer.data(), original.data() + 200000, 100), 0);
}

TEST_F(FaultyImage, CachedReadNeverKeepsAWindowThatFailed) {
    std::vector<uint8_t> buffer(100);
    // The window from here would cover the bad page; the 100 bytes themselves are readable.
    ASSERT_TRUE(volume.ReadCached(kBadPage - 1000, buffer.data(), 100, noStop));
    EXPECT_EQ(volume.cacheStart, ~0ull);
    EXPECT_EQ(std::memcmp(buffer.data(), original.data() + kBadPage - 1000, 100), 0);
    // A window running past the end of the source is not kept either.
    ASSERT_TRUE(volume.ReadCached(8 * MiB - 100, buffer.data(), 100, noStop));
    EXPECT_EQ(volume.cacheStart, ~0ull);
    EXPECT_EQ(std::memcmp(buffer.data(), original.data() + 8 * MiB - 100, 100), 0);
}

// A boot sector may claim far more sectors than the device holds. Past the device's end nothing is
// read or retried: a retried sector there would cost three pauses and four failed reads.
TEST_F(FaultyImage, ReadsPastTheDeviceAreNotAttempted) {
    volume.totalSectors = 1ull << 40;
    volume.sectorRetries = 3;
    EXPECT_EQ(volume.deviceSize, 8u * MiB);

    auto buffer = Read(128 * KiB);
    EXPECT_FALSE(volume.ReadRetry(8 * MiB - 4096, buffer.data(), 128 * KiB, noStop));
    EXPECT_TRUE(buffer == Join(Expected(8 * MiB - 4096, 4096, {}), std::vector<uint8_t>(124 * KiB, 0)));

    buffer = Read(2 * MiB);
    Ntfs::BadRanges bad;
    EXPECT_TRUE(volume.ReadRangeTolerant(8 * MiB - 64 * KiB, buffer.data(), 2 * MiB, noStop, bad));
    EXPECT_EQ(bad, (Ntfs::BadRanges{{64 * KiB, 2 * MiB}}));
    EXPECT_TRUE(buffer == Join(Expected(8 * MiB - 64 * KiB, 64 * KiB, {}),
                               std::vector<uint8_t>(2 * MiB - 64 * KiB, 0)));
    EXPECT_EQ(volume.failedReads.load(), 0u);
}

// Where the device's size is unknown, offsets near 2^64 must neither wrap onto the start of the
// source nor reach the file positions Windows reads as "the current position".
TEST_F(FaultyImage, OffsetsNearTheTopOfTheRangeReadNothing) {
    volume.deviceSize = 0;
    const uint64_t top = ~0ull;
    std::vector<uint8_t> page(4096);
    for (uint64_t offset : {top - 1, top - 511, uint64_t(1) << 63})
        EXPECT_FALSE(volume.ReadAt(offset, page.data(), 4096)) << offset;

    struct Case {
        const char* what;
        uint64_t offset;
        uint32_t len;
    } cases[] = {
        {"a retried read whose second half wraps to 0", top - 64 * KiB + 1, 128 * KiB},
        {"a tolerant read whose second chunk wraps to 0", top - MiB + 1, 2 * MiB},
        {"a read from 2^63 on", uint64_t(1) << 63, 128 * KiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto buffer = Read(c.len);
        EXPECT_FALSE(volume.ReadRetry(c.offset, buffer.data(), c.len, noStop));
        EXPECT_TRUE(buffer == std::vector<uint8_t>(c.len, 0));
        buffer = Read(c.len);
        Ntfs::BadRanges bad;
        EXPECT_FALSE(volume.ReadRangeTolerant(c.offset, buffer.data(), c.len, noStop, bad));
        EXPECT_EQ(bad, (Ntfs::BadRanges{{0u, c.len}}));
        EXPECT_TRUE(buffer == std::vector<uint8_t>(c.len, 0));
    }
}

TEST_F(FaultyImage, ReadRunsZeroFillsPastTheRunsAndOverBadParts) {
    std::vector<uint8_t> out;
    // 10,000 bytes over one 4 KiB cluster: the cluster, then zeros.
    ASSERT_TRUE(Ntfs::ReadRuns(volume, {{2, 1}}, 10000, out, noStop));
    ASSERT_EQ(out.size(), 10000u);
    EXPECT_TRUE(std::vector<uint8_t>(out.begin(), out.begin() + 4096) == Expected(8192, 4096, {}));
    EXPECT_TRUE(std::all_of(out.begin() + 4096, out.end(), [](uint8_t b) { return b == 0; }));

    // A sparse run, then a run across the bad page: zeros where nothing could be read.
    uint64_t badCluster = kBadPage / 4096;
    ASSERT_TRUE(Ntfs::ReadRuns(volume, {{-1, 1}, {int64_t(badCluster) - 1, 3}}, 4 * 4096, out, noStop));
    std::vector<uint8_t> expected(4096, 0);
    auto tail = Expected(kBadPage - 4096, 3 * 4096, {{kBadPage, kBadPage + 4096}});
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_TRUE(out == expected);
}

TEST_F(FaultyImage, ReadRunsRefusesSizesNoStreamCanHave) {
    std::vector<uint8_t> out(5, 1);
    EXPECT_FALSE(Ntfs::ReadRuns(volume, {{0, 1}}, 1ull << 40, out, noStop));
    EXPECT_TRUE(out.empty());
    // A run whose byte length overflows 64 bits reads only as far as the size asks.
    ASSERT_TRUE(Ntfs::ReadRuns(volume, {{0, ~0ull}}, 4096, out, noStop));
    EXPECT_TRUE(out == Expected(0, 4096, {}));
    auto flag = std::make_shared<std::atomic<bool>>(true);
    EXPECT_FALSE(Ntfs::ReadRuns(volume, {{0, 1}}, 4096, out, Ntfs::StopToken(flag)));
}

} // namespace
