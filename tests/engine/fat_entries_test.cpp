// The FAT and exFAT scan over hand-built tables and folder entries: chains and runs, folder reads,
// entry decoding, names, times, the cleared-high-word search and the header test.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>

#include "engine/fat_scan.h"
#include "tests/engine/temp_folder.h"

namespace {

using Ntfs::FatScanner;
using Runs = std::vector<Ntfs::Run>;
using Bytes = std::vector<uint8_t>;

// Stores the low byte first, the little-endian order of FAT and exFAT structures: 0x5A21 becomes
// 21 5A. The buffer must already reach at + 1, because indexing does not grow it.
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// The low half goes first, so the four bytes stay little-endian as a whole: 0x5A210000 becomes 00
// 00 21 5A.
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v));
    Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
void Put64(Bytes& b, size_t at, uint64_t v) {
    Put32(b, at, static_cast<uint32_t>(v));
    Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// A volume over a scratch image file whose geometry the test sets; reads go to the file.
class ScratchVolume {
public:
    // Gives the image its length by moving the file pointer and setting the end there, so no block
    // of data is written even when a test asks for about 100 MB.
    ScratchVolume(const wchar_t* name, uint64_t size) : folder(name) {
        path = folder.path + L"\\image.bin";
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(size);
        SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
        CloseHandle(file);
    }
    void Write(uint64_t offset, const Bytes& bytes) {
        // OPEN_EXISTING keeps the length and the earlier writes; CREATE_ALWAYS would empty the
        // image. Sharing for reading matters because a test may call this after Open, while the
        // volume holds the file open to read it.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(offset);
        // The offset counts from the start of the image, not from the data area, so callers add
        // the data offset themselves.
        SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
    // Opens the image and gives it FAT geometry: clusters of clusterSize bytes from dataOffset.
    Ntfs::Volume& Open(int32_t fsKind, uint32_t fatBits, uint64_t clusters, uint32_t clusterSize,
                       uint64_t dataOffset) {
        std::wstring error;
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
        // that returns a reference cannot do.
        EXPECT_TRUE(volume.OpenDisk(path, error));
        // The image has no boot sector to take a geometry from, so the fields are set by hand,
        // after OpenDisk, so that these values are the ones that stand. Cluster c then begins at
        // dataOffset + (c - 2) * clusterSize. A test that loads the table must also set fatOffset
        // and fatLength.
        volume.fsKind = fsKind;
        volume.fatBits = fatBits;
        volume.clusterCount = clusters;
        volume.clusterSize = clusterSize;
        volume.dataOffset = dataOffset;
        return volume;
    }

    // Members are destroyed in reverse order, so the volume goes before the folder that holds its
    // image. The folder must also be declared ahead of path, which is built from it.
    testfiles::TempFolder folder;
    std::wstring path;
    Ntfs::Volume volume;
};

// A scanner over a volume without a source: the table and the used clusters are set by the test.
struct Scanner {
    // Clusters are numbered from 2, so the table needs two entries more than there are clusters,
    // while the bitmap starts at cluster 2 and needs none. For 1000 clusters that makes entries 0
    // to 1001 and 125 bitmap bytes. Zeros all over mean that each cluster begins as free.
    explicit Scanner(uint64_t clusters, uint32_t fatBits = 16, int32_t fsKind = Ntfs::FsKind::Fat) {
        volume.fsKind = fsKind;
        volume.fatBits = fatBits;
        volume.clusterCount = clusters;
        volume.clusterSize = 4096;
        state.sourcePath = L"F:\\";
        scanner.fat.assign(static_cast<size_t>(clusters + 2), 0);
        scanner.usedClusters.assign(static_cast<size_t>((clusters + 7) / 8), 0);
    }
    void Use(uint64_t cluster) { scanner.usedClusters[(cluster - 2) / 8] |= 1u << ((cluster - 2) % 8); }

    // The order of these members matters: scanner is built from the three above it, so they must
    // be declared first. The constructor body sets the volume's geometry only after that.
    Ntfs::Volume volume;
    Ntfs::ScanState state;
    Ntfs::StopToken stop;
    FatScanner scanner{volume, state, stop};
};

TEST(FatChains, RunsOfChainsAndOfContiguousClusters) {
    Scanner s(1000);
    auto& fat = s.scanner.fat;
    // A run is {start, length}, with start counted from the first data cluster: cluster 5 shows up
    // as start 3. The next link decides whether a run grows: 5, 6, 7 join into {3, 3}, while 20
    // jumps to 24 and gives {18, 1} and {22, 1}.
    fat[5] = 6, fat[6] = 7, fat[7] = 0xFFFF;    // one run
    fat[20] = 24, fat[24] = 0xFFF8;             // two runs
    fat[30] = 31, fat[31] = 30;                 // a circle
    fat[40] = 41, fat[41] = 5000;               // leaves the data area
    fat[50] = 51, fat[51] = 0xFFF7;             // the bad-cluster mark ends it
    // The limit is the largest number of clusters a walk may take: the chain from 5 has three, and
    // a limit of 2 cuts it to {3, 2}. The count is the sum of the run lengths.
    struct Case {
        uint32_t first;
        uint64_t limit;
        Runs runs;
        uint64_t count;
    } cases[] = {
        {5, 65536, {{3, 3}}, 3},
        {5, 2, {{3, 2}}, 2},
        {20, 65536, {{18, 1}, {22, 1}}, 2},
        {30, 65536, {{28, 2}}, 2}, // each cluster once: the circle ends the chain
        {40, 65536, {{38, 2}}, 2},
        {50, 65536, {{48, 2}}, 2},
        {0, 10, {}, 0},
        {1, 10, {}, 0},
        {1002, 10, {}, 0}, // past the last cluster (1001)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        // Starts at a value that no case expects, so a walk that returns early without setting the
        // count is caught.
        uint64_t count = 99;
        EXPECT_EQ(s.scanner.ChainRuns(c.first, c.limit, count), c.runs);
        EXPECT_EQ(count, c.count);
    }
    // The marks of one walk do not stay behind for the next.
    uint64_t count = 0;
    // The circle again, on the same scanner: had clusters 30 and 31 stayed marked as visited, this
    // walk would end before its first cluster.
    EXPECT_EQ(s.scanner.ChainRuns(30, 65536, count), (Runs{{28, 2}}));

    // The table entries of clusters 100 to 102 are zero here, so the run comes from the first
    // cluster and the count alone and follows no chain.
    EXPECT_EQ(s.scanner.ContiguousRun(100, 3), (Runs{{98, 3}}));
    EXPECT_EQ(s.scanner.ContiguousRun(1000, 5), (Runs{{998, 2}})); // cut at cluster 1001
    // A start outside clusters 2 to 1001, or a count of zero, gives no run at all instead of one
    // of length zero.
    EXPECT_TRUE(s.scanner.ContiguousRun(1002, 1).empty());
    EXPECT_TRUE(s.scanner.ContiguousRun(1, 1).empty());
    EXPECT_TRUE(s.scanner.ContiguousRun(100, 0).empty());
}

TEST(FatTable, Fat12EntriesAreReadFromTheirSectors) {
    // FAT12 packs two entries into three bytes. Entry n starts at byte n * 3 / 2, rounded down; of
    // the 16-bit word there, an even entry takes the low 12 bits and an odd one the high 12. The
    // table of 6144 bytes covers the 6129 that 4086 entries need.
    ScratchVolume image(L"fat12_table", 2 * 1048576);
    Bytes table(12 * 512, 0);
    // Entry 2 = 0x345, entry 3 = 0xABC: bytes 3-5 hold 45 C3 AB.
    table[3] = 0x45, table[4] = 0xC3, table[5] = 0xAB;
    // 4085 * 3 / 2 is 6127. The word there reads 0x4321, and its high 12 bits are 0x432. A loader
    // that stops one entry short, or takes the wrong half for odd entries, fails on this one.
    table[6127] = 0x21, table[6128] = 0x43; // entry 4085 (odd), the last one
    image.Write(4096, table);
    Ntfs::Volume& volume = image.Open(Ntfs::FsKind::Fat, 12, 4084, 512, 65536);
    volume.fatOffset = 4096;
    volume.fatLength = 12 * 512;
    Ntfs::ScanState state;
    Ntfs::StopToken stop;
    FatScanner scanner(volume, state, stop);
    ASSERT_TRUE(scanner.LoadFat());
    // 4084 clusters plus the two reserved entries at the front. This is an ASSERT because the
    // lines below index up to 4085.
    ASSERT_EQ(scanner.fat.size(), 4086u);
    EXPECT_EQ(scanner.fat[2], 0x345u);
    EXPECT_EQ(scanner.fat[3], 0xABCu);
    EXPECT_EQ(scanner.fat[4085], 0x432u);
}

TEST(FatTable, AStopWhileTheTableIsReadEndsTheScanAndLeavesTheBitmap) {
    ScratchVolume image(L"fat_stop", 2 * 1048576);
    Ntfs::Volume& volume = image.Open(Ntfs::FsKind::Fat, 16, 1000, 512, 65536);
    volume.fatOffset = 4096;
    volume.fatLength = 4096;
    Ntfs::ScanState state;
    // The flag is set before the scan starts, so the stop does not depend on timing.
    Ntfs::StopToken stop(std::make_shared<std::atomic<bool>>(true));
    FatScanner scanner(volume, state, stop);
    // Filled beforehand, so that both clearing the caller's bitmap and replacing it would show.
    Bytes bitmap{1, 2, 3};
    EXPECT_FALSE(Ntfs::ScanFat(scanner, bitmap));
    EXPECT_EQ(bitmap, (Bytes{1, 2, 3}));
    EXPECT_TRUE(state.entries.empty());
}

TEST(FatFolders, ADeletedFolderIsReadUpToTheFirstClusterInUse) {
    ScratchVolume image(L"fat_deleted_folder", 2 * 1048576);
    Ntfs::Volume& volume = image.Open(Ntfs::FsKind::Fat, 16, 200, 2048, 65536);
    Ntfs::ScanState state;
    Ntfs::StopToken stop;
    FatScanner scanner(volume, state, stop);
    scanner.fat.assign(202, 0);
    // The one entry that is not zero. BuildUsedClusters derives the bitmap from the table, so it
    // must run after this; cluster 104 then counts as in use and 100 to 103 as free.
    scanner.fat[104] = 0xFFFF;
    scanner.BuildUsedClusters();
    FatScanner::FolderItem folder;
    // Deletion leaves no chain in the table, which holds zeros from entry 100 on. The read
    // therefore goes forward cluster by cluster and needs the bitmap to know where to end.
    folder.deleted = true;
    folder.firstCluster = 100;
    Bytes bytes;
    ASSERT_TRUE(scanner.ReadDirectory(folder, bytes));
    EXPECT_EQ(bytes.size(), 4u * 2048); // clusters 100-103
    // The first read marks cluster 100 as visited. This keeps a damaged tree, in which two entries
    // name one folder, from being read twice or in circles.
    EXPECT_FALSE(scanner.ReadDirectory(folder, bytes)) << "a folder is read once";
    // 200 clusters are numbered 2 to 201, so 202 is the first number that is not valid.
    folder.firstCluster = 202;
    EXPECT_FALSE(scanner.ReadDirectory(folder, bytes)) << "past the last cluster";
}

// Folder entries, 32 bytes each.
struct Folder {
    Bytes bytes;

    // Returns the whole buffer and not the new entry. Callers work out the entry's place as size -
    // 32 after this call, since the size has changed by then.
    Bytes& Entry() {
        bytes.resize(bytes.size() + 32, 0);
        return bytes;
    }
    // A short entry: name 11 bytes as stored.
    Folder& Short(const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size, uint8_t caseFlags = 0) {
        Bytes& b = Entry();
        size_t at = b.size() - 32;
        // Copies exactly 11 bytes without a terminator. The name must be padded with blanks to 8 +
        // 3 characters and has no dot, as in "LIVE    TXT".
        std::memcpy(b.data() + at, name11, 11);
        b[at + 11] = attributes;
        // 0x18 marks both the base name and the extension as lower case: README  TXT is then shown
        // as readme.txt.
        b[at + 12] = caseFlags;
        // A date packs the year since 1980, the month and the day into 7, 4 and 5 bits: 45 << 9 |
        // 1 << 5 | 1 is 0x5A21.
        Put16(b, at + 16, 0x5A21); // 2025-01-01
        Put16(b, at + 24, 0x5A21);
        // The start cluster is stored in two halves, the high word at 20 and the low word at 26.
        // Only FAT32 needs the high one.
        Put16(b, at + 20, static_cast<uint16_t>(cluster >> 16));
        Put16(b, at + 26, static_cast<uint16_t>(cluster));
        Put32(b, at + 28, size);
        return *this;
    }
    // A long-name part with up to 13 characters.
    Folder& Long(uint8_t sequence, uint8_t checksum, const std::wstring& part) {
        // The characters lie in three groups of 5, 6 and 2, because bytes 0, 11 to 13, 26 and 27
        // hold other fields.
        static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        Bytes& b = Entry();
        size_t at = b.size() - 32;
        // The sequence shares its byte with the deletion mark, so a deleted part carries 0xE5 here
        // and its number is lost. Parts are stored with the end of the name first, and tests must
        // add them in that order.
        b[at] = sequence;
        // The attribute value that tells a long-name part from a short entry.
        b[at + 11] = 0x0F;
        b[at + 13] = checksum;
        for (size_t i = 0; i < 13; ++i) {
            // A part that is not full ends with one zero and is then filled with 0xFFFF: ".jpeg"
            // gives 5 characters, a zero and seven fillers. A part of exactly 13 characters has
            // neither.
            uint16_t c = i < part.size() ? part[i] : (i == part.size() ? 0 : 0xFFFF);
            Put16(b, at + offsets[i], c);
        }
        return *this;
    }
    Folder& Dots(uint32_t self, uint32_t parent) {
        // Both entries store a cluster number, "." that of the folder itself and ".." that of its
        // parent, where 0 stands for the root folder.
        return Short(".          ", 0x10, self, 0).Short("..         ", 0x10, parent, 0);
    }
};

uint8_t Checksum(const char* name11) {
    uint8_t sum = 0;
    // Turns the sum right by one bit, then adds the next byte, and the cast drops the carry. For
    // "A" and a blank: 0x41 turns into 0xA0, and adding 0x20 gives 0xC0. All 11 stored bytes
    // count, padding included, so the sum changes once deletion overwrites the first one.
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(name11[i]));
    return sum;
}

// Keeps the order in which the scan added the entries, so tests can check the order along with the
// names.
std::vector<std::wstring> Names(const Ntfs::ScanState& state) {
    std::vector<std::wstring> names;
    for (const Ntfs::Entry& e : state.entries)
        names.push_back(e.name);
    return names;
}

FatScanner::FolderItem Root() {
    FatScanner::FolderItem root;
    root.id = 1;
    root.path = L"F:\\";
    root.isRoot = true;
    return root;
}

TEST(FatEntries, NamesOfDeletedAndLiveEntries) {
    Scanner s(1000);
    // The short name as it was before deletion. Both long parts carry its checksum, so they agree
    // with each other although neither matches the entry that follows them.
    const char* holiday = "HOLIDA~1JPE";
    Folder f;
    // A deleted long name in two deleted parts: its checksum cannot be checked against "_OLIDA~1".
    f.Long(0xE5, Checksum(holiday), L".jpeg").Long(0xE5, Checksum(holiday), L"Holiday photo");
    f.Short("\xE5OLIDA~1JPE", 0x20, 100, 10000);
    f.Short("\xE5OOBAR  TXT", 0x20, 110, 10);
    // The literal is in two pieces because a hex escape takes in as many hex digits as follow: in
    // one piece, A, B and C would become part of the number. "\xE5OLIDA" can stay whole, as O is
    // not a hex digit.
    f.Short("\x05" "ABC    TXT", 0x20, 120, 10); // a live name whose first byte is 0xE5
    f.Short("LIVE    TXT", 0x20, 130, 10);
    f.Short("LABEL      ", 0x08, 0, 0);
    // Number 1 is the root's, so the first entry must get 2.
    s.scanner.nextId = 2;
    std::vector<FatScanner::FolderItem> queue;
    Ntfs::ParseFatDirectory(s.scanner, Root(), f.bytes, queue);
    // Three of the five short entries are missing on purpose: two are live and one is a volume
    // label. The second name has no long parts, so its lost first character shows as "_".
    EXPECT_EQ(Names(s.state), (std::vector<std::wstring>{L"Holiday photo.jpeg", L"_OOBAR.TXT"}));
    ASSERT_EQ(s.state.entries.size(), 2u);
    const Ntfs::Entry& photo = s.state.entries[0];
    // 10,000 bytes need three clusters of 4096, rounded up, and cluster 100 is start 98.
    EXPECT_EQ(photo.runs, (Runs{{98, 3}})); // 10,000 bytes from cluster 100
    EXPECT_EQ(photo.folder.Text(), L"F:\\");
    EXPECT_EQ(photo.parentRecord, 1u);
    EXPECT_EQ(photo.recordNumber, 2u);
    EXPECT_EQ(s.state.entries[1].recordNumber, 3u);
    // Numbers 2 to 5 go to the four files, deleted or live. The label takes none.
    EXPECT_EQ(s.scanner.nextId, 6u) << "live entries take numbers too";
}

TEST(FatEntries, InsideADeletedFolderShortNamesKeepTheirCaseFlags) {
    Scanner s(1000);
    Folder f;
    // The "." entry names the folder's own first cluster, 50, so the bytes count as this folder's.
    // Neither dot entry may appear among the names.
    f.Dots(50, 0);
    // README  TXT sums to 0x73 and not 0x12. The short name still has its first byte, so the
    // mismatch can be seen and the part must be dropped.
    f.Long(0x41, 0x12, L"other.txt"); // a stray part of another name
    f.Short("README  TXT", 0x20, 60, 100, 0x18);
    f.Short("SUB        ", 0x10, 70, 0);
    FatScanner::FolderItem folder;
    folder.id = 9;
    folder.path = L"F:\\old";
    folder.deleted = true;
    folder.firstCluster = 50;
    std::vector<FatScanner::FolderItem> queue;
    Ntfs::ParseFatDirectory(s.scanner, folder, f.bytes, queue);
    // Neither entry carries a deletion mark of its own; they are listed because the folder around
    // them is deleted.
    EXPECT_EQ(Names(s.state), (std::vector<std::wstring>{L"readme.txt", L"SUB"}));
    EXPECT_EQ(s.state.entries[0].folder.Text(), L"F:\\old");
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].path, L"F:\\old\\SUB");
    // The subfolder takes over the deleted state, one more level of depth, and this folder's first
    // cluster as its parent. That last value is what its ".." entry is later compared with.
    EXPECT_TRUE(queue[0].deleted);
    EXPECT_EQ(queue[0].depth, 1);
    EXPECT_EQ(queue[0].parentCluster, 50u);
    // The one queued folder adds one to the total.
    EXPECT_EQ(s.state.scanTotal.load(), 1u);
}

