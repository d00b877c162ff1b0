// Output names against tables of crafted names, and paths against real files and folders in a
// folder made under the temporary folder for each test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "storage/output_names.h"

namespace {

constexpr uint32_t MiB = 1024 * 1024;
constexpr char kNoProgress[] = "this CopyFileExW never calls its progress routine (Wine 8 does not)";

bool IsFolder(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(Ntfs::LongPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeFile(const std::wstring& path, uint32_t size = 0) {
    HANDLE file =
        CreateFileW(Ntfs::LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), size, &written, nullptr) && written == size;
    CloseHandle(file);
    return ok;
}

// The names directly inside a folder.
std::vector<std::wstring> Listing(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(Ntfs::LongPath(folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

void RemoveTree(const std::wstring& folder) {
    for (const std::wstring& name : Listing(folder)) {
        std::wstring path = folder + L"\\" + name;
        if (IsFolder(path))
            RemoveTree(path);
        else
            DeleteFileW(Ntfs::LongPath(path).c_str());
    }
    RemoveDirectoryW(Ntfs::LongPath(folder).c_str());
}

class OutputNames : public testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        root = std::wstring(temp, n) + L"output_names_" + std::to_wstring(GetCurrentProcessId());
        RemoveTree(root);
        ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    }
    void TearDown() override { RemoveTree(root); }

    std::wstring root; // no trailing backslash
};

TEST_F(OutputNames, LongPath) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"C:\\a", L"\\\\?\\C:\\a"},        {L"\\\\server\\share\\a", L"\\\\?\\UNC\\server\\share\\a"},
        {L"\\\\?\\C:\\a", L"\\\\?\\C:\\a"}, {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"D:\\", L"\\\\?\\D:\\"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(Ntfs::LongPath(path), expected) << path;
}

TEST_F(OutputNames, SafeFileName) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"a:b?c.", L"a_b_c"},
        {L"...", L"이름없음"},
        {L"", L"이름없음"},
        {L" . .. ", L"이름없음"},
        {L"con.tar.gz", L"_con.tar.gz"},
        {L"nul", L"_nul"},
        {L"Com1 ", L"_Com1"},
        {L"aux.txt. ", L"_aux.txt"},
        {L"CONSOLE.txt", L"CONSOLE.txt"},
        {L"LPT4", L"LPT4"},
        {L"<>:\"|?*", L"_______"},
        {std::wstring(L"tab\there\x01\x1f", 10), L"tab_here__"},
        {std::wstring(L"a\0b", 3), L"a_b"},
        {L" photo (1).jpg", L" photo (1).jpg"},
        {L"사진.jpg", L"사진.jpg"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(Ntfs::SafeFileName(name), expected) << name;
}

// Names off a damaged disk that would reach outside the destination folder. Each must become one
// file directly inside it.
TEST_F(OutputNames, SafeFileNameNeverLeavesItsFolder) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L".", L"이름없음"},
        {L"..", L"이름없음"},
        {L"..\\..\\evil.dll", L".._.._evil.dll"},
        {L"../../evil.dll", L".._.._evil.dll"},
        {L"sub\\name.txt", L"sub_name.txt"},
        {L"C:\\Windows\\evil.dll", L"C__Windows_evil.dll"},
        {L"\\\\?\\C:\\evil.dll", L"____C__evil.dll"},
        {L"\\\\server\\share", L"__server_share"},
        {L"name.txt:stream", L"name.txt_stream"},
    };
    const std::wstring inner = root + L"\\inner";
    ASSERT_TRUE(CreateDirectoryW(inner.c_str(), nullptr));
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(testing::Message() << "name " << name);
        std::wstring safe = Ntfs::SafeFileName(name);
        EXPECT_EQ(safe, expected);
        ASSERT_TRUE(MakeFile(inner + L"\\" + safe));
        EXPECT_EQ(Listing(inner), std::vector<std::wstring>{safe});
        EXPECT_EQ(Listing(root), std::vector<std::wstring>{L"inner"});
        DeleteFileW(Ntfs::LongPath(inner + L"\\" + safe).c_str());
    }
}

TEST_F(OutputNames, UniquePath) {
    const std::wstring photo = root + L"\\photo.jpg";
    EXPECT_EQ(Ntfs::UniquePath(photo), photo);
    ASSERT_TRUE(MakeFile(photo));
    EXPECT_EQ(Ntfs::UniquePath(photo), root + L"\\photo (2).jpg");
    ASSERT_TRUE(MakeFile(root + L"\\photo (2).jpg"));
    EXPECT_EQ(Ntfs::UniquePath(photo), root + L"\\photo (3).jpg");

    // The dot of the folder name is not an extension.
    const std::wstring folder = root + L"\\out.d";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(MakeFile(folder + L"\\README"));
    EXPECT_EQ(Ntfs::UniquePath(folder + L"\\README"), folder + L"\\README (2)");
    // An existing folder is taken too.
    ASSERT_TRUE(CreateDirectoryW((root + L"\\report.txt").c_str(), nullptr));
    EXPECT_EQ(Ntfs::UniquePath(root + L"\\report.txt"), root + L"\\report (2).txt");
}

