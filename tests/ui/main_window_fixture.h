// The steps the window tests share: a fresh start of the real main window in this process (new
// settings with the agreement accepted, no drive scanned, a newly constructed App), waiting for
// the running job, and closing the window without the closing sequence.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <memory>

#include "tests/ui/screenshot.h"
#include "tests/ui/widget_host.h"
#include "ui/app/app.h"
#include "ui/app/scanned_drive_mask.h"
#include "ui/folders/settings.h"
#include "ui/widgets/button.h"

namespace testui {

inline void InitCommonControlsForTests() {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_DATE_CLASSES |
                                                          ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
}

// Destroys the window directly, as a declined agreement does, and drops the quit message.
inline void CloseMainWindow() {
    if (app.hwnd && IsWindow(app.hwnd))
        DestroyWindow(app.hwnd);
    Pump(20);
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

// Settings cleared but for the accepted agreement, no drive scanned (only tests clear the mask).
inline void ResetProgramState() {
    ParkCursor();
    RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
    DWORD accepted = 1;
    WriteSetting(L"EulaAccepted", REG_DWORD, &accepted, sizeof accepted);
    ScannedDriveMask = 0;
}

// A new App and its window, made the way the program's start makes them; false when the window
// could not be created.
inline bool OpenMainWindow() {
    CloseMainWindow();
    std::destroy_at(&app);
    std::construct_at(&app);
    app.instance = GetModuleHandleW(nullptr);
    app.CreateMainWindow(SW_SHOWNORMAL);
    Pump(100);
    return app.hwnd != nullptr;
}

// Pumps messages until the running job ended (its finish step ran), at most timeout ms.
inline bool WaitForJob(DWORD timeout = 120000) {
    DWORD start = GetTickCount();
    while (app.job != App::None && GetTickCount() - start < timeout)
        Pump(20);
    return app.job == App::None;
}

// The test drive Q: as its card: \\.\Q: reads the NTFS fixture image.
inline DriveInfo TestDriveQ() {
    DriveInfo card;
    card.path = L"Q:\\";
    card.name = L"테스트 드라이브 (Q:)";
    card.detail1 = L"NTFS";
    card.usedPercent = 10;
    return card;
}

// The text a KVButton paints (its window text is not what it shows).
inline std::wstring ButtonText(HWND button) {
    const widgets::ButtonData* data = widgets::ButtonDataOf(button);
    return data ? data->text : std::wstring();
}

} // namespace testui