// A deleted folder is read as its own only while its clusters still say so.
TEST(FatEntries, ADeletedFolderWhoseClustersMovedOnYieldsNothing) {
    struct Case {
        const char* what;
        Folder bytes;
        bool read;
    };
    auto withDots = [](uint32_t self, uint32_t parent) {
        Folder f;
        f.Dots(self, parent).Short("FILE    TXT", 0x20, 80, 10);
        return f;
    };
    Folder noDot;
    noDot.Short("FILE    TXT", 0x20, 80, 10);
    // The folder below expects cluster 50 and parent 40, and each failing case breaks just one of
    // the conditions, so a check that is left out shows up by name.
    std::vector<Case> cases = {
        {"its own", withDots(50, 40), true},
        {"no \".\" entry", noDot, false},
        {"\".\" names another cluster", withDots(51, 40), false},
        {"\"..\" names another parent", withDots(50, 41), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scanner s(1000);
        FatScanner::FolderItem folder;
        folder.path = L"F:\\a\\old";
        folder.deleted = true;
        folder.firstCluster = 50;
        folder.parentCluster = 40;
        // Puts the scanner in the state that ReadDirectory leaves behind, with cluster 50 marked
        // as read. When the bytes turn out to be another folder's, parsing must remove the mark
        // again, or that folder would be skipped when its own entry is reached.
        s.scanner.visitedFolders.insert(50);
        std::vector<FatScanner::FolderItem> queue;
        Ntfs::ParseFatDirectory(s.scanner, folder, c.bytes.bytes, queue);
        EXPECT_EQ(s.state.entries.size(), c.read ? 1u : 0u);
        // A folder that took the clusters is still read where it lives.
        EXPECT_EQ(s.scanner.visitedFolders.count(50), c.read ? 1u : 0u);
    }
}

TEST(FatEntries, LongNamePartsAreCappedAndStartAgain) {
    Scanner s(1000);
    Folder f;
    // 5,000 parts with one checksum, as a garbled folder may hold.
    for (int i = 0; i < 5000; ++i)
        f.Long(0xE5, 0x33, L"abcdefghijklm");
    // Cluster 0 and size 0, so that only the name is put to the test.
    f.Short("\xE5" "BCDEF  TXT", 0x20, 0, 0);
    std::vector<FatScanner::FolderItem> queue;
    Ntfs::ParseFatDirectory(s.scanner, Root(), f.bytes, queue);
    ASSERT_EQ(s.state.entries.size(), 1u);
    const std::wstring& name = s.state.entries[0].name;
    // 255 characters is the longest name FAT allows. A length divisible by 13 shows that whole
    // parts are kept or dropped, never cut, so at most 19 parts or 247 characters can remain.
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.size() % 13, 0u);
    EXPECT_FALSE(name.empty());
}

