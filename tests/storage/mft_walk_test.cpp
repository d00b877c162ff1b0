/*
 * Checks the walk over an NTFS file table, first with single records and then with whole reads
 * from disk images. ProcessMftRecord is fed hand-built records and files what it learns into the
 * entries, tables and counters that its sink context refers to. MftReader takes the same sink,
 * reads the table's runs from a volume and counts its progress and failures. IsLiveReference and
 * ReadMftRecord are tested on their own. The tests read their results from the shared state once
 * the feeding or reading is over.
 */
#include <gtest/gtest.h>

#include "storage/byte_order.h"
#include "storage/mft_walk.h"
#include "tests/storage/fixture_paths.h"
#include "tests/storage/record_builder.h"

namespace {

using testrecords::RecordBuilder;

// NTFS keeps the root folder in record 5.
constexpr uint64_t kRoot = 5;
// Packs a file reference as NTFS stores it: the record number in the low 48 bits and the sequence
// in the top 16. The record must fit in 48 bits, or it would run into the sequence.
constexpr uint64_t Ref(uint64_t record, uint16_t sequence) {
    return record | uint64_t(sequence) << 48;
}

// The tables, counters and state of one walk over hand-built records.
struct Walk {
    Walk() {
        state.sourcePath = L"K:\\";
        // The arrays are indexed by record number, so the tests feed numbers below 100. State 2
        // marks a record not seen yet; the walk turns it into 1 for in use or 0 for free.
        tables.recordSequence.assign(100, 0);
        tables.recordState.assign(100, 2);
        // Matches the bitmap below, whose 8 bytes hold one bit for each of 64 clusters. All bits
        // are clear, so every cluster counts as free.
        volume.clusterCount = 64;
    }

    void Feed(uint64_t number, const RecordBuilder& record) {
        Ntfs::ProcessMftRecord(sink, number, record.Bytes().data());
    }

