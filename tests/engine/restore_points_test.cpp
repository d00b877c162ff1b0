// Restore points and ready copies on real files. Wine has no shadow copies, so plain folders under
// the temporary folder stand in for snapshot roots (ReplaceShadowCopyDevices); the match and the
// copies then run exactly as on Windows. The temporary folder lies on C:, the scanned "drive".
#include <gtest/gtest.h>

#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/recover.h"
#include "engine/restore_points.h"
#include "engine/scan.h"
#include "tests/engine/temp_folder.h"

namespace {

using testfiles::Bytes;
using testfiles::Exists;
using testfiles::IsFolder;
using testfiles::Listing;
using testfiles::MakeFile;
using testfiles::Pattern;
using testfiles::ReadFileBytes;

struct StopFlag {
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    Ntfs::StopToken token{flag};
    void Set() { *flag = true; }
};

// A deleted file rated bad, as the NTFS scan leaves one whose clusters were reused.
Ntfs::Entry DeletedFile(const std::wstring& folder, const std::wstring& name, uint64_t size) {
    Ntfs::Entry entry;
    entry.name = name;
    entry.size = size;
    entry.rating = Ntfs::Rating::Bad;
    entry.runs = {{100, 1}};
    entry.folder.Assign(folder);
    return entry;
}

class RestorePoints : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(base.made); }
    void TearDown() override { Ntfs::ReplaceShadowCopyDevices(std::nullopt); }

    // A stand-in snapshot root (ending in a backslash).
    std::wstring Root(const std::wstring& name) {
        std::wstring root = base.path + L"\\" + name + L"\\";
        Ntfs::CreateFolders(root);
        return root;
    }
    // A file of size bytes at relative below root, with the folders above it.
    void Place(const std::wstring& root, const std::wstring& relative, size_t size) {
        std::wstring path = root + relative;
        Ntfs::CreateFolders(path.substr(0, path.rfind(L'\\')));
        ASSERT_TRUE(MakeFile(path, Pattern(size))) << path;
    }
    void UseRoots(std::vector<std::wstring> roots) { Ntfs::ReplaceShadowCopyDevices(std::move(roots)); }

    testfiles::TempFolder base{L"restore_points"};
};

// A drive letter that names no drive here, so its volume serial number cannot be read.
// A letter with neither a drive nor a raw device behind it (the fixtures give some letters only
// the device).
std::wstring UnusedDrive() {
    for (wchar_t letter = L'Y'; letter > L'D'; --letter) {
        std::wstring root = std::wstring(1, letter) + L":\\";
        if (GetDriveTypeW(root.c_str()) != DRIVE_NO_ROOT_DIR)
            continue;
        HANDLE device = CreateFileW((L"\\\\.\\" + root.substr(0, 2)).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE)
            return root;
        CloseHandle(device);
    }
    return {};
}

using RestorePointsList = RestorePoints;

TEST_F(RestorePointsList, OnlyPathsOnAReadableDriveHaveRestorePoints) {
    const std::vector<std::wstring> roots = {Root(L"snap12"), Root(L"snap7")};
    UseRoots(roots);
    std::wstring unused = UnusedDrive();
    ASSERT_FALSE(unused.empty());
    const std::pair<std::wstring, bool> cases[] = {
        {L"C:\\", true},
        {L"c:\\Docs\\report.doc", true},
        {L"C:", true},
        {L"::RECYCLE", false},
        {L"\\\\.\\PhysicalDrive1", false},
        {L"C", false},
        {L"", false},
        {unused, false},
    };
    StopFlag stop;
    for (const auto& [path, listed] : cases) {
        SCOPED_TRACE(testing::Message() << "path " << path);
        EXPECT_EQ(Ntfs::ListShadowCopies(path, stop.token), listed ? roots : std::vector<std::wstring>());
    }
}

// The real device probe: Wine has no shadow-copy devices, so it must give up after its misses.
TEST_F(RestorePointsList, FindsNoDevicesWhereThereAreNone) {
    StopFlag stop;
    EXPECT_TRUE(Ntfs::ListShadowCopies(L"C:\\", stop.token).empty());
    stop.Set();
    EXPECT_TRUE(Ntfs::ListShadowCopies(L"C:\\", stop.token).empty());
}

