// The scan-help window (opened from the guide link, its size at two dpi values, its scrolling, one
// window at a time) and the user agreement in this process (every way to answer it, and what is
// stored).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/ui/main_window_fixture.h"
#include "tests/ui/screenshot.h"
#include "ui/app/app.h"
#include "ui/app/banner.h"
#include "ui/folders/settings.h"
#include "ui/widgets/palette.h"
#include "ui/windows/agreement.h"
#include "ui/windows/scan_help.h"

namespace {

// A client rectangle starts at 0, 0, so its right edge is its width. The vertical scroll bar lies
// outside it, so this measures what is left for the content.
int ClientWidth(HWND window) {
    RECT client = {};
    GetClientRect(window, &client);
    return client.right;
}

// Each find starts after the previous one, and a null result ends the loop. The search covers the
// top-level windows of the whole desktop, so a help window of another running copy would be
// counted too.
int HelpWindows() {
    int count = 0;
    for (HWND found = nullptr; (found = FindWindowExW(nullptr, found, L"KelvoraScanHelp", nullptr));)
        ++count;
    return count;
}

// Gives each test reset program state and a fresh main window. The agreement test uses it as well,
// because it needs app.hwnd as the owner.
class ScanHelpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A function-local static is built on the first call and lives until the process ends, so
        // GDI+ outlasts every window of the suite.
        static GdiplusSession gdiplus;
        testui::InitCommonControlsForTests();
    }

    void SetUp() override {
        testui::ResetProgramState();
        ASSERT_TRUE(testui::OpenMainWindow());
    }

    void TearDown() override {
        // The help window can still be open here, also after a failed assertion. The dpi is a
        // global that one test raises to 144, so it goes back to 96 before the next test lays
        // anything out.
        if (HWND help = ScanHelpWindow())
            DestroyWindow(help);
        widgets::dpi = 96;
        testui::CloseMainWindow();
    }
};

TEST_F(ScanHelpTest, ClientWidthFollowsTheDpi) {
    // The tab strip's "사용법 보기" link opens it.
    POINT guide = {(app.guideRect.left + app.guideRect.right) / 2, (app.guideRect.top + app.guideRect.bottom) / 2};
    // The click is sent in client coordinates straight to the window, so the real mouse pointer
    // plays no part.
    SendMessageW(app.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(guide.x, guide.y));
    SendMessageW(app.hwnd, WM_LBUTTONUP, 0, MAKELPARAM(guide.x, guide.y));
    HWND help = ScanHelpWindow();
    ASSERT_NE(help, nullptr);
    testui::Pump(100);
    wchar_t title[100] = {};
    GetWindowTextW(help, title, 100);
    EXPECT_STREQ(title, L"Kelvora - 일반 스캔과 정밀 스캔의 차이");
    EXPECT_EQ(GetWindow(help, GW_OWNER), app.hwnd);
    // On this tall screen everything fits: the width is the content's alone.
    EXPECT_EQ(ClientWidth(help), 780);
    testui::SaveScreenshot(help, "scan_help");
    int height96 = PaintScanHelp(GetDC(help), 780, 0, false);
    // The old window has to go before the dpi changes: while one is open, ShowScanHelp brings that
    // one back instead of building another.
    DestroyWindow(help);

    // 144 / 96 is 1.5, so the 780 px client width must become 1170.
    widgets::dpi = 144;
    ShowScanHelp(app.hwnd);
    help = ScanHelpWindow();
    ASSERT_NE(help, nullptr);
    // Whether or not it scrolls here, a scroll bar never takes the content's width.
    EXPECT_EQ(ClientWidth(help), 1170);
    // Spacings grow with the dpi: the content is about one and a half times as tall.
    int height144 = PaintScanHelp(GetDC(help), 1170, 0, false);
    // The factor is held between 1.3 and 1.7 in whole numbers: a content 1000 px tall at 96 dpi
    // must come out between 1300 and 1700, both excluded.
    EXPECT_GT(height144, height96 * 13 / 10);
    EXPECT_LT(height144, height96 * 17 / 10);
}

