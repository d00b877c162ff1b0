/*
 * Creates the main window and holds the one global App object that the window procedure and
 * wWinMain work on. CreateMainWindow sets the DPI, fonts and window classes first, then creates
 * the window, reads the view settings, builds the controls and shows the result only when it is
 * laid out. The window handle comes in through StaticWndProc during creation, not from the
 * creating call. Once the window is visible, the start after an update is confirmed, and
 * AfterAgreement starts the update work at most once.
 */
#include <windows.h>

#include <uxtheme.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "storage/proc_address.h"
#include "ui/app/app.h"
#include "ui/app/banner.h"
#include "ui/folders/settings.h"
#include "ui/widgets/button.h"
#include "ui/widgets/gdi_scope.h"
#include "ui/widgets/overlay.h"
#include "ui/widgets/palette.h"
#include "update/updater.h"

App app;

namespace {

constexpr wchar_t kMainClass[] = L"KelvoraMain";
constexpr int kIconResource = 1;

void RegisterMainClass(HINSTANCE instance) {
    // The zeroed structure leaves the class without a background brush, so default erasing paints
    // nothing; App::Paint fills the whole client area itself.
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = App::StaticWndProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    windowClass.hIconSm =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.lpszClassName = kMainClass;
    RegisterClassExW(&windowClass);
}

// The default placement: min(work area, 1500 x 940), centred in the work area.
RECT DefaultWindowRect() {
    // These values stand if the system call fails. With a work area of 1920 x 1040 at the origin,
    // the window gets 1500 x 940 at left 210, top 50.
    RECT work = {0, 0, 1280, 800};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    int workWidth = work.right - work.left, workHeight = work.bottom - work.top;
    int width = std::min(workWidth, 1500), height = std::min(workHeight, 940);
    int left = work.left + (workWidth - width) / 2, top = work.top + (workHeight - height) / 2;
    return {left, top, left + width, top + height};
}

// Removes the standard frame through DWM when the system has it (loaded at run time: the program
// must start where dwmapi.dll is missing).
void ExtendFrame(HWND window) {
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    if (!dwm)
        return;
    using Extend = HRESULT(WINAPI*)(HWND, const MARGINS*);
    if (auto extend = ProcAddress<Extend>(dwm, "DwmExtendFrameIntoClientArea")) {
        MARGINS margins = {1, 1, 1, 1};
        extend(window, &margins);
    }
    FreeLibrary(dwm);
}

// Theme, view and right-panel tab from the settings; missing or malformed values keep the defaults.
void ReadViewSettings(App& window) {
    DWORD value = 0;
    // A stored 0 selects theme 2; values above 10 are ignored because theme ids run from 1 to 10.
    if (ReadSettingDword(L"Theme", true, value) && value <= 10)
        window.theme = value == 0 ? 2 : static_cast<int>(value);
    if (ReadSettingDword(L"View", true, value))
        window.namesOnlyView = value != 0;
    // Anything other than 1 becomes 0, because the value indexes arrays of two tabs.
    if (ReadSettingDword(L"RightTab", true, value))
        window.rightTab = value == 1 ? 1 : 0;
}

// The stored placement when it is whole, large enough and on a monitor that still exists.
bool StoredPlacement(WINDOWPLACEMENT& placement) {
    placement = {};
    placement.length = sizeof placement;
    if (ReadSettingBinary(L"Window", &placement, sizeof placement) != sizeof placement ||
        placement.length != sizeof placement)
        return false;
    const RECT& normal = placement.rcNormalPosition;
    if (normal.right - normal.left < widgets::Scale(400) || normal.bottom - normal.top < widgets::Scale(300))
        return false;
    return MonitorFromRect(&normal, MONITOR_DEFAULTTONULL) != nullptr;
}

bool IsMinimisedShow(int showCommand) {
    return showCommand == SW_SHOWMINIMIZED || showCommand == SW_MINIMIZE || showCommand == SW_SHOWMINNOACTIVE;
}

void ShowPlaced(HWND window, int showCommand) {
    WINDOWPLACEMENT placement;
    if (!StoredPlacement(placement)) {
        ShowWindow(window, showCommand);
        UpdateWindow(window);
        return;
    }
    // A window that was closed minimised reopens at normal size. A request to start minimised
    // overrides the stored state.
    int command = placement.showCmd == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    if (IsMinimisedShow(showCommand))
        command = showCommand;
    // Clears stored flags such as WPF_RESTORETOMAXIMIZED, so only the rectangle and the command
    // chosen here take effect.
    placement.flags = 0;
    placement.showCmd = command;
    SetWindowPlacement(window, &placement);
    ShowWindow(window, command);
    UpdateWindow(window);
}

// After an update: tells the waiting helper that this build reached a visible window, then lets
// the clean-up remove what the swap left.
void ConfirmUpdatedStart() {
    if (Update::StartFlagPath.empty())
        return;
    HANDLE flag = CreateFileW(Update::StartFlagPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (flag != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(flag, Update::VersionAscii, static_cast<DWORD>(strlen(Update::VersionAscii)), &written, nullptr);
        CloseHandle(flag);
    }
    // wWinMain starts this clean-up itself when the path is empty, and this function returns early
    // in that case, so only one of the two places starts it.
    Update::StartFlagPath.clear();
    if (HANDLE thread = CreateThread(nullptr, 0, Update::CleanupThread, nullptr, 0, nullptr))
        CloseHandle(thread);
}

void DeleteOldUpdateLog() {
    std::wstring exe = Update::ModulePath();
    size_t slash = exe.rfind(L'\\');
    // Keeps the trailing backslash: "C:\Tools\a.exe" gives "C:\Tools\".
    std::wstring folder = slash == std::wstring::npos ? L"" : exe.substr(0, slash + 1);
    DeleteFileW((folder + L"Kelvora 업데이트 기록.txt").c_str());
}

} // namespace

App::~App() {
    // Waits for a worker that still has a handle before the members are destroyed.
    if (worker.Handle())
        worker.Join();
}

LRESULT CALLBACK App::StaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE arrives before CreateWindowExW returns, so storing the handle here lets WndProc
    // handle the rest of the creation messages. Earlier ones, such as WM_GETMINMAXINFO, go to the
    // default procedure.
    if (message == WM_NCCREATE)
        app.hwnd = window;
    if (!app.hwnd)
        return DefWindowProcW(window, message, wParam, lParam);
    return app.WndProc(message, wParam, lParam);
}

