// The real main window, created in this process through the program's own start-up path, checked
// through its members, its child windows and the registry; and the program itself, started as a
// separate process, for what only a second process shows (single instance, leftovers, exit code).
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/host_path.h"
#include "tests/ui/screenshot.h"
#include "tests/ui/widget_host.h"
#include "ui/app/app.h"
#include "ui/app/banner.h"
#include "ui/folders/settings.h"
#include "ui/widgets/palette.h"

namespace {

void ClearSettings() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
    DWORD accepted = 1;
    WriteSetting(L"EulaAccepted", REG_DWORD, &accepted, sizeof accepted);
}

void StoreDword(const wchar_t* name, DWORD value) {
    WriteSetting(name, REG_DWORD, &value, sizeof value);
}

DWORD StoredDword(const wchar_t* name) {
    DWORD value = 0xFFFFFFFF;
    ReadSettingDword(name, true, value);
    return value;
}

RECT WorkArea() {
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

int Width(const RECT& rect) {
    return rect.right - rect.left;
}
int Height(const RECT& rect) {
    return rect.bottom - rect.top;
}

// The rectangle of a child window in its parent's client coordinates.
RECT ChildRect(HWND child) {
    RECT rect;
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static GdiplusSession gdiplus;
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_DATE_CLASSES |
                                                              ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&controls);
    }

    void SetUp() override {
        testui::ParkCursor();
        ClearSettings();
    }

    void TearDown() override {
        CloseWithoutSaving();
        widgets::dpi = 96;
    }

    // Makes a fresh main window the way the program's start does, after the test set the registry.
    void Open(int showCommand = SW_SHOWNORMAL) {
        CloseWithoutSaving();
        std::destroy_at(&app);
        std::construct_at(&app);
        app.instance = GetModuleHandleW(nullptr);
        app.CreateMainWindow(showCommand);
        ASSERT_NE(app.hwnd, nullptr);
        testui::Pump(100);
    }

    // Destroys the window directly, as a declined agreement does: no placement is stored.
    static void CloseWithoutSaving() {
        if (app.hwnd && IsWindow(app.hwnd))
            DestroyWindow(app.hwnd);
        testui::Pump(20);
        MSG quit;
        PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }

    // Gives the client area the size (the window has no frame: client and window are one).
    static void Resize(int width, int height) {
        SetWindowPos(app.hwnd, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        testui::Pump(30);
    }
};

TEST_F(MainWindowTest, TitleClassAndFramelessClient) {
    Open();
    wchar_t text[128] = {};
    GetWindowTextW(app.hwnd, text, 128);
    EXPECT_STREQ(text, L"Kelvora v1.7.7 - 삭제된 파일·폴더 복구");
    wchar_t className[64] = {};
    GetClassNameW(app.hwnd, className, 64);
    EXPECT_STREQ(className, L"KelvoraMain");
    RECT window, client;
    GetWindowRect(app.hwnd, &window);
    GetClientRect(app.hwnd, &client);
    EXPECT_EQ(Width(client), Width(window));
    EXPECT_EQ(Height(client), Height(window));
    ASSERT_FALSE(app.cards.empty()); // the recycle bins at least
    EXPECT_EQ(app.StatusText(), L"드라이브 " + std::to_wstring(app.cards.size() - 1) +
                                    L"개 · 스캔할 드라이브를 더블클릭하세요 (휴지통은 한 번 클릭)");
    EXPECT_TRUE(app.afterAgreementDone);
}

