#include <gtest/gtest.h>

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
    // Compressed data holds fewer clusters than its size, so short runs are not a fault, and every
    // run counts, also beyond the size's cluster count.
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
