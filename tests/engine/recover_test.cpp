// Recoveries from the NTFS fixture drive K: into folders of the fixture area and onto the small
// destination drive O:.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "engine/recover.h"
#include "engine/restore_points.h"
#include "tests/engine/scan_fixture.h"

namespace {

using namespace testscan;
namespace fs = std::filesystem;

// Recoveries here go to the drive root itself, so the path keeps its trailing backslash.
// FilesUnder strips it again before listing.
const wchar_t kSmallDrive[] = L"O:\\";
// Compared whole with RecoverState::message, so a change of wording in the engine has to be
// repeated here.
const wchar_t kSameDriveText[] = L"복구 위치가 스캔한 드라이브와 같습니다. 다른 드라이브를 지정하세요.";

// Runs one recovery on a worker thread and joins it before returning, so the tests read counters
// and result lists that no thread still writes. The lambda copies its arguments, and the shared
// state outlives the worker. An empty keep asks for no kept folder structure; stopFirst asks for
// the stop before the work begins.
std::shared_ptr<Ntfs::RecoverState> RunRecover(std::shared_ptr<Ntfs::ScanState> scan,
                                               std::vector<uint32_t> rows, const std::wstring& dest,
                                               const std::wstring& keep = L"", bool stopFirst = false) {
    auto state = std::make_shared<Ntfs::RecoverState>();
    // The flag has its final value before the worker starts, so a stopped run does not depend on
    // timing.
    Ntfs::StopToken stop(std::make_shared<std::atomic<bool>>(stopFirst));
    WorkerThread worker;
    worker.Start([=] { Ntfs::Recover(scan, rows, dest, state, stop, keep); });
    worker.Join();
    return state;
}

// A fresh, empty folder of the fixture area for one test's output.
std::wstring ScratchFolder(const char* name) {
    std::wstring path = testfixtures::FixturePath((std::string("scratch/") + name).c_str());
    // The folder is only removed, not made again, so the recovery has to create its destination. A
    // folder that does not exist yet is no error for remove_all.
    fs::remove_all(fs::path(path));
    return path;
}

// Every file below folder (FindFirstFileW: the library's directory iterator trips over the root
// of a FUSE-mounted drive under Wine).
void CollectFiles(const std::wstring& folder, std::vector<std::wstring>& files) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    // A missing folder counts as one without files. StopLeavesNoFileBehind relies on that, since a
    // stopped recovery may never have made its destination.
    if (find == INVALID_HANDLE_VALUE)
        return;
    // FindFirstFileW has already delivered the first entry, so the body runs before FindNextFileW
    // is asked for another.
    do {
        std::wstring name = data.cFileName;
        // Following these two would send the recursion back into the same folder or its parent
        // without end.
        if (name == L"." || name == L"..")
            continue;
        std::wstring path = folder + L"\\" + name;
        // Folders are entered but not listed themselves, so an empty folder left by a recovery
        // does not show in the result.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            CollectFiles(path, files);
        else
            files.push_back(path);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

std::vector<std::wstring> FilesUnder(std::wstring folder) {
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    std::vector<std::wstring> files;
    CollectFiles(folder, files);
    return files;
}

uint64_t ModifiedTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A missing file gives 0, which differs from the time of a scanned entry and so fails the
    // comparison there.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    // Joins the FILETIME halves into one count of 100 ns steps, the form Entry::modified is
    // compared in. High 1 and low 5 give 4294967301.
    return uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
}

// One scan of K: serves all tests of this suite. They pass row numbers into its entries, so no
// test may reorder or change that list.
class RecoverFromMainImage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Read before the scan starts, so the comparison in TearDownTestSuite covers the scan as
        // well as the recoveries.
        image = ReadFile(testfixtures::FixturePath("ntfs_main.img"));
        scan = RunScan(kMainDrive);
        manifest = ReadManifest("ntfs_main.manifest");
    }
    static void TearDownTestSuite() {
        // Nothing a recovery does may change the drive it recovers from.
        if (ReadFile(testfixtures::FixturePath("ntfs_main.img")) != image)
            ADD_FAILURE() << "the scanned image changed";
        scan.reset();
        image = {};
    }

    // The index of the entry at a path of the manifest (relative, "\" between names).
    static uint32_t IndexOf(const std::wstring& relative) {
        // Manifest paths carry no drive, while FullPath gives one, so the drive is put in front
        // before comparing. The first match wins.
        std::wstring path = std::wstring(kMainDrive) + relative;
        for (uint32_t i = 0; i < scan->entries.size(); ++i)
            if (FullPath(scan->entries[i]) == path)
                return i;
        // Only a non-fatal failure is possible here, because the ASSERT macros cannot leave a
        // function that returns a value.
        ADD_FAILURE() << "no entry for " << testing::PrintToString(relative);
        return ~0u;
    }

    // The deleted files the fixture holds on purpose (not the scratch files that shaped it).
    static std::vector<const ManifestItem*> DeletedFiles() {
        // The pointers lead into the static manifest and hold only while that vector is left
        // unchanged.
        std::vector<const ManifestItem*> files;
        for (const ManifestItem& item : manifest)
            if (item.deleted && item.kind != "scratch" && item.kind != "folder")
                files.push_back(&item);
        return files;
    }

    static std::wstring Original(const ManifestItem& item) {
        // The image has a folder of plain files beside it, laid out by the same relative paths,
        // which gives the expected bytes of each deleted file.
        return testfixtures::FixturePath("ntfs_main.files") + L"\\" + item.path;
    }

    static std::vector<uint8_t> image;
    static std::shared_ptr<Ntfs::ScanState> scan;
    static std::vector<ManifestItem> manifest;
};
std::vector<uint8_t> RecoverFromMainImage::image;
std::shared_ptr<Ntfs::ScanState> RecoverFromMainImage::scan;
std::vector<ManifestItem> RecoverFromMainImage::manifest;

