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
        {L"LPT10", L"LPT10"},
        {L"<>:\"|?*", L"_______"},
        {std::wstring(L"tab\there\x01\x1f", 10), L"tab_here__"},
        {std::wstring(L"a\0b", 3), L"a_b"},
        {L" photo (1).jpg", L" photo (1).jpg"},
        {L"사진.jpg", L"사진.jpg"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(Ntfs::SafeFileName(name), expected) << name;
}

// Every name whose part before the first dot, less trailing spaces, Windows opens as a device, in
// the forms a disk can hold it, gets "_" in front.
TEST_F(OutputNames, SafeFileNameRewritesEveryDeviceName) {
    std::vector<std::wstring> devices = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* port : {L"COM", L"LPT"}) {
        for (wchar_t digit : std::wstring(L"0123456789\u00B9\u00B2\u00B3"))
            devices.push_back(port + std::wstring(1, digit));
    }
    for (const std::wstring& device : devices) {
        std::wstring lower = device;
        CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
        for (const std::wstring& name : {device, lower, device + L".txt", lower + L".tar.gz",
                                         device + L" .txt", device + L"  .log.", device + L" "}) {
            std::wstring expected = L"_" + name;
            expected.erase(expected.find_last_not_of(L" .") + 1);
            EXPECT_EQ(Ntfs::SafeFileName(name), expected) << name;
        }
    }
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"NUL .txt", L"_NUL .txt"},
        {L"com1.tar.gz", L"_com1.tar.gz"},
        {L"Lpt\u00B9.log", L"_Lpt\u00B9.log"},
        {L"CoNoUt$", L"_CoNoUt$"},
        {L"nul:", L"nul_"},
        {L"COM10", L"COM10"},
        {L"COM", L"COM"},
        {L"LPT\u2074.txt", L"LPT\u2074.txt"}, // superscript four is no port digit
        {L"COM1 x.txt", L"COM1 x.txt"},
        {L"CONIN", L"CONIN"},
        {L"CONOUT$$", L"CONOUT$$"},
        {L"xNUL.txt", L"xNUL.txt"},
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

std::wstring Upper(std::wstring text) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The name part of a path (after its last backslash).
std::wstring NameOf(const std::wstring& path) {
    return path.substr(path.rfind(L'\\') + 1);
}

// Names of the longest kind a folder holds: "stem (n).ext" stays within 255 UTF-16 units, and the
// stem gives up a whole surrogate pair rather than half of one.
TEST_F(OutputNames, UniquePathKeepsNumberedNamesWithin255Units) {
    const std::wstring emoji = L"\U0001F600"; // two UTF-16 units; 253 units and 255 UTF-8 bytes in all
    const struct {
        const char* what;
        std::wstring name, expected;
    } cases[] = {
        {"255 units", std::wstring(251, L'a') + L".txt", std::wstring(247, L'a') + L" (2).txt"},
        {"a pair where the stem is cut", std::wstring(246, L'b') + emoji + L"b.txt",
         std::wstring(246, L'b') + L" (2).txt"},
        {"no extension", std::wstring(255, L'c'), std::wstring(251, L'c') + L" (2)"},
        {"an extension with no room for the number", L"d." + std::wstring(250, L'e'),
         L"d." + std::wstring(249, L'e') + L" (2)"},
        {"room to spare", std::wstring(247, L'f') + L".txt", std::wstring(247, L'f') + L" (2).txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = root + L"\\" + c.name;
        ASSERT_TRUE(MakeFile(path));
        std::wstring unique = Ntfs::UniquePath(path);
        EXPECT_EQ(NameOf(unique), c.expected);
        EXPECT_LE(NameOf(unique).size(), 255u);
        EXPECT_TRUE(MakeFile(unique));
    }
}

// Thousands of files of one name in one folder, as a damaged disk can give: each name is found
// without probing the numbers already handed out again (which would take millions of probes), and
// every name is free, distinct and within 255 units.
TEST_F(OutputNames, UniquePathNumbersManySameNamedFilesOnce) {
    constexpr int kFiles = 2000;
    const struct {
        std::wstring stem, extension;
    } cases[] = {{L"photo", L".jpg"}, {std::wstring(251, L'a'), L".txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "stem of " << c.stem.size());
        const std::wstring path = root + L"\\" + c.stem + c.extension;
        auto numbered = [&](int n) {
            std::wstring suffix = L" (" + std::to_wstring(n) + L")" + c.extension;
            return root + L"\\" + c.stem.substr(0, 255 - suffix.size()) + suffix;
        };
        Ntfs::CopyNumbers numbers;
        for (int n = 1; n <= kFiles; ++n) {
            std::wstring unique = Ntfs::UniquePath(path, numbers);
            ASSERT_EQ(unique, n == 1 ? path : numbered(n));
            ASSERT_TRUE(MakeFile(unique)) << n;
        }
        std::vector<std::wstring> names = Listing(root);
        EXPECT_EQ(names.size(), size_t{kFiles});
        EXPECT_TRUE(std::all_of(names.begin(), names.end(),
                                [](const std::wstring& name) { return name.size() <= 255; }));

        // A number freed since is not probed again: the memory goes on from the last one. Without it
        // the lowest free number comes back. Names that differ only in case share the numbers.
        ASSERT_TRUE(DeleteFileW(Ntfs::LongPath(numbered(5)).c_str()));
        EXPECT_EQ(Ntfs::UniquePath(path, numbers), numbered(kFiles + 1));
        EXPECT_EQ(Ntfs::UniquePath(path), numbered(5));
        EXPECT_EQ(Ntfs::UniquePath(Upper(path), numbers), Upper(numbered(kFiles + 2)));
        for (const std::wstring& name : Listing(root))
            DeleteFileW(Ntfs::LongPath(root + L"\\" + name).c_str());
    }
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
