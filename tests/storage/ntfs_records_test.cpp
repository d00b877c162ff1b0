#include <gtest/gtest.h>

#include "storage/byte_order.h"
#include "storage/ntfs_records.h"
#include "tests/storage/fixture_paths.h"
#include "tests/storage/record_builder.h"

namespace {

using Ntfs::DataExtent;
using Ntfs::RecordInfo;
using NtfsRun = Ntfs::Run;
using testrecords::RecordBuilder;

TEST(ApplyFixup, RestoresStridesAndReportsTornOnes) {
    RecordBuilder builder;
    builder.FileName(L"a.txt", 5);
    std::vector<uint8_t> disk = builder.OnDisk();
    bool torn = false;
    ASSERT_TRUE(Ntfs::ApplyFileFixup(disk.data(), 1024, &torn));
    EXPECT_FALSE(torn);
    // Everything after the update sequence array is as it was before it was stored.
    EXPECT_EQ(std::memcmp(disk.data() + 56, builder.Bytes().data() + 56, 1024 - 56), 0);

    // A second stride whose last word is not the sequence number: written halfway, still repaired.
    disk = builder.OnDisk();
    disk[1022] ^= 0xFF;
    torn = false;
    ASSERT_TRUE(Ntfs::ApplyFileFixup(disk.data(), 1024, &torn));
    EXPECT_TRUE(torn);
    EXPECT_EQ(disk[1022], builder.Bytes()[1022]);

    // Given only the first stride, only it is restored.
    disk = builder.OnDisk();
    torn = false;
    ASSERT_TRUE(Ntfs::ApplyFileFixup(disk.data(), 512, &torn));
    EXPECT_FALSE(torn);
    EXPECT_EQ(disk[510], builder.Bytes()[510]);
    EXPECT_EQ(disk[1022], 0x0B); // untouched
}

TEST(ApplyFixup, RejectsBadHeaders) {
    RecordBuilder builder;
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
        uint32_t len;
    } cases[] = {
        {"wrong magic", 0, 'X', 1024},
        {"one-entry array", 6, 1, 1024},
        {"array before the header ends", 4, 6, 1024},
        {"array past the block", 5, 0x04, 1024},
        {"shorter than a header", 0, 'F', 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> disk = builder.OnDisk();
        disk[c.at] = c.value;
        EXPECT_FALSE(Ntfs::ApplyFileFixup(disk.data(), c.len, nullptr));
    }
    std::vector<uint8_t> index = builder.OnDisk();
    std::memcpy(index.data(), "INDX", 4);
    EXPECT_TRUE(Ntfs::ApplyFixup(index.data(), 1024, "INDX", nullptr));
}

// An odd array offset puts a saved word across the end of the first stride, so restoring one word
// overwrites a byte of the next saved word or reads a byte just restored. Each word is taken whole
// before it is put back, in stride order.
TEST(ApplyFixup, OddArrayOffsetsAcrossTheFirstStrideEnd) {
    struct Case {
        uint16_t offset;
        size_t from[4]; // original positions of the bytes that end up at 510, 511, 1022, 1023
    } cases[] = {
        {507, {509, 510, 510, 512}}, // the second saved word starts on the first stride's last byte
        {509, {511, 512, 513, 514}}, // the first saved word starts on it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<uint8_t> block(1024);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<uint8_t>(i * 7 + 3);
        std::memcpy(block.data(), "FILE", 4);
        testrecords::Put16(block, 4, c.offset);
        testrecords::Put16(block, 6, 3);
        const std::vector<uint8_t> original = block;
        bool torn = false;
        ASSERT_TRUE(Ntfs::ApplyFileFixup(block.data(), 1024, &torn));
        EXPECT_TRUE(torn);
        std::vector<uint8_t> expected = original;
        const size_t to[4] = {510, 511, 1022, 1023};
        for (int i = 0; i < 4; ++i)
            expected[to[i]] = original[c.from[i]];
        EXPECT_EQ(block, expected);
    }
}

TEST(DecodeRuns, DecodesMappingPairs) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
        std::vector<NtfsRun> runs;
    } cases[] = {
        {{0x21, 0x18, 0x34, 0x56, 0x00}, true, {{0x5634, 0x18}}},
        {{0x11, 0x30, 0x60, 0x21, 0x10, 0x00, 0x01, 0x00}, true, {{0x60, 0x30}, {0x160, 0x10}}},
        {{0x01, 0x08, 0x00}, true, {{-1, 8}}},
        {{0x11, 0x05, 0x7F, 0x11, 0x03, 0xFF, 0x00}, true, {{0x7F, 5}, {0x7E, 3}}}, // negative delta
        {{0x11, 0x30, 0x20, 0x11, 0x10, 0xD0, 0x00}, false, {{0x20, 0x30}}},        // cluster goes below 0
        {{0x10, 0x05}, false, {}},                                                  // zero-length field
        {{0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, {}},                             // length field of 9 bytes
        {{0x91, 0x01}, false, {}},                                                  // offset field of 9 bytes
        {{0x21, 0x18, 0x34}, false, {}},                                            // entry runs past the end
        {{0x11, 0x30, 0x20}, true, {{0x20, 0x30}}},                                 // end without a 0 byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        std::vector<NtfsRun> runs;
        EXPECT_EQ(Ntfs::DecodeRuns(c.bytes.data(), c.bytes.data() + c.bytes.size(), runs), c.ok);
        EXPECT_EQ(runs, c.runs);
    }
}

