#include "formats/probe_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/formats/corpus_files.h"
#include "tests/formats/probe_image.h"
#include "tests/storage/fixture_paths.h"

namespace {

using probeimage::Bytes;

constexpr uint64_t kMiB = 1048576;

// A random image of 4 MiB + 700 bytes: its last 188 bytes are a part-sector no read may reach.
class ProbeReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        image.AppendRandom(4 * kMiB + 700);
        ASSERT_TRUE(image.Open(L"probe_reader", false));
    }
    Bytes At(uint64_t offset, size_t n) const {
        return Bytes(image.bytes.begin() + offset, image.bytes.begin() + offset + n);
    }

    probeimage::Image image{std::random_device{}()};
    Ntfs::StopToken stop;
};

TEST_F(ProbeReaderTest, ReadsWindowOffsetsAcrossBlocksAndKeepsTheSourceSize) {
    Ntfs::Probe probe(*image.volume, stop);
    probe.SetWindow(kMiB - 100, 3 * kMiB);
    EXPECT_EQ(probe.WindowLength(), 3 * kMiB);
    Bytes got(300);
    ASSERT_TRUE(probe.Read(0, got.data(), 300)) << "seed " << image.seed;
    EXPECT_EQ(got, At(kMiB - 100, 300));
    // Zero bytes at the window's end are read; one byte past it is not.
    EXPECT_TRUE(probe.Read(3 * kMiB, got.data(), 0));
    EXPECT_FALSE(probe.Read(3 * kMiB + 1, got.data(), 0));
    EXPECT_FALSE(probe.Read(3 * kMiB - 1, got.data(), 2));
    EXPECT_FALSE(probe.Read(~0ull, got.data(), 2)) << "an offset that wraps is past the window";

    // The window ends with the whole sectors of the source: the part-sector is never reached.
    probe.SetWindow(4 * kMiB + 502, kMiB);
    EXPECT_EQ(probe.WindowLength(), 10u);
    EXPECT_TRUE(probe.Read(0, got.data(), 10));
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), At(4 * kMiB + 502, 10));
    EXPECT_FALSE(probe.Read(0, got.data(), 11));
    probe.SetWindow(4 * kMiB + 512, kMiB);
    EXPECT_EQ(probe.WindowLength(), 0u);
    EXPECT_FALSE(probe.Read(0, got.data(), 1));
    EXPECT_EQ(image.volume->failedReads.load(), 0u);
}

TEST_F(ProbeReaderTest, MemoryBlockAndLookupServeBeforeTheDevice) {
    Ntfs::Probe probe(*image.volume, stop);
    // Blocks that differ from the device, so that where each byte came from shows.
    Bytes memory(8192, 0xAA);
    Bytes ahead(65536);
    for (size_t i = 0; i < ahead.size(); ++i)
        ahead[i] = static_cast<uint8_t>(i);
    probe.SetMemoryBlock(memory.data(), 2 * kMiB, memory.size());
    int asked = 0;
    probe.SetLookup([&](uint64_t offset, const uint8_t*& data, uint64_t& start, uint64_t& length) {
        ++asked;
        if (offset < 3 * kMiB || offset >= 3 * kMiB + ahead.size())
            return false;
        data = ahead.data();
        start = 3 * kMiB;
        length = ahead.size();
        return true;
    });
    probe.SetWindow(2 * kMiB, kMiB + 131072);
    Bytes got(16);
    ASSERT_TRUE(probe.Read(8184, got.data(), 16));
    Bytes expected(8, 0xAA);
    Bytes device = At(2 * kMiB + 8192, 8);
    expected.insert(expected.end(), device.begin(), device.end());
    EXPECT_EQ(got, expected) << "a read across the memory block's end goes on from the device";

    // A lookup block that starts before the offset is used from the right place; a read across its
    // end continues through the same order (here the device).
    ASSERT_TRUE(probe.Read(kMiB + 65530, got.data(), 16));
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), Bytes(ahead.end() - 6, ahead.end()));
    EXPECT_EQ(Bytes(got.begin() + 6, got.end()), At(3 * kMiB + 65536, 10));
    EXPECT_GT(asked, 0);

    probe.SetMemoryBlock(nullptr, 2 * kMiB, memory.size());
    probe.SetLookup({});
    ASSERT_TRUE(probe.Read(kMiB, got.data(), 16));
    EXPECT_EQ(got, At(3 * kMiB, 16));
}