TEST_F(RecoverFromMainImage, KeptStructureBringsBackEveryFileWithItsBytesAndTime) {
    std::wstring dest = ScratchFolder("recover_keep");
    std::vector<uint32_t> rows;
    for (const ManifestItem* item : DeletedFiles())
        rows.push_back(IndexOf(item->path));
    // Passing the drive root as keep turns on the kept structure; the other tests leave it empty.
    auto state = RunRecover(scan, rows, dest, kMainDrive);
    ASSERT_TRUE(state->message.empty());
    EXPECT_TRUE(state->finished.load());
    EXPECT_EQ(state->recovered.load(), int32_t(rows.size()));
    EXPECT_EQ(state->failed.load(), 0);
    EXPECT_EQ(state->results.size(), rows.size());
    EXPECT_EQ(state->bytesDone.load(), state->bytesTotal.load());
    for (const ManifestItem* item : DeletedFiles()) {
        SCOPED_TRACE(testing::PrintToString(item->path));
        // The kept folder K:\ is named K, and everything below it keeps its place.
        std::wstring saved = dest + L"\\K\\" + item->path;
        // The vectors are compared inside EXPECT_TRUE so that a mismatch does not print the
        // contents of both files.
        EXPECT_TRUE(ReadFile(saved) == ReadFile(Original(*item)));
        EXPECT_EQ(ModifiedTime(saved), scan->entries[IndexOf(item->path)].modified);
    }
}

TEST_F(RecoverFromMainImage, ChosenFolderBringsEverythingInIt) {
    std::wstring dest = ScratchFolder("recover_folder");
    // One row, the folder, stands for all the files below it; the recovery has to expand it.
    auto state = RunRecover(scan, {IndexOf(L"지운 폴더")}, dest);
    ASSERT_TRUE(state->message.empty());
    std::set<std::wstring> expected;
    for (const ManifestItem* item : DeletedFiles()) {
        // rfind with position 0 tries the start of the string only, so this is a prefix test. The
        // backslash in the prefix keeps out the folder itself and names that merely begin alike.
        if (item->path.rfind(L"지운 폴더\\", 0) != 0)
            continue;
        std::wstring saved = dest + L"\\" + item->path;
        expected.insert(saved);
        EXPECT_TRUE(ReadFile(saved) == ReadFile(Original(*item))) << testing::PrintToString(item->path);
    }
    std::vector<std::wstring> files = FilesUnder(dest);
    // Comparing whole sets also catches files that should not have been written, which the loop
    // above cannot see.
    EXPECT_EQ(std::set<std::wstring>(files.begin(), files.end()), expected);
    // The total counts the files found in the folder, not the single row that was chosen.
    EXPECT_EQ(state->filesTotal.load(), int32_t(expected.size()));
}