void App::CreateMainWindow(int showCommand) {
    // Must precede the fonts and every Scale call below.
    widgets::dpi = GetDeviceCaps(widgets::ScreenDc().Get(), LOGPIXELSX);
    widgets::CreateFonts();
    widgets::RegisterButtonClass();
    widgets::RegisterInfoBarClass();
    widgets::RegisterOverlayClass();
    RegisterMainClass(instance);

    RECT rect = DefaultWindowRect();
    captionIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                widgets::Scale(20), widgets::Scale(20), 0));
    std::wstring title = L"Kelvora v" + std::wstring(Update::Version) + L" - 삭제된 파일·폴더 복구";
    CreateWindowExW(0, kMainClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, rect.left, rect.top,
                    rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
    // Set by StaticWndProc during the call above; wWinMain tests the same member to report a
    // failure.
    if (!hwnd)
        return;
    ExtendFrame(hwnd);
    // SWP_FRAMECHANGED makes the system recalculate the frame; the other flags keep position, size
    // and order, so the zeros are ignored.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Comes before the controls and ApplyTheme, which uses the theme read here.
    ReadViewSettings(*this);

    CreateControls();
    ApplyTheme();
    RefreshDriveCards();
    BuildExplorerTree();
    ShowTabHelp();
    InvalidateResultInfo();
    Layout();

    ShowPlaced(hwnd, showCommand);
    ConfirmUpdatedStart();
    // After an update the helper is still writing this update's record into the log.
    if (!startedAfterUpdate)
        DeleteOldUpdateLog();
    DWORD accepted = 0;
    // With an agreement accepted in an earlier run the update work starts here; wWinMain calls
    // AfterAgreement again later, and the flag in it makes that call do nothing.
    if (ReadSettingDword(L"EulaAccepted", false, accepted) && accepted != 0)
        AfterAgreement();
}

void App::AfterAgreement() {
    if (afterAgreementDone)
        return;
    afterAgreementDone = true;
    DWORD pending = 0;
    if (startedAfterUpdate) {
        WriteSetting(L"UpdateAvailable", REG_DWORD, &pending, sizeof pending);
    } else if (ReadSettingDword(L"UpdateAvailable", false, pending) && pending == 1) {
        // An earlier silent check found a newer build: fetch it now, behind the "updating" popup.
        StartUpdateDownload();
    }
    SetTimer(hwnd, TimerUpdateCheck, 60000, nullptr);
}

HANDLE StartUpdateCheck(HWND window, UINT message, bool checkOnly) {
    // The request belongs to the thread once that has started; it is deleted here only if the
    // thread could not be created. Null tells the caller that no check is running.
    auto* request = new (std::nothrow) Update::CheckRequest{window, message, 0, checkOnly};
    if (!request)
        return nullptr;
    HANDLE thread = CreateThread(nullptr, 0, Update::CheckThread, request, 0, nullptr);
    if (!thread)
        delete request;
    return thread;
}