TEST(FatEntries, DataOutsideTheVolumeIsADamagedEntry) {
    Scanner s(1000);
    Folder f;
    f.Short("\xE5" "AR     BIN", 0x20, 5000, 8192);     // starts past the last cluster
    // Five clusters from 999 would reach 1003, but the last one is 1001. The three that exist are
    // kept as {997, 3}, and the rating tells that the rest is lost.
    f.Short("\xE5" "ONG    BIN", 0x20, 999, 5 * 4096);  // runs past it
    f.Short("\xE5" "MPTY   BIN", 0x20, 0, 0);           // empty, no cluster
    std::vector<FatScanner::FolderItem> queue;
    Ntfs::ParseFatDirectory(s.scanner, Root(), f.bytes, queue);
    ASSERT_EQ(s.state.entries.size(), 3u);
    // With no valid start there is nothing to read, so the entry is still listed but has no runs.
    EXPECT_TRUE(s.state.entries[0].runs.empty());
    EXPECT_EQ(s.state.entries[0].rating, Ntfs::Rating::Bad);
    EXPECT_EQ(s.state.entries[1].runs, (Runs{{997, 3}}));
    EXPECT_EQ(s.state.entries[1].rating, Ntfs::Rating::Bad);
    // An empty file has no runs either, yet it has lost nothing. The rating must not be decided by
    // the missing runs alone.
    EXPECT_EQ(s.state.entries[2].rating, Ntfs::Rating::Good);
}

