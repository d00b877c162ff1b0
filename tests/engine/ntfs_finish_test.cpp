#include <gtest/gtest.h>

#include <map>

#include "engine/ntfs_scan.h"
#include "tests/storage/record_builder.h"

namespace {

Ntfs::DataExtent Extent(uint64_t firstVcn, uint64_t dataSize, int64_t start, uint64_t length) {
    Ntfs::DataExtent extent;
    extent.firstVcn = firstVcn;
    extent.dataSize = dataSize;
    extent.runs = {{start, length}};
    return extent;
}

// A deleted file (record 40, sequence 5) whose base record held VCNs 0-3 and whose attribute list
// sent VCNs 4 and on to extension records.
struct ListedFile {
    ListedFile() {
        Ntfs::Entry entry;
        entry.recordNumber = 40;
        entry.sequence = 5;
        entry.size = 4096 * 4;
        entry.hasAttributeList = true;
        state.entries.push_back(entry);
        tables.listedEntries[40] = {0, {Extent(0, 4096 * 10, 100, 4)}};
    }
    void Piece(uint16_t baseSequence, Ntfs::DataExtent extent) {
        tables.extensionData[40].push_back({baseSequence, std::move(extent)});
    }
    // Completes the listed file as the finishing step does.
    void Complete() { Ntfs::CompleteListedEntries(tables, state, Ntfs::StopToken(stopFlag)); }
    Ntfs::Entry& File() { return state.entries[0]; }
    Ntfs::ScanState state;
    Ntfs::MftTables tables;
    std::shared_ptr<std::atomic<bool>> stopFlag = std::make_shared<std::atomic<bool>>(false);
};

TEST(CompleteListedEntries, JoinsPiecesOfTheFilesOwnSequence) {
    struct Case {
        const char* what;
        uint16_t baseSequence;
        bool joined;
    } cases[] = {
        {"same sequence", 5, true},
        {"reference one below the deleted record's sequence", 4, true},
        {"reference without a sequence", 0, true},
        {"another file that used the record", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListedFile file;
        file.Piece(c.baseSequence, Extent(4, 0, 200, 6));
        file.Complete();
        const Ntfs::Entry& e = file.File();
        if (c.joined) {
            EXPECT_EQ(e.runs, (std::vector<Ntfs::Run>{{100, 4}, {200, 6}}));
        } else {
            EXPECT_EQ(e.runs, (std::vector<Ntfs::Run>{{100, 4}}));
        }
        EXPECT_EQ(e.size, 4096u * 10); // the size of the piece that starts the stream
        EXPECT_TRUE(e.hasData);
    }
}

TEST(CompleteListedEntries, FirstPieceForAVcnWinsAndGapsStaySparse) {
    ListedFile file;
    file.Piece(5, Extent(8, 0, 300, 2));
    file.Piece(5, Extent(8, 0, 900, 2)); // a second record for the same VCN
    file.Complete();
    EXPECT_EQ(file.File().runs, (std::vector<Ntfs::Run>{{100, 4}, {Ntfs::kMissingRun, 4}, {300, 2}}));
}

TEST(CompleteListedEntries, EntriesWithoutExtensionPiecesStayAsTheWalkMadeThem) {
    ListedFile file;
    file.File().runs = {{100, 4}};
    file.Complete();
    EXPECT_EQ(file.File().runs, (std::vector<Ntfs::Run>{{100, 4}}));
    EXPECT_EQ(file.File().size, 4096u * 4);
}

// The piece that starts the stream says how the whole file is stored; an attribute list can put it
// in an extension record, away from the base record the walk made the entry from.
TEST(CompleteListedEntries, StorageFlagsComeFromTheFirstPieceWhereverItIs) {
    struct Case {
        const char* what;
        uint16_t flags;
        uint16_t unit;
        bool compressed;
        bool encrypted;
        int32_t rating;
    };
    const Case cases[] = {
        {"compressed", 0x0001, 4, true, false, Ntfs::Rating::Medium},
        {"encrypted", 0x4000, 0, false, true, Ntfs::Rating::Encrypted},
        {"plain", 0x0000, 0, false, false, Ntfs::Rating::Medium},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListedFile file;
        file.tables.listedEntries[40].extents.clear(); // the base record held no $DATA piece
        Ntfs::DataExtent head = Extent(0, 4096 * 16, 500, 16);
        head.compressed = c.flags & 0xFF;
        head.encrypted = c.flags & 0x4000;
        head.compressionUnit = c.unit;
        file.Piece(5, head);
        file.Complete();
        const Ntfs::Entry& e = file.File();
        EXPECT_EQ(e.runs, (std::vector<Ntfs::Run>{{500, 16}}));
        EXPECT_EQ(e.size, 4096u * 16);
        EXPECT_EQ(e.compressed, c.compressed);
        EXPECT_EQ(e.encrypted, c.encrypted);
        EXPECT_EQ(e.compressionUnit, c.unit);
        EXPECT_EQ(Ntfs::OverwriteRating(e, {}, 100000, 4096), c.rating);
    }
}

// Thousands of extension records naming one file: each piece joins once, in VCN order, and a stop
// leaves the entry as the walk made it.
TEST(CompleteListedEntries, ManyPiecesJoinOnceAndAStopLeavesTheEntry) {
    constexpr uint64_t kPieces = 8000;
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "running");
        ListedFile file;
        // Newest records first, each piece twice, as a crafted table might have them.
        for (uint64_t i = kPieces; i-- > 0;)
            for (int copy = 0; copy < 2; ++copy)
                file.Piece(5, Extent(4 + i, 0, static_cast<int64_t>(1000 + 2 * i), 1));
        file.stopFlag->store(stopped);
        file.Complete();
        const std::vector<Ntfs::Run>& runs = file.File().runs;
        if (stopped) {
            EXPECT_TRUE(runs.empty());
            continue;
        }
        ASSERT_EQ(runs.size(), kPieces + 1);
        EXPECT_EQ(runs.front(), (Ntfs::Run{100, 4}));
        for (uint64_t i = 0; i < kPieces; ++i)
            ASSERT_EQ(runs[1 + i], (Ntfs::Run{static_cast<int64_t>(1000 + 2 * i), 1}));
        EXPECT_EQ(file.File().size, 4096u * 10);
    }
}