using RestorePointsMatch = RestorePoints;

TEST_F(RestorePointsMatch, SameSizeCopyAtTheSamePathMakesTheFileGood) {
    const std::wstring newer = Root(L"snap12"), older = Root(L"snap7");
    UseRoots({newer, older});
    Place(newer, L"Docs\\report.doc", 999); // changed after the older snapshot
    Place(older, L"Docs\\report.doc", 1000);
    Place(newer, L"top.txt", 50);
    Place(newer, L"Docs\\other.txt", 13);
    Place(older, L"Docs\\other.txt", 11);
    Place(newer, L"New\\moved.txt", 20);

    Ntfs::ScanState state;
    state.sourcePath = L"C:\\";
    state.entries.push_back(DeletedFile(L"C:\\Docs", L"report.doc", 1000));
    state.entries.push_back(DeletedFile(L"C:\\", L"top.txt", 50));
    state.entries.back().rating = Ntfs::Rating::NoLocation;
    state.entries.back().runs.clear();
    state.entries.push_back(DeletedFile(L"C:\\Docs", L"other.txt", 12)); // another size everywhere
    state.entries.push_back(DeletedFile(L"C:\\Old", L"moved.txt", 20));  // moved before it was deleted
    state.entries.back().rating = Ntfs::Rating::Medium;

    StopFlag stop;
    Ntfs::MatchShadowCopies(state, stop.token);

    const struct {
        std::wstring copyPath; // empty: not matched
        int32_t rating;
    } expected[] = {
        {older + L"Docs\\report.doc", Ntfs::Rating::Good},
        {newer + L"top.txt", Ntfs::Rating::Good},
        {L"", Ntfs::Rating::Bad},
        {L"", Ntfs::Rating::Medium},
    };
    for (size_t i = 0; i < state.entries.size(); ++i) {
        const Ntfs::Entry& entry = state.entries[i];
        SCOPED_TRACE(testing::Message() << "entry " << entry.name);
        EXPECT_EQ(entry.restorePointCopy, !expected[i].copyPath.empty());
        EXPECT_EQ(entry.copyPath, expected[i].copyPath);
        EXPECT_EQ(entry.rating, expected[i].rating);
    }
    EXPECT_EQ(state.restorePointMatches, 2);
    EXPECT_EQ(state.log, L"복원 지점(섀도 복사본) 2개에서 온전한 사본을 찾은 파일 2개\r\n");
}

TEST_F(RestorePointsMatch, NewestRootWins) {
    const std::wstring newest = Root(L"snap12"), middle = Root(L"snap7"), oldest = Root(L"snap3");
    UseRoots({newest, middle, oldest});
    Place(middle, L"Photos\\a.jpg", 4096);
    Place(oldest, L"Photos\\a.jpg", 4096);
    Place(newest, L"Photos\\b.jpg", 4096);
    Place(middle, L"Photos\\b.jpg", 4096);

    Ntfs::ScanState state;
    state.sourcePath = L"C:\\";
    state.entries.push_back(DeletedFile(L"C:\\Photos", L"a.jpg", 4096));
    state.entries.push_back(DeletedFile(L"C:\\Photos", L"b.jpg", 4096));
    StopFlag stop;
    Ntfs::MatchShadowCopies(state, stop.token);
    EXPECT_EQ(state.entries[0].copyPath, middle + L"Photos\\a.jpg");
    EXPECT_EQ(state.entries[1].copyPath, newest + L"Photos\\b.jpg");
    EXPECT_EQ(state.restorePointMatches, 2);
    EXPECT_EQ(state.log, L"복원 지점(섀도 복사본) 3개에서 온전한 사본을 찾은 파일 2개\r\n");
}