TEST_F(ProbeReaderTest, FindSeesPatternsAcrossChunksAndKeepsToItsLimit) {
    Ntfs::Probe probe(*image.volume, stop);
    probe.SetWindow(0, 4 * kMiB);
    struct Case {
        uint64_t from;
        uint64_t limit;
        uint64_t expected;
    };
    // The pattern is planted in place of the device's bytes through a memory block over the image.
    Bytes copy = image.bytes;
    const char pattern[] = "\x01%%EOF\x02";
    for (size_t i = 0; i + 7 <= copy.size(); ++i) {
        if (std::memcmp(&copy[i], pattern, 7) == 0)
            copy[i] ^= 0x80; // the random bytes hold no other copy
    }
    std::memcpy(&copy[65533], pattern, 7); // across the first chunk border
    std::memcpy(&copy[300000], pattern, 7);
    probe.SetMemoryBlock(copy.data(), 0, copy.size());
    const Case cases[] = {
        {0, 4 * kMiB, 65533},
        {65534, 4 * kMiB, 300000},
        {65534, 300006 - 65534, Ntfs::kProbeNotFound}, // the match would end past from + limit
        {65534, 300007 - 65534, 300000},
        {300001, ~0ull, Ntfs::kProbeNotFound}, // a limit that wraps stops at the window
        {4 * kMiB, 7, Ntfs::kProbeNotFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(probe.Find(c.from, c.limit, pattern, 7), c.expected) << c.from << " " << c.limit;
}

// A gap joins the window around a foreign run: the bytes before it are followed by those after it,
// the window is that much shorter, and a gap that does not fit is ignored. The window starts 3000
// bytes before the first cache block's end, so reads cross that border too.
TEST_F(ProbeReaderTest, GapJoinsTheWindowAroundAForeignRun) {
    const uint64_t start = kMiB - 3000;
    const uint64_t window = 300000;
    struct Case {
        const char* what;
        uint64_t gapOffset;
        uint64_t gapLength;
        bool applied;
    } cases[] = {
        {"inside the window", 5120, 70144, true},
        {"ending a byte before the window's end", 250000, 49999, true},
        {"reaching past the window", 250000, 50001, false},
        {"starting past the window", 300001, 512, false},
    };
    Ntfs::Probe probe(*image.volume, stop);
    EXPECT_EQ(probe.Alignment(), 4096u);
    probe.SetAlignment(512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probe.SetWindow(start, window);
        probe.SetGap(c.gapOffset, c.gapLength);
        Bytes joined = At(start, window);
        if (c.applied)
            joined.erase(joined.begin() + c.gapOffset, joined.begin() + c.gapOffset + c.gapLength);
        ASSERT_EQ(probe.WindowLength(), joined.size());
        const uint64_t g = c.gapOffset, n = joined.size();
        struct Span {
            uint64_t offset;
            uint32_t length;
        };
        std::vector<Span> reads = {{0, 64}, {0, 8000}, {n - 64, 64}};
        if (g + 64 <= n) // before, across and after the join (or where an ignored gap would be)
            reads.insert(reads.end(), {{g - 7, 14}, {g - 1, 1}, {g, 64}});
        for (const Span& r : reads) {
            Bytes got(r.length);
            ASSERT_TRUE(probe.Read(r.offset, got.data(), r.length)) << r.offset << " seed " << image.seed;
            EXPECT_EQ(got, Bytes(joined.begin() + r.offset, joined.begin() + r.offset + r.length))
                << r.offset;
        }
        uint8_t byte;
        EXPECT_FALSE(probe.Read(n, &byte, 1));
        EXPECT_FALSE(probe.Read(n - 63, &byte, 64)) << "a read past the joined window's end";
    }
    // A new window has no gap; the alignment is the source's and stays.
    probe.SetWindow(start, window);
    EXPECT_EQ(probe.WindowLength(), window);
    Bytes got(16);
    ASSERT_TRUE(probe.Read(5120, got.data(), 16));
    EXPECT_EQ(got, At(start + 5120, 16));
    EXPECT_EQ(probe.Alignment(), 512u);
}

// Find sees a pattern straddling the join and never one inside the gap.
TEST_F(ProbeReaderTest, FindWorksAcrossTheGap) {
    const uint64_t start = kMiB - 3000, gapOffset = 5120, gapLength = 70144;
    const char pattern[] = "\x01%%EOF\x02";
    Bytes copy = image.bytes;
    for (size_t i = 0; i + 7 <= copy.size(); ++i) {
        if (std::memcmp(&copy[i], pattern, 7) == 0)
            copy[i] ^= 0x80; // the random bytes hold no other copy
    }
    std::memcpy(&copy[start + gapOffset - 3], pattern, 3);
    std::memcpy(&copy[start + gapOffset + gapLength], pattern + 3, 4);
    std::memcpy(&copy[start + gapOffset + 1000], pattern, 7); // inside the gap
    std::memcpy(&copy[start + gapOffset + gapLength + 9000], pattern, 7);
    Ntfs::Probe probe(*image.volume, stop);
    probe.SetMemoryBlock(copy.data(), 0, copy.size());
    probe.SetWindow(start, 300000);
    probe.SetGap(gapOffset, gapLength);
    struct Case {
        uint64_t from;
        uint64_t limit;
        uint64_t expected;
    } cases[] = {
        {0, ~0ull, gapOffset - 3},
        {0, gapOffset, Ntfs::kProbeNotFound}, // the straddling match ends past from + limit
        {gapOffset - 3, 6, Ntfs::kProbeNotFound},
        {gapOffset - 3, 7, gapOffset - 3},
        {gapOffset - 2, ~0ull, gapOffset + 9000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(probe.Find(c.from, c.limit, pattern, 7), c.expected) << c.from << " " << c.limit;
}

TEST_F(ProbeReaderTest, StopFailsEveryReadAndRemembersNoBlock) {
    auto flag = std::make_shared<std::atomic<bool>>(true);
    Ntfs::StopToken stopped(flag);
    Ntfs::Probe probe(*image.volume, stopped);
    probe.SetWindow(0, kMiB);
    uint8_t byte;
    EXPECT_FALSE(probe.Read(0, &byte, 1));
    EXPECT_EQ(probe.Find(0, kMiB, "a", 1), Ntfs::kProbeNotFound);
    EXPECT_TRUE(probe.FailedBlocks().empty());
}

// faulty.img on the failing-read file system: 8 MiB of known bytes, unreadable at
// [1253376, 1257472) (one 4 KiB page in the second MiB) and at MiB 3 to 6.
TEST(ProbeReaderFaultyTest, FallsBackToSmallerBlocksAndReadsAFailedBlockOnce) {
    const Bytes backing = corpus::ReadFile("faulty_backing.img");
    ASSERT_EQ(backing.size(), 8 * kMiB);
    Ntfs::Volume volume;
    std::wstring error;
    ASSERT_TRUE(volume.OpenDisk(testfixtures::FixturePath("faulty/faulty.img"), error));
    Ntfs::StopToken stop;
    Ntfs::Probe probe(volume, stop);
    probe.SetWindow(kMiB, 7 * kMiB);
    Bytes got(64);
    // The 1 MiB block fails; the clean 64 KiB block at 1 MiB serves.
    ASSERT_TRUE(probe.Read(10, got.data(), 64));
    EXPECT_EQ(got, Bytes(backing.begin() + kMiB + 10, backing.begin() + kMiB + 74));
    EXPECT_EQ(volume.failedReads.load(), 1u);
    EXPECT_EQ(probe.FailedBlocks().count(kMiB), 1u);
    // Elsewhere in the same MiB the 1 MiB read is not tried again.
    ASSERT_TRUE(probe.Read(300000, got.data(), 64));
    EXPECT_EQ(got, Bytes(backing.begin() + kMiB + 300000, backing.begin() + kMiB + 300064));
    EXPECT_EQ(volume.failedReads.load(), 1u);
    // The bad page fails at 64 KiB and at 4 KiB, once; asking again reads nothing.
    EXPECT_FALSE(probe.Read(1253376 - kMiB + 100, got.data(), 1));
    EXPECT_EQ(volume.failedReads.load(), 3u);
    EXPECT_EQ(probe.FailedBlocks().count(1245184 + 1), 1u);
    EXPECT_EQ(probe.FailedBlocks().count(1253376 + 2), 1u);
    probe.SetWindow(1253376, 4096);
    EXPECT_FALSE(probe.Read(0, got.data(), 1));
    EXPECT_EQ(volume.failedReads.load(), 3u);
    // The clean page after it is read at 4 KiB.
    probe.SetWindow(1257472, 4096);
    ASSERT_TRUE(probe.Read(0, got.data(), 64));
    EXPECT_EQ(got, Bytes(backing.begin() + 1257472, backing.begin() + 1257536));
}

} // namespace