    Ntfs::ScanState state;
    Ntfs::MftTables tables;
    Ntfs::MftReadStats stats;
    Ntfs::Volume volume;
    std::vector<uint8_t> bitmap = std::vector<uint8_t>(8, 0);
    // Refers to the members above, so it is declared after them and its results show up in them.
    // The numbers are a record size of 1024 and a cluster size of 4096.
    Ntfs::RecordSinkContext sink{1024, stats, tables, bitmap, volume, 4096, state};
};

// Of the four records, two are in use and two are free, and one alone is both deleted and named,
// so one entry comes out. The live folder 30 goes into the folder table, where it gives that entry
// its path.
TEST(ProcessMftRecord, DeletedNamedRecordsBecomeEntries) {
    Walk walk;
    walk.Feed(30, RecordBuilder(3, true, true).FileName(L"사진", Ref(kRoot, 5)));
    // The run bytes say three clusters at 0x10. The size of 9000 comes from the data attribute,
    // although the name attribute records 0.
    walk.Feed(31, RecordBuilder(4, false, false)
                      .StandardInfo(10, 20, 30, 40, 0x20)
                      .FileName(L"바다.jpg", Ref(30, 3), 1, 0, 100)
                      .NonResident(0x80, 0, 9000, {0x11, 0x03, 0x10, 0x00}));
    walk.Feed(32, RecordBuilder(2, false, false).StandardInfo(1, 2, 3, 4, 0)); // deleted, no name
    walk.Feed(33, RecordBuilder(9, true, false).FileName(L"live.txt", Ref(kRoot, 5)));

    // Stops the test if the entry is missing, because the next line takes the first element.
    ASSERT_EQ(walk.state.entries.size(), 1u);
    const Ntfs::Entry& e = walk.state.entries[0];
    EXPECT_EQ(e.name, L"바다.jpg");
    EXPECT_EQ(e.recordNumber, 31u);
    EXPECT_EQ(e.sequence, 4);
    EXPECT_EQ(e.parentRecord, 30u);
    EXPECT_EQ(e.parentSequence, 3);
    // The source path stands for the root, and the name of parent record 30 is added to it.
    EXPECT_EQ(e.folder.Text(), L"K:\\사진");
    EXPECT_EQ(e.size, 9000u);
    EXPECT_EQ(e.runs, (std::vector<Ntfs::Run>{{0x10, 3}}));
    EXPECT_EQ(e.created, 10u); // standard-information times win over the name's
    EXPECT_EQ(e.attributes, 0x20u);
    EXPECT_EQ(e.rating, Ntfs::Rating::Good);
    EXPECT_EQ(walk.stats.namelessRecords, 1u);
    EXPECT_EQ(walk.stats.inUseRecords, 2u);
    EXPECT_EQ(walk.stats.freeRecords, 2u);
    // Record 32 is free as well, but it gave no entry and so is not in the set.
    EXPECT_EQ(walk.tables.deletedRecords, (std::unordered_set<uint64_t>{31}));
    EXPECT_EQ(walk.tables.recordState[30], 1);
    EXPECT_EQ(walk.tables.recordState[31], 0);
    // Record 40 was not fed, so it keeps the starting value.
    EXPECT_EQ(walk.tables.recordState[40], 2);
    EXPECT_EQ(walk.tables.recordSequence[31], 4);
    ASSERT_TRUE(walk.tables.folderTable.count(30));
    EXPECT_EQ(walk.tables.folderTable[30].name, L"사진");
}

// The record has a name but no standard information, so the times fall back to those of the name
// attribute. The builder counts them up from 500, and the access time, fourth in that attribute,
// is 503.
TEST(ProcessMftRecord, NamelessDeletedFileWithoutStandardInfoUsesNameTimes) {
    Walk walk;
    walk.Feed(40, RecordBuilder(2, false, false).FileName(L"a.txt", Ref(kRoot, 5), 1, 77, 500));
    ASSERT_EQ(walk.state.entries.size(), 1u);
    const Ntfs::Entry& e = walk.state.entries[0];
    EXPECT_EQ(e.created, 500u);
    EXPECT_EQ(e.accessed, 503u);
    // No $DATA in the record at all: the size the name records, and no place to read it from.
    EXPECT_EQ(e.size, 77u);
    EXPECT_EQ(e.rating, Ntfs::Rating::NoLocation);
}

// A file with many attributes spreads them over extension records that point back to a base
// record. Their pieces are filed under the base's number, 50 and 51 here, rather than under 60 and
// 61, and they make no entries of their own.
TEST(ProcessMftRecord, ExtensionRecordsFileTheirPiecesUnderTheBase) {
    Walk walk;
    // A deleted extension record with the second piece of record 50's data.
    walk.Feed(
        60,
        RecordBuilder(3, false, false).Base(Ref(50, 7)).NonResident(0x80, 16, 0, {0x11, 0x04, 0x20, 0x00}));
    // An in-use extension record: its data pieces are the live file's, not kept; its index pieces are.
    walk.Feed(61, RecordBuilder(3, true, false)
                      .Base(Ref(51, 2))
                      .NonResident(0x80, 16, 0, {0x11, 0x04, 0x30, 0x00})
                      .NonResident(0xA0, 0, 8192, {0x11, 0x02, 0x40, 0x00}, L"$I30"));
    EXPECT_EQ(walk.stats.freeExtensionRecords, 1u);
    ASSERT_EQ(walk.tables.extensionData[50].size(), 1u);
    // The base's sequence is kept beside the piece, so it can be told whether the piece belongs to
    // the file now in record 50 or to another user of that record.
    EXPECT_EQ(walk.tables.extensionData[50][0].baseSequence, 7);
    EXPECT_EQ(walk.tables.extensionData[50][0].extent.firstVcn, 16u);
    // Uses count(), since operator[] would insert the missing key.
    EXPECT_FALSE(walk.tables.extensionData.count(51));
    ASSERT_EQ(walk.tables.extensionIndex[51].size(), 1u);
    EXPECT_TRUE(walk.state.entries.empty());
}

// Record 70 is taken as the change journal because it is in use, named $UsnJrnl and lies in
// $Extend, record 11. Record 71 differs in being deleted, and although it comes later it does not
// replace 70.
TEST(ProcessMftRecord, FoldersJournalAndListedEntries) {
    Walk walk;
    walk.Feed(11, RecordBuilder(1, true, true)
                      .FileName(L"$Extend", Ref(kRoot, 5))
                      .NonResident(0xA0, 0, 4096, {0x11, 0x01, 0x22, 0x00}, L"$I30"));
    walk.Feed(70, RecordBuilder(1, true, false).FileName(L"$UsnJrnl", Ref(11, 1)));
    walk.Feed(71, RecordBuilder(1, false, false).FileName(L"$UsnJrnl", Ref(11, 1)));
    // Type 0x20 is the attribute list, which says that parts of the file lie in other records.
    // Here 100000 bytes need 25 clusters and the record maps 4, so the entry is listed with its
    // own extents for the rest to be joined later.
    walk.Feed(72, RecordBuilder(5, false, false)
                      .Resident(0x20, std::vector<uint8_t>(32))
                      .FileName(L"big.bin", Ref(kRoot, 5), 1, 0)
                      .NonResident(0x80, 0, 100000, {0x11, 0x04, 0x08, 0x00}));
    EXPECT_EQ(walk.tables.usnJournalRecord, 70u);
    ASSERT_EQ(walk.tables.folderIndexes.size(), 1u);
    EXPECT_EQ(walk.tables.folderIndexes[0].recordNumber, 11u);
    EXPECT_EQ(walk.tables.folderIndexes[0].indexExtents.size(), 1u);
    ASSERT_TRUE(walk.tables.listedEntries.count(72));
    const Ntfs::ListedEntry& listed = walk.tables.listedEntries[72];
    // The index is checked before it is used on the entries.
    ASSERT_LT(listed.entryIndex, walk.state.entries.size());
    EXPECT_EQ(walk.state.entries[listed.entryIndex].name, L"big.bin");
    EXPECT_EQ(listed.extents.size(), 1u);
    EXPECT_TRUE(walk.state.entries[listed.entryIndex].hasAttributeList);
}

// The index root's block size comes off the disk; the index readers get only sizes they can use.
TEST(ProcessMftRecord, FolderIndexBlockSizeIsOneTheReadersCanUse) {
    // A power of two from 512 to 65536 is kept, and 0 stays 0. Other sizes become 4096, among them
    // 6144, a multiple of 512 but no power of two, and 0x80000000, a power of two but far too
    // large.
    struct Case {
        uint32_t stated;
        uint32_t kept;
    } cases[] = {{4096, 4096}, {512, 512}, {65536, 65536}, {0, 0},         {256, 4096},
                 {3000, 4096}, {131072, 4096}, {0x80000000, 4096}, {6144, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stated);
        Walk walk;
        std::vector<uint8_t> root(32);
        // The index root states its block size at offset 8.
        testrecords::Put32(root, 8, c.stated);
        walk.Feed(40, RecordBuilder(1, true, true)
                          .FileName(L"폴더", Ref(kRoot, 5))
                          .Resident(0x90, root, L"$I30")
                          .NonResident(0xA0, 0, 4096, {0x11, 0x01, 0x22, 0x00}, L"$I30"));
        ASSERT_EQ(walk.tables.folderIndexes.size(), 1u);
        EXPECT_EQ(walk.tables.folderIndexes[0].indexBlockSize, c.kept);
    }
}

// NTFS raises a record's sequence when the file is deleted, so a reference made while record 1 was
// alive says 4 although the record now says 5. For a deleted record that the walk found, both are
// accepted, and so is 0. Record 3 was not seen, and records 9 and 1 << 32 lie beyond the four
// elements of the arrays.
TEST(IsLiveReference, KnowsInUseAndFoundRecords) {
    std::vector<uint8_t> state = {1, 0, 0, 2};
    std::vector<uint16_t> sequence = {4, 5, 5, 0};
    std::unordered_set<uint64_t> deleted = {1};
    struct Case {
        uint64_t record;
        uint16_t sequence;
        bool live;
    } cases[] = {
        {0, 4, true},  {0, 3, false},                                        // in use: the same sequence only
        {1, 4, true},  {1, 5, true},  {1, 0, true},           {1, 6, false}, // deleted and found
        {2, 4, false}, // deleted but not found by the walk
        {3, 0, false}, {9, 0, false}, {1ull << 32, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.record << "/" << c.sequence);
        EXPECT_EQ(Ntfs::IsLiveReference(state, sequence, deleted, c.record, c.sequence), c.live);
    }
}

// The reader over the faulty image: its bytes are random, so every record read is "bad", and the
// unreadable page holds four unreadable records.
class MftReaderOverFaultyImage : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on with an unopened
    // volume.
    void SetUp() override {
        std::wstring error;
        ASSERT_TRUE(volume.OpenDisk(testfixtures::FixturePath("faulty/faulty.img"), error));
    }