TEST(FatEntries, FoldersBelowTheDepthLimitAreNotQueued) {
    Scanner s(1000);
    Folder f;
    f.Short("SUB        ", 0x10, 70, 0);
    FatScanner::FolderItem deep = Root();
    deep.isRoot = false;
    std::vector<FatScanner::FolderItem> queue;
    // Both passes share one queue: the folder at depth 63 adds SUB at depth 64, and the one at 64
    // adds nothing. The limit keeps a damaged tree from nesting without end.
    for (int32_t depth : {63, 64}) {
        deep.depth = depth;
        Ntfs::ParseFatDirectory(s.scanner, deep, f.bytes, queue);
    }
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].depth, 64);
}

// exFAT entry sets: file, stream extension, names.
struct ExfatFolder {
    Bytes bytes;
    ExfatFolder& Set(bool deleted, const std::wstring& name, uint16_t attributes, uint32_t cluster, uint64_t length,
                     bool noFatChain) {
        // A name entry holds 15 characters, and adding 14 rounds up: 15 characters need one entry,
        // 16 need two.
        uint32_t nameEntries = static_cast<uint32_t>((name.size() + 14) / 15);
        size_t at = bytes.size();
        bytes.resize(at + 32 * (2 + nameEntries), 0);
        // Deletion clears only the top bit of each entry's type, so 0x85, 0xC0 and 0xC1 become
        // 0x05, 0x40 and 0x41. The name, cluster and length stay intact, unlike on FAT, where the
        // first byte of the name is lost.
        bytes[at] = deleted ? 0x05 : 0x85;
        // Counts the entries after this one, the stream and the names. The reader needs it to know
        // where the set ends.
        bytes[at + 1] = static_cast<uint8_t>(1 + nameEntries);
        Put16(bytes, at + 4, attributes);
        Put32(bytes, at + 8, 0x5A210000);  // 2025-01-01 00:00
        Put32(bytes, at + 12, 0x5A210000);
        // The top bit says that the offset is valid, and the low seven bits count quarter hours:
        // 0x24 is 36, or nine hours.
        bytes[at + 23] = 0xA4; // modification at UTC+9
        size_t stream = at + 32;
        bytes[stream] = deleted ? 0x40 : 0xC0;
        // Bit 1 is the NoFatChain mark: the data is contiguous and the table says nothing about
        // it. Without the mark the clusters have to be looked up in the table.
        bytes[stream + 1] = noFatChain ? 0x03 : 0x01;
        bytes[stream + 3] = static_cast<uint8_t>(name.size());
        Put32(bytes, stream + 20, cluster);
        Put64(bytes, stream + 24, length);
        for (uint32_t i = 0; i < nameEntries; ++i) {
            size_t part = stream + 32 * (1 + i);
            bytes[part] = deleted ? 0x41 : 0xC1;
            // Entry i takes the characters from 15 * i on. In the last entry, the places after the
            // end of the name stay zero.
            for (size_t c = 0; c < 15 && 15 * i + c < name.size(); ++c)
                Put16(bytes, part + 2 + 2 * c, name[15 * i + c]);
        }
        return *this;
    }
};