TEST(DecodeRuns, ClusterNumberOverflowIsRefused) {
    // 0x7FFF... then +0x7FFF... would wrap around to a negative (or small) cluster number.
    std::vector<uint8_t> bytes = {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x81,
                                  0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00};
    std::vector<NtfsRun> runs;
    EXPECT_FALSE(Ntfs::DecodeRuns(bytes.data(), bytes.data() + bytes.size(), runs));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].start, INT64_MAX);
}

RecordInfo Parse(const RecordBuilder& builder) {
    RecordInfo info;
    Ntfs::ParseFileRecord(builder.Bytes().data(), 1024, info);
    return info;
}

TEST(ParseFileRecord, ReadsHeaderTimesNameAndData) {
    RecordBuilder builder(7, false, false);
    builder.Base(0)
        .StandardInfo(100, 200, 300, 400, 0x20)
        .FileName(L"사진 01.jpg", 0x0003000000000040ull, 1, 5000, 1000)
        .NonResident(0x80, 0, 10000, {0x21, 0x03, 0x34, 0x12, 0x00}, L"", 0x0001, 4);
    RecordInfo info = Parse(builder);
    EXPECT_FALSE(info.inUse);
    EXPECT_FALSE(info.isDirectory);
    EXPECT_EQ(info.sequence, 7);
    ASSERT_TRUE(info.hasStandardInfo);
    EXPECT_EQ(info.siCreated, 100u);
    EXPECT_EQ(info.siAccessed, 400u);
    EXPECT_EQ(info.siAttributes, 0x20u);
    ASSERT_TRUE(info.hasFileName);
    EXPECT_EQ(info.name, L"사진 01.jpg");
    EXPECT_EQ(Ntfs::ReferenceRecord(info.parentReference), 0x40u);
    EXPECT_EQ(Ntfs::ReferenceSequence(info.parentReference), 3);
    EXPECT_EQ(info.fnCreated, 1000u);
    EXPECT_EQ(info.fnAccessed, 1003u);
    EXPECT_EQ(info.fnSize, 5000u);
    ASSERT_TRUE(info.hasData);
    EXPECT_FALSE(info.dataResident);
    ASSERT_EQ(info.dataExtents.size(), 1u);
    EXPECT_EQ(info.dataExtents[0].dataSize, 10000u);
    EXPECT_EQ(info.dataExtents[0].runs, (std::vector<NtfsRun>{{0x1234, 3}}));
    EXPECT_TRUE(info.compressed);
    EXPECT_EQ(info.compressionUnit, 4);
}