TEST_F(ScanHelpTest, ShortScreensScrollAndTallOnesDoNot) {
    RECT owner = {100, 100, 1500, 1000};
    int content = 900;
    RECT plain = ScanHelpWindowRect(owner, {0, 0, 2560, 1400}, content);
    // The wanted client area is 780 by 956, the content plus 56. AdjustWindowRectEx adds the
    // borders and caption, so the styles given here must stay those ScanHelpWindowRect reckons
    // with.
    RECT frame = {0, 0, 780, content + 56};
    AdjustWindowRectEx(&frame, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, FALSE, 0);
    EXPECT_EQ(plain.right - plain.left, frame.right - frame.left);
    EXPECT_EQ(plain.bottom - plain.top, frame.bottom - frame.top);
    // The window is centred on its owner, which is 1400 wide and starts at 100. A frame 796 wide,
    // for instance, would start at 100 + 604 / 2 = 402.
    EXPECT_EQ(plain.left, 100 + (1400 - (frame.right - frame.left)) / 2);

    // 956 px and a frame do not fit into a 600 px work area. The height stops at 560, and the
    // width grows by one scroll bar so that the content keeps its 780 px.
    RECT tight = ScanHelpWindowRect(owner, {0, 0, 1280, 600}, content);
    EXPECT_EQ(tight.bottom - tight.top, 560);
    EXPECT_EQ(tight.right - tight.left, frame.right - frame.left + GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_GE(tight.top, 0);
    EXPECT_LE(tight.bottom, 600);

    // The real window made short: the wheel moves the content 60 px a notch, never above the top.
    ShowScanHelp(app.hwnd);
    HWND help = ScanHelpWindow();
    ASSERT_NE(help, nullptr);
    // A height of 400 forces scrolling, while the width from the tight case already has room for
    // the scroll bar.
    SetWindowPos(help, nullptr, 0, 0, tight.right - tight.left, 400, SWP_NOMOVE | SWP_NOZORDER);
    testui::Pump(50);
    EXPECT_EQ(ClientWidth(help), 780);
    // The wheel turn is in the high word: a positive one scrolls up, which must do nothing at the
    // top, and a negative one scrolls down.
    SendMessageW(help, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
    EXPECT_EQ(GetScrollPos(help, SB_VERT), 0);
    SendMessageW(help, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    EXPECT_EQ(GetScrollPos(help, SB_VERT), 60);
    // Page Down adds 300 here: 60 + 300 = 360.
    SendMessageW(help, WM_KEYDOWN, VK_NEXT, 0);
    EXPECT_EQ(GetScrollPos(help, SB_VERT), 360);
    SendMessageW(help, WM_VSCROLL, SB_BOTTOM, 0);
    SCROLLINFO info = {};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    GetScrollInfo(help, SB_VERT, &info);
    // The furthest position leaves the last page in view. With a range of 0 to 899 and a page of
    // 360 that is 899 + 1 - 360 = 540.
    EXPECT_EQ(info.nPos, info.nMax + 1 - static_cast<int>(info.nPage));
    testui::Pump(50);
    testui::SaveScreenshot(help, "scan_help_scrolled");

    // A second request brings the one window back; Escape closes it.
    ShowWindow(help, SW_MINIMIZE);
    ShowScanHelp(app.hwnd);
    EXPECT_EQ(ScanHelpWindow(), help);
    EXPECT_FALSE(IsIconic(help));
    EXPECT_EQ(HelpWindows(), 1);
    // A sent message is handled before the call returns, so the window and the remembered handle
    // can be checked at once.
    SendMessageW(help, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(ScanHelpWindow(), nullptr);
    EXPECT_FALSE(IsWindow(help));
}

// How the agreement window is answered while its modal loop runs.
enum class Answer { Accept, Decline, CloseBox, Escape, Quit };

// A timer callback gets no pointer of the caller's, so these globals carry the wanted answer in
// and what was seen out. The test sets all three before each run.
Answer pendingAnswer = Answer::Accept;
bool ownerWasDisabled = false;
int agreementWindowsSeen = 0;

// Runs inside ShowAgreement, whose modal loop dispatches the timer while the test is blocked in
// that call. If the window is not there yet, it returns and tries again at the next tick.
void CALLBACK AnswerAgreement(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND window = FindWindowW(L"KelvoraEula", nullptr);
    if (!window)
        return;
    // Stopped before answering: a posted answer is handled only later, and another tick until then
    // would count and answer the window twice.
    KillTimer(nullptr, timer);
    ++agreementWindowsSeen;
    // Has to be read while the agreement is open, since the owner is enabled again by the time
    // ShowAgreement returns.
    ownerWasDisabled = !IsWindowEnabled(app.hwnd);
    testui::SaveScreenshot(window, "agreement");
    switch (pendingAnswer) {
    case Answer::Accept:
        SendMessageW(GetDlgItem(window, 1), BM_CLICK, 0, 0);
        return;
    case Answer::Decline:
        SendMessageW(GetDlgItem(window, 2), BM_CLICK, 0, 0);
        return;
    case Answer::CloseBox:
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        return;
    case Answer::Escape:
        // Posted, not sent, so that the key passes through the modal loop as a typed one does,
        // starting at the control with the focus.
        PostMessageW(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
        return;
    case Answer::Quit:
        PostQuitMessage(0);
        return;
    }
}

// The type filter makes a value of another type fail like an absent one. The value means something
// only when this returns true.
bool StoredAcceptance(DWORD& value) {
    DWORD size = sizeof value;
    return RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"EulaAccepted", RRF_RT_REG_DWORD, nullptr, &value,
                        &size) == ERROR_SUCCESS;
}

TEST_F(ScanHelpTest, AgreementAnswers) {
    struct Case {
        Answer answer;
        bool accepted;
    } cases[] = {{Answer::Decline, false}, {Answer::CloseBox, false}, {Answer::Escape, false},
                 {Answer::Quit, false},    {Answer::Accept, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        // Each case starts without a stored acceptance, which would keep the window from opening.
        RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
        pendingAnswer = c.answer;
        agreementWindowsSeen = 0;
        ownerWasDisabled = false;
        // With no window given, the timer belongs to the thread and gets a new id. It fires only
        // when messages are dispatched, so not before the modal loop runs.
        UINT_PTR timer = SetTimer(nullptr, 0, 50, AnswerAgreement);
        EXPECT_EQ(ShowAgreement(app.hwnd), c.accepted);
        // The callback has normally stopped the timer already; this covers a run in which no
        // window appeared.
        KillTimer(nullptr, timer);
        MSG quit;
        // A WM_QUIT still in the queue would end the next case's modal loop at once, so it is
        // taken out.
        PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
        EXPECT_EQ(agreementWindowsSeen, 1);
        EXPECT_TRUE(ownerWasDisabled);
        EXPECT_TRUE(IsWindowEnabled(app.hwnd));
        EXPECT_EQ(FindWindowW(L"KelvoraEula", nullptr), nullptr);
        DWORD value = 0;
        EXPECT_EQ(StoredAcceptance(value), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(value, 1u);
        }
    }
    // Accepted once, never asked again.
    agreementWindowsSeen = 0;
    // The timer is armed although no window is expected: one that did open would be answered and
    // counted instead of blocking the test.
    UINT_PTR timer = SetTimer(nullptr, 0, 50, AnswerAgreement);
    EXPECT_TRUE(ShowAgreement(app.hwnd));
    testui::Pump(120);
    KillTimer(nullptr, timer);
    EXPECT_EQ(agreementWindowsSeen, 0);
}

TEST(AgreementText, TitleArticlesAndWhatTheProgramDoes) {
    std::wstring text = AgreementText();
    // rfind with position 0 can match only at the very start, so this tests how the text begins.
    EXPECT_EQ(text.rfind(L"Kelvora 소프트웨어 이용 동의서 (Kelvora Software License Agreement)\r\n", 0), 0u);
    for (int article = 1; article <= 11; ++article)
        EXPECT_NE(text.find(L"제" + std::to_wstring(article) + L"조 ("), std::wstring::npos) << article;
    EXPECT_EQ(text.find(L"제12조"), std::wstring::npos);
    for (const wchar_t* fact : {L"읽기만 하고", L"다른 드라이브에 복구", L"보증하지 않습니다", L"새 판이 있는지 확인"})
        EXPECT_NE(text.find(fact), std::wstring::npos) << fact;
    // Line breaks are CR LF throughout, as a multi-line edit control shows them.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == L'\n') {
            // The i > 0 test comes first, so a line feed as the first character fails without
            // reading in front of the text.
            ASSERT_TRUE(i > 0 && text[i - 1] == L'\r') << i;
        }
}

} // namespace
