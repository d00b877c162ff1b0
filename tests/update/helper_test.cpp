// The helper's swap in exit mode with the real 1.8.0 build confirming through --update-verify, its
// refusal of a build whose signature fails, and putting a backup back with its check.
#include <gtest/gtest.h>

#include "tests/update/update_env.h"

namespace {

using namespace testupdate;

// Runs the helper's swap and its backup restore on copies of the test builds in a folder under the
// temp folder. Each test puts one build at the target path and another beside it as .new or .old,
// then calls Update::ApplyInHelper or Update::RestoreBackup directly. The outcome is judged by
// file digests, by which files remain and by the log's text. The log is read back as raw bytes, so
// Utf8 converts the expected Korean wording before it is searched for.
std::string Utf8(const std::wstring& text) {
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string bytes(length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr, nullptr);
    return bytes;
}

// A file that cannot be opened gives the same empty string as an empty file, which lets a test
// expect empty text when no log was written.
std::string ReadAll(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes(static_cast<size_t>(FileLength(path)), '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    return bytes;
}

bool FlagLeft() {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((Update::TempFolder() + L"kelvora_started_*.flag").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

class Helper : public testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here returns from SetUp, and GoogleTest then skips the test's body.
        KV_NEED_SERVER();
        folder = Update::TempFolder() + L"kv_helper_test";
        CreateDirectoryW(folder.c_str(), nullptr);
        target = folder + L"\\Kelvora.exe";
        log = folder + L"\\Kelvora 업데이트 기록.txt";
        // The folder outlives a run, and the swap test leaves a .old behind. Without this, that
        // file would fail the refusal test, and an old log could satisfy a search for a message.
        for (const std::wstring& path : {target, target + L".new", target + L".old", log})
            DeleteFileW(path.c_str());
    }
    std::wstring folder, target, log;
};

TEST_F(Helper, ExitModeSwapsAndTheNewBuildConfirms) {
    ASSERT_TRUE(CopyFileW(BuildPath(L"unsigned.exe").c_str(), target.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(BuildPath(L"signed.exe").c_str(), (target + L".new").c_str(), FALSE));
    // Taken before the swap, because afterwards only the .old file can show that the previous
    // build was kept unchanged.
    std::wstring oldDigest = Update::FileSha256(target);
    Update::ApplyInHelper(target, target + L".new", 0, false);
    EXPECT_EQ(Update::FileSha256(target), Update::FileSha256(BuildPath(L"signed.exe")));
    EXPECT_FALSE(Exists(target + L".new"));
    EXPECT_EQ(Update::FileSha256(target + L".old"), oldDigest) << "the backup stays for the clean-up";
    EXPECT_FALSE(FlagLeft());
    std::string text = ReadAll(log);
    ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF")) << "UTF-8 with its byte-order mark";
    EXPECT_NE(text.find(Utf8(L" 도우미 v1.7.7 바꿔 끼우기 완료\r\n")), std::string::npos) << text;
    EXPECT_NE(text.find(Utf8(L" 도우미 v1.7.7 새 버전 확인 (닫을 때 바꿈)\r\n")), std::string::npos) << text;
    // "YYYY-MM-DD HH:MM:SS " opens each line.
    ASSERT_GT(text.size(), 23u);
    // The byte-order mark takes 3 bytes, so the first line starts at index 3. Within the time
    // stamp the first dash is at 4, the first colon at 13 and the closing space at 19.
    EXPECT_EQ(text[3 + 4], '-');
    EXPECT_EQ(text[3 + 13], ':');
    EXPECT_EQ(text[3 + 19], ' ');
}

TEST_F(Helper, BuildWhoseSignatureFailsIsNotSwapped) {
    ASSERT_TRUE(CopyFileW(BuildPath(L"unsigned.exe").c_str(), target.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(BuildPath(L"tampered.exe").c_str(), (target + L".new").c_str(), FALSE));
    std::wstring oldDigest = Update::FileSha256(target);
    Update::ApplyInHelper(target, target + L".new", 0, false);
    // A refusal leaves the target as it was, removes the rejected .new and creates no backup.
    EXPECT_EQ(Update::FileSha256(target), oldDigest);
    EXPECT_FALSE(Exists(target + L".new"));
    EXPECT_FALSE(Exists(target + L".old"));
    EXPECT_NE(ReadAll(log).find(Utf8(L"실패: 새 버전 서명 확인 실패, 바꾸지 않음: 파일 내용이 서명과 다릅니다(위변조·감염). "
                                     L"(0x80096010)")),
              std::string::npos);
}

// After a failed swap or a start that was not confirmed, the backup goes back and is checked.
TEST_F(Helper, BackupIsPutBackAndChecked) {
    std::wstring backup = target + L".old";
    std::wstring good = Update::FileSha256(BuildPath(L"unsigned.exe"));
    struct Case {
        const char* what;
        const wchar_t* backupBuild;
        // Holds the target open without sharing write or delete access while the restore runs, so
        // the file cannot be replaced.
        bool lockTarget;
        bool restored;
    } cases[] = {
        {"intact backup", L"unsigned.exe", false, true},
        {"target held open", L"unsigned.exe", true, false},
        {"backup that is not the old build", L"appended.exe", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so a message from an earlier case would otherwise be read
        // as this one's.
        DeleteFileW(log.c_str());
        ASSERT_TRUE(CopyFileW(BuildPath(L"signed.exe").c_str(), target.c_str(), FALSE));
        // WriteBytes truncates the file first, so the target becomes these nine bytes and can
        // match the good digest only if the backup really went back.
        WriteBytes(target, "cut short");
        // FALSE allows overwriting, since a failed case may leave its backup in place.
        ASSERT_TRUE(CopyFileW(BuildPath(c.backupBuild).c_str(), backup.c_str(), FALSE));
        HANDLE held = c.lockTarget ? CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                 OPEN_EXISTING, 0, nullptr)
                                   : INVALID_HANDLE_VALUE;
        EXPECT_EQ(Update::RestoreBackup(target, backup, good, 2), c.restored);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        std::string text = ReadAll(log);
        // A successful restore logs nothing. A failed one must name the backup's path, so that the
        // user can put it back by hand.
        if (c.restored) {
            EXPECT_EQ(Update::FileSha256(target), good);
            EXPECT_TRUE(text.empty()) << text;
        } else {
            EXPECT_NE(text.find(Utf8(L"심각: 이전 버전을 되살리지 못함 (" + backup + L" 를 Kelvora.exe 로 바꿔 주세요) ")),
                      std::string::npos)
                << text;
        }
    }
}

} // namespace
