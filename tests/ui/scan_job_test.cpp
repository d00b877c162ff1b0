// Scans started on the real main window: a quick scan of the test drive Q: (the NTFS fixture image
// behind it) followed on the progress card until it ends, a stop while it runs, the scanned-drive
// mask, refusals while a job runs, row feeding in batches, and a job thread that cannot start.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/ui/main_window_fixture.h"
#include "tests/ui/screenshot.h"
#include "tests/ui/widget_host.h"
#include "ui/app/app.h"
#include "ui/app/scan_start.h"
#include "ui/app/scanned_drive_mask.h"
#include "ui/folders/settings.h"
#include "ui/widgets/button.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/overlay.h"

namespace {

constexpr uint32_t kQ = 1u << ('Q' - 'A');

const widgets::OverlayData& Card() {
    return *widgets::OverlayDataOf(app.overlay);
}

class ScanJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testui::InitCommonControlsForTests(); }

    void SetUp() override {
        testui::ResetProgramState();
        ASSERT_TRUE(testui::OpenMainWindow());
    }

    void TearDown() override {
        JobThread::start = savedStart;
        testui::WaitForJob();
        testui::CloseMainWindow();
        ScannedDriveMask = 0; // only for the test: the program never clears it
    }

    JobThread::StartFunction savedStart = JobThread::start;
};

TEST_F(ScanJobTest, QuickScanOfDriveIsFollowedUntilItEnds) {
    app.StartScan(testui::TestDriveQ());
    ASSERT_EQ(app.job, App::Scan);
    EXPECT_EQ(ScannedDriveMask.load(), kQ);
    EXPECT_TRUE(IsScannedPath(L"\\\\?\\Q:\\Recovered"));
    EXPECT_EQ(app.scan->sourcePath, L"Q:\\");
    EXPECT_TRUE(app.scan->diskPath.empty());
    EXPECT_FALSE(app.scan->deep);
    EXPECT_TRUE(app.hasResults);
    EXPECT_TRUE(IsWindowVisible(app.overlay));
    EXPECT_EQ(Card().title, L"테스트 드라이브 (Q:) 스캔 중");
    EXPECT_EQ(Card().detail, L"준비 중…");
    EXPECT_TRUE(Card().indeterminate);
    EXPECT_NE(testui::ButtonText(Card().actionButton).find(L"스캔 멈춤"), std::wstring::npos);
    EXPECT_TRUE(IsWindowEnabled(Card().actionButton));
    EXPECT_FALSE(IsWindowEnabled(app.recoverAllButton));
    EXPECT_FALSE(IsWindowEnabled(app.deepButton));
    EXPECT_FALSE(app.CanContinueDeep()) << "a job runs";

    // The fixture is small: the scan may end before a tick shows its progress; the texts of a
    // running scan are checked against a hand-filled state below.
    DWORD start = GetTickCount();
    while (app.job != App::None && GetTickCount() - start < 120000) {
        testui::Pump(20);
        if (app.job != App::None && Card().detail != L"준비 중…") {
            EXPECT_EQ(Card().title, L"테스트 드라이브 (Q:) 스캔 중");
            testui::SaveScreenshot(app.hwnd, "scan_job_running");
        }
    }
    ASSERT_EQ(app.job, App::None) << "the scan did not end";
    EXPECT_TRUE(app.scan->finished.load());
    EXPECT_EQ(app.sourceLabel, L"NTFS");
    EXPECT_EQ(app.rowsFed, app.scan->entries.size());
    EXPECT_FALSE(app.rows.empty()) << "the image holds deleted files";
    EXPECT_TRUE(IsWindowEnabled(app.recoverAllButton));
    EXPECT_TRUE(app.CanContinueDeep());
    EXPECT_TRUE(IsWindowEnabled(app.deepButton));
    testui::SaveScreenshot(app.hwnd, "scan_job_finished");
}

