#include <gtest/gtest.h>

#include "engine/ntfs_scan.h"

namespace {

Ntfs::DataExtent Extent(uint64_t firstVcn, uint64_t dataSize, int64_t start, uint64_t length) {
    return {firstVcn, dataSize, {{start, length}}};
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
        entries.push_back(entry);
        tables.listedEntries[40] = {0, {Extent(0, 4096 * 10, 100, 4)}};
    }
    void Piece(uint16_t baseSequence, Ntfs::DataExtent extent) {
        tables.extensionData[40].push_back({baseSequence, std::move(extent)});
    }
    std::vector<Ntfs::Entry> entries;
    Ntfs::MftTables tables;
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
        Ntfs::CompleteListedEntries(file.tables, file.entries);
        const Ntfs::Entry& e = file.entries[0];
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
    Ntfs::CompleteListedEntries(file.tables, file.entries);
    EXPECT_EQ(file.entries[0].runs, (std::vector<Ntfs::Run>{{100, 4}, {Ntfs::kMissingRun, 4}, {300, 2}}));
}

TEST(CompleteListedEntries, EntriesWithoutExtensionPiecesStayAsTheWalkMadeThem) {
    ListedFile file;
    file.entries[0].runs = {{100, 4}};
    Ntfs::CompleteListedEntries(file.tables, file.entries);
    EXPECT_EQ(file.entries[0].runs, (std::vector<Ntfs::Run>{{100, 4}}));
    EXPECT_EQ(file.entries[0].size, 4096u * 4);
}

} // namespace