LRESULT CALLBACK RefuseMainWindow(int code, WPARAM wParam, LPARAM lParam) {
    wchar_t name[32] = {};
    if (code == HCBT_CREATEWND && GetClassNameW(reinterpret_cast<HWND>(wParam), name, 32) &&
        std::wstring(name) == L"KelvoraMain")
        return 1;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A window the system refuses to create leaves no handle behind, so the start can report it
// and end instead of waiting hidden with the single-instance mutex.
TEST_F(MainWindowTest, RefusedCreationLeavesNoWindow) {
    HHOOK hook = SetWindowsHookExW(WH_CBT, RefuseMainWindow, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    std::destroy_at(&app);
    std::construct_at(&app);
    app.instance = GetModuleHandleW(nullptr);
    app.CreateMainWindow(SW_SHOWNORMAL);
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(app.hwnd, nullptr);
    EXPECT_EQ(FindWindowW(L"KelvoraMain", nullptr), nullptr);
}

// The default place: min(work area, 1500 x 940) centred in the work area.
TEST_F(MainWindowTest, DefaultRectangleFollowsTheWorkArea) {
    RECT original = WorkArea();
    struct Case {
        RECT work;
        RECT expected;
    } cases[] = {
        {{0, 0, 1920, 1080}, {210, 70, 1710, 1010}},
        {{100, 50, 1701, 1041}, {150, 75, 1650, 1015}},
        {{0, 0, 1280, 800}, {0, 0, 1280, 800}},
        {{0, 0, 1400, 1080}, {0, 70, 1400, 1010}},
    };
    for (const Case& c : cases) {
        SystemParametersInfoW(SPI_SETWORKAREA, 0, const_cast<RECT*>(&c.work), 0);
        Open();
        RECT window;
        GetWindowRect(app.hwnd, &window);
        EXPECT_EQ(window.left, c.expected.left) << c.work.right;
        EXPECT_EQ(window.top, c.expected.top) << c.work.right;
        EXPECT_EQ(window.right, c.expected.right) << c.work.right;
        EXPECT_EQ(window.bottom, c.expected.bottom) << c.work.right;
    }
    SystemParametersInfoW(SPI_SETWORKAREA, 0, &original, 0);
}

// The bands and panels at both sides of the right panel's width step, at 96 and 144 dpi.
TEST_F(MainWindowTest, LayoutRectangles) {
    Open();
    struct Case {
        int dpi, width, rightTab, rightWidth;
    } cases[] = {
        {96, 1300, 0, 250},  {96, 1300, 1, 340},  {96, 1301, 0, 320},  {96, 1301, 1, 440},
        {144, 1950, 0, 375}, {144, 1951, 0, 480}, {144, 1951, 1, 660},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, width " << c.width << ", tab " << c.rightTab);
        widgets::dpi = c.dpi;
        widgets::CreateFonts();
        app.rightTab = c.rightTab;
        Resize(c.width, 1000);
        app.Layout();
        auto s = [&](int size) { return MulDiv(size, c.dpi, 96); };
        EXPECT_EQ(app.captionRect.bottom, s(40));
        EXPECT_EQ(app.tabStripRect.top, s(40));
        EXPECT_EQ(app.tabStripRect.bottom, s(86));
        EXPECT_EQ(app.cardPanelRect.right, s(310));
        EXPECT_EQ(Width(app.rightPanelRect), c.rightWidth);
        EXPECT_EQ(app.rightPanelRect.right, c.width);
        EXPECT_EQ(app.resultPanelRect.left, s(310));
        EXPECT_EQ(app.resultPanelRect.right, app.rightPanelRect.left);
        EXPECT_EQ(app.statusRect.top, 1000 - s(28));
        EXPECT_EQ(app.bottomPanelRect.top, 1000 - s(28) - s(124));
        EXPECT_EQ(Height(app.bottomPanelRect), s(124));
        EXPECT_EQ(app.listRect.left, s(310) + s(1));
        EXPECT_EQ(app.listRect.bottom, app.bottomPanelRect.top);
        // The theme button sits left of the three caption buttons.
        RECT theme = ChildRect(app.themeButton);
        EXPECT_EQ(theme.right, c.width - 3 * s(46) - s(8));
        EXPECT_EQ(theme.top, s(5));
        if (c.rightTab == 0) {
            EXPECT_EQ(ChildRect(app.explorerTree).left, app.rightPanelRect.left + s(6));
        }
    }
}

// The info bar takes room above the list only while it shows something.
TEST_F(MainWindowTest, InfoBarPushesTheListDown) {
    Open();
    Resize(1300, 900);
    ASSERT_TRUE(widgets::InfoBarVisible(app.infoBar)); // the tab help shows at the start
    int withBar = app.listRect.top;
    EXPECT_GT(withBar, ChildRect(app.infoBar).bottom - 1);
    widgets::HideInfoBar(app.infoBar);
    EXPECT_EQ(app.listRect.top, app.tabStripRect.bottom + 46);
    EXPECT_LT(app.listRect.top, withBar);
}

// The banner keeps its picture's aspect at 69 px high, right-aligned, and the destination rows
// end before it.
TEST_F(MainWindowTest, BannerBesideTheDestinationRows) {
    Open();
    Resize(1300, 900);
    SIZE image = BannerImageSize();
    ASSERT_GT(image.cy, 0);
    int natural = 69 * image.cx / image.cy;
    int shown = std::min(1300 - 620, natural);
    ASSERT_GE(shown, 300);
    RECT banner = ChildRect(app.banner);
    EXPECT_TRUE(IsWindowVisible(app.banner));
    EXPECT_EQ(banner.right, 1300 - 16);
    EXPECT_EQ(Width(banner), shown);
    EXPECT_EQ(ChildRect(app.destDriveButton).right, 1300 - shown - 36);
}

TEST_F(MainWindowTest, SettingsReadAtCreation) {
    struct Case {
        const wchar_t* name;
        DWORD value;
        int theme;
        bool namesOnly;
        int rightTab;
    } cases[] = {
        {L"Theme", 0, 2, false, 0},    {L"Theme", 11, 2, false, 0}, {L"Theme", 7, 7, false, 0},
        {L"View", 7, 2, true, 0},      {L"View", 0, 2, false, 0},   {L"RightTab", 1, 2, false, 1},
        {L"RightTab", 2, 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " = " << c.value);
        ClearSettings();
        StoreDword(c.name, c.value);
        Open();
        EXPECT_EQ(app.theme, c.theme);
        EXPECT_EQ(app.namesOnlyView, c.namesOnly);
        EXPECT_EQ(app.rightTab, c.rightTab);
        DWORD view = SendMessageW(app.resultList, LVM_GETVIEW, 0, 0);
        EXPECT_EQ(view, c.namesOnly ? LV_VIEW_LIST : LV_VIEW_DETAILS);
    }
    // A theme stored as four binary bytes counts; the agreement does not.
    ClearSettings();
    DWORD five = 5;
    WriteSetting(L"Theme", REG_BINARY, &five, sizeof five);
    Open();
    EXPECT_EQ(app.theme, 5);
}

TEST_F(MainWindowTest, StoredPlacement) {
    struct Case {
        RECT normal;
        UINT show;
        DWORD bytes;
        UINT length;
        bool used;
    } cases[] = {
        {{100, 80, 1300, 860}, SW_SHOWNORMAL, 44, 44, true},
        {{100, 80, 499, 780}, SW_SHOWNORMAL, 44, 44, false},      // 399 px wide
        {{100, 80, 500, 379}, SW_SHOWNORMAL, 44, 44, false},      // 299 px high
        {{5000, 5000, 6000, 5800}, SW_SHOWNORMAL, 44, 44, false}, // on no monitor
        {{100, 80, 1100, 780}, SW_SHOWNORMAL, 40, 44, false},     // cut short
        {{100, 80, 1100, 780}, SW_SHOWNORMAL, 44, 40, false},     // wrong length field
        {{120, 90, 1400, 900}, SW_SHOWMAXIMIZED, 44, 44, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.normal.left << "," << c.normal.right << " bytes " << c.bytes);
        ClearSettings();
        WINDOWPLACEMENT stored = {};
        stored.length = c.length;
        stored.showCmd = c.show;
        stored.rcNormalPosition = c.normal;
        WriteSetting(L"Window", REG_BINARY, &stored, c.bytes);
        Open();
        WINDOWPLACEMENT placement = {};
        placement.length = sizeof placement;
        GetWindowPlacement(app.hwnd, &placement);
        if (c.used) {
            EXPECT_EQ(placement.rcNormalPosition.left, c.normal.left);
            EXPECT_EQ(placement.rcNormalPosition.right, c.normal.right);
            EXPECT_EQ(IsZoomed(app.hwnd) != 0, c.show == SW_SHOWMAXIMIZED);
        } else {
            EXPECT_NE(placement.rcNormalPosition.left, c.normal.left);
            EXPECT_FALSE(IsZoomed(app.hwnd));
        }
    }
}

// A minimised start wins over a stored maximised window.
TEST_F(MainWindowTest, MinimisedStartKeepsTheStoredRectangle) {
    WINDOWPLACEMENT stored = {};
    stored.length = sizeof stored;
    stored.showCmd = SW_SHOWMAXIMIZED;
    stored.rcNormalPosition = {120, 90, 1000, 700};
    WriteSetting(L"Window", REG_BINARY, &stored, sizeof stored);
    Open(SW_SHOWMINNOACTIVE);
    EXPECT_TRUE(IsIconic(app.hwnd));
}

// Closing stores the placement; the next window opens where this one was.
TEST_F(MainWindowTest, ClosingStoresThePlacement) {
    Open();
    SetWindowPos(app.hwnd, nullptr, 60, 40, 1200, 760, SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(app.hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(app.hwnd));
    WINDOWPLACEMENT stored = {};
    ASSERT_EQ(ReadSettingBinary(L"Window", &stored, sizeof stored), sizeof stored);
    EXPECT_EQ(stored.rcNormalPosition.left, 60);
    EXPECT_EQ(stored.rcNormalPosition.right, 1260);
    Open();
    RECT window;
    GetWindowRect(app.hwnd, &window);
    EXPECT_EQ(window.left, 60);
    EXPECT_EQ(window.bottom, 800);
}

// Picking from the theme menu stores the theme and repaints the caption in its colour.
TEST_F(MainWindowTest, ThemeMenuStoresAndApplies) {
    Open();
    struct Case {
        int downs;
        int theme;
    } cases[] = {{5, 5}, {1, 1}, {10, 10}, {2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme);
        // The menu's own loop takes the keys from the thread's queue.
        for (int i = 0; i < c.downs; ++i)
            PostMessageW(app.hwnd, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(app.hwnd, WM_KEYDOWN, VK_RETURN, 0);
        app.ShowThemeMenu();
        EXPECT_EQ(app.theme, c.theme);
        EXPECT_EQ(StoredDword(L"Theme"), static_cast<DWORD>(c.theme));
        widgets::ThemePalette palette = widgets::Palette;
        widgets::ApplyThemePalette(c.theme);
        EXPECT_EQ(palette.c0, widgets::Palette.c0);
        RedrawWindow(app.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        testui::Pump(50);
        HDC dc = GetDC(app.hwnd);
        EXPECT_EQ(GetPixel(dc, 300, 2), widgets::Palette.c0);
        ReleaseDC(app.hwnd, dc);
    }
    // Dismissing the menu changes nothing.
    PostMessageW(app.hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
    app.ShowThemeMenu();
    EXPECT_EQ(app.theme, 2);
}

// The view menu switches the list and stores the choice; the name column comes back as it was.
TEST_F(MainWindowTest, ViewModeRoundTrip) {
    Open();
    ListView_SetColumnWidth(app.resultList, 0, 345);
    app.SetViewMode(true, true);
    EXPECT_EQ(SendMessageW(app.resultList, LVM_GETVIEW, 0, 0), LV_VIEW_LIST);
    EXPECT_EQ(StoredDword(L"View"), 1u);
    app.SetViewMode(false, true);
    EXPECT_EQ(SendMessageW(app.resultList, LVM_GETVIEW, 0, 0), LV_VIEW_DETAILS);
    EXPECT_EQ(ListView_GetColumnWidth(app.resultList, 0), 345);
    EXPECT_EQ(StoredDword(L"View"), 0u);
}

// Caption hit tests: resizing borders only while not maximised, the icon as system menu.
TEST_F(MainWindowTest, CaptionHitTests) {
    Open();
    Resize(1200, 800);
    RECT window;
    GetWindowRect(app.hwnd, &window);
    auto hit = [&](int x, int y) {
        return SendMessageW(app.hwnd, WM_NCHITTEST, 0, MAKELPARAM(window.left + x, window.top + y));
    };
    EXPECT_EQ(hit(2, 2), HTTOPLEFT);
    EXPECT_EQ(hit(1197, 799), HTBOTTOMRIGHT);
    EXPECT_EQ(hit(600, 2), HTTOP);
    EXPECT_EQ(hit(2, 400), HTLEFT);
    EXPECT_EQ(hit(20, 20), HTSYSMENU);
    EXPECT_EQ(hit(400, 20), HTCAPTION);
    EXPECT_EQ(hit(1200 - 20, 20), HTCLIENT); // the close button
    EXPECT_EQ(hit(400, 200), HTCLIENT);
}

// Pressing the close button and releasing elsewhere keeps the window.
TEST_F(MainWindowTest, CloseButtonActsOnReleaseInside) {
    Open();
    Resize(1200, 800);
    LPARAM onClose = MAKELPARAM(1200 - 20, 20), elsewhere = MAKELPARAM(600, 300);
    SendMessageW(app.hwnd, WM_MOUSEMOVE, 0, onClose);
    SendMessageW(app.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, onClose);
    EXPECT_EQ(app.pressedCaptionButton, 2);
    SendMessageW(app.hwnd, WM_MOUSEMOVE, MK_LBUTTON, elsewhere);
    SendMessageW(app.hwnd, WM_LBUTTONUP, 0, elsewhere);
    testui::Pump(30);
    EXPECT_TRUE(IsWindow(app.hwnd));
    EXPECT_EQ(app.pressedCaptionButton, -1);
}

// A job thread stuck in a blocking read does not keep a closing window alive.
TEST_F(MainWindowTest, ClosingCancelsABlockedJob) {
    Open();
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    app.stopFlag = std::make_shared<std::atomic<bool>>(false);
    app.job = App::Scan;
    auto stop = app.stopFlag;
    app.worker.Start([readEnd, stop] {
        char byte;
        DWORD read;
        while (!stop->load())
            ReadFile(readEnd, &byte, 1, &read, nullptr);
    });
    Sleep(100);
    DWORD start = GetTickCount();
    SendMessageW(app.hwnd, WM_CLOSE, 0, 0);
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_FALSE(IsWindow(app.hwnd));
    EXPECT_EQ(app.worker.Handle(), nullptr);
    EXPECT_EQ(app.job, App::None);
    CloseHandle(writeEnd);
    CloseHandle(readEnd);
}

TEST_F(MainWindowTest, Screenshots) {
    for (int theme : {1, 2}) {
        ClearSettings();
        StoreDword(L"Theme", theme);
        Open();
        Resize(1400, 880);
        testui::Pump(200);
        RedrawWindow(app.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        testui::Pump(100);
        testui::SaveScreenshot(app.hwnd, theme == 1 ? "main_window_light" : "main_window_dark");
        widgets::HideInfoBar(app.infoBar);
        testui::Pump(100);
        testui::SaveScreenshot(app.hwnd, theme == 1 ? "main_window_light_empty" : "main_window_dark_empty");
    }
}

// The program as the user starts it.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        std::wstring built = testui::WindowsPathFromEnv("KV_KELVORA");
        ASSERT_FALSE(built.empty());
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder = std::wstring(temp) + L"kelvora_program_test";
        CreateDirectoryW(folder.c_str(), nullptr);
        exe = folder + L"\\kelvora.exe";
        ASSERT_TRUE(CopyFileW(built.c_str(), exe.c_str(), FALSE));
    }

    void TearDown() override {
        for (HANDLE process : processes) {
            if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT)
                TerminateProcess(process, 9);
            CloseHandle(process);
        }
        DeleteFileW(exe.c_str());
        RemoveDirectoryW(folder.c_str());
    }

    HANDLE Start(int show = SW_SHOWNORMAL) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(show);
        PROCESS_INFORMATION info = {};
        std::wstring command = L"\"" + exe + L"\"";
        if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                            &startup, &info))
            return nullptr;
        CloseHandle(info.hThread);
        processes.push_back(info.hProcess);
        return info.hProcess;
    }

    // The main window of another process, once it shows.
    static HWND WaitForWindow(DWORD processId) {
        for (int i = 0; i < 300; ++i) {
            HWND found = nullptr;
            while ((found = FindWindowExW(nullptr, found, L"KelvoraMain", nullptr))) {
                DWORD owner = 0;
                GetWindowThreadProcessId(found, &owner);
                if (owner == processId && IsWindowVisible(found))
                    return found;
            }
            Sleep(50);
        }
        return nullptr;
    }

    static DWORD ExitCode(HANDLE process, DWORD waitMs) {
        if (WaitForSingleObject(process, waitMs) != WAIT_OBJECT_0)
            return STILL_ACTIVE;
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process, &code);
        return code;
    }

    std::wstring folder;
    std::wstring exe;
    std::vector<HANDLE> processes;
};