// Each entry has a same-size file where the match would look for it, and each must stay as it was.
// The control entry proves that the files are where the match looks.
TEST_F(RestorePointsMatch, LeavesEntriesItDoesNotLookForAlone) {
    const std::wstring root = Root(L"snap1");
    UseRoots({root});
    struct Case {
        const char* what;
        Ntfs::Entry entry;
        std::wstring placed; // relative to the root; empty: beside the root
    };
    auto file = [](const std::wstring& name) { return DeletedFile(L"C:\\Docs", name, 100); };
    std::vector<Case> cases;
    cases.push_back({"a folder", file(L"folder.bin"), L"Docs\\folder.bin"});
    cases.back().entry.isFolder = true;
    cases.push_back({"a carved file", file(L"carved.bin"), L"Docs\\carved.bin"});
    cases.back().entry.carved = true;
    cases.push_back({"a live recycle-bin item", file(L"recycled.bin"), L"Docs\\recycled.bin"});
    cases.back().entry.liveRecycleItem = true;
    cases.back().entry.copyPath = L"C:\\$Recycle.Bin\\S-1-5-21\\$R1.bin";
    cases.push_back({"already a restore-point copy", file(L"marked.bin"), L"Docs\\marked.bin"});
    cases.back().entry.restorePointCopy = true;
    cases.back().entry.copyPath = L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy9\\Docs\\marked.bin";
    cases.push_back({"an empty file", DeletedFile(L"C:\\Docs", L"empty.bin", 0), L"Docs\\empty.bin"});
    cases.push_back({"rated good", file(L"good.bin"), L"Docs\\good.bin"});
    cases.back().entry.rating = Ntfs::Rating::Good;
    cases.push_back({"a folder text without a drive", DeletedFile(L"CD\\Docs", L"nodrive.bin", 100),
                     L"Docs\\nodrive.bin"});
    cases.push_back({"a folder text of two characters", DeletedFile(L"C:", L"short.bin", 100), L"short.bin"});
    cases.push_back({"a folder in the snapshot", file(L"isfolder.bin"), L""});
    Ntfs::CreateFolders(root + L"Docs\\isfolder.bin");
    // Names and folder texts come off the scanned disk: none may reach outside the snapshot.
    cases.push_back({"a name climbing out", file(L"..\\..\\outside1.bin"), L""});
    cases.push_back({"a folder text climbing out", DeletedFile(L"C:\\..", L"outside2.bin", 100), L""});
    cases.push_back({"a name with a slash", file(L"sub/slash.bin"), L"Docs\\sub\\slash.bin"});
    // U+0000 would end the path handed to the system early, at a same-size file of another name.
    cases.push_back({"a name holding U+0000", file(std::wstring(L"a\0b.bin", 7)), L"Docs\\a"});
    cases.push_back(
        {"a folder text holding U+0000", DeletedFile(std::wstring(L"C:\\Do\0cs", 8), L"x.bin", 100), L"Do"});
    cases.push_back({"a name holding U+007F", file(L"del\x7f.bin"), L"Docs\\del\x7f.bin"});
    cases.push_back({"control: a file it looks for", file(L"control.bin"), L"Docs\\control.bin"});
    for (const Case& c : cases) {
        if (!c.placed.empty())
            Place(root, c.placed, c.entry.size);
    }
    ASSERT_TRUE(MakeFile(base.path + L"\\outside1.bin", Pattern(100)));
    ASSERT_TRUE(MakeFile(base.path + L"\\outside2.bin", Pattern(100)));

    Ntfs::ScanState state;
    state.sourcePath = L"C:\\";
    for (const Case& c : cases)
        state.entries.push_back(c.entry);
    StopFlag stop;
    Ntfs::MatchShadowCopies(state, stop.token);

    for (size_t i = 0; i + 1 < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const Ntfs::Entry& before = cases[i].entry;
        const Ntfs::Entry& after = state.entries[i];
        EXPECT_EQ(after.restorePointCopy, before.restorePointCopy);
        EXPECT_EQ(after.copyPath, before.copyPath);
        EXPECT_EQ(after.rating, before.rating);
    }
    EXPECT_EQ(state.entries.back().copyPath, root + L"Docs\\control.bin");
    EXPECT_EQ(state.restorePointMatches, 1);
}

TEST_F(RestorePointsMatch, OnlyDriveScansAreMatched) {
    const std::wstring root = Root(L"snap1");
    UseRoots({root});
    Place(root, L"Docs\\a.doc", 100);
    for (const wchar_t* source : {L"::RECYCLE", L"\\\\.\\PhysicalDrive1", L"C:"}) {
        SCOPED_TRACE(testing::Message() << "source " << source);
        Ntfs::ScanState state;
        state.sourcePath = source;
        state.entries.push_back(DeletedFile(L"C:\\Docs", L"a.doc", 100));
        StopFlag stop;
        Ntfs::MatchShadowCopies(state, stop.token);
        EXPECT_FALSE(state.entries[0].restorePointCopy);
        EXPECT_EQ(state.restorePointMatches, 0);
        EXPECT_EQ(state.log, L"");
    }
}

