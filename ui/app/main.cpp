// The program's entry point: the updater's command-line modes, the single instance, the platform
// libraries, the main window and the message loop of the user-interface thread.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include "ui/app/app.h"
#include "ui/app/banner.h"
#include "ui/windows/agreement.h"
#include "update/updater.h"

namespace {

constexpr wchar_t kInstanceMutex[] = L"Local\\Kelvora_SingleInstance";

// Brings the running instance's window forward.
void ActivateRunningInstance() {
    HWND running = FindWindowW(L"KelvoraMain", nullptr);
    if (!running)
        return;
    if (IsIconic(running))
        ShowWindow(running, SW_RESTORE);
    SetForegroundWindow(running);
}

// Owns the single-instance mutex for the process's life; false when another instance holds it
// (its window was brought forward). After an update the old instance may still be closing.
bool BecomeSingleInstance(bool afterUpdate) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kInstanceMutex);
    if (!mutex || GetLastError() != ERROR_ALREADY_EXISTS)
        return true;
    DWORD wait = WaitForSingleObject(mutex, afterUpdate ? 15000 : 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
        return true;
    ActivateRunningInstance();
    CloseHandle(mutex);
    return false;
}

// Partial or unapplied downloads of an earlier run.
void DeleteDownloadLeftovers() {
    std::wstring exe = Update::ModulePath();
    if (exe.empty())
        return;
    DeleteFileW((exe + L".download").c_str());
    DeleteFileW((exe + L".new").c_str());
}

// The wheel scrolls the window under the cursor, not the one with the focus, as long as that
// window belongs to this thread and to the same top-level window.
void ReaddressWheel(MSG& msg) {
    POINT point = {static_cast<short>(LOWORD(msg.lParam)), static_cast<short>(HIWORD(msg.lParam))};
    HWND under = WindowFromPoint(point);
    if (!under || under == msg.hwnd || GetWindowThreadProcessId(under, nullptr) != GetCurrentThreadId())
        return;
    if (GetAncestor(under, GA_ROOT) != GetAncestor(msg.hwnd, GA_ROOT))
        return;
    msg.hwnd = under;
}

void RunMessageLoop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_MOUSEWHEEL)
            ReaddressWheel(msg);
        if (IsDialogMessageW(app.hwnd, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    bool updated = false;
    if (Update::ParseCommandLine(updated))
        return 0;
    DisableProcessWindowsGhosting();
    if (!BecomeSingleInstance(updated))
        return 0;
    DeleteDownloadLeftovers();
    if (Update::StartFlagPath.empty())
        if (HANDLE cleanup = CreateThread(nullptr, 0, Update::CleanupThread, nullptr, 0, nullptr))
            CloseHandle(cleanup);

    GdiplusSession gdiplus;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_DATE_CLASSES |
                                                          ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);

    app.instance = instance;
    app.startedAfterUpdate = updated;
    app.CreateMainWindow(showCommand);
    if (!app.hwnd) {
        // Waiting hidden would hold the single-instance mutex and block every later start.
        MessageBoxW(nullptr, L"프로그램 창을 만들지 못했습니다. 다시 실행해 주세요.", L"Kelvora",
                    MB_OK | MB_ICONERROR);
        CoUninitialize();
        return 1;
    }
    UpdateWindow(app.hwnd);
    bool accepted = ShowAgreement(app.hwnd);
    if (IsWindow(app.hwnd)) {
        if (accepted)
            app.AfterAgreement();
        else
            DestroyWindow(app.hwnd);
    }
    RunMessageLoop();
    CoUninitialize();
    return 0;
}