TEST_F(ProgramTest, SingleInstanceLeftoversAndExit) {
    for (const wchar_t* suffix : {L".download", L".new"}) {
        HANDLE leftover =
            CreateFileW((exe + suffix).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(leftover, INVALID_HANDLE_VALUE);
        CloseHandle(leftover);
    }
    HANDLE first = Start();
    ASSERT_NE(first, nullptr);
    HWND window = WaitForWindow(GetProcessId(first));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetFileAttributesW((exe + L".download").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((exe + L".new").c_str()), INVALID_FILE_ATTRIBUTES);

    // A second start brings the minimised first window back and ends at once.
    ShowWindow(window, SW_MINIMIZE);
    Sleep(200);
    HANDLE second = Start();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ExitCode(second, 10000), 0u);
    Sleep(300);
    EXPECT_FALSE(IsIconic(window));
    int windows = 0;
    for (HWND found = nullptr; (found = FindWindowExW(nullptr, found, L"KelvoraMain", nullptr));)
        ++windows;
    EXPECT_EQ(windows, 1);

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(ExitCode(first, 20000), 0u);
}

// The agreement window of another process, once it shows.
HWND WaitForAgreement(DWORD processId) {
    for (int i = 0; i < 300; ++i) {
        HWND found = nullptr;
        while ((found = FindWindowExW(nullptr, found, L"KelvoraEula", nullptr))) {
            DWORD owner = 0;
            GetWindowThreadProcessId(found, &owner);
            if (owner == processId && IsWindowVisible(found))
                return found;
        }
        Sleep(50);
    }
    return nullptr;
}