TEST_F(RestorePointsMatch, AStoppedRunMatchesNothing) {
    const std::wstring root = Root(L"snap1");
    UseRoots({root});
    Place(root, L"Docs\\a.doc", 100);
    Ntfs::ScanState state;
    state.sourcePath = L"C:\\";
    state.entries.push_back(DeletedFile(L"C:\\Docs", L"a.doc", 100));
    StopFlag stop;
    stop.Set();
    Ntfs::MatchShadowCopies(state, stop.token);
    EXPECT_FALSE(state.entries[0].restorePointCopy);
    EXPECT_EQ(state.entries[0].rating, Ntfs::Rating::Bad);
    EXPECT_EQ(state.restorePointMatches, 0);
    EXPECT_EQ(state.log, L"");
}

// Copies of ready files.
class RestorePointsCopy : public RestorePoints {
protected:
    int CopyOne(const std::wstring& source, const std::wstring& destination, bool stopped = false) {
        StopFlag stop;
        if (stopped)
            stop.Set();
        return Ntfs::CopyExistingFile(source, destination, state, stop.token);
    }
    int CopyTree(const std::wstring& source, const std::wstring& destination, bool stopped = false) {
        StopFlag stop;
        if (stopped)
            stop.Set();
        return Ntfs::CopyExistingFolder(source, destination, state, stop.token, 0);
    }

    Ntfs::RecoverState state;
};

TEST_F(RestorePointsCopy, CopiesAFileByteForByteBeyondMaxPath) {
    const std::wstring source = base.path + L"\\source.bin";
    const Bytes bytes = Pattern(5 * 1024 * 1024 + 123);
    ASSERT_TRUE(MakeFile(source, bytes));
    std::wstring folder = base.path;
    while (folder.size() < 2 * MAX_PATH)
        folder += L"\\a_rather_long_folder_name";
    Ntfs::CreateFolders(folder);
    const std::wstring destination = folder + L"\\copy.bin";
    EXPECT_EQ(CopyOne(source, destination), 0);
    EXPECT_EQ(ReadFileBytes(destination), bytes);
    // The progress routine never counts more than the file (some systems do not call it at all).
    EXPECT_LE(state.bytesDone.load(), bytes.size());
}

// A destination that exists is never overwritten, and never deleted after a failure either: the
// name may have come back from UniquePath because every numbered name was taken.
TEST_F(RestorePointsCopy, FailuresGiveTheSystemErrorAndLeaveExistingFilesAlone) {
    const std::wstring source = base.path + L"\\source.bin", existing = base.path + L"\\existing.bin";
    ASSERT_TRUE(MakeFile(source, Pattern(1000)));
    const Bytes old = Pattern(300, 2);
    ASSERT_TRUE(MakeFile(existing, old));
    const struct {
        const char* what;
        std::wstring source, destination;
        bool stopped;
        int result;
    } cases[] = {
        {"onto an existing file", source, existing, false, ERROR_FILE_EXISTS},
        {"a missing source onto an existing file", base.path + L"\\gone.bin", existing, false,
         ERROR_FILE_NOT_FOUND},
        {"a missing source", base.path + L"\\gone.bin", base.path + L"\\new1.bin", false,
         ERROR_FILE_NOT_FOUND},
        {"into a missing folder", source, base.path + L"\\nofolder\\new2.bin", false, ERROR_PATH_NOT_FOUND},
        {"stopped", source, base.path + L"\\new3.bin", true, -1},
        {"stopped, onto an existing file", source, existing, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CopyOne(c.source, c.destination, c.stopped), c.result);
        if (c.destination == existing) {
            EXPECT_EQ(ReadFileBytes(existing), old);
        } else {
            EXPECT_FALSE(Exists(c.destination));
        }
    }
    EXPECT_EQ(Listing(base.path), (std::vector<std::wstring>{L"existing.bin", L"source.bin"}));
}