TEST_F(OutputNames, CreateFolders) {
    Ntfs::CreateFolders(root + L"\\a\\b\\c");
    EXPECT_TRUE(IsFolder(root + L"\\a"));
    EXPECT_TRUE(IsFolder(root + L"\\a\\b"));
    EXPECT_TRUE(IsFolder(root + L"\\a\\b\\c"));

    // Existing folders along the way and a trailing backslash are fine.
    Ntfs::CreateFolders(root + L"\\a\\b\\d\\");
    EXPECT_TRUE(IsFolder(root + L"\\a\\b\\d"));

    // Far beyond MAX_PATH, as rebuilt folder structures can be.
    std::wstring deep = root;
    for (int level = 0; level < 20; ++level)
        deep += L"\\folder_with_a_long_name_" + std::to_wstring(level);
    ASSERT_GT(deep.size(), 2u * MAX_PATH);
    Ntfs::CreateFolders(deep);
    EXPECT_TRUE(IsFolder(deep));
    EXPECT_TRUE(MakeFile(deep + L"\\file.txt"));
}

struct CopyRun {
    int calls = 0; // of the progress routine
    BOOL copied = FALSE;
    DWORD error = 0;
    uint64_t bytesDone = 0;
};

// The progress context with a trigger that sets the stop flag once stopAfter bytes were copied.
struct StopWatch {
    Ntfs::CopyProgress progress;
    std::atomic<bool>& flag;
    int64_t stopAfter; // < 0: never
    int calls = 0;
};

DWORD CALLBACK StoppingProgress(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER streamSize,
                                LARGE_INTEGER streamTransferred, DWORD number, DWORD reason, HANDLE from,
                                HANDLE to, LPVOID data) {
    auto* watch = static_cast<StopWatch*>(data);
    ++watch->calls;
    if (watch->stopAfter >= 0 && transferred.QuadPart >= watch->stopAfter)
        watch->flag = true;
    return Ntfs::CopyFileProgress(total, transferred, streamSize, streamTransferred, number, reason, from, to,
                                  &watch->progress);
}

// Copies source to target through CopyFileProgress, into a run that already counted 5 bytes.
// stopAfter >= 0 sets the stop flag once that many bytes were copied (0: at the first callback).
CopyRun Copy(const std::wstring& source, const std::wstring& target, int64_t stopAfter = -1) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Ntfs::StopToken stop(flag);
    Ntfs::RecoverState state;
    state.bytesDone = 5;
    StopWatch watch{{state, stop}, *flag, stopAfter};
    CopyRun run;
    run.copied = CopyFileExW(Ntfs::LongPath(source).c_str(), Ntfs::LongPath(target).c_str(), StoppingProgress,
                             &watch, nullptr, 0);
    run.error = run.copied ? 0 : GetLastError();
    run.bytesDone = state.bytesDone - 5;
    run.calls = watch.calls;
    EXPECT_EQ(watch.progress.reported, run.bytesDone);
    return run;
}

// The calls CopyFileExW makes for one file: the stream switch at 0, then the running total after
// each piece, the last one repeated for the stream's end.
TEST_F(OutputNames, CopyFileProgressAddsEachByteOnce) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Ntfs::StopToken stop(flag);
    Ntfs::RecoverState state;
    state.bytesDone = 5;
    Ntfs::CopyProgress progress{state, stop};
    LARGE_INTEGER size{};
    size.QuadPart = 10 * MiB;
    std::vector<int64_t> totals = {0};
    for (int64_t total = 0; total < 10 * MiB;)
        totals.push_back(total = std::min<int64_t>(total + 3 * MiB / 2, 10 * MiB));
    totals.push_back(10 * MiB);
    for (size_t i = 0; i < totals.size(); ++i) {
        LARGE_INTEGER total{};
        total.QuadPart = totals[i];
        DWORD reason = i == 0 ? CALLBACK_STREAM_SWITCH : CALLBACK_CHUNK_FINISHED;
        EXPECT_EQ(Ntfs::CopyFileProgress(size, total, size, total, 1, reason, nullptr, nullptr, &progress),
                  static_cast<DWORD>(PROGRESS_CONTINUE));
        EXPECT_EQ(state.bytesDone.load(), 5u + totals[i]);
    }
    EXPECT_EQ(progress.reported, 10u * MiB);

    *flag = true;
    LARGE_INTEGER total{};
    total.QuadPart = 10 * MiB;
    EXPECT_EQ(Ntfs::CopyFileProgress(size, total, size, total, 1, CALLBACK_CHUNK_FINISHED, nullptr, nullptr,
                                     &progress),
              static_cast<DWORD>(PROGRESS_CANCEL));
    EXPECT_EQ(state.bytesDone.load(), 5u + 10 * MiB);
}

TEST_F(OutputNames, RealCopyCountsExactlyItsSize) {
    const std::wstring source = root + L"\\source.bin";
    ASSERT_TRUE(MakeFile(source, 10 * MiB));
    CopyRun run = Copy(source, root + L"\\copy.bin");
    if (run.calls == 0)
        GTEST_SKIP() << kNoProgress;
    EXPECT_TRUE(run.copied);
    EXPECT_EQ(run.bytesDone, 10u * MiB);
}

TEST_F(OutputNames, RealCopyIsCancelledByAStop) {
    const std::wstring source = root + L"\\source.bin";
    ASSERT_TRUE(MakeFile(source, 10 * MiB));
    for (int64_t stopAfter : {int64_t{0}, int64_t{1}}) {
        SCOPED_TRACE(stopAfter == 0 ? "stopped before the copy" : "stopped during the copy");
        CopyRun run = Copy(source, root + L"\\copy.bin", stopAfter);
        if (run.calls == 0)
            GTEST_SKIP() << kNoProgress;
        EXPECT_FALSE(run.copied);
        EXPECT_EQ(run.error, static_cast<DWORD>(ERROR_REQUEST_ABORTED));
        EXPECT_LT(run.bytesDone, 10u * MiB);
        if (stopAfter == 0) {
            EXPECT_EQ(run.bytesDone, 0u);
        }
    }
}

} // namespace
