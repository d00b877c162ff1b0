// The recycle bins: $I records as tiny byte arrays, the link of found $R items to their records over
// hand-made entries, the live bins of the fixture drive Q: (a folder with the bin make_recycle.sh
// wrote), their recovery, and the NTFS image behind \\.\Q: whose recycle-bin pairs were deleted.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "engine/recover.h"
#include "engine/recycle_bins.h"
#include "tests/engine/scan_fixture.h"
#include "tests/engine/temp_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

const wchar_t kBinDrive[] = L"Q:\\";
// Each user has a folder of their own in the bin, named by the user's SID. The expected copy paths
// are built from these two.
const std::wstring kUserA = L"Q:\\$Recycle.Bin\\S-1-5-21-3623811015-3361044348-30300820-1001";
const std::wstring kUserB = L"Q:\\$Recycle.Bin\\S-1-5-21-3623811015-3361044348-30300820-1002";

uint64_t FileTimeOf(int64_t unixSeconds) {
    // Shifts the epoch from 1970 back to 1601 and turns seconds into steps of 100 ns: 1709616600
    // becomes 13354090200 seconds, then 133540902000000000.
    return static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ull;
}

// Writes the lowest byte first, as the records store numbers: 5000 (0x1388) becomes 88 13 and six
// zero bytes. The caller has to provide 8 bytes from at onwards.
void Put64(Bytes& bytes, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes two bytes per unit, low byte first, and no closing zero. The path ends in a zero only
// where the zero-filled buffer reaches past the text.
void PutUnits(Bytes& bytes, size_t at, const std::wstring& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[at + 2 * i] = static_cast<uint8_t>(text[i]);
        bytes[at + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}

// A version 1 record of total bytes (544 as Windows writes it).
Bytes Version1(const std::wstring& path, uint64_t size, uint64_t time, size_t total = 544) {
    // Big enough for the path even when total is not, so PutUnits stays inside the buffer; the
    // resize below then cuts it to total. Fields: version at 0, size at 8, time at 16, path from
    // 24.
    Bytes bytes(std::max<size_t>(total, 24 + 2 * path.size()));
    Put64(bytes, 0, 1);
    Put64(bytes, 8, size);
    Put64(bytes, 16, time);
    PutUnits(bytes, 24, path);
    bytes.resize(total);
    return bytes;
}

// A version 2 record whose length field says units (the path's units with its zero by default).
Bytes Version2(const std::wstring& path, uint64_t size, uint64_t time, int64_t units = -1) {
    // The extra unit is the closing zero. Version 2 has a 4-byte length at 24, which moves the
    // path to 28.
    Bytes bytes(28 + 2 * (path.size() + 1));
    Put64(bytes, 0, 2);
    Put64(bytes, 8, size);
    Put64(bytes, 16, time);
    // Only a negative value means the default, so a test can ask for length 0. The 64-bit
    // parameter also keeps 0x80000001 positive, and the cast stores it unchanged.
    uint32_t count = units < 0 ? static_cast<uint32_t>(path.size() + 1) : static_cast<uint32_t>(units);
    std::memcpy(bytes.data() + 24, &count, 4);
    PutUnits(bytes, 28, path);
    return bytes;
}

TEST(RecycleRecord, ParsesBothVersionsAndRefusesEveryBrokenForm) {
    const uint64_t time = FileTimeOf(1709616600);
    // 257 + 3 units make 260, and 24 + 2 * 260 is exactly 544 bytes, so the path fills the record
    // to its end and leaves no zero to stop at.
    const std::wstring fullV1 = std::wstring(257, L'a') + L"\\bc";
    Bytes record = Version2(L"C:\\a.txt", 1, time);
    // One byte less than the 28 bytes that come before a version 2 path.
    Bytes short27(record.begin(), record.begin() + 27);
    // Units after the first zero are not part of the path.
    Bytes cut = Version2(std::wstring(L"C:\\a.txt\0xy", 11), 1, time);
    Bytes v2Max = Version2(L"C:\\a.txt", 1, time, 32767);
    // The length must be backed by bytes, here 28 + 65534. Without the resize the record would be
    // refused for being short, not accepted at the largest length.
    v2Max.resize(28 + 2 * 32767);
    Bytes version3 = record;
    version3[0] = 3;
    // The size defaults to 1, and refused cases leave the path empty because it is not compared.
    // In the wrapping case 0x80000001 units doubled in 32 bits give 2, so a byte count kept in 32
    // bits would seem to fit. In the case one unit short, the length says 10 while 9 units are
    // there.
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
        std::wstring path;
        uint64_t size = 1;
    } cases[] = {
        {"version 1", Version1(L"C:\\사진\\a.jpg", 5000, time), true, L"C:\\사진\\a.jpg", 5000},
        {"version 1 of 543 bytes", Version1(L"C:\\a.txt", 1, time, 543), false, L""},
        {"version 1 whose 260 units have no zero", Version1(fullV1, 1, time), true, fullV1},
        {"version 2", Version2(L"C:\\문서\\메모.txt", 5000, time), true, L"C:\\문서\\메모.txt", 5000},
        {"version 2 cut at its first zero", cut, true, L"C:\\a.txt"},
        {"version 2 of the largest length", v2Max, true, L"C:\\a.txt"},
        {"version 2 with length 0", Version2(L"C:\\a.txt", 1, time, 0), false, L""},
        {"version 2 with length 32768", Version2(L"C:\\a.txt", 1, time, 32768), false, L""},
        {"version 2 with a length that wraps", Version2(L"C:\\a.txt", 1, time, 0x80000001), false, L""},
        {"version 2 one unit short", Version2(L"C:\\a.txt", 1, time, 10), false, L""},
        {"version 3", version3, false, L""},
        {"27 bytes", short27, false, L""},
        {"a path without a backslash", Version2(L"abcdef.txt", 1, time), false, L""},
        {"a path of 3 units", Version2(L"C:\\", 1, time), false, L""},
        {"a path that ends in its only backslash", Version2(L"C:ab\\", 1, time), false, L""},
        {"the shortest path", Version2(L"C:\\a", 1, time), true, L"C:\\a"},
    };
    for (const Case& c : cases) {
        std::wstring path = L"untouched";
        uint64_t deleted = 0, size = 0;
        bool ok = Ntfs::ParseRecycleInfo(c.bytes.data(), c.bytes.size(), path, deleted, size);
        EXPECT_EQ(ok, c.ok) << c.what;
        // The outputs mean something only after a successful parse, and a wrong verdict has
        // already been reported above.
        if (!ok || !c.ok)
            continue;
        EXPECT_EQ(path, c.path) << c.what;
        EXPECT_EQ(deleted, time) << c.what;
        EXPECT_EQ(size, c.size) << c.what;
    }
}

// A drive root keeps its backslash as the folder, since C: alone would not name the root. Deeper
// folders and shares lose theirs.
TEST(RecycleRecord, FormerPathSplitsIntoFolderAndName) {
    struct Case {
        std::wstring path, folder, name;
    } cases[] = {
        {L"C:\\a.txt", L"C:\\", L"a.txt"},
        {L"C:\\x\\y\\a.txt", L"C:\\x\\y", L"a.txt"},
        {L"\\\\server\\share\\a.txt", L"\\\\server\\share", L"a.txt"},
    };
    for (const Case& c : cases) {
        std::wstring folder, name;
        Ntfs::SplitFormerPath(c.path, folder, name);
        EXPECT_EQ(folder, c.folder) << testing::PrintToString(c.path);
        EXPECT_EQ(name, c.name) << testing::PrintToString(c.path);
    }
}

// Found items as a scan makes them: a record with its bytes resident, a $R item beside it.
Ntfs::Entry Found(const std::wstring& name, uint64_t parent, const Bytes& resident = {},
                  bool folder = false) {
    Ntfs::Entry entry;
    entry.name = name;
    entry.parentRecord = parent;
    entry.isFolder = folder;
    // Without resident bytes an entry gets a size of 4000 and no runs. The link takes names from
    // records only, so the $R items need no contents.
    entry.size = resident.empty() ? 4000 : resident.size();
    entry.resident = !resident.empty();
    entry.residentData = resident;
    entry.hasData = true;
    return entry;
}

// The outcome of one link: the entries as changed in place, the former folder by entry index, and
// the names handed to the folder callback in order.
struct Linked {
    std::vector<Ntfs::Entry> entries;
    std::map<uint32_t, std::wstring> folders;
    std::vector<std::wstring> renamedFolders;
};

Linked Link(std::vector<Ntfs::Entry> entries) {
    Linked linked{std::move(entries), {}, {}};
    // Never opened. The records passed in carry their bytes resident, so linking them needs no
    // cluster.
    Ntfs::Volume volume;
    auto pairs = Ntfs::LinkRecycleEntries(volume, linked.entries, [&linked](const Ntfs::Entry& entry) {
        // The name is noted at the moment of the call, which shows that a folder is renamed before
        // it is announced.
        linked.renamedFolders.push_back(entry.name);
    });
    // As a map the pairs can be looked up by entry index, whatever order the link returns them in.
    for (auto& [index, folder] : pairs)
        linked.folders[index] = folder;
    return linked;
}

TEST(RecycleLink, RenamesRecycledItemsFromTheirRecordInTheSameFolder) {
    const uint64_t time = FileTimeOf(1709616600);
    Bytes record = Version2(L"C:\\사진\\바다.jpg", 5000, time);
    // The checks below go by position in this list: 0 to 2 are the first record and its two
    // candidates, 3 and 4 the pair in mixed case, 5 and 6 the folder, 7 and 8 the broken record, 9
    // and 10 the bare markers.
    Linked linked = Link({
        Found(L"$IABC123.jpg", 40, record),
        Found(L"$RABC123.jpg", 40),
        Found(L"$RABC123.jpg", 41),                               // another folder: not its record
        Found(L"$rxyz.JPG", 40),                                  // marker and suffix in another case
        Found(L"$IXYZ.jpg", 40, Version1(L"C:\\a.txt", 1, time)), // its record, root folder
        Found(L"$RDIR01", 40, {}, true),                          // a folder
        Found(L"$IDIR01", 40, Version2(L"D:\\옛\\폴더", 9, time)),
        Found(L"$RBAD01.txt", 40), // a record that does not parse
        Found(L"$IBAD01.txt", 40, Version2(L"C:\\a.txt", 1, time, 0)),
        Found(L"$R", 40), // names of 2 characters are no pair
        Found(L"$I", 40, record),
    });
    const std::vector<Ntfs::Entry>& e = linked.entries;
    EXPECT_EQ(e[1].name, L"바다.jpg");
    // The deletion time of the record replaces the change time of the item.
    EXPECT_EQ(e[1].recordChanged, time);
    EXPECT_TRUE(e[1].recycleNameRestored);
    // The record says 5000, but recovery has to go by the data that was really found, so 4000
    // stays.
    EXPECT_EQ(e[1].size, 4000u) << "the size stays as found";
    EXPECT_EQ(linked.folders[1], L"C:\\사진");
    EXPECT_EQ(e[2].name, L"$RABC123.jpg");
    EXPECT_FALSE(e[2].recycleNameRestored);
    EXPECT_EQ(e[3].name, L"a.txt");
    EXPECT_EQ(linked.folders[3], L"C:\\") << "a bare drive gets its backslash";
    EXPECT_EQ(e[5].name, L"폴더");
    EXPECT_EQ(linked.folders[5], L"D:\\옛");
    EXPECT_EQ(linked.renamedFolders, std::vector<std::wstring>{L"폴더"}) << "only folders are announced";
    EXPECT_EQ(e[7].name, L"$RBAD01.txt");
    EXPECT_EQ(e[9].name, L"$R");
    // Entries 1, 3 and 5 and no others. The lookups above use operator[], which would add a
    // missing key, but they ask for just these three.
    EXPECT_EQ(linked.folders.size(), 3u);
    EXPECT_EQ(e[0].name, L"$IABC123.jpg") << "records keep their names";
}

TEST(RecycleLink, OnlyFilesOfRecordSizeAreRecords) {
    const uint64_t time = FileTimeOf(1709616600);
    Bytes record = Version2(L"C:\\x\\a.txt", 1, time);
    // The resident bytes are the same valid record each time, so only the size field and the
    // folder flag can decide. Sizes from 28 to 65536 are accepted, both ends included.
    auto withSize = [&](uint64_t size, bool folder = false) {
        Ntfs::Entry info = Found(L"$IQ.txt", 7, record, folder);
        info.size = size;
        // Item 1 is the $R file: it keeps its name when the record was passed over and is called
        // a.txt when it was read.
        return Link({info, Found(L"$RQ.txt", 7)}).entries[1].name;
    };
    EXPECT_EQ(withSize(27), L"$RQ.txt");
    EXPECT_EQ(withSize(28), L"a.txt");
    EXPECT_EQ(withSize(65536), L"a.txt");
    EXPECT_EQ(withSize(65537), L"$RQ.txt");
    EXPECT_EQ(withSize(544, true), L"$RQ.txt") << "a folder named $I... is no record";
}

TEST(RecycleLink, LaterRecordOfTheSameKeyWins) {
    const uint64_t time = FileTimeOf(1709616600);
    // Both records share one key, as case does not count. The second stands after the $R item and
    // still names it, so the records must be gathered before the items are renamed.
    Linked linked = Link({
        Found(L"$IK.txt", 3, Version2(L"C:\\first.txt", 1, time)),
        Found(L"$RK.txt", 3),
        Found(L"$ik.TXT", 3, Version2(L"C:\\second.txt", 1, time)),
    });
    EXPECT_EQ(linked.entries[1].name, L"second.txt");
}

TEST(RecycleLink, KeyIsTheParentAndTheUpperCasedSuffix) {
    Ntfs::Entry entry = Found(L"$rabc123.jpg", 4211);
    EXPECT_EQ(Ntfs::RecycleKey(entry), L"4211|ABC123.JPG");
}

TEST(RecycleSmallEntry, ReadsResidentBytesAndSparseRunsAndRefusesShortRuns) {
    Ntfs::Volume volume; // never opened: nothing here reads a cluster
    Bytes bytes;
    Ntfs::Entry resident = Found(L"$Ix", 5, Bytes{1, 2, 3});
    EXPECT_TRUE(Ntfs::ReadSmallEntry(volume, resident, bytes));
    EXPECT_EQ(bytes, (Bytes{1, 2, 3}));

    Ntfs::Entry sparse = Found(L"$Ix", 5);
    sparse.size = 100;
    // A run is a start cluster and a count; a start of -1 marks a sparse run, which reads as zeros
    // without touching the volume. One cluster gives more than the 100 bytes asked for, and the
    // result is cut to the size.
    sparse.runs = {{-1, 1}};
    EXPECT_TRUE(Ntfs::ReadSmallEntry(volume, sparse, bytes));
    EXPECT_EQ(bytes, Bytes(100, 0));

    sparse.size = 200000; // read only to 64 KiB, which 16 sparse clusters give
    // The first run gives 10 clusters of 4096 bytes, 40960 in all, and the second has to stop
    // after 6 more, where 65536 is reached.
    sparse.runs = {{-1, 10}, {-1, 100}};
    EXPECT_TRUE(Ntfs::ReadSmallEntry(volume, sparse, bytes));
    EXPECT_EQ(bytes.size(), 65536u);

    sparse.size = 10000; // two clusters cannot give 10000 bytes
    // 2 * 4096 is 8192, less than the size, so the read is refused instead of giving a shortened
    // record.
    sparse.runs = {{-1, 2}};
    EXPECT_FALSE(Ntfs::ReadSmallEntry(volume, sparse, bytes));

    Ntfs::Entry unreadable = Found(L"$Ix", 5);
    unreadable.size = 100;
    // Cluster 5 is a real place on the volume, and the unopened volume cannot deliver it.
    unreadable.runs = {{5, 1}};
    EXPECT_FALSE(Ntfs::ReadSmallEntry(volume, unreadable, bytes)) << "a failed read ends the reading";
}

// The live bins of the prefix's drives, as the recycle-bin view lists them.
class LiveRecycleBins : public testing::Test {
protected:
    // The source text asks for the live bins instead of a drive. One scan serves the whole suite,
    // and the tests only read it.
    static void SetUpTestSuite() { scan = testscan::RunScan(L"::RECYCLE"); }
    static void TearDownTestSuite() { scan.reset(); }

    // The pointer leads into scan->entries, which lets a caller work out the row number from it.
    // Null means no item of that name.
    static const Ntfs::Entry* ByName(const std::wstring& name) {
        for (const Ntfs::Entry& entry : scan->entries)
            if (entry.name == name)
                return &entry;
        return nullptr;
    }

    static std::shared_ptr<Ntfs::ScanState> scan;
};
std::shared_ptr<Ntfs::ScanState> LiveRecycleBins::scan;

TEST_F(LiveRecycleBins, ListEveryItemWithItsFormerNameFolderSizeAndTimes) {
    EXPECT_EQ(scan->message, L"");
    EXPECT_EQ(scan->sourceLabel, L"휴지통");
    EXPECT_EQ(scan->phase.load(), 2);
    EXPECT_FALSE(scan->stopped.load());
    // Times are in Unix seconds and go through FileTimeOf before comparing; copyPath is the $R
    // file or folder that holds the contents.
    struct Expected {
        std::wstring name, folder;
        uint64_t size;
        bool folderItem;
        int64_t deleted;
        std::wstring copyPath;
    } expected[] = {
        {L"여름 바다.jpg", L"Q:\\사진", 5000, false, 1709616600, kUserA + L"\\$R0A1B2C.jpg"},
        {L"메모.txt", L"Q:\\문서", 1234, false, 1709703000, kUserA + L"\\$R3D4E5F.txt"},
        {L"보고서.v2", L"Q:\\프로젝트", 2300, true, 1709789400, kUserA + L"\\$RF0LD01"},
        {L"루트 문서.doc", L"Q:\\", 777, false, 1709875800, kUserA + L"\\$RR00T01.doc"},
        {L"계약서.pdf", L"Q:\\다른 사용자", 4096, false, 1709962200, kUserB + L"\\$RB00001.pdf"},
    };
    for (const Expected& want : expected) {
        const Ntfs::Entry* entry = ByName(want.name);
        // Fatal, because the lines below go through the pointer.
        ASSERT_NE(entry, nullptr) << testing::PrintToString(want.name);
        EXPECT_EQ(entry->folder.Text(), want.folder) << testing::PrintToString(want.name);
        EXPECT_EQ(entry->size, want.size) << testing::PrintToString(want.name);
        EXPECT_EQ(entry->isFolder, want.folderItem) << testing::PrintToString(want.name);
        EXPECT_EQ(entry->recordChanged, FileTimeOf(want.deleted)) << testing::PrintToString(want.name);
        EXPECT_EQ(entry->modified, FileTimeOf(1700000000)) << testing::PrintToString(want.name);
        EXPECT_EQ(entry->copyPath, want.copyPath);
        EXPECT_TRUE(entry->liveRecycleItem);
        EXPECT_TRUE(entry->hasData);
        EXPECT_EQ(entry->rating, Ntfs::Rating::Good);
        // A live item has no place in a scanned MFT: parent 0 and no runs, so its contents can
        // only come from copyPath.
        EXPECT_EQ(entry->parentRecord, 0u);
        EXPECT_TRUE(entry->runs.empty());
        // Every bit outside the mask has to be clear. The directory bit 0x10 is one of them, so a
        // folder item is known by isFolder and not by its attributes.
        EXPECT_EQ(entry->attributes & ~0x4827u, 0u) << "only the kept attributes";
    }
    // Bins of other drives may hold items too, so only those whose copy lies on Q: are counted.
    // The numbering is checked over the whole list.
    size_t onQ = 0;
    for (size_t i = 0; i < scan->entries.size(); ++i) {
        EXPECT_EQ(scan->entries[i].recordNumber, i + 1) << "items are numbered 1, 2, ...";
        onQ += scan->entries[i].copyPath.rfind(L"Q:\\", 0) == 0;
    }
    EXPECT_EQ(onQ, std::size(expected)) << "gone $R items, malformed records, files in the bin itself and "
                                           "folders beginning with a dot give no item";
    EXPECT_GE(scan->scanTotal.load(), 2u) << "at least C: and Q:";
    EXPECT_EQ(scan->scanDone.load(), scan->scanTotal.load());
}

TEST_F(LiveRecycleBins, RecoverAsCopiesOfTheirRecycleBinFilesAndFolders) {
    testfiles::TempFolder dest(L"kv_recycle_recover");
    ASSERT_TRUE(dest.made);
    std::vector<uint32_t> rows;
    for (const wchar_t* name : {L"여름 바다.jpg", L"보고서.v2"}) {
        const Ntfs::Entry* entry = ByName(name);
        ASSERT_NE(entry, nullptr);
        // The entries lie in one block of memory, so the distance from the first one is the row
        // number Recover expects.
        rows.push_back(static_cast<uint32_t>(entry - scan->entries.data()));
    }
    auto state = std::make_shared<Ntfs::RecoverState>();
    WorkerThread worker;
    // A plain string for the lambda to copy, so that the TempFolder object itself is not captured.
    std::wstring destination = dest.path;
    worker.Start([=] { Ntfs::Recover(scan, rows, destination, state, Ntfs::StopToken(), L""); });
    worker.Join();
    EXPECT_EQ(state->message, L"");
    // One per chosen row: the folder counts as one item although several files inside it are
    // copied.
    EXPECT_EQ(state->recovered.load(), 2);
    EXPECT_EQ(state->failed.load(), 0);
    auto same = [](const std::wstring& a, const std::wstring& b) {
        auto left = testfiles::ReadFileBytes(a);
        auto right = testfiles::ReadFileBytes(b);
        // Both files must be readable and hold bytes; otherwise two failed or two empty reads
        // would pass as equal.
        return left && right && !left->empty() && *left == *right;
    };
    EXPECT_TRUE(same(dest.path + L"\\여름 바다.jpg", kUserA + L"\\$R0A1B2C.jpg"));
    // The $R name is replaced at the top only; below it the files and folders keep their names and
    // places.
    EXPECT_TRUE(same(dest.path + L"\\보고서.v2\\표지.txt", kUserA + L"\\$RF0LD01\\표지.txt"));
    EXPECT_TRUE(same(dest.path + L"\\보고서.v2\\그림\\도표.png", kUserA + L"\\$RF0LD01\\그림\\도표.png"));
    EXPECT_TRUE(testfiles::Exists(kUserA + L"\\$R0A1B2C.jpg")) << "a recovery copies, it moves nothing";
}

TEST(LiveRecycleBinsStopped, StopBeforeTheListingFindsNothing) {
    auto state = std::make_shared<Ntfs::ScanState>();
    state->sourcePath = L"::RECYCLE";
    // Called directly on this thread with the flag already raised, so the outcome needs no
    // waiting. A stop ends without a message, unlike an error.
    Ntfs::Scan(state, Ntfs::StopToken(std::make_shared<std::atomic<bool>>(true)));
    EXPECT_TRUE(state->entries.empty());
    EXPECT_TRUE(state->stopped.load());
    EXPECT_TRUE(state->finished.load());
    EXPECT_EQ(state->message, L"");
}

TEST(LiveRecycleBinsSource, OnlyTheExactSourceTextListsTheBins) {
    auto state = std::make_shared<Ntfs::ScanState>();
    // Differs from the real source text in case alone. It must end in an error message and not
    // quietly list the bins.
    state->sourcePath = L"::recycle";
    Ntfs::Scan(state, Ntfs::StopToken());
    EXPECT_TRUE(state->entries.empty());
    EXPECT_NE(state->message, L"");
}

// \\.\Q: is an NTFS image whose $Recycle.Bin pairs were deleted: the scan finds them by their MFT
// records and links them through the records' bytes, resident or in clusters.
TEST(DeletedRecyclePairs, GetTheirFormerNamesFoldersAndTimes) {
    // Given as a drive, Q: is read as a volume, unlike the ::RECYCLE source, which lists the files
    // of the live bin.
    auto scan = testscan::RunScan(kBinDrive);
    ASSERT_EQ(scan->message, L"");
    auto find = [&scan](const std::wstring& name) -> const Ntfs::Entry* {
        for (const Ntfs::Entry& entry : scan->entries)
            if (entry.name == name)
                return &entry;
        return nullptr;
    };
    // Builds 2 + 4 * (1 + 40 * 3) = 486 units. That exceeds the 260 units of a version 1 record;
    // with the file name and closing zero, version 2 needs 28 + 2 * 499 = 1026 bytes, too many to
    // stay resident in an MFT record of 1 KiB.
    std::wstring longFolder = L"Q:";
    for (int i = 0; i < 4; ++i) {
        longFolder += L"\\";
        for (int j = 0; j < 40; ++j)
            longFolder += L"긴폴더";
    }
    struct Expected {
        std::wstring name, folder;
        int64_t deleted;
        bool folderItem;
    } linked[] = {
        {L"삭제한 사진.jpg", L"Q:\\사진", 1710000000, false},
        {L"긴 경로 파일.txt", longFolder, 1710086400, false},
        {L"옛 폴더", L"Q:\\", 1710172800, true},
    };
    for (const Expected& want : linked) {
        const Ntfs::Entry* entry = find(want.name);
        ASSERT_NE(entry, nullptr) << testing::PrintToString(want.name);
        EXPECT_EQ(entry->folder.Text(), want.folder) << testing::PrintToString(want.name);
        EXPECT_EQ(entry->recordChanged, FileTimeOf(want.deleted)) << testing::PrintToString(want.name);
        EXPECT_EQ(entry->isFolder, want.folderItem);
        EXPECT_TRUE(entry->recycleNameRestored);
    }
    // The pointer needs no check here, as the loop above has already ended the test if this name
    // is missing.
    EXPECT_EQ(find(L"삭제한 사진.jpg")->size, 20000u);
    const Ntfs::Entry* inside = find(L"안쪽.txt");
    ASSERT_NE(inside, nullptr);
    // The folder itself reports its former place Q:\, but its contents are shown under the bin
    // folder, with the former name in place of the $R name.
    EXPECT_EQ(inside->folder.Text(), kUserA + L"\\옛 폴더") << "the folder's items follow its former name";
    // Two $R files that get no former name, and a record, which keeps its own name even though it
    // names another item.
    for (const wchar_t* unlinked : {L"$RDEL004.txt", L"$RDEL005.txt", L"$IDEL001.jpg"}) {
        const Ntfs::Entry* entry = find(unlinked);
        ASSERT_NE(entry, nullptr) << testing::PrintToString(std::wstring(unlinked));
        EXPECT_FALSE(entry->recycleNameRestored);
    }
    // An item still in the bin is not a deleted one, so it may appear neither under its $R name
    // nor under its former name.
    EXPECT_EQ(find(L"$RLIVE01.txt"), nullptr);
    EXPECT_EQ(find(L"살아 있는.txt"), nullptr);
    // The count equals the three rows of linked. The line break belongs to the search text so that
    // 30 or 31 would not match.
    EXPECT_NE(scan->log.find(L"휴지통 비움 복원 3\r\n"), std::wstring::npos)
        << testing::PrintToString(scan->log);
}

} // namespace
