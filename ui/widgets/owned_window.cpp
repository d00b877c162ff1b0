/*
 * Registers a window class that takes its instance handle and icons from an owner window, so that
 * a secondary window opened under it shows the owner's icons.
 */
#include "ui/widgets/owned_window.h"

namespace widgets {

bool RegisterOwnedWindowClass(HWND owner, const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = reinterpret_cast<HICON>(SendMessageW(owner, WM_GETICON, ICON_BIG, 0));
    windowClass.hIconSm = reinterpret_cast<HICON>(SendMessageW(owner, WM_GETICON, ICON_SMALL, 0));
    windowClass.lpszClassName = name;
    // A name already registered for the same instance makes this fail.
    return RegisterClassExW(&windowClass) != 0;
}

} // namespace widgets