bool AcceptanceStored() {
    DWORD value = 0, size = sizeof value;
    return RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"EulaAccepted", RRF_RT_REG_DWORD, nullptr, &value,
                        &size) == ERROR_SUCCESS &&
           value == 1;
}

TEST_F(ProgramTest, FirstStartAsksForTheAgreement) {
    // Declined: the program ends and stores nothing.
    RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
    HANDLE declined = Start();
    ASSERT_NE(declined, nullptr);
    HWND agreement = WaitForAgreement(GetProcessId(declined));
    ASSERT_NE(agreement, nullptr);
    wchar_t title[64] = {};
    GetWindowTextW(agreement, title, 64);
    EXPECT_STREQ(title, L"소프트웨어 이용 동의");
    PostMessageW(agreement, WM_COMMAND, 2, 0);
    EXPECT_EQ(ExitCode(declined, 20000), 0u);
    EXPECT_FALSE(AcceptanceStored());

    // Accepted: stored, and the main window works.
    HANDLE accepted = Start();
    ASSERT_NE(accepted, nullptr);
    agreement = WaitForAgreement(GetProcessId(accepted));
    ASSERT_NE(agreement, nullptr);
    PostMessageW(agreement, WM_COMMAND, 1, 0);
    HWND window = WaitForWindow(GetProcessId(accepted));
    ASSERT_NE(window, nullptr);
    // The window is enabled again just before the acceptance is written.
    for (int i = 0; i < 100 && !(IsWindowEnabled(window) && AcceptanceStored()); ++i)
        Sleep(50);
    EXPECT_TRUE(IsWindowEnabled(window));
    EXPECT_TRUE(AcceptanceStored());
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(ExitCode(accepted, 20000), 0u);

    // The next start asks nothing.
    HANDLE again = Start();
    ASSERT_NE(again, nullptr);
    window = WaitForWindow(GetProcessId(again));
    ASSERT_NE(window, nullptr);
    Sleep(1000);
    EXPECT_EQ(FindWindowW(L"KelvoraEula", nullptr), nullptr);
    EXPECT_TRUE(IsWindowEnabled(window));
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(ExitCode(again, 20000), 0u);
    ClearSettings();
}

} // namespace