TEST(ExfatEntries, DeletedSetsWithChainedAndContiguousData) {
    Scanner s(1000, 32, Ntfs::FsKind::Exfat);
    s.scanner.fat[100] = 300, s.scanner.fat[300] = 0xFFFFFFFF; // a chain that survived
    ExfatFolder f;
    f.Set(true, L"가족 여행 사진 모음 2024년 여름.jpg", 0x20, 100, 8000, false);
    f.Set(true, L"contiguous.bin", 0x20, 200, 8000, true);
    // The table entry of cluster 400 is zero, so there is no chain to follow. The scan then falls
    // back to contiguous clusters for the full length, which gives {398, 3}.
    f.Set(true, L"broken chain.bin", 0x20, 400, 3 * 4096, false);
    f.Set(false, L"live.bin", 0x20, 500, 10, true);
    f.Set(true, L"old folder", 0x10, 600, 4096, true);
    std::vector<FatScanner::FolderItem> queue;
    Ntfs::ParseExFatDirectory(s.scanner, Root(), f.bytes, queue);
    ASSERT_EQ(Names(s.state), (std::vector<std::wstring>{L"가족 여행 사진 모음 2024년 여름.jpg", L"contiguous.bin",
                                                         L"broken chain.bin", L"old folder"}));
    EXPECT_EQ(s.state.entries[0].runs, (Runs{{98, 1}, {298, 1}}));
    EXPECT_EQ(s.state.entries[1].runs, (Runs{{198, 2}}));
    EXPECT_EQ(s.state.entries[2].runs, (Runs{{398, 3}}));
    EXPECT_TRUE(s.state.entries[3].isFolder);
    // A folder is shown with size 0. Its stored length of 4096 is not lost but goes to the queued
    // item, which needs it to read a folder without a chain.
    EXPECT_EQ(s.state.entries[3].size, 0u);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].dataLength, 4096u);
    EXPECT_TRUE(queue[0].noFatChain);
    EXPECT_TRUE(queue[0].deleted);
    // The modification stamp carries UTC+9: nine hours come off.
    EXPECT_EQ(s.state.entries[0].modified, Ntfs::FatTimeToFileTime(0x5A21, 0, 0, 0x80) - 9ull * 36000000000);
}