TEST(ParseFileRecord, PrefersTheLongNameOverTheDosName) {
    struct Case {
        uint8_t firstSpace;
        const wchar_t* first;
        uint8_t secondSpace;
        const wchar_t* second;
        const wchar_t* expected;
    } cases[] = {
        {2, L"LONGNA~1.TXT", 1, L"long name.txt", L"long name.txt"},
        {1, L"long name.txt", 2, L"LONGNA~1.TXT", L"long name.txt"},
        {1, L"first.txt", 1, L"second.txt", L"first.txt"},
        {3, L"short.txt", 0, L"posix.txt", L"short.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        RecordBuilder builder;
        builder.FileName(c.first, 5, c.firstSpace).FileName(c.second, 5, c.secondSpace);
        EXPECT_EQ(Parse(builder).name, c.expected);
    }
}

TEST(ParseFileRecord, ResidentDataIndexAndAttributeList) {
    RecordBuilder builder(2, true, true);
    std::vector<uint8_t> root(32);
    testrecords::Put32(root, 8, 4096);
    builder.Resident(0x20, std::vector<uint8_t>(40, 0xAB))
        .Resident(0x80, {'h', 'i'}, L"Zone.Identifier") // a named stream is not the data
        .Resident(0x80, {'d', 'a', 't', 'a'})
        .Resident(0x90, root, L"$I30")
        .NonResident(0xA0, 0, 8192, {0x11, 0x02, 0x50, 0x00}, L"$I30")
        .NonResident(0xA0, 0, 8192, {0x11, 0x02, 0x60, 0x00}, L"$SDH"); // not a folder index
    RecordInfo info = Parse(builder);
    EXPECT_TRUE(info.inUse);
    EXPECT_TRUE(info.isDirectory);
    ASSERT_TRUE(info.hasAttributeList);
    EXPECT_TRUE(info.attributeListResident);
    EXPECT_EQ(info.attributeList.size(), 40u);
    EXPECT_TRUE(info.dataResident);
    EXPECT_EQ(info.residentData, (std::vector<uint8_t>{'d', 'a', 't', 'a'}));
    EXPECT_EQ(info.indexBlockSize, 4096u);
    ASSERT_EQ(info.indexExtents.size(), 1u);
    EXPECT_EQ(info.indexExtents[0].runs, (std::vector<NtfsRun>{{0x50, 2}}));
}

TEST(ParseFileRecord, MalformedAttributesAreSkippedNotTrusted) {
    // The file name's value claims more bytes than its attribute holds; the data that follows is
    // still read.
    RecordBuilder builder;
    builder.FileName(L"bad", 5).Resident(0x80, {'x'});
    std::vector<uint8_t> bytes = builder.Bytes();
    testrecords::Put32(bytes, 56 + 16, 5000);
    RecordInfo info;
    Ntfs::ParseFileRecord(bytes.data(), 1024, info);
    EXPECT_FALSE(info.hasFileName);
    EXPECT_TRUE(info.dataResident);

    // An attribute length running past the bytes in use ends the walk.
    bytes = builder.Bytes();
    testrecords::Put32(bytes, 56 + 4, 2000);
    Ntfs::ParseFileRecord(bytes.data(), 1024, info);
    EXPECT_FALSE(info.hasFileName);
    EXPECT_FALSE(info.hasData);

    // A record shorter than its header is not read at all; a first-attribute offset past the end
    // leaves only the header fields.
    Ntfs::ParseFileRecord(builder.Bytes().data(), 40, info);
    EXPECT_EQ(info.sequence, 0);
    bytes = builder.Bytes();
    testrecords::Put16(bytes, 20, 1020);
    Ntfs::ParseFileRecord(bytes.data(), 1024, info);
    EXPECT_EQ(info.sequence, 1);
    EXPECT_FALSE(info.hasFileName);
}

TEST(JoinExtents, FillsGapsAndSkipsOverlaps) {
    std::vector<DataExtent> extents(4);
    extents[0] = {30, 0, {{500, 5}}};
    extents[1] = {0, 0, {{100, 10}}};
    extents[2] = {20, 0, {{300, 10}}};
    extents[3] = {5, 0, {{900, 10}}}; // overlaps VCNs 0-9
    std::vector<NtfsRun> runs = Ntfs::JoinExtents(extents);
    EXPECT_EQ(runs, (std::vector<NtfsRun>{{100, 10}, {Ntfs::kMissingRun, 10}, {300, 10}, {500, 5}}));
    EXPECT_EQ(extents[0].firstVcn, 0u); // sorted in place
}

// A run whose length takes the covered VCNs past 2^64 must not wrap them around to small numbers,
// where later pieces would be placed over the ones already taken.
TEST(JoinExtents, CoveredLengthNeverWraps) {
    const uint64_t ones = ~0ull;
    struct Case {
        const char* what;
        uint64_t laterVcn;
    } cases[] = {
        {"a later piece inside the wrapped range", 3},
        {"a later piece past it, which a wrap would precede with a gap", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DataExtent> extents(2);
        extents[0] = {0, 0, {{100, ones - 1}, {200, 5}}};
        extents[1] = {c.laterVcn, 0, {{300, 1}}};
        EXPECT_EQ(Ntfs::JoinExtents(extents), (std::vector<NtfsRun>{{100, ones - 1}, {200, 1}}));
    }
}

// Positions past 2^64 must not wrap onto the start of the disk, where the table's own first
// records would be read as the asked one.
TEST(ReadMftRecord, NeverReadsAWrappedPosition) {
    Ntfs::Volume volume;
    std::wstring error;
    ASSERT_TRUE(volume.OpenDisk(testfixtures::FixturePath("ntfs_main.img"), error))
        << "run the fixtures first";
    std::vector<uint8_t> boot(512);
    ASSERT_TRUE(volume.ReadAt(0, boot.data(), 512));
    const int64_t mft = static_cast<int64_t>(Ntfs::LoadLE64(boot.data() + 48));
    std::vector<uint8_t> record;
    ASSERT_TRUE(Ntfs::ReadMftRecord(volume, {{mft, 16}}, 0, record));
    struct Case {
        const char* what;
        NtfsRun run;
        uint64_t number;
    } cases[] = {
        {"the cluster's position wraps onto the table", {mft + (1ll << 52), 16}, 0},
        // The run's position is the last cluster below 2^64; the record lies mft + 1 clusters on.
        {"the position within the run wraps onto the table",
         {(1ll << 52) - 1, uint64_t(mft) + 2},
         4 * uint64_t(mft + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Ntfs::ReadMftRecord(volume, {c.run}, c.number, record));
    }
}

} // namespace