// FAT and exFAT drives are scanned like NTFS ones: \\.\U: reads the FAT32 fixture image and
// \\.\V: the exFAT one.
TEST_F(ScanJobTest, FatAndExfatDrivesAreScannedLikeNtfs) {
    struct Case {
        const wchar_t* path;
        const wchar_t* label;
    } cases[] = {{L"U:\\", L"FAT32"}, {L"V:\\", L"exFAT"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        DriveInfo card = testui::TestDriveQ();
        card.path = c.path;
        card.name = std::wstring(L"메모리 카드 (") + c.path[0] + L":)";
        card.detail1 = c.label;
        app.StartScan(card);
        ASSERT_EQ(app.job, App::Scan);
        ASSERT_TRUE(testui::WaitForJob());
        EXPECT_TRUE(app.scan->message.empty()) << testing::PrintToString(app.scan->message);
        EXPECT_EQ(app.sourceLabel, c.label);
        EXPECT_FALSE(app.rows.empty()) << "the image holds deleted files";
        EXPECT_TRUE(IsWindowEnabled(app.recoverAllButton));
    }
}

TEST_F(ScanJobTest, StopWhileRunningEndsTheScanAsStopped) {
    app.StartScan(testui::TestDriveQ());
    ASSERT_EQ(app.job, App::Scan);
    std::shared_ptr<std::atomic<bool>> flag = app.stopFlag;
    app.Stop();
    EXPECT_TRUE(app.stopRequested);
    EXPECT_TRUE(flag->load());
    EXPECT_NE(testui::ButtonText(Card().actionButton).find(L"멈추는 중…"), std::wstring::npos);
    EXPECT_FALSE(IsWindowEnabled(Card().actionButton));
    app.Stop(); // a second request changes nothing
    EXPECT_TRUE(app.stopRequested);
    ASSERT_TRUE(testui::WaitForJob());
    EXPECT_FALSE(app.stopRequested) << "the finish step consumed the request";
    EXPECT_TRUE(app.scan->finished.load());
}

TEST_F(ScanJobTest, PollShowsTheRunsCountersAndTheStoppingText) {
    app.source = testui::TestDriveQ();
    app.scan = std::make_shared<Ntfs::ScanState>();
    app.scan->sourceLabel = L"NTFS";
    app.scan->scanDone = 500;
    app.scan->scanTotal = 1000;
    app.job = App::Scan;
    app.ShowProgressOverlay(true);

    {
        // While the engine holds the lock, the label is not copied and the wording stays plain.
        Ntfs::ExclusiveLock engine(app.scan->lock);
        app.PollJob();
        EXPECT_EQ(app.sourceLabel, L"");
        EXPECT_EQ(Card().detail, L"폴더 500 / 1,000 검사\n삭제된 항목 0개 발견");
    }
    app.PollJob();
    EXPECT_EQ(app.sourceLabel, L"NTFS");
    EXPECT_EQ(Card().title, L"테스트 드라이브 (Q:) 스캔 중");
    EXPECT_EQ(Card().detail, L"MFT 레코드 500 / 1,000 검사\n삭제된 항목 0개 발견");
    EXPECT_DOUBLE_EQ(Card().percent, 50);
    EXPECT_FALSE(Card().indeterminate);
    testui::Pump(100);
    testui::SaveScreenshot(app.hwnd, "scan_job_running");

    app.stopRequested = true;
    app.PollJob();
    EXPECT_EQ(Card().detail, L"멈추는 중… 지금까지 찾은 항목은 남겨 둡니다.\nMFT 레코드 500 / 1,000 검사");

    app.scan->deep = true;
    app.PollJob();
    EXPECT_EQ(Card().title, L"테스트 드라이브 (Q:) 정밀 스캔 중");
    app.job = App::None;
    app.stopRequested = false;
}

TEST_F(ScanJobTest, RowsAreFedInBatchesOfFourThousand) {
    app.source = testui::TestDriveQ();
    app.scan = std::make_shared<Ntfs::ScanState>();
    for (int i = 0; i < 9500; ++i) {
        Ntfs::Entry entry;
        entry.name = L"file" + std::to_wstring(i) + L".jpg";
        entry.size = i % 10 == 0 ? 0 : 100; // empty files get no row
        entry.folder.AssignText(L"Q:\\사진");
        app.scan->entries.push_back(std::move(entry));
    }
    app.job = App::Scan;
    struct Step {
        uint32_t fed;
        size_t rows;
    } steps[] = {{4000, 3600}, {8000, 7200}, {9500, 8550}, {9500, 8550}};
    for (const Step& step : steps) {
        app.FeedRows();
        EXPECT_EQ(app.rowsFed, step.fed);
        EXPECT_EQ(app.rows.size(), step.rows);
        EXPECT_EQ(app.visibleRows.size(), step.rows);
        EXPECT_EQ(ListView_GetItemCount(app.resultList), static_cast<int>(step.rows));
    }
    EXPECT_EQ(app.rows[1].entryIndex, 2u) << "entry 0 is empty; rows keep their entry index";
    // A deep continuation's naming removes entries: what was fed is not fed again.
    app.scan->entries.resize(9000);
    app.FeedRows();
    EXPECT_EQ(app.rowsFed, 9500u);
    EXPECT_EQ(app.rows.size(), 8550u);
    app.job = App::None;
}

// The rows' names, each with "*" after it when the row is a carved file, sorted.
std::vector<std::wstring> RowNames() {
    std::vector<std::wstring> names;
    for (const ResultRow& row : app.rows)
        names.push_back(row.name + (row.carved ? L"*" : L""));
    std::sort(names.begin(), names.end());
    return names;
}

// K: is an NTFS drive whose quick scan finds one deleted file and three names the folder index
// kept without data; its free clusters hold those three files: "정밀스캔" goes on with the same
// state and rows, and the carved files take the names.
TEST_F(ScanJobTest, DeepContinuationKeepsTheQuickScansRowsAndAddsTheCarvedOnes) {
    DriveInfo card = testui::TestDriveQ();
    card.path = L"K:\\";
    card.name = L"사진 드라이브 (K:)";
    app.StartScan(card);
    ASSERT_TRUE(testui::WaitForJob());
    const std::vector<std::wstring> quickRows = {L"그림.png", L"문서.pdf", L"사진.jpg", L"지운 글.txt"};
    ASSERT_EQ(RowNames(), quickRows);
    ASSERT_TRUE(app.CanContinueDeep());
    std::shared_ptr<Ntfs::ScanState> quick = app.scan;

    SendMessageW(app.hwnd, WM_COMMAND, MAKEWPARAM(443, BN_CLICKED), 0);
    ASSERT_EQ(app.job, App::Scan);
    EXPECT_EQ(app.scan, quick);
    EXPECT_TRUE(app.scan->deep);
    EXPECT_EQ(RowNames(), quickRows) << "the rows stay while it runs";
    EXPECT_EQ(Card().title, L"사진 드라이브 (K:) 정밀 스캔 중");
    ASSERT_TRUE(testui::WaitForJob());
    EXPECT_TRUE(app.scan->message.empty()) << testing::PrintToString(app.scan->message);
    EXPECT_EQ(RowNames(), (std::vector<std::wstring>{L"그림.png*", L"문서.pdf*", L"사진.jpg*", L"지운 글.txt"}));
    EXPECT_EQ(app.rowsFed, app.scan->entries.size());
    for (const ResultRow& row : app.rows)
        EXPECT_LT(row.entryIndex, app.scan->entries.size());
    EXPECT_FALSE(app.CanContinueDeep()) << "the scan is deep now";
    testui::SaveScreenshot(app.hwnd, "deep_continuation_finished");
}

TEST_F(ScanJobTest, StartsAreRefusedWhileAJobRuns) {
    app.cards = {testui::TestDriveQ()};
    std::shared_ptr<Ntfs::ScanState> before = app.scan;
    app.job = App::Recover;
    app.StartScan(testui::TestDriveQ());
    EXPECT_TRUE(widgets::InfoBarVisible(app.infoBar));
    app.ScanCard(0);
    app.ScanCard(5); // out of range: nothing at all
    EXPECT_EQ(app.scan, before);
    EXPECT_EQ(ScannedDriveMask.load(), 0u);
    EXPECT_FALSE(app.hasResults);
    EXPECT_EQ(app.job, App::Recover);
    app.job = App::None;
}

TEST_F(ScanJobTest, RecycleBinMarksItsItemsDrivesAndADiskMarksItsVolumes) {
    DriveInfo bin;
    bin.path = L"::RECYCLE";
    bin.name = L"휴지통";
    bin.recycleBin = true;
    app.StartScan(bin);
    EXPECT_EQ(Card().title, L"휴지통 읽는 중");
    EXPECT_EQ(ScannedDriveMask.load(), 0u) << "the start reads no drive of its own";
    ASSERT_TRUE(testui::WaitForJob());
    // Its items are copied from the drives whose bins hold them: the fixture's bin lies on Q:.
    EXPECT_EQ(ScannedDriveMask.load(), kQ);

    DriveInfo disk;
    disk.path = L"\\\\.\\PhysicalDrive97";
    disk.name = L"디스크 97 · 1 TB";
    disk.wholeDisk = true;
    disk.volumes = {L"C:", L"E:"};
    app.StartScan(disk);
    EXPECT_EQ(app.scan->diskPath, disk.path);
    EXPECT_EQ(Card().title, L"디스크 97 포맷 복구 빠른 스캔 중");
    EXPECT_EQ(ScannedDriveMask.load(), kQ | (1u << ('C' - 'A')) | (1u << ('E' - 'A')));
    ASSERT_TRUE(testui::WaitForJob());
}

TEST_F(ScanJobTest, AJobThreadThatCannotStartLeavesTheWindowIdle) {
    JobThread::start = [](WorkerThread&, std::function<void()>) {
        throw std::runtime_error("CreateThread failed");
    };
    app.StartScan(testui::TestDriveQ());
    EXPECT_EQ(app.job, App::None);
    EXPECT_EQ(app.worker.Handle(), nullptr);
    EXPECT_FALSE(IsWindowVisible(app.overlay));
    EXPECT_TRUE(IsWindowEnabled(app.recoverAllButton));
    EXPECT_TRUE(IsWindowEnabled(app.destEdit));
    EXPECT_TRUE(widgets::InfoBarVisible(app.infoBar));
    // No timer was left running: a later tick has nothing to follow.
    EXPECT_FALSE(KillTimer(app.hwnd, TimerPollJob));
    // The next start works again.
    JobThread::start = savedStart;
    app.StartScan(testui::TestDriveQ());
    EXPECT_EQ(app.job, App::Scan);
    ASSERT_TRUE(testui::WaitForJob());
}

} // namespace