TEST(ExfatEntries, SetsThatDoNotFitAreReadAsSingleEntries) {
    Scanner s(1000, 32, Ntfs::FsKind::Exfat);
    ExfatFolder f;
    f.Set(true, L"cut.bin", 0x20, 100, 10, true);
    // The count in the file entry still promises two more entries while only the stream is left,
    // so reading on by the count would leave the buffer.
    f.bytes.resize(f.bytes.size() - 32); // the name entry is missing
    ExfatFolder g;
    g.Set(true, L"no stream.bin", 0x20, 100, 10, true);
    // Turns the stream entry into a second name entry. Without a stream there is no cluster or
    // length, so nothing may be listed.
    g.bytes[32] = 0x41;
    for (const Bytes& bytes : {f.bytes, g.bytes}) {
        std::vector<FatScanner::FolderItem> queue;
        Ntfs::ParseExFatDirectory(s.scanner, Root(), bytes, queue);
    }
    EXPECT_TRUE(s.state.entries.empty());
}

TEST(FatTimes, DatesTimesAndOffsets) {
    // 2024-03-15 13:45:30 is date 0x586F, time 0x6DAF.
    const uint64_t asUtc = Ntfs::FatTimeToFileTime(0x586F, 0x6DAF, 0, 0x80);
    SYSTEMTIME st{};
    FILETIME ft{static_cast<DWORD>(asUtc), static_cast<DWORD>(asUtc >> 32)};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 15);
    EXPECT_EQ(st.wHour, 13);
    EXPECT_EQ(st.wMinute, 45);
    EXPECT_EQ(st.wSecond, 30);
    // One hour in the 100-nanosecond units of a FILETIME.
    const uint64_t hour = 36000000000ull;
    // The low seven bits of an offset are signed: 0x6C in 0xEC is 108 - 128 = -20 quarter hours,
    // so local time is five hours behind UTC and the hours are added. tenMs counts steps of 10 ms,
    // 100,000 units each, and so supplies the odd second that the two-second time field cannot
    // hold.
    struct Case {
        uint32_t tenMs;
        int offset;
        uint64_t expected;
    } cases[] = {
        {0, 0xA4, asUtc - 9 * hour},   // valid, +36 quarter hours
        {0, 0xEC, asUtc + 5 * hour},   // valid, -20 quarter hours
        {0, 0x00, asUtc - 9 * hour},   // not valid: the machine's zone (the tests run in Seoul)
        {0, -1, asUtc - 9 * hour},     // FAT: no offset
        {150, 0x80, asUtc + 150 * 100000ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(Ntfs::FatTimeToFileTime(0x586F, 0x6DAF, c.tenMs, c.offset), c.expected);
    }
    // A date of zero means that no time was recorded. The result stays 0 even when the time field
    // is filled.
    EXPECT_EQ(Ntfs::FatTimeToFileTime(0, 0x6DAF, 0, -1), 0u);
    EXPECT_EQ(Ntfs::FatTimeToFileTime(0x59A1, 0, 0, -1), 0u) << "month 13";
}

