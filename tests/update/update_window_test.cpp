// The window's update handling against the local server: the silent check's badge, the
// "updating" popup over a download, a ready build that waits while a job runs or rows are listed,
// and the badge while a job runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/ui/main_window_fixture.h"
#include "tests/update/update_env.h"
#include "ui/app/banner.h"
#include "ui/widgets/info_bar.h"

namespace {

using namespace testupdate;

DWORD ReadUpdateAvailable() {
    DWORD value = 99;
    ReadSettingDword(L"UpdateAvailable", false, value);
    return value;
}

// Pumps the window's messages until done() holds, at most timeout ms.
template <typename Done> bool PumpUntil(Done done, DWORD timeout = 20000) {
    DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < timeout)
        testui::Pump(20);
    return done();
}

BOOL CALLBACK KeepLongestText(HWND child, LPARAM text) {
    wchar_t buffer[1024] = {};
    GetWindowTextW(child, buffer, 1024);
    auto& longest = *reinterpret_cast<std::wstring*>(text);
    if (wcslen(buffer) > longest.size())
        longest = buffer;
    return TRUE;
}

bool HelperCopyLeft() {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((Update::TempFolder() + L"Kelvora_update_*.exe").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

class UpdateWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static GdiplusSession gdiplus;
        testui::InitCommonControlsForTests();
    }
    void SetUp() override {
        KV_NEED_SERVER();
        ResetUpdaterState();
        testui::ResetProgramState();
    }
    void TearDown() override {
        app.job = App::None;
        app.rows.clear();
        testui::CloseMainWindow();
        ResetUpdaterState();
    }
};

// Timer 4 fires a minute after the start; the test fires it at once.
TEST_F(UpdateWindow, SilentCheckShowsAndClearsTheBadge) {
    WriteManifest(ServeBuild(L"signed.exe", "Kelvora_1.8.0.exe"));
    ASSERT_TRUE(testui::OpenMainWindow());
    EXPECT_FALSE(app.updateAvailable);
    EXPECT_TRUE(IsRectEmpty(&app.badgeRect));
    SendMessageW(app.hwnd, WM_TIMER, TimerUpdateCheck, 0);
    ASSERT_TRUE(PumpUntil([] { return app.updateAvailable; }));
    EXPECT_TRUE(app.updateStateKnown);
    EXPECT_FALSE(IsRectEmpty(&app.badgeRect));
    EXPECT_EQ(ReadUpdateAvailable(), 1u);
    EXPECT_TRUE(Update::FetchingVersion.empty()) << "a silent check downloads nothing";
    EXPECT_FALSE(Exists(Update::ModulePath() + L".new"));
    InvalidateRect(app.hwnd, nullptr, FALSE);
    testui::Pump(200);
    testui::SaveScreenshot(app.hwnd, "update_badge");

    WriteManifest("version=1.7.7\nfile=k.exe\nsha256=" + std::string(64, 'a') + "\nsize=10\n");
    SendMessageW(app.hwnd, WM_TIMER, TimerUpdateCheck, 0);
    ASSERT_TRUE(PumpUntil([] { return !app.updateAvailable; }));
    EXPECT_TRUE(IsRectEmpty(&app.badgeRect));
    EXPECT_EQ(ReadUpdateAvailable(), 0u);
}

// UpdateAvailable = 1 at the start downloads behind the popup; the server holds the build back
// for a few seconds ("slow_" names), so the popup is seen over the download. The ready build is
// not installed under a running job or listed rows: the popup goes and the build waits for the
// window's closing.
TEST_F(UpdateWindow, PopupCoversTheDownloadAndAReadyBuildWaitsForIdle) {
    for (bool job : {false, true}) {
        SCOPED_TRACE(job ? "a job runs" : "rows are listed");
        WriteManifest(ServeBuild(L"signed.exe", "slow_Kelvora_1.8.0.exe"));
        DWORD pending = 1;
        WriteSetting(L"UpdateAvailable", REG_DWORD, &pending, sizeof pending);
        ASSERT_TRUE(testui::OpenMainWindow());
        if (job)
            app.job = App::Scan;
        else
            app.rows.push_back(ResultRow{});
        ASSERT_TRUE(PumpUntil([] { return !Update::SharedFetchingVersion().empty(); }, 5000));
        testui::Pump(300);
        ASSERT_TRUE(IsWindowVisible(app.updatingOverlay)) << "the popup stays over the download";
        RECT window, popup;
        GetWindowRect(app.hwnd, &window);
        GetWindowRect(app.updatingOverlay, &popup);
        EXPECT_GE(popup.left, window.left);
        EXPECT_LE(popup.right, window.right);
        EXPECT_GE(popup.right - popup.left, (window.right - window.left) / 2);
        EXPECT_LE(popup.top - window.top, 80) << "across the top of the window";
        testui::SaveScreenshot(app.hwnd, job ? "update_popup_job" : "update_popup_rows");

        ASSERT_TRUE(PumpUntil([] { return !IsWindowVisible(app.updatingOverlay); }));
        EXPECT_TRUE(IsWindow(app.hwnd)) << "no restart";
        AcquireSRWLockShared(&Update::Lock);
        bool waiting = Update::ApplyAtExit;
        ReleaseSRWLockShared(&Update::Lock);
        EXPECT_TRUE(waiting) << "the build waits for the window's closing";
        EXPECT_TRUE(Exists(Update::ModulePath() + L".new"));
        EXPECT_FALSE(HelperCopyLeft());
        EXPECT_FALSE(app.updateOverlayShown);
        TearDown();
        ResetUpdaterState();
        testui::ResetProgramState();
    }
}