TEST_F(RestorePointsCopy, AFullDestinationLeavesNoPartialFile) {
    const std::wstring drive = testfiles::SmallDrive();
    if (drive.empty())
        GTEST_SKIP() << "the small destination drive O: is not mapped (run through ctest)";
    const std::wstring source = base.path + L"\\big.bin";
    ASSERT_TRUE(MakeFile(source, Pattern(8 * 1024 * 1024)));
    const std::wstring destination = drive + L"restore_points_full_" + std::to_wstring(GetCurrentProcessId());
    int result = CopyOne(source, destination);
    EXPECT_GT(result, 0);
    EXPECT_FALSE(Exists(destination));
    DeleteFileW(Ntfs::LongPath(destination).c_str());
}

// Every file and folder below root, as relative path -> bytes (folders with no bytes at all).
std::map<std::wstring, std::optional<Bytes>> Tree(const std::wstring& root, const std::wstring& below = L"") {
    std::map<std::wstring, std::optional<Bytes>> tree;
    for (const std::wstring& name : Listing(root + below)) {
        std::wstring relative = below + L"\\" + name;
        if (IsFolder(root + relative)) {
            tree[relative + L"\\"] = std::nullopt;
            tree.merge(Tree(root, relative));
        } else {
            tree[relative] = ReadFileBytes(root + relative);
        }
    }
    return tree;
}

TEST_F(RestorePointsCopy, CopiesAFolderTreeIntoMissingFolders) {
    const std::wstring source = base.path + L"\\$R123456";
    Ntfs::CreateFolders(source + L"\\sub\\deeper");
    Ntfs::CreateFolders(source + L"\\empty");
    ASSERT_TRUE(MakeFile(source + L"\\a.txt", Pattern(1000, 1)));
    ASSERT_TRUE(MakeFile(source + L"\\sub\\b.bin", Pattern(70000, 2)));
    ASSERT_TRUE(MakeFile(source + L"\\sub\\deeper\\c.txt"));
    const std::wstring destination = base.path + L"\\out\\x\\Trip";
    EXPECT_EQ(CopyTree(source, destination), 0);
    const auto copied = Tree(destination);
    EXPECT_EQ(copied.size(), 6u);
    EXPECT_EQ(copied, Tree(source));
}

// Names in the copied folder that Windows would not take back as they are (made through the
// long-path form, which passes them through) get their safe form in the destination.
TEST_F(RestorePointsCopy, FolderEntryNamesGetTheirSafeForm) {
    const std::wstring source = base.path + L"\\src";
    Ntfs::CreateFolders(source + L"\\dir.");
    const std::pair<const wchar_t*, const wchar_t*> names[] = {
        {L"end.", L"end"}, {L"trail ", L"trail"}, {L"con", L"_con"}, {L"aux.txt", L"_aux.txt"}};
    for (const auto& [name, safe] : names)
        ASSERT_TRUE(MakeFile(source + L"\\" + name, Pattern(10 + wcslen(safe)))) << name;
    ASSERT_TRUE(MakeFile(source + L"\\dir.\\x", Pattern(5)));
    const std::wstring destination = base.path + L"\\out";
    EXPECT_EQ(CopyTree(source, destination), 0);
    EXPECT_EQ(Listing(destination),
              (std::vector<std::wstring>{L"_aux.txt", L"_con", L"dir", L"end", L"trail"}));
    for (const auto& [name, safe] : names)
        EXPECT_EQ(ReadFileBytes(destination + L"\\" + safe), Pattern(10 + wcslen(safe))) << name;
    EXPECT_EQ(ReadFileBytes(destination + L"\\dir\\x"), Pattern(5));
}

TEST_F(RestorePointsCopy, AFailedFileGivesItsErrorAndTheCopyGoesOn) {
    const std::wstring source = base.path + L"\\src", destination = base.path + L"\\out";
    Ntfs::CreateFolders(source + L"\\sub");
    Ntfs::CreateFolders(destination);
    for (const wchar_t* name : {L"a.txt", L"b.txt", L"sub\\c.txt"})
        ASSERT_TRUE(MakeFile(source + L"\\" + name, Pattern(100, 1)));
    const Bytes old = Pattern(50, 2);
    ASSERT_TRUE(MakeFile(destination + L"\\a.txt", old));
    EXPECT_EQ(CopyTree(source, destination), ERROR_FILE_EXISTS);
    EXPECT_EQ(ReadFileBytes(destination + L"\\a.txt"), old);
    EXPECT_EQ(ReadFileBytes(destination + L"\\b.txt"), Pattern(100, 1));
    EXPECT_EQ(ReadFileBytes(destination + L"\\sub\\c.txt"), Pattern(100, 1));
}

