#include <gtest/gtest.h>

#include <chrono>

#include "storage/entry.h"

namespace {

using Ntfs::Entry;
using Ntfs::Run;

TEST(CountSetBits, CountsRangesAndTreatsBitsPastTheEndAsUsed) {
    const std::vector<uint8_t> twoBytes = {0xFF, 0x00};
    struct Case {
        uint64_t first, count, expected;
    } cases[] = {
        {4, 20, 4 + 0 + 8}, // bits 4-7 set, 8-15 clear, 16-23 past the end
        {16, 20, 20},       // wholly past the end
        {0, 8, 8},          {8, 8, 0}, {3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << c.first << " count " << c.count);
        EXPECT_EQ(Ntfs::CountSetBits(twoBytes, c.first, c.count), c.expected);
    }
}

TEST(CountSetBits, WordStepsAgreeWithCountingBitByBit) {
    std::vector<uint8_t> bitmap(300);
    uint32_t seed = 12345;
    for (uint8_t& b : bitmap) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<uint8_t>(seed >> 16);
    }
    auto slow = [&](uint64_t first, uint64_t count) {
        uint64_t n = 0;
        for (uint64_t i = first; i < first + count; ++i)
            n += i < bitmap.size() * 8 ? (bitmap[i / 8] >> (i % 8) & 1) : 1;
        return n;
    };
    for (uint64_t first : {0, 1, 7, 63, 64, 65, 1000, 2399})
        for (uint64_t count : {0, 1, 9, 64, 130, 1500, 2400})
            EXPECT_EQ(Ntfs::CountSetBits(bitmap, first, count), slow(first, count)) << first << "+" << count;
}

Entry FileOf(uint64_t size, std::vector<Run> runs) {
    Entry e;
    e.size = size;
    e.hasData = true;
    e.runs = std::move(runs);
    return e;
}

// Bitmap of a 64-cluster volume with the listed clusters in use.
std::vector<uint8_t> UsedClusters(std::initializer_list<int> used) {
    std::vector<uint8_t> bitmap(8);
    for (int c : used)
        bitmap[c / 8] |= 1 << (c % 8);
    return bitmap;
}

TEST(OverwriteRating, RatesByTheShareOfReusedClusters) {
    // 10,000 bytes in 4 KiB clusters need 3 clusters; the 5-cluster run is counted for 3 only.
    Entry file = FileOf(10000, {{10, 5}});
    struct Case {
        const char* what;
        std::vector<uint8_t> bitmap;
        int32_t expected;
    } cases[] = {
        {"two of three reused", UsedClusters({10, 11}), Ntfs::Rating::Bad},
        {"one of three reused", UsedClusters({12}), Ntfs::Rating::Medium},
        {"reuse past the needed clusters is ignored", UsedClusters({13, 14}), Ntfs::Rating::Good},
        {"none reused", UsedClusters({}), Ntfs::Rating::Good},
        {"allocation unknown", {}, Ntfs::Rating::Medium},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Ntfs::OverwriteRating(file, c.bitmap, 64, 4096), c.expected);
    }
}

TEST(OverwriteRating, RunsTooShortOrOffTheVolumeAreBad) {
    EXPECT_EQ(Ntfs::OverwriteRating(FileOf(10000, {{10, 1}, {20, 1}}), UsedClusters({}), 64, 4096),
              Ntfs::Rating::Bad);
    // A run ending one cluster past the volume is bad even when the allocation is unknown.
    EXPECT_EQ(Ntfs::OverwriteRating(FileOf(10000, {{62, 3}}), {}, 64, 4096), Ntfs::Rating::Bad);
    EXPECT_EQ(Ntfs::OverwriteRating(FileOf(10000, {{61, 3}}), {}, 64, 4096), Ntfs::Rating::Medium);
    // A start near the top of the 64-bit range must not wrap around the volume check.
    EXPECT_EQ(Ntfs::OverwriteRating(FileOf(4096, {{INT64_MAX, 1}}), {}, 64, 4096), Ntfs::Rating::Bad);
}

TEST(OverwriteRating, CompressedEntriesCountEveryRun) {
    // Compressed data holds fewer clusters than its size, so short runs are not a fault.
    Entry file = FileOf(10000, {{10, 1}, {20, 1}, {-1, 14}});
    file.compressed = true;
    EXPECT_EQ(Ntfs::OverwriteRating(file, UsedClusters({}), 64, 4096), Ntfs::Rating::Good);
    EXPECT_EQ(Ntfs::OverwriteRating(file, UsedClusters({20}), 64, 4096), Ntfs::Rating::Bad);
}

TEST(OverwriteRating, SparseRunsAreNeitherReadNorCounted) {
    Entry file = FileOf(4 * 4096, {{-1, 2}, {10, 2}});
    EXPECT_EQ(Ntfs::OverwriteRating(file, UsedClusters({11}), 64, 4096), Ntfs::Rating::Bad);
    EXPECT_EQ(Ntfs::OverwriteRating(file, UsedClusters({0, 1}), 64, 4096), Ntfs::Rating::Good);
}

TEST(OverwriteRating, LostPiecesCountAsOverwritten) {
    Entry file = FileOf(4 * 4096, {{10, 3}, {Ntfs::kMissingRun, 1}});
    EXPECT_EQ(Ntfs::OverwriteRating(file, UsedClusters({}), 64, 4096), Ntfs::Rating::Medium);
    file.runs = {{10, 1}, {Ntfs::kMissingRun, 3}};
    EXPECT_EQ(Ntfs::OverwriteRating(file, UsedClusters({}), 64, 4096), Ntfs::Rating::Bad);
}

