// Recovering from the real main window: a quick scan of the test drive Q: (the NTFS fixture image
// behind it), then the chosen rows, all visible rows and one found folder saved into a folder on
// C:, every saved file compared byte for byte with the fixture's copy of the original; the
// refusals before a recovery starts and the engine's refusal of the scanned drive; the summary
// texts of a finished run. The image itself must come out of all of it unchanged.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/text_utils.h"
#include "tests/ui/box_answer.h"
#include "tests/ui/host_path.h"
#include "tests/ui/main_window_fixture.h"
#include "tests/ui/screenshot.h"
#include "tests/ui/widget_host.h"
#include "ui/app/app.h"
#include "ui/app/scanned_drive_mask.h"
#include "ui/folders/settings.h"
#include "ui/widgets/button.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/overlay.h"
#include "ui/windows/recovery_completion.h"
#include "ui/windows/recovery_results.h"

namespace {

std::string FileBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// The fixture's copy of an original file, by its path inside the image ("지운 폴더\메모.txt").
std::string Original(const std::wstring& relative) {
    return FileBytes(testui::WindowsPathFromEnv("KV_FIXTURES") + L"\\ntfs_main.files\\" + relative);
}

std::wstring ImagePath() {
    return testui::WindowsPathFromEnv("KV_FIXTURES") + L"\\ntfs_main.img";
}

// Every file below folder, as paths relative to it.
void ListFiles(const std::wstring& folder, const std::wstring& relative, std::vector<std::wstring>& files) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\" + relative + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ListFiles(folder, relative + name + L"\\", files);
        else
            files.push_back(relative + name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

void RemoveTree(const std::wstring& folder) {
    std::vector<std::wstring> files;
    ListFiles(folder, L"", files);
    for (const std::wstring& file : files)
        DeleteFileW((folder + L"\\" + file).c_str());
    // Folders go deepest first; each pass removes the now empty leaves.
    for (int pass = 0; pass < 8; ++pass) {
        WIN32_FIND_DATAW found;
        std::vector<std::wstring> stack = {folder};
        while (!stack.empty()) {
            std::wstring current = stack.back();
            stack.pop_back();
            HANDLE find = FindFirstFileW((current + L"\\*").c_str(), &found);
            if (find != INVALID_HANDLE_VALUE) {
                do {
                    std::wstring name = found.cFileName;
                    if (name != L"." && name != L".." && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                        stack.push_back(current + L"\\" + name);
                } while (FindNextFileW(find, &found));
                FindClose(find);
            }
            RemoveDirectoryW(current.c_str());
        }
    }
}

using testui::BoxAnswer;

class RecoveryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testui::InitCommonControlsForTests();
        imageBefore = FileBytes(ImagePath());
    }

    // Recovering reads the image and must never write to it.
    static void TearDownTestSuite() {
        EXPECT_NE(imageBefore, "<missing>");
        EXPECT_TRUE(FileBytes(ImagePath()) == imageBefore) << "the scanned image was changed";
    }

    void SetUp() override {
        testui::ResetProgramState();
        ASSERT_TRUE(testui::OpenMainWindow());

        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        destination = std::wstring(temp) + L"kv_recovery_" + std::to_wstring(GetCurrentProcessId());
        RemoveTree(destination);

        app.StartScan(testui::TestDriveQ());
        ASSERT_TRUE(testui::WaitForJob()) << "the scan did not end";
        ASSERT_FALSE(app.rows.empty());
        SetDestination(destination);
    }

    void TearDown() override {
        testui::WaitForJob();
        testui::CloseMainWindow();
        RemoveTree(destination);
        ScannedDriveMask = 0; // only for the test: the program never clears it
    }

    static void SetDestination(const std::wstring& text) {
        SetWindowTextW(app.destEdit, text.c_str());
        testui::Pump(20);
    }

    // Selects the visible row of the file or folder with this folder and name.
    static bool Select(const std::wstring& folder, const std::wstring& name) {
        for (size_t position = 0; position < app.visibleRows.size(); ++position) {
            const ResultRow& row = app.rows[app.visibleRows[position]];
            if (row.name == name && FolderKey(*row.folder) == FolderKey(folder)) {
                ListView_SetItemState(app.resultList, static_cast<int>(position), LVIS_SELECTED,
                                      LVIS_SELECTED);
                return true;
            }
        }
        return false;
    }

    std::string Saved(const std::wstring& relative) const {
        return FileBytes(destination + L"\\" + relative);
    }

    static inline std::string imageBefore;
    std::wstring destination;
};

// The deleted files of the image whose contents survive, as paths inside the image.
const std::vector<std::wstring> kDeletedFolderFiles = {
    L"지운 폴더\\메모.txt",
    L"지운 폴더\\하위 폴더\\메모.txt",
    L"지운 폴더\\하위 폴더\\깊은 파일.txt",
    L"지운 폴더\\하위 폴더\\그림.bin",
};

TEST_F(RecoveryTest, ChosenRowsAreSavedWithTheirContents) {
    ASSERT_TRUE(Select(L"Q:\\", L"지울 파일.txt"));
    ASSERT_TRUE(Select(L"Q:\\사진", L"지운 사진.bin"));
    app.RecoverChosen(false);
    ASSERT_EQ(app.job, App::Recover);
    EXPECT_EQ(app.recoverDestination, destination);
    const widgets::OverlayData& card = *widgets::OverlayDataOf(app.overlay);
    EXPECT_EQ(card.title, L"복구 중");
    EXPECT_EQ(card.detail, L"준비 중…");
    EXPECT_TRUE(card.indeterminate);
    EXPECT_NE(testui::ButtonText(card.actionButton).find(L"복구 멈춤"), std::wstring::npos);
    EXPECT_FALSE(IsWindowEnabled(app.recoverChosenButton));
    EXPECT_FALSE(widgets::InfoBarVisible(app.infoBar));
    EXPECT_EQ(ReadSettingString(L"DestLast"), destination);

    ASSERT_TRUE(testui::WaitForJob());
    EXPECT_FALSE(IsWindowVisible(app.overlay));
    EXPECT_TRUE(IsWindowEnabled(app.recoverChosenButton));
    EXPECT_TRUE(widgets::InfoBarVisible(app.infoBar));
    EXPECT_EQ(app.recover->recovered.load(), 2);
    EXPECT_EQ(app.recover->failed.load(), 0);
    EXPECT_TRUE(app.recover->message.empty())
        << std::string(app.recover->message.begin(), app.recover->message.end());
    EXPECT_TRUE(Saved(L"지울 파일.txt") == Original(L"지울 파일.txt"));
    EXPECT_TRUE(Saved(L"지운 사진.bin") == Original(L"사진\\지운 사진.bin"));
    std::vector<std::wstring> files;
    ListFiles(destination, L"", files);
    EXPECT_EQ(files.size(), 2u);

    std::wstring summary = RecoveryCompletion::Summary(*app.recover, destination, {}, false);
    EXPECT_EQ(summary, L"2개 파일을 " + destination + L" 에 저장했습니다.");
    RecoveryCompletion::StatusCounts counts = RecoveryCompletion::CountByStatus(app.recover->results);
    EXPECT_EQ(counts[0] + counts[4], 2u) << "both saved files are intact or unchecked";
}

TEST_F(RecoveryTest, AllVisibleRowsAreSavedAfterTheQuestion) {
    std::vector<uint32_t> all(app.visibleRows);
    uint64_t size = app.ChosenSize(all);
    {
        BoxAnswer cancel(L"전체 복구", IDCANCEL);
        app.RecoverChosen(true);
        testui::Pump(20);
    }
    EXPECT_EQ(app.job, App::None) << "cancelled";
    EXPECT_TRUE(ReadSettingString(L"DestLast").empty()) << "a cancelled recovery remembers nothing";

    BoxAnswer ok(L"전체 복구", IDOK);
    app.RecoverChosen(true);
    ASSERT_TRUE(ok.answered.load());
    EXPECT_EQ(ok.text, L"목록에 보이는 항목 " + GroupDigits(all.size()) + L"개(" + FormatByteSize(size) +
                           L")를 모두 복구할까요?");
    ASSERT_EQ(app.job, App::Recover);
    ASSERT_TRUE(testui::WaitForJob());
    EXPECT_TRUE(app.recover->message.empty());
    EXPECT_GT(app.recover->recovered.load(), 0);

    // Each surviving deleted file is saved somewhere below the destination under its own name,
    // with the original's bytes.
    std::vector<std::wstring> files;
    ListFiles(destination, L"", files);
    std::vector<std::wstring> expected = kDeletedFolderFiles;
    expected.insert(expected.end(), {L"지울 파일.txt", L"사진\\지운 사진.bin", L"조각난 파일.bin",
                                     L"희소 파일.bin", L"압축\\지운 압축 글.txt"});
    for (const std::wstring& original : expected) {
        std::wstring name = original.substr(original.rfind(L'\\') + 1);
        bool same = false;
        for (const std::wstring& file : files)
            if (file.substr(file.rfind(L'\\') + 1) == name && Saved(file) == Original(original))
                same = true;
        EXPECT_TRUE(same) << "not saved intact: " << testing::PrintToString(original);
    }
    EXPECT_EQ(files.size(), static_cast<size_t>(app.recover->recovered.load()));
}

TEST_F(RecoveryTest, AFolderIsSavedWithItsStructure) {
    BoxAnswer ok(L"이 폴더 복구", IDOK);
    app.RecoverFolder(L"q:\\지운 폴더\\");
    ASSERT_TRUE(ok.answered.load());
    EXPECT_EQ(ok.text, L"\"Q:\\지운 폴더\" 폴더의 파일 4개(" + FormatByteSize(200 + 180 + 30000 + 50000) +
                           L", 하위 폴더 포함)를 원래 폴더 구조대로 복구할까요?\n\n저장 위치: " +
                           destination);
    ASSERT_EQ(app.job, App::Recover);
    ASSERT_TRUE(testui::WaitForJob());
    EXPECT_EQ(app.recover->recovered.load(), 4);
    for (const std::wstring& original : kDeletedFolderFiles)
        EXPECT_TRUE(Saved(original) == Original(original));
    std::vector<std::wstring> files;
    ListFiles(destination, L"", files);
    EXPECT_EQ(files.size(), 4u);
}

TEST_F(RecoveryTest, RefusalsStartNothing) {
    struct Case {
        const char* name;
        std::wstring destination;
        bool select;
        std::wstring status; // the destination status shown as the refusal, empty when not reached
    };
    const Case cases[] = {
        {"scanned drive", L"Q:\\복구", true,
         L"복구 위치는 스캔하는 드라이브(Q:)가 아닌 다른 드라이브여야 합니다. 같은 드라이브에 저장하면 아직 "
         L"복구하지 않은 데이터를 덮어쓸 수 있습니다."},
        {"no destination", L"", true, L"복구한 파일을 저장할 위치를 지정하세요."},
        {"nothing chosen", destination, false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListView_SetItemState(app.resultList, -1, 0, LVIS_SELECTED);
        widgets::HideInfoBar(app.infoBar);
        SetDestination(c.destination);
        if (c.select) {
            ASSERT_TRUE(Select(L"Q:\\", L"지울 파일.txt"));
        }
        app.RecoverChosen(false);
        EXPECT_EQ(app.job, App::None);
        EXPECT_TRUE(widgets::InfoBarVisible(app.infoBar)) << "the refusal is shown";
        if (!c.status.empty()) {
            EXPECT_EQ(app.destStatus, c.status);
        }
        EXPECT_TRUE(ReadSettingString(L"DestLast").empty());
    }
    std::vector<std::wstring> files;
    ListFiles(destination, L"", files);
    EXPECT_TRUE(files.empty());
}

TEST_F(RecoveryTest, TheEngineRefusesTheScannedDriveAsAWhole) {
    app.StartRecover({app.rows[app.visibleRows[0]].entryIndex}, L"Q:\\복구", L"");
    ASSERT_TRUE(testui::WaitForJob());
    EXPECT_FALSE(app.recover->message.empty());
    EXPECT_EQ(app.recover->recovered.load(), 0);
    EXPECT_TRUE(widgets::InfoBarVisible(app.infoBar));
    EXPECT_EQ(GetFileAttributesW(L"Q:\\복구"), INVALID_FILE_ATTRIBUTES);
}

TEST(RecoveryCompletionText, SummarisesCountsFailuresAndStops) {
    struct Case {
        const char* name;
        int32_t recovered, restored, repaired, partial, failed;
        std::vector<std::wstring> lines;
        bool stopped;
        std::wstring expected;
    };
    const std::wstring saved = L"개 파일을 E:\\복구 에 저장했습니다.";
    const Case cases[] = {
        {"plain", 1234, 0, 0, 0, 0, {}, false, L"1,234" + saved},
        {"two failures",
         3,
         0,
         0,
         0,
         2,
         {L"a.txt: 읽기 실패", L"b.txt: 읽기 실패"},
         false,
         L"3" + saved + L" 복구하지 못한 파일 2개:\n• a.txt: 읽기 실패\n• b.txt: 읽기 실패"},
        {"five failures",
         0,
         0,
         0,
         0,
         5,
         {L"1", L"2", L"3", L"4", L"5"},
         false,
         L"0" + saved + L" 복구하지 못한 파일 5개:\n• 1\n• 2\n• 3\n• 외 2개"},
        {"stopped", 7, 0, 0, 0, 0, {}, true, L"7" + saved + L" (중간에 멈춤: 쓰다 만 파일은 지웠습니다)"},
        {"restored, repaired, partial",
         9,
         1,
         2,
         3,
         0,
         {},
         false,
         L"9" + saved +
             L" 그중 1개는 덮어써진 상태였지만 Windows 이전 버전(볼륨 섀도 복사본)에 남아 있던 원본을 "
             L"가져왔습니다."
             L" 그중 2개는 색인이 없어 열리지 않던 동영상을 고쳐서 살렸습니다."
             L" 그중 3개는 일부가 덮어써졌거나 읽지 못한 부분이 있어 내용이 손상되었을 수 있습니다."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ntfs::RecoverState state;
        state.recovered = c.recovered;
        state.fromRestorePoint = c.restored;
        state.repaired = c.repaired;
        state.partial = c.partial;
        state.failed = c.failed;
        EXPECT_EQ(RecoveryCompletion::Summary(state, L"E:\\복구", c.lines, c.stopped), c.expected);
    }
}

// A deleted photo whose second cluster no longer reads (drive R:, served through the failing-read
// file system): it is saved with that cluster zeroed and the rest intact, counted as partly read,
// rated as not opening by the check after saving (its bytes are no JPEG, so nothing can be cut
// back), and the result window opens by itself to say so.
TEST_F(RecoveryTest, APartlyDamagedFileOpensTheResultWindow) {
    DriveInfo damaged;
    damaged.path = L"R:\\";
    damaged.name = L"손상된 드라이브 (R:)";
    app.StartScan(damaged);
    ASSERT_TRUE(testui::WaitForJob()) << "the scan did not end";
    SetDestination(destination);
    ASSERT_TRUE(Select(L"R:\\", L"상한 사진.jpg"));
    app.RecoverChosen(false);
    ASSERT_TRUE(testui::WaitForJob());

    ASSERT_EQ(app.recover->results.size(), 1u);
    EXPECT_EQ(app.recover->results[0].status, Ntfs::ResultStatus::WontOpen);
    EXPECT_EQ(app.recover->partial.load(), 1);
    std::string original =
        FileBytes(testui::WindowsPathFromEnv("KV_FIXTURES") + L"\\damaged.files\\상한 사진.jpg");
    std::string saved = Saved(L"상한 사진.jpg");
    ASSERT_EQ(saved.size(), original.size());
    EXPECT_TRUE(saved.compare(0, 4096, original, 0, 4096) == 0) << "the readable first cluster";
    EXPECT_EQ(saved.substr(4096, 4096), std::string(4096, '\0')) << "the unreadable cluster";
    EXPECT_TRUE(saved.compare(8192, std::string::npos, original, 8192, std::string::npos) == 0);
    HWND results = OpenResultsWindow();
    ASSERT_NE(results, nullptr) << "the result window did not open by itself";
    EXPECT_TRUE(IsWindowVisible(results));
    DestroyWindow(results);
}

TEST(RecoveryCompletionText, CountsCheckedFilesByStatus) {
    std::vector<Ntfs::RecoverState::Result> results(1500);
    results[0].status = Ntfs::ResultStatus::Repaired;
    results[1].status = Ntfs::ResultStatus::PartlyDamaged;
    results[2].status = Ntfs::ResultStatus::WontOpen;
    results[3].status = Ntfs::ResultStatus::Unchecked;
    results[4].status = 9; // not a status: not counted
    EXPECT_EQ(
        RecoveryCompletion::CheckText(RecoveryCompletion::CountByStatus(results)),
        L"\n\n저장한 파일을 다시 검사한 결과: 온전함 1,495 · 고쳐서 살림 1 · 일부 손상 1 · 열리지 않음 1 · "
        L"확인할 수 없음 1");
}

} // namespace