TEST(Fat32StartCluster, AClearedHighWordIsFoundByTheFreeClusterThatFitsTheExtension) {
    constexpr uint64_t kClusters = 200000;
    constexpr uint32_t kCluster = 512;
    ScratchVolume image(L"fat32_high_word", 1048576 + (kClusters + 2) * kCluster);
    Ntfs::Volume& volume = image.Open(Ntfs::FsKind::Fat, 32, kClusters, kCluster, 1048576);
    auto at = [](uint64_t cluster) { return 1048576 + (cluster - 2) * kCluster; };
    // Of the clusters that share the low word 1000, which are 1000, 66536, 132072 and 197608, only
    // the third begins like a JPEG. One step further, 263144, lies outside the volume.
    image.Write(at(1000 + 2 * 65536), Bytes{0xFF, 0xD8, 0xFF, 0xE0});
    Ntfs::ScanState state;
    Ntfs::StopToken stop;
    FatScanner scanner(volume, state, stop);
    scanner.usedClusters.assign((kClusters + 7) / 8, 0);
    // Bit 0 of the first byte is cluster 2: cluster 1000 is index 998, so byte 124, bit 6.
    auto use = [&scanner](uint64_t c) { scanner.usedClusters[(c - 2) / 8] |= 1u << ((c - 2) % 8); };
    // Takes the low word itself out of the running, as a cluster in use cannot hold the deleted
    // file.
    use(1000);
    EXPECT_EQ(scanner.ResolveStartCluster(1000, L".JPG"), 1000u + 2 * 65536) << "the free one that fits";
    EXPECT_EQ(scanner.ResolveStartCluster(1000, L".png"), 1000u + 65536) << "no fit: the first free one";
    EXPECT_EQ(scanner.ResolveStartCluster(1000, L""), 1000u + 65536);
    use(1000 + 65536);
    use(1000 + 2 * 65536);
    use(1000 + 3 * 65536);
    EXPECT_EQ(scanner.ResolveStartCluster(1000, L".jpg"), 1000u) << "nothing free: the low word";
    Ntfs::Volume small;
    small.fatBits = 32;
    // The last cluster is number 65535, which still fits in 16 bits, so the start cluster is
    // complete without a high word.
    small.clusterCount = 65534;
    FatScanner smallScanner(small, state, stop);
    EXPECT_EQ(smallScanner.ResolveStartCluster(1000, L".jpg"), 1000u) << "no high word to lose";
}

