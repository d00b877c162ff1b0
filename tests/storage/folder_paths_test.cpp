#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "storage/entry.h"

namespace {

using Ntfs::FolderMap;
using Ntfs::IndexName;

IndexName Folder(const wchar_t* name, uint64_t parent, uint16_t sequence = 1, bool inUse = true) {
    IndexName f;
    f.name = name;
    f.parentRecord = parent;
    f.parentSequence = 1;
    f.sequence = sequence;
    f.inUse = inUse;
    return f;
}

TEST(InternPath, SameTextSamePointerAcrossThreads) {
    EXPECT_EQ(Ntfs::InternPath(L""), Ntfs::EmptyInternedPath());
    const std::wstring* first = Ntfs::InternPath(L"C:\\사진\\2024");
    std::vector<const std::wstring*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] {
            for (int n = 0; n < 1000; ++n)
                Ntfs::InternPath(L"C:\\folder" + std::to_wstring(n));
            seen[i] = Ntfs::InternPath(L"C:\\사진\\2024");
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::wstring* p : seen)
        EXPECT_EQ(p, first);
    EXPECT_EQ(*first, L"C:\\사진\\2024");
}

TEST(InternedPath, DefaultsToTheEmptyText) {
    Ntfs::Entry entry;
    EXPECT_EQ(&entry.folder.Text(), Ntfs::EmptyInternedPath());
    entry.folder.AssignText(L"D:\\문서");
    Ntfs::Entry copy = entry;
    EXPECT_EQ(&copy.folder.Text(), &entry.folder.Text());
}

TEST(SequenceMatches, AcceptsTheRecordANameReferenceMeans) {
    EXPECT_TRUE(Ntfs::SequenceMatches(5, false, 4)); // deleted: one past the reference
    EXPECT_FALSE(Ntfs::SequenceMatches(5, true, 4)); // in use: the record was reused
    EXPECT_TRUE(Ntfs::SequenceMatches(9, true, 0));  // reference without a sequence
    EXPECT_TRUE(Ntfs::SequenceMatches(4, true, 4));
    EXPECT_TRUE(Ntfs::SequenceMatches(0, false, 0xFFFF)); // 16-bit wrap
    EXPECT_FALSE(Ntfs::SequenceMatches(6, false, 4));
}

TEST(EntryPath, BuildsPathsAndMarksBrokenChains) {
    // Records: 5 root, 30 A (in root), 31 B (in A), 32 C (in B), 40 D whose parent 99 is unknown,
    // 41 E in itself, 50 F <-> 51 G in a two-record loop.
    FolderMap folders = {
        {30, Folder(L"A", 5)},  {31, Folder(L"B", 30)}, {32, Folder(L"C", 31)}, {40, Folder(L"D", 99)},
        {41, Folder(L"E", 41)}, {50, Folder(L"F", 51)}, {51, Folder(L"G", 50)},
    };
    struct Case {
        uint64_t parent;
        const wchar_t* expected;
    } cases[] = {
        {32, L"C:\\A\\B\\C"},
        {5, L"C:\\"}, // a three-character result keeps its backslash
        {40, L"C:\\(알 수 없는 위치)\\D"},
        {99, L"C:\\(알 수 없는 위치)"},
        {41, L"C:\\(알 수 없는 위치)\\E"},
        {50, L"C:\\(알 수 없는 위치)\\G\\F"}, // each name of the loop once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parent);
        EXPECT_EQ(Ntfs::EntryPath(folders, L"C:\\", c.parent, 1, nullptr), c.expected);
    }
}

TEST(EntryPath, SequenceMismatchFallsBackToDeletedFolderNames) {
    // Record 30 now holds a live folder "New" (sequence 3); the reference with sequence 1 meant the
    // deleted folder "Old" that once lived there, known only from the lost-folder map.
    FolderMap folders = {{30, Folder(L"New", 5, 3, true)}};
    FolderMap lost = {{30ull << 16 | 1, Folder(L"Old", 5)}};
    EXPECT_EQ(Ntfs::EntryPath(folders, L"E:\\", 30, 1, &lost), L"E:\\Old");
    EXPECT_EQ(Ntfs::EntryPath(folders, L"E:\\", 30, 1, nullptr), L"E:\\(알 수 없는 위치)");
    EXPECT_EQ(Ntfs::EntryPath(folders, L"E:\\", 30, 3, &lost), L"E:\\New");
}

TEST(EntryPath, DeepChainStopsAfterTheWalkLimit) {
    FolderMap folders;
    for (uint64_t r = 100; r < 1100; ++r)
        folders[r] = Folder(L"x", r + 1);
    std::wstring path = Ntfs::EntryPath(folders, L"C:\\", 100, 1, nullptr);
    EXPECT_EQ(path.rfind(L"C:\\(알 수 없는 위치)\\", 0), 0u);
    EXPECT_EQ(std::count(path.begin(), path.end(), L'x'), 512);
}

// A loop that closes far down a deep chain: each folder of the loop appears once.
TEST(EntryPath, LoopDeepInAChainIsFoundAndEachNameKeptOnce) {
    FolderMap folders;
    for (uint64_t r = 100; r < 140; ++r)
        folders[r] = Folder(std::to_wstring(r).c_str(), r + 1);
    folders[139].parentRecord = 120; // 139 -> 120 closes the loop 120..139
    std::wstring path = Ntfs::EntryPath(folders, L"C:\\", 100, 1, nullptr);
    std::wstring expected = L"C:\\(알 수 없는 위치)";
    for (uint64_t r = 139; r >= 100; --r)
        expected += L"\\" + std::to_wstring(r);
    EXPECT_EQ(path, expected);
}

// Folders named to the limit, hundreds deep: the text stays within the system's path limit and
// keeps the folders nearest the item.
TEST(EntryPath, FolderTextStaysWithinThePathLimit) {
    FolderMap folders;
    const std::wstring longName(255, L'n');
    for (uint64_t r = 100; r < 600; ++r) {
        folders[r] = Folder(longName.c_str(), r == 599 ? 5 : r + 1);
        folders[r].name.back() = static_cast<wchar_t>(L'0' + r % 10);
    }
    std::wstring path = Ntfs::EntryPath(folders, L"C:\\", 100, 1, nullptr);
    EXPECT_LE(path.size(), 32767u + 12);
    EXPECT_GE(path.size(), 32767u - 256);
    EXPECT_EQ(path.rfind(L"C:\\(알 수 없는 위치)\\", 0), 0u);
    EXPECT_EQ(path.substr(path.size() - 256), L"\\" + folders[100].name); // the item's own folder last
    EXPECT_EQ(std::count(path.begin(), path.end(), L'\\'), 1 + 127); // marker, then 127 whole names
    // A shallower chain of the same names still reaches the root whole.
    std::wstring shallow = Ntfs::EntryPath(folders, L"C:\\", 590, 1, nullptr);
    EXPECT_EQ(shallow.size(), 3 + 10 * 256 - 1);
}

} // namespace