// The $MFT's own attribute list, as a crafted volume can write it.
class MftAttributeList : public ::testing::Test {
protected:
    // An entry naming record (type $DATA, no name).
    void Name(uint64_t record, uint32_t type = 0x80) {
        size_t at = list.size();
        list.resize(at + 32);
        testrecords::Put32(list, at, type);
        testrecords::Put16(list, at + 4, 32);
        testrecords::Put32(list, at + 16, static_cast<uint32_t>(record));
        testrecords::Put16(list, at + 20, static_cast<uint16_t>(record >> 32));
    }
    // Each extension record holds one piece: clusters [record * 10, record * 10 + 10) of the table.
    bool Read(uint64_t record, std::vector<uint8_t>& buffer) {
        ++reads[record];
        uint8_t runs[] = {0x11, 10, static_cast<uint8_t>(record)};
        buffer = testrecords::RecordBuilder(1, true)
                     .Base(0)
                     .NonResident(0x80, record * 10, 0, std::vector<uint8_t>(runs, runs + 3))
                     .Bytes();
        return true;
    }
    std::vector<Ntfs::DataExtent> Collect(uint64_t wantedClusters) {
        std::vector<Ntfs::DataExtent> extents{Extent(0, 0, 50, 10)};
        Ntfs::AddListedMftExtents(list, wantedClusters, extents, [this](uint64_t r, std::vector<uint8_t>& b) {
            return Read(r, b);
        });
        return extents;
    }
    std::vector<uint8_t> list;
    std::map<uint64_t, int> reads;
};

TEST_F(MftAttributeList, EachExtensionRecordIsReadOnce) {
    for (int i = 0; i < 5000; ++i)
        Name(3);
    Name(0);         // the table's own first record
    Name(4, 0x30);   // not a $DATA entry
    Name(4);
    std::vector<Ntfs::DataExtent> extents = Collect(1000);
    EXPECT_EQ(reads, (std::map<uint64_t, int>{{3, 1}, {4, 1}}));
    ASSERT_EQ(extents.size(), 3u);
    EXPECT_EQ(extents[1].firstVcn, 30u);
    EXPECT_EQ(extents[2].firstVcn, 40u);
}

TEST_F(MftAttributeList, TheWalkEndsOnceThePiecesHoldTheTable) {
    for (uint64_t record = 1; record <= 9; ++record)
        Name(record);
    // 10 clusters in the first record, 10 in each extension: 30 are held after two reads.
    std::vector<Ntfs::DataExtent> extents = Collect(30);
    EXPECT_EQ(extents.size(), 3u);
    EXPECT_EQ(reads.size(), 2u);
}

} // namespace