TEST(HeaderMatchesExtension, EachRowOfSignatures) {
    // The expected value is 1 when the bytes fit, 0 when the extension has a signature that they
    // do not fit, and -1 when there is none to compare with. An extension without its dot belongs
    // to the last kind.
    struct Case {
        const wchar_t* extension;
        Bytes head;
        int expected;
    } cases[] = {
        {L".jpg", {0xFF, 0xD8, 0xFF}, 1}, {L".JPEG", {0xFF, 0xD8, 0xFF}, 1}, {L".jpe", {0xFF, 0xD8, 0xFE}, 0},
        {L".png", {0x89, 'P', 'N', 'G'}, 1},
        {L".gif", {'G', 'I', 'F', '8'}, 1},
        {L".pdf", {'%', 'P', 'D', 'F'}, 1},
        {L".hwpx", {'P', 'K', 3, 4}, 1}, {L".epub", {'P', 'K', 3, 4}, 1}, {L".docx", {'P', 'K', 5, 6}, 0},
        {L".hwp", {0xD0, 0xCF, 0x11, 0xE0}, 1}, {L".msg", {0xD0, 0xCF, 0x11, 0xE0}, 1},
        {L".heic", {0, 0, 0, 0x18, 'f', 't', 'y', 'p'}, 1}, {L".avif", {0, 0, 0, 0, 'f', 't', 'y', 'p'}, 1},
        {L".MOV", {0, 0, 0, 0, 'm', 'd', 'a', 't'}, 1}, {L".mp4", {0, 0, 0, 0, 'm', 'd', 'a', 't'}, 0},
        {L".mov", {0, 0, 0, 0, 'w', 'i', 'd', 'e'}, 1},
        {L".webp", {'R', 'I', 'F', 'F'}, 1},
        {L".bmp", {'B', 'M'}, 1},
        {L".7z", {'7', 'z', 0xBC, 0xAF, 0, 0}, 1},
        {L".mp3", {'I', 'D', '3'}, 1}, {L".mp3", {0xFF, 0xFB}, 1}, {L".mp3", {0xFF, 0x1B}, 0},
        {L".rar", {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}, 1}, {L".rar", {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00}, 1},
        {L".psb", {'8', 'B', 'P', 'S'}, 1},
        {L".orf", {'I', 'I'}, 1}, {L".rw2", {'M', 'M'}, 1}, {L".nef", {'I', 'M'}, 0},
        {L".raf", {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M'}, 1},
        {L".opus", {'O', 'g', 'g', 'S'}, 1},
        {L".webm", {0x1A, 0x45, 0xDF, 0xA3}, 1},
        {L".wma", {0x30, 0x26, 0xB2, 0x75}, 1},
        {L".flv", {'F', 'L', 'V'}, 1},
        {L".midi", {'M', 'T', 'h', 'd'}, 1},
        {L".aiff", {'F', 'O', 'R', 'M'}, 1},
        {L".db", {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3'}, 1},
        {L".sqlite", {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '2'}, 0},
        {L".ost", {'!', 'B', 'D', 'N'}, 1},
        {L".cab", {'M', 'S', 'C', 'F'}, 1},
        {L".dll", {'M', 'Z'}, 1},
        {L".ico", {0, 0, 1, 0}, 1},
        {L".tgz", {0x1F, 0x8B}, 1},
        {L".flac", {'f', 'L', 'a', 'C'}, 1},
        {L".class", {0xCA, 0xFE, 0xBA, 0xBE}, 1},
        {L".rtf", {'{', '\\', 'r', 't', 'f'}, 1},
        {L".eps", {'%', '!', 'P', 'S'}, 1},
        {L".txt", {'h', 'i'}, -1}, {L"", {}, -1}, {L"jpg", {0xFF, 0xD8, 0xFF}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.extension)));
        Bytes head = c.head;
        // The function gets a bare pointer without a length, so short rows are filled up to 16
        // bytes to keep its reads inside the buffer. The zeros also complete the SQLite row, whose
        // signature ends in a zero byte after the 3.
        head.resize(16, 0);
        EXPECT_EQ(Ntfs::HeaderMatchesExtension(head.data(), c.extension), c.expected);
    }
    // Sixteen zeros fit no signature, not even the icon's.
    const uint8_t zeros[16] = {};
    for (const wchar_t* extension : {L".jpg", L".ico", L".mov", L".exe", L".sqlite", L".mp3"})
        EXPECT_EQ(Ntfs::HeaderMatchesExtension(zeros, extension), 0) << testing::PrintToString(extension);
}

} // namespace
