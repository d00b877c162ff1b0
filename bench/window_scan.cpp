// window_scan.exe ROOT: opens the main window, double-clicks nothing but starts the quick scan of
// the drive ROOT ("W:\") the way a card does, and reports how responsive the window stayed: the
// longest gap between two ticks of the 100 ms progress poll, and the longest single message the
// window handled, from the start of the scan until its rows are listed.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "ui/app/app.h"
#include "ui/app/banner.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: window_scan.exe ROOT\n");
        return 2;
    }
    GdiplusSession gdiplus;
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_DATE_CLASSES |
                                                          ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    app.instance = GetModuleHandleW(nullptr);
    app.CreateMainWindow(SW_SHOWNORMAL);
    if (!app.hwnd)
        return 1;

    DriveInfo drive;
    drive.path = argv[1];
    drive.name = L"벤치 드라이브 (" + drive.path.substr(0, 2) + L")";
    DWORD started = GetTickCount();
    app.StartScan(drive);
    if (app.job != App::Scan)
        return 1;

    DWORD lastTick = started, longestGap = 0, longestMessage = 0;
    int ticks = 0;
    MSG msg;
    while (app.job != App::None && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        DWORD before = GetTickCount();
        if (msg.message == WM_TIMER && msg.hwnd == app.hwnd && msg.wParam == TimerPollJob) {
            longestGap = std::max(longestGap, before - lastTick);
            lastTick = before;
            ++ticks;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        longestMessage = std::max(longestMessage, GetTickCount() - before);
    }
    DWORD ended = GetTickCount();
    std::wprintf(L"scan and listing\t%lu ms\n", ended - started);
    std::wprintf(L"rows listed\t%zu\n", app.rows.size());
    std::wprintf(L"poll ticks\t%d\n", ticks);
    std::wprintf(L"longest gap between ticks\t%lu ms\n", longestGap);
    std::wprintf(L"longest single message\t%lu ms\n", longestMessage);
    DestroyWindow(app.hwnd);
    return 0;
}