    // The count is in records and the run lengths are in clusters, four records to a cluster. The
    // sink and the reader are new in each call, but the counters belong to the fixture.
    void Walk(const std::vector<Ntfs::Run>& runs, uint64_t count) {
        Ntfs::RecordSinkContext sink{1024, stats, tables, bitmap, volume, 4096, state};
        Ntfs::MftReader reader{4096, 1024, runs, count, stop, volume, stats, sink, state};
        reader.Run();
    }

    Ntfs::Volume volume;
    Ntfs::ScanState state;
    Ntfs::MftTables tables;
    Ntfs::MftReadStats stats;
    std::vector<uint8_t> bitmap;
    Ntfs::StopToken stop;
};

// The run of 512 clusters is 2 MiB, or 2048 records, read in two chunks. The second chunk fails
// because of one 4 KiB page and is tried again record by record, so just the 4 records in that
// page are lost and the other 2044 are still looked at. Progress counts the lost ones too.
TEST_F(MftReaderOverFaultyImage, FailedChunkIsReadRecordByRecord) {
    // MiB 0 reads whole; MiB 1 holds the bad page.
    Walk({{0, 512}}, 2048);
    EXPECT_EQ(stats.chunkReadFailures, 1u);
    EXPECT_EQ(stats.unreadableRecords, 4u);
    EXPECT_EQ(stats.badRecords, 2044u);
    EXPECT_EQ(state.scanDone.load(), 2048u);
    // The chunk, then each unreadable record whole and as its two sectors.
    EXPECT_EQ(volume.failedReads.load(), 1u + 4u * 3u);
}