TEST_F(RecoverFromMainImage, SameNamesInOneFolderGetNumbered) {
    std::wstring dest = ScratchFolder("recover_names");
    // Without a kept folder both files land directly in dest, although they come from different
    // folders, and so their names collide.
    auto state =
        RunRecover(scan, {IndexOf(L"지운 폴더\\메모.txt"), IndexOf(L"지운 폴더\\하위 폴더\\메모.txt")}, dest);
    ASSERT_EQ(state->recovered.load(), 2);
    std::vector<uint8_t> first = ReadFile(dest + L"\\메모.txt");
    std::vector<uint8_t> second = ReadFile(dest + L"\\메모 (2).txt");
    std::vector<uint8_t> top =
        ReadFile(testfixtures::FixturePath("ntfs_main.files") + L"\\지운 폴더\\메모.txt");
    std::vector<uint8_t> inner =
        ReadFile(testfixtures::FixturePath("ntfs_main.files") + L"\\지운 폴더\\하위 폴더\\메모.txt");
    // Two empty vectors compare equal, so the comparison below means something only when the
    // original has bytes.
    ASSERT_FALSE(top.empty());
    // Either file may get the plain name; the test fixes only that both survive and that the
    // number goes before the extension.
    EXPECT_TRUE((first == top && second == inner) || (first == inner && second == top));
}

TEST_F(RecoverFromMainImage, DestinationOnTheScannedDriveIsRefusedInEveryForm) {
    // The forms vary the case, the missing backslash, a trailing space and the two device
    // prefixes. The last names a volume without a drive letter and must be refused too.
    for (const wchar_t* dest :
         {L"K:\\out", L"k:", L"K:\\ ", L"\\\\?\\K:\\out", L"\\\\.\\K:\\out", L"\\\\?\\Volume{x}\\"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(dest)));
        auto state = RunRecover(scan, {IndexOf(L"지운 폴더")}, dest);
        EXPECT_EQ(state->message, kSameDriveText);
        EXPECT_TRUE(state->finished.load());
        // A refusal finishes with a message and does not count as a stop. The zero total below
        // shows that no file was taken up.
        EXPECT_FALSE(state->stopped.load());
        EXPECT_EQ(state->filesTotal.load(), 0);
        EXPECT_TRUE(state->results.empty());
    }
}

TEST_F(RecoverFromMainImage, FullDestinationFailsThatFileAndSavesTheRest) {
    // Leftovers of an earlier run would use up the little space, push new files to numbered names
    // and spoil the count at the end.
    for (const std::wstring& file : FilesUnder(kSmallDrive))
        DeleteFileW(file.c_str());
    std::vector<uint32_t> rows;
    for (const ManifestItem* item : DeletedFiles())
        rows.push_back(IndexOf(item->path));
    auto state = RunRecover(scan, rows, kSmallDrive);
    ASSERT_TRUE(state->message.empty());
    // The 6 MiB sparse file cannot fit on a 3 MiB volume; everything else does.
    ASSERT_EQ(state->failureLines.size(), 1u);
    EXPECT_EQ(state->failureLines[0], L"희소 파일.bin - 저장 실패 (복구 위치의 여유 공간을 확인하세요)");
    // The failed file must not stay behind half written.
    EXPECT_FALSE(fs::exists(fs::path(std::wstring(kSmallDrive) + L"희소 파일.bin")));
    EXPECT_EQ(state->recovered.load(), int32_t(rows.size()) - 1);
    // The failed file has a result as well: with 5 rows there would be 5 results, 4 recovered
    // files and 4 files on the drive.
    EXPECT_EQ(state->results.size(), rows.size());
    EXPECT_EQ(FilesUnder(kSmallDrive).size(), rows.size() - 1);
}