TEST_F(UpdateWindow, BadgeWhileAJobRunsWarnsAndAsksNothing) {
    ASSERT_TRUE(testui::OpenMainWindow());
    app.updateAvailable = true;
    app.Layout();
    app.job = App::Scan;
    widgets::HideInfoBar(app.infoBar);
    POINT centre = {(app.badgeRect.left + app.badgeRect.right) / 2, (app.badgeRect.top + app.badgeRect.bottom) / 2};
    SendMessageW(app.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(centre.x, centre.y));
    testui::Pump(100);
    EXPECT_TRUE(widgets::InfoBarVisible(app.infoBar));
    EXPECT_EQ(FindWindowW(nullptr, L"Kelvora 업데이트"), nullptr) << "no question while a job runs";
    EXPECT_FALSE(app.updateRequested);
    EXPECT_TRUE(Update::FetchingVersion.empty());
}

// The question behind the badge, answered from a second thread once its box shows: its text, a No
// that changes nothing, and a Yes after a job started meanwhile, which does nothing either.
TEST_F(UpdateWindow, BadgeAsksBeforeInstalling) {
    const std::wstring question = L"최신 버전 업데이트가 있습니다. 지금 업데이트 하시겠습니까?";
    const std::wstring rowsLost = L"\n\n프로그램이 다시 시작되므로 지금 목록에 있는 스캔 결과는 사라집니다.";
    const std::wstring later = L"\n\n[아니오]를 누르면 다음 실행 때 자동으로 업데이트됩니다.";
    struct Case {
        const char* what;
        bool rows;
        bool jobMeanwhile;
        int answer;
        std::wstring text;
    } cases[] = {
        {"nothing listed, No", false, false, IDNO, question + later},
        {"rows listed, No", true, false, IDNO, question + rowsLost + later},
        {"a job started before the Yes", false, true, IDYES, question + later},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD pending = 1;
        WriteSetting(L"EulaAccepted", REG_DWORD, &pending, sizeof pending);
        ASSERT_TRUE(testui::OpenMainWindow());
        // Set after the start, so that the start itself does not download.
        WriteSetting(L"UpdateAvailable", REG_DWORD, &pending, sizeof pending);
        app.updateAvailable = true;
        app.Layout();
        if (c.rows)
            app.rows.push_back(ResultRow{});
        std::wstring shown;
        std::thread answer([&] {
            HWND box = nullptr;
            for (int i = 0; i < 200 && !box; ++i) {
                Sleep(50);
                box = FindWindowW(L"#32770", L"Kelvora 업데이트");
            }
            if (!box)
                return;
            // The longest static text is the question (the icon is a static too).
            EnumChildWindows(box, KeepLongestText, reinterpret_cast<LPARAM>(&shown));
            if (c.jobMeanwhile)
                app.job = App::Scan;
            PostMessageW(box, WM_COMMAND, c.answer, 0);
        });
        POINT centre = {(app.badgeRect.left + app.badgeRect.right) / 2,
                        (app.badgeRect.top + app.badgeRect.bottom) / 2};
        SendMessageW(app.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(centre.x, centre.y));
        answer.join();
        testui::Pump(100);
        EXPECT_EQ(shown, c.text);
        EXPECT_FALSE(app.updateRequested);
        EXPECT_FALSE(IsWindowVisible(app.updatingOverlay));
        EXPECT_TRUE(Update::SharedFetchingVersion().empty()) << "no download started";
        EXPECT_EQ(ReadUpdateAvailable(), 1u) << "the next start installs";
        TearDown();
        testui::ResetProgramState();
    }
}

// A ready build whose helper copy fails its check just before it would run (here: not the digest
// the download checked) is not installed: the popup goes, the window stays and says why.
TEST_F(UpdateWindow, ReadyBuildWhoseHelperCannotStartWarns) {
    ASSERT_TRUE(testui::OpenMainWindow());
    ASSERT_TRUE(CopyFileW(BuildPath(L"signed.exe").c_str(), (Update::ModulePath() + L".new").c_str(), FALSE));
    AcquireSRWLockExclusive(&Update::Lock);
    Update::FetchingVersion = L"1.8.0";
    Update::ApplyAtExit = true;
    Update::ReadySha256 = std::wstring(64, L'0');
    ReleaseSRWLockExclusive(&Update::Lock);
    widgets::HideInfoBar(app.infoBar);
    PostMessageW(app.hwnd, Update::MsgUpdaterState, Update::Ready, 0);
    testui::Pump(300);
    EXPECT_TRUE(IsWindow(app.hwnd));
    EXPECT_FALSE(IsWindowVisible(app.updatingOverlay));
    EXPECT_TRUE(widgets::InfoBarVisible(app.infoBar));
    EXPECT_EQ(Update::LastFailure, L"업데이트 도우미가 받은 새 버전과 다릅니다");
    EXPECT_FALSE(Update::ApplyAtExit) << "taken, so the closing does not try again";
    EXPECT_FALSE(HelperCopyLeft());
    testui::SaveScreenshot(app.hwnd, "update_failed");
}

} // namespace