// A start of -1 marks a sparse run, which has no clusters on disk. The three runs span 8, 4 and
// 400 records, and progress ends at 12 although the count would allow 20.
TEST_F(MftReaderOverFaultyImage, SparseRunsAdvanceWithoutReading) {
    Walk({{-1, 2}, {0, 1}, {-1, 100}}, 20);
    EXPECT_EQ(stats.badRecords, 4u); // only the one real cluster was read
    EXPECT_EQ(state.scanDone.load(), 12u);
}

// An NTFS volume with 512-byte clusters, where a run of the table can end inside a 1 KiB record.
class MftWithSmallClusters : public testing::Test {
protected:
    void SetUp() override {
        std::wstring error;
        ASSERT_TRUE(volume.OpenDisk(testfixtures::FixturePath("ntfs_c512.img"), error));
        // Set by hand before the tests run, because ReadMftRecord gets the volume and no sizes of
        // its own.
        volume.clusterSize = 512;
        volume.recordSize = 1024;
        std::vector<uint8_t> boot(512);
        ASSERT_TRUE(volume.ReadAt(0, boot.data(), 512));
        // The boot sector holds the first cluster of the file table at offset 48. Record 0, found
        // there, describes the table itself, so its data extents say where all the records lie.
        uint64_t mftCluster = Ntfs::LoadLE64(boot.data() + 48);
        std::vector<uint8_t> first(1024);
        ASSERT_TRUE(volume.ReadAt(mftCluster * 512, first.data(), 1024));
        // Has to come before parsing, as the sector ends hold check numbers until it has run.
        ASSERT_TRUE(Ntfs::ApplyFileFixup(first.data(), 1024, nullptr));
        Ntfs::RecordInfo info;
        Ntfs::ParseFileRecord(first.data(), 1024, info);
        ASSERT_FALSE(info.dataExtents.empty());
        count = info.dataExtents[0].dataSize / 1024;
        runs = Ntfs::JoinExtents(info.dataExtents);
        // The split below is cut from one run, so the image must hold its table in one piece.
        // Record 10 takes bytes 10240 to 11263, which are clusters 20 and 21, and a first run of
        // 21 clusters ends between its halves. More than 40 clusters leave further records behind
        // the cut.
        ASSERT_EQ(runs.size(), 1u);
        ASSERT_GT(runs[0].length, 40u);
        // The same clusters as two runs split at an odd cluster: record 10 lies across the split.
        split = {{runs[0].start, 21}, {runs[0].start + 21, runs[0].length - 21}};
    }