// Compressed data is rated over the units its size spans: what its runs hold after them is not
// part of the file. The file here spans two 16-cluster units: 5 clusters of compressed data and a
// stored unit.
TEST(OverwriteRating, CompressedEntriesAreRatedOverTheUnitsOfTheirSize) {
    Entry file = FileOf(20 * 4096, {{0, 5}, {-1, 11}, {20, 16}, {40, 16}});
    file.compressed = true;
    file.compressionUnit = 4;
    struct Case {
        const char* what;
        std::vector<int> used;
        int32_t expected;
    } cases[] = {
        {"8 of 21 reused", {20, 21, 22, 23, 24, 25, 26, 27}, Ntfs::Rating::Medium},
        {"11 of 21 reused", {0, 1, 2, 20, 21, 22, 23, 24, 25, 26, 27}, Ntfs::Rating::Bad},
        {"only clusters after the units reused", {40, 41, 42, 43, 44, 45, 46, 47, 48}, Ntfs::Rating::Good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bitmap(8);
        for (int cluster : c.used)
            bitmap[cluster / 8] |= 1 << (cluster % 8);
        EXPECT_EQ(Ntfs::OverwriteRating(file, bitmap, 64, 4096), c.expected);
    }
}

// Counts that pass 64 bits must not wrap into a milder rating.
TEST(OverwriteRating, HugeCountsDoNotWrap) {
    const uint64_t ones = ~0ull;
    // Nearly every one of 2^64 - 1 one-byte clusters lies past the 64-cluster bitmap, so counts as
    // reused; twice that count passes 64 bits.
    EXPECT_EQ(Ntfs::OverwriteRating(FileOf(ones, {{0, ones}}), UsedClusters({}), ones, 1), Ntfs::Rating::Bad);
    // Lost pieces longer than the whole stream: only the unit the size spans is counted, and it is
    // lost.
    Entry compressed =
        FileOf(16 * 4096, {{Ntfs::kMissingRun, 1ull << 63}, {Ntfs::kMissingRun, 1ull << 63}, {10, 16}});
    compressed.compressed = true;
    compressed.compressionUnit = 4;
    EXPECT_EQ(Ntfs::OverwriteRating(compressed, UsedClusters({}), 64, 4096), Ntfs::Rating::Bad);
    // A unit size that cannot be shifted rates the runs as they come.
    compressed.compressionUnit = 200;
    compressed.runs = {{10, 2}, {-1, 14}};
    EXPECT_EQ(Ntfs::OverwriteRating(compressed, UsedClusters({}), 64, 4096), Ntfs::Rating::Good);
}

// Runs crafted to name the same huge stretch again and again, on a volume of 2^40 clusters with a
// 1 MiB bitmap, cost one pass over the bitmap, not one for each run.
TEST(OverwriteRating, RepeatedHugeRunsAreCountedOnce) {
    const uint64_t volumeClusters = 1ull << 40;
    const uint64_t bitmapClusters = 1ull << 23;
    std::vector<uint8_t> bitmap(bitmapClusters / 8, 0);
    std::fill(bitmap.begin(), bitmap.begin() + bitmap.size() / 4, 0xFF); // a quarter reused
    const uint64_t repeats = 100000;
    Entry plain =
        FileOf(repeats * bitmapClusters * 4096, std::vector<Ntfs::Run>(repeats, {0, bitmapClusters}));
    Entry compressed = FileOf(volumeClusters * 4096, std::vector<Ntfs::Run>(10000, {0, volumeClusters}));
    compressed.compressed = true;
    compressed.compressionUnit = 4;
    struct Case {
        const char* what;
        const Entry& entry;
        int32_t expected;
    } cases[] = {
        {"the bitmap's stretch named 100,000 times", plain, Ntfs::Rating::Medium},
        // Clusters past the bitmap count as reused.
        {"compressed, the whole volume named 10,000 times", compressed, Ntfs::Rating::Bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Ntfs::OverwriteRating(c.entry, bitmap, volumeClusters, 4096), c.expected);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
}

TEST(OverwriteRating, RulesBeforeTheRunWalk) {
    Entry folder;
    folder.isFolder = true;
    Entry indexName;
    indexName.origin = Ntfs::EntryOrigin::IndexName;
    indexName.size = 100;
    Entry carvedName = FileOf(4096, {{3, 1}});
    carvedName.origin = Ntfs::EntryOrigin::IndexName;
    carvedName.carved = true;
    Entry noRuns = FileOf(100, {});
    Entry encrypted = FileOf(100, {{3, 1}});
    encrypted.encrypted = true;
    Entry empty = FileOf(0, {});
    Entry resident = FileOf(700, {});
    resident.resident = true;
    resident.residentData.assign(700, 'x');
    Entry residentShort = resident;
    residentShort.residentData.resize(500);
    struct Case {
        const char* what;
        const Entry& entry;
        int32_t expected;
    } cases[] = {
        {"folder", folder, Ntfs::Rating::Good},
        {"index-slack name", indexName, Ntfs::Rating::NoLocation},
        {"index-slack name given data by the carver", carvedName, Ntfs::Rating::Bad},
        {"no runs", noRuns, Ntfs::Rating::NoLocation},
        {"encrypted", encrypted, Ntfs::Rating::Encrypted},
        {"empty file", empty, Ntfs::Rating::Good},
        {"resident, whole", resident, Ntfs::Rating::Good},
        {"resident, short", residentShort, Ntfs::Rating::Bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Ntfs::OverwriteRating(c.entry, UsedClusters({3}), 64, 4096), c.expected);
    }
}

} // namespace
