// The format-recovery tab on the real main window: the reformatted NTFS fixture image listed as a
// disk card (a stand-in disk, as Wine has no physical disks), a quick format scan of it followed on
// the progress card until its rows list the old files under "파티션 1:\folderNN", then the deep one
// started from the finished quick scan.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/ui/host_path.h"
#include "tests/ui/main_window_fixture.h"
#include "tests/ui/screenshot.h"
#include "tests/ui/widget_host.h"
#include "ui/app/app.h"
#include "ui/widgets/overlay.h"

namespace {

const widgets::OverlayData& Card() {
    return *widgets::OverlayDataOf(app.overlay);
}

class FormatTabTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testui::InitCommonControlsForTests(); }

    void SetUp() override {
        image = testui::WindowsPathFromEnv("KV_FIXTURES") + L"\\format_reformat.img";
        SetEnvironmentVariableW(L"KV_STAND_IN_DISKS", image.c_str());
        testui::ResetProgramState();
        ASSERT_TRUE(testui::OpenMainWindow());
    }

    void TearDown() override {
        testui::WaitForJob();
        testui::CloseMainWindow();
        SetEnvironmentVariableW(L"KV_STAND_IN_DISKS", nullptr);
        ScannedDriveMask = 0; // only for the test: the program never clears it
    }

    // Pumps until the scan ends; saves one screenshot of its progress card if a tick shows one.
    static void FollowScan(const std::wstring& title, const char* shot) {
        bool saved = false;
        DWORD start = GetTickCount();
        while (app.job != App::None && GetTickCount() - start < 120000) {
            testui::Pump(20);
            if (app.job == App::None || Card().detail == L"준비 중…")
                continue;
            EXPECT_EQ(Card().title, title);
            if (!saved) {
                testui::SaveScreenshot(app.hwnd, shot);
                saved = true;
            }
        }
    }

    // Rows of old files under their old folders, and whether the file made after the format shows.
    static size_t RowsUnderOldFolders(bool& newFileListed) {
        size_t count = 0;
        newFileListed = false;
        for (const ResultRow& row : app.rows) {
            newFileListed = newFileListed || row.name == L"새 파일.txt";
            const std::wstring& folder = *row.folder;
            if (!row.isFolder && folder.starts_with(L"파티션 1:\\folder") && row.name.starts_with(L"file") &&
                row.ext == L".bin")
                ++count;
        }
        return count;
    }

    std::wstring image;
};

TEST_F(FormatTabTest, DiskCardScansQuickThenDeepAndListsOldFolders) {
    app.SwitchTab(1);
    ASSERT_EQ(app.tab, 1);
    int disk = -1;
    for (size_t i = 0; i < app.cards.size(); ++i)
        if (app.cards[i].path == image)
            disk = static_cast<int>(i);
    ASSERT_GE(disk, 0) << "the stand-in disk has no card";
    EXPECT_EQ(app.cards[disk].name, L"디스크 100");
    EXPECT_EQ(app.cards[disk].detail1, L"이미지 파일");
    EXPECT_EQ(app.cards[disk].detail2, L"지금 드라이브 글자 없음");
    EXPECT_TRUE(app.cards[disk].wholeDisk);
    testui::SaveScreenshot(app.hwnd, "format_tab_cards");

    app.ScanCard(disk);
    ASSERT_EQ(app.job, App::Scan);
    EXPECT_EQ(app.scan->diskPath, image);
    EXPECT_FALSE(app.scan->deep);
    EXPECT_EQ(Card().title, L"디스크 100 포맷 복구 빠른 스캔 중");
    FollowScan(L"디스크 100 포맷 복구 빠른 스캔 중", "format_tab_quick_running");
    ASSERT_EQ(app.job, App::None) << "the quick scan did not end";
    EXPECT_EQ(app.scan->message, L"");
    EXPECT_EQ(app.sourceLabel, L"디스크");
    bool newFile = true;
    const size_t quickRows = RowsUnderOldFolders(newFile);
    EXPECT_GE(quickRows, 850u) << "old files under their old folders";
    EXPECT_FALSE(newFile) << "made after the format";
    EXPECT_TRUE(IsWindowEnabled(app.recoverAllButton));
    ASSERT_TRUE(app.CanContinueDeep());
    testui::SaveScreenshot(app.hwnd, "format_tab_quick_finished");

    app.StartDeepContinue();
    ASSERT_EQ(app.job, App::Scan);
    EXPECT_TRUE(app.scan->deep);
    EXPECT_EQ(app.scan->diskPath, image);
    EXPECT_EQ(Card().title, L"디스크 100 포맷 복구 정밀 스캔 중");
    FollowScan(L"디스크 100 포맷 복구 정밀 스캔 중", "format_tab_deep_running");
    ASSERT_EQ(app.job, App::None) << "the deep scan did not end";
    EXPECT_EQ(app.scan->message, L"");
    EXPECT_EQ(RowsUnderOldFolders(newFile), quickRows) << "the deep scan finds the same old files";
    EXPECT_FALSE(newFile);
    EXPECT_FALSE(app.CanContinueDeep());
    testui::SaveScreenshot(app.hwnd, "format_tab_deep_finished");
}

} // namespace