    struct Outcome {
        Ntfs::MftReadStats stats;
        std::vector<uint16_t> sequences;
    };

    // Starts from fresh tables and counters on each call, so two walks can be compared. The stats
    // are written straight into the outcome, while the sequences are copied out because the tables
    // end with the call.
    Outcome Walk(const std::vector<Ntfs::Run>& mftRuns) {
        Outcome out;
        Ntfs::ScanState state;
        Ntfs::MftTables tables;
        tables.recordSequence.assign(count, 0);
        tables.recordState.assign(count, 2);
        std::vector<uint8_t> bitmap;
        Ntfs::StopToken stop;
        Ntfs::RecordSinkContext sink{1024, out.stats, tables, bitmap, volume, 512, state};
        Ntfs::MftReader reader{512, 1024, mftRuns, count, stop, volume, out.stats, sink, state};
        reader.Run();
        out.sequences = tables.recordSequence;
        return out;
    }

    Ntfs::Volume volume;
    std::vector<Ntfs::Run> runs, split;
    uint64_t count = 0;
};

// The sequences are indexed by record number, so a record lost or counted twice at the split would
// shift the ones after it and show up here. The check for more than 20 file records keeps two
// empty walks from passing as equal.
TEST_F(MftWithSmallClusters, RecordsAcrossARunBoundaryKeepTheirNumbers) {
    Outcome whole = Walk(runs);
    Outcome parts = Walk(split);
    EXPECT_GT(whole.stats.fileRecords, 20u);
    EXPECT_EQ(parts.stats.fileRecords, whole.stats.fileRecords);
    EXPECT_EQ(parts.stats.badRecords, whole.stats.badRecords);
    EXPECT_EQ(parts.sequences, whole.sequences);
}

// The halves of record 10 come from different runs in the split list and must give the same bytes
// as one read. With the first run alone the call has to fail, not return half a record.
TEST_F(MftWithSmallClusters, ReadMftRecordJoinsARecordAcrossRuns) {
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(Ntfs::ReadMftRecord(volume, runs, 10, a));
    ASSERT_TRUE(Ntfs::ReadMftRecord(volume, split, 10, b));
    EXPECT_EQ(a, b);
    EXPECT_FALSE(Ntfs::ReadMftRecord(volume, {{runs[0].start, 21}}, 10, b)); // its second half is nowhere
}

} // namespace