TEST_F(RestorePointsCopy, AStoppedFolderCopyCopiesNothingMore) {
    const std::wstring source = base.path + L"\\src", destination = base.path + L"\\out";
    Ntfs::CreateFolders(source + L"\\sub");
    ASSERT_TRUE(MakeFile(source + L"\\a.txt", Pattern(100)));
    ASSERT_TRUE(MakeFile(source + L"\\sub\\b.txt", Pattern(100)));
    EXPECT_EQ(CopyTree(source, destination, true), -1);
    EXPECT_TRUE(Listing(destination).empty());
}

// A folder whose contents cannot be listed has not been copied, whatever the folder above it says.
TEST_F(RestorePointsCopy, AFolderThatCannotBeListedIsAnError) {
    EXPECT_EQ(CopyTree(base.path + L"\\gone", base.path + L"\\out"), ERROR_PATH_NOT_FOUND);
    // An empty folder is no error.
    Ntfs::CreateFolders(base.path + L"\\empty");
    EXPECT_EQ(CopyTree(base.path + L"\\empty", base.path + L"\\out2"), 0);
    EXPECT_TRUE(IsFolder(base.path + L"\\out2"));
}

// Levels 0 (the folder itself) to 129, each holding f.txt: levels down to 128 are copied, 129 is
// neither created nor copied, and the copy reports it.
TEST_F(RestorePointsCopy, FoldersBelowLevel128AreNotCopied) {
    const std::wstring source = base.path + L"\\src", destination = base.path + L"\\out";
    std::wstring level = source;
    for (int depth = 0; depth <= 129; ++depth, level += L"\\d") {
        Ntfs::CreateFolders(level);
        ASSERT_TRUE(MakeFile(level + L"\\f.txt", Pattern(depth + 1))) << depth;
    }
    EXPECT_EQ(CopyTree(source, destination), 1);
    std::wstring copied = destination;
    for (int depth = 0; depth <= 128; ++depth, copied += L"\\d")
        ASSERT_EQ(ReadFileBytes(copied + L"\\f.txt"), Pattern(depth + 1)) << depth;
    EXPECT_FALSE(Exists(copied));
}