TEST_F(RecoverFromMainImage, StopLeavesNoFileBehind) {
    std::wstring dest = ScratchFolder("recover_stop");
    auto state = RunRecover(scan, {IndexOf(L"지운 폴더")}, dest, L"", true);
    EXPECT_TRUE(state->stopped.load());
    EXPECT_TRUE(state->finished.load());
    EXPECT_EQ(state->recovered.load(), 0);
    // The files are counted even though the stop was asked for beforehand, so the total tells how
    // much was left undone.
    EXPECT_GT(state->filesTotal.load(), 0);
    EXPECT_TRUE(FilesUnder(dest).empty());
}

TEST_F(RecoverFromMainImage, RowsOutOfRangeOrRepeatedCountOnce) {
    std::wstring dest = ScratchFolder("recover_rows");
    uint32_t memo = IndexOf(L"지운 폴더\\메모.txt");
    // The repeated row adds nothing and 999999 lies beyond the entries, so three rows make one
    // file.
    auto state = RunRecover(scan, {memo, memo, 999999}, dest);
    EXPECT_EQ(state->filesTotal.load(), 1);
    EXPECT_EQ(state->recovered.load(), 1);
}

// A restore point stands in as a plain folder: the scan matches a deleted file whose clusters were
// reused (rated bad) to the same-size file at its path there, and the recovery copies that file.
TEST(RecoverFromRestorePoint, MatchedFileIsSavedFromTheCopy) {
    // A first scan without a restore point finds a file rated bad; damaged points into its
    // entries, so first has to stay alive.
    auto first = RunScan(kMainDrive);
    const Ntfs::Entry* damaged = nullptr;
    for (const Ntfs::Entry& entry : first->entries)
        if (!entry.isFolder && entry.rating == Ntfs::Rating::Bad && entry.folder.Text() == L"K:\\조각") {
            damaged = &entry;
            break;
        }
    ASSERT_NE(damaged, nullptr) << "the fixture's reused scratch files should be rated bad";
    // The trailing backslash makes this folder take the place of K:\, so the copy lies at the same
    // relative path as the deleted file.
    std::wstring root = ScratchFolder("restore_point") + L"\\";
    std::wstring copy = root + L"조각\\" + damaged->name;
    // The size must equal that of the entry, since the match needs it. The uniform fill tells the
    // copy from other contents.
    std::vector<uint8_t> content(damaged->size, 0x5A);
    fs::create_directories(fs::path(root + L"조각"));
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the second scan looks for it.
    std::ofstream(fs::path(copy), std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), content.size());
    std::wstring name = damaged->name;

    Ntfs::ReplaceShadowCopyDevices(std::vector<std::wstring>{root});
    auto scan = RunScan(kMainDrive);
    // Ended right after the scan, so later scans do not see the folder and the recovery below has
    // to work from the copyPath kept in the entry.
    Ntfs::ReplaceShadowCopyDevices(std::nullopt);
    EXPECT_EQ(scan->restorePointMatches, 1);
    // Searched anew by name and folder, because an index from the first scan need not hold in the
    // second.
    uint32_t index = 0;
    while (index < scan->entries.size() &&
           !(scan->entries[index].name == name && scan->entries[index].folder.Text() == L"K:\\조각"))
        ++index;
    ASSERT_LT(index, scan->entries.size());
    const Ntfs::Entry& matched = scan->entries[index];
    EXPECT_TRUE(matched.restorePointCopy);
    EXPECT_EQ(matched.copyPath, copy);
    // The same file was rated bad in the first scan; the copy is what lifts the rating.
    EXPECT_EQ(matched.rating, Ntfs::Rating::Good);

    std::wstring dest = ScratchFolder("recover_restore_point");
    auto state = RunRecover(scan, {index}, dest);
    EXPECT_EQ(state->fromRestorePoint.load(), 1);
    EXPECT_EQ(state->recovered.load(), 1);
    ASSERT_EQ(state->results.size(), 1u);
    EXPECT_EQ(state->results[0].note, L"Windows 복원 지점의 원본을 그대로 복사");
    EXPECT_TRUE(ReadFile(dest + L"\\" + name) == content);
    EXPECT_EQ(state->bytesDone.load(), matched.size);
}

} // namespace
