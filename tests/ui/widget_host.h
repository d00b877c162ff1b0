// A parent window for control tests that answers the panel-colour question like the main window
// and records the WM_COMMAND messages it gets, and a canvas that renders a control's paint
// routine into a memory bitmap for reading pixels back.
#pragma once

#include <windows.h>

#include <vector>

#include "ui/widgets/messages.h"
#include "ui/widgets/palette.h"

namespace testui {

// Moves the mouse pointer to the screen's far corner, away from every test window, so that no
// control sees a real hover it was not given.
inline void ParkCursor() {
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
}

// One WM_COMMAND the host received.
struct Command {
    int id;
    int code;
    HWND from;
};

// A visible borderless top-level window at (20, 20) whose panel colour is the theme's c1.
class Host {
public:
    Host(int width, int height) {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = Proc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = L"KVWidgetTestHost";
        RegisterClassExW(&windowClass);
        window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                                 20, 20, width, height, nullptr, nullptr, windowClass.hInstance, nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host() { DestroyWindow(window); }

    HWND Window() const { return window; }

    // Repaints the host and every child through their WM_PAINT, as the screen shows them.
    void Redraw() const {
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    }

    std::vector<Command> commands;

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* host = reinterpret_cast<Host*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        switch (message) {
        case widgets::MsgPanelColor:
            return widgets::Palette.c1;
        case WM_ERASEBKGND: {
            RECT client;
            GetClientRect(window, &client);
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetBkColor(dc, widgets::Palette.c1);
            ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
            return 1;
        }
        case WM_COMMAND:
            if (host)
                host->commands.push_back({LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND window;
};

// A 32-bit memory bitmap the size of a window's client area, to paint a control into.
class Canvas {
public:
    explicit Canvas(HWND window) {
        RECT client;
        GetClientRect(window, &client);
        width = client.right;
        height = client.bottom;
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        void* bits = nullptr;
        bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ReleaseDC(nullptr, screen);
        old = SelectObject(dc, bitmap);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }

    HDC Dc() const { return dc; }
    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }

    // How many pixels of area have exactly the colour.
    int Count(const RECT& area, COLORREF color) const {
        int n = 0;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                n += At(x, y) == color;
        return n;
    }

    int width;
    int height;

private:
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

} // namespace testui