// Both lookups (the match after a scan and the recovery's look-up by path) go through PathBelowRoot.
TEST(RestorePointsPaths, OnlyPlainNamesGiveAPathBelowTheRoot) {
    const struct {
        const char* what;
        std::wstring folder, name;
        std::wstring relative; // empty: refused
    } cases[] = {
        {"a file in a folder", L"C:\\Docs", L"report.doc", L"Docs\\report.doc"},
        {"a folder text ending in a backslash", L"C:\\Docs\\", L"report.doc", L"Docs\\report.doc"},
        {"a file in the root", L"C:\\", L"top.txt", L"top.txt"},
        {"spaces and tildes", L"C:\\My Docs", L"a b~.txt", L"My Docs\\a b~.txt"},
        {"U+0000 in the name", L"C:\\Docs", std::wstring(L"a\0b.txt", 7), L""},
        {"U+0000 ending the name", L"C:\\Docs", std::wstring(L"a.txt\0", 6), L""},
        {"U+0000 in the folder text", std::wstring(L"C:\\Do\0cs", 8), L"a.txt", L""},
        {"U+0001 in the name", L"C:\\Docs", L"a\x01.txt", L""},
        {"a tab in the folder text", L"C:\\Do\tcs", L"a.txt", L""},
        {"U+001F in the name", L"C:\\Docs", L"a\x1f.txt", L""},
        {"U+007F in the name", L"C:\\Docs", L"a\x7f.txt", L""},
        {"U+007F in the folder text", L"C:\\Do\u007Fcs", L"a.txt", L""},
        {"a name of two dots", L"C:\\Docs", L"..", L""},
        {"a folder text climbing out", L"C:\\Docs\\..\\..", L"a.txt", L""},
        {"a folder part of one dot", L"C:\\.\\Docs", L"a.txt", L""},
        {"a slash in the name", L"C:\\Docs", L"sub/a.txt", L""},
        {"a stream name", L"C:\\Docs", L"a.txt:hidden", L""},
        {"a backslash in the name", L"C:\\Docs", L"sub\\a.txt", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ntfs::PathBelowRoot(c.folder, c.name), c.relative) << c.what;
}

// A recovery looks damaged files up in the restore points by their path as well. The name holding
// U+0000 must not reach "Docs\a", which is there; the entry really named "a" is copied from it.
TEST_F(RestorePointsCopy, RecoveryLooksUpNoNameHoldingAControlCharacter) {
    DWORD serial = 0;
    if (!GetVolumeInformationW(L"K:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        GTEST_SKIP() << "the fixture drive K: is not mapped (run through ctest)";
    const std::wstring root = Root(L"snap1");
    UseRoots({root});
    Place(root, L"Docs\\a", 100);
    auto scan = std::make_shared<Ntfs::ScanState>();
    scan->sourcePath = L"K:\\";
    // Without a location, a file that is not taken from a restore point can only fail.
    for (const std::wstring& name : {std::wstring(L"a\0b.txt", 7), std::wstring(L"a")}) {
        scan->entries.push_back(DeletedFile(L"K:\\Docs", name, 100));
        scan->entries.back().runs.clear();
    }
    const std::wstring destination = base.path + L"\\out";
    auto recovered = std::make_shared<Ntfs::RecoverState>();
    StopFlag stop;
    Ntfs::Recover(scan, {0, 1}, destination, recovered, stop.token, L"");
    EXPECT_EQ(recovered->message, L"");
    EXPECT_EQ(recovered->fromRestorePoint.load(), 1);
    EXPECT_EQ(recovered->recovered.load(), 1);
    EXPECT_EQ(recovered->failed.load(), 1);
    EXPECT_EQ(Listing(destination), std::vector<std::wstring>{L"a"});
    EXPECT_EQ(ReadFileBytes(destination + L"\\a"), Pattern(100));
}

TEST(RestorePointsLinks, OnlyLinksToOtherPlacesAreSkipped) {
    const struct {
        const char* what;
        DWORD attributes, tag;
        bool link;
    } cases[] = {
        {"a folder symbolic link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
         IO_REPARSE_TAG_SYMLINK, true},
        {"a junction", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT,
         true},
        {"a file symbolic link", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT,
         IO_REPARSE_TAG_SYMLINK, true},
        {"a plain folder", FILE_ATTRIBUTE_DIRECTORY, 0, false},
        {"a plain file", FILE_ATTRIBUTE_ARCHIVE, 0, false},
        // The tag field means nothing without the attribute.
        {"a plain folder with a stray tag", FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK, false},
        // These hold their own data.
        {"a cloud placeholder folder", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0x9000601A,
         false},
        {"a deduplicated file", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_DEDUP,
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ntfs::IsLink(c.attributes, c.tag), c.link) << c.what;
}

// Where the system can make links (not Wine 8, whose CreateSymbolicLinkW makes nothing).
TEST_F(RestorePointsCopy, FolderCopySkipsRealLinks) {
    const std::wstring source = base.path + L"\\src", outside = base.path + L"\\outside";
    Ntfs::CreateFolders(source);
    Ntfs::CreateFolders(outside);
    ASSERT_TRUE(MakeFile(outside + L"\\secret.txt", Pattern(10)));
    ASSERT_TRUE(MakeFile(source + L"\\a.txt", Pattern(10)));
    // A link to the folder above makes a loop that only the depth limit would end.
    CreateSymbolicLinkW((source + L"\\up").c_str(), base.path.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    CreateSymbolicLinkW((source + L"\\secret.txt").c_str(), (outside + L"\\secret.txt").c_str(), 0);
    DWORD link = testfiles::Attributes(source + L"\\up");
    if (link == INVALID_FILE_ATTRIBUTES || !(link & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this system makes no symbolic links";
    const std::wstring destination = base.path + L"\\out";
    EXPECT_EQ(CopyTree(source, destination), 0);
    EXPECT_EQ(Listing(destination), std::vector<std::wstring>{L"a.txt"});
}

} // namespace
