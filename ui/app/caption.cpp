/*
 * Lets the main window draw its own title bar inside the client area and also switches the result
 * list between its two views. OnNcCalcSize removes the standard frame, and OnNcHitTest then tells
 * Windows which points act as resize border, icon or caption. The three caption buttons are
 * reported as client area, so their mouse input goes through CaptionMouseMove, CaptionButtonDown
 * and CaptionButtonUp. These share hotCaptionButton and pressedCaptionButton (-1 for none), which
 * DrawCaption reads when painting. Button clicks and system menu choices both end as WM_SYSCOMMAND
 * messages to the window.
 */
#include "ui/app/app.h"

#include <windowsx.h>

#include <string>

#include "ui/app/banner.h"
#include "ui/folders/settings.h"
#include "ui/widgets/button.h"
#include "ui/widgets/gdi_scope.h"
#include "ui/widgets/palette.h"
#include "update/updater.h"

using widgets::Fonts;
using widgets::Palette;
using widgets::Scale;

using widgets::FillSolid;
using widgets::TextWidth;

namespace {

// Sizes here are unscaled pixels and go through Scale at each use. Button indexes run from the
// left: 0 minimise, 1 maximise or restore, 2 close.
constexpr int kCaptionHeight = 40;
constexpr int kCaptionButtonWidth = 46;
constexpr int kCaptionButtonCount = 3;
constexpr int kCloseButton = 2;
constexpr int kResizeBorder = 6;
constexpr int kIconAreaWidth = 42; // a click here opens the system menu, a double click closes
constexpr int kIconSize = 20;
constexpr COLORREF kCloseHoverFill = RGB(232, 17, 35);
constexpr COLORREF kClosePressedFill = RGB(241, 112, 122);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr UINT kCaptionText = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;

// Commands of the view menu.
constexpr UINT kViewDetails = 441;
// CheckMenuRadioItem takes the two ids as a first-to-last range, so they must stay adjacent and in
// this order. Neither may be 0, which TrackPopupMenu returns when nothing is chosen.
constexpr UINT kViewNamesOnly = 442;

// Draws one caption text from x up to right and returns where the next text starts, gap after it.
int DrawCaptionText(HDC dc, const RECT& caption, int x, int right, HFONT font, COLORREF color,
                    const std::wstring& text, int gap, UINT extraFormat = 0) {
    if (x >= right)
        return x;
    widgets::Selection use(dc, font);
    SetTextColor(dc, color);
    RECT rect = {x, caption.top, right, caption.bottom};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, kCaptionText | extraFormat);
    // Advances by the full text width even when the drawing was clipped at right. The result can
    // then lie past right, which makes the next call draw nothing. With x 44, a text 60 wide and a
    // gap of 6, the next text starts at 110.
    return x + TextWidth(dc, font, text) + gap;
}

// The resizing code of a point on the 6 px border of a normal window, or HTNOWHERE.
LRESULT BorderHit(POINT point, const RECT& client) {
    int border = Scale(kResizeBorder);
    bool left = point.x < border;
    bool right = point.x >= client.right - border;
    bool top = point.y < border;
    bool bottom = point.y >= client.bottom - border;
    // Corners are tested before edges; otherwise an edge would claim them and diagonal resizing
    // would be lost. With a client width of 800 and a border of 6, x from 794 counts as right.
    if (top && left)
        return HTTOPLEFT;
    if (top && right)
        return HTTOPRIGHT;
    if (bottom && left)
        return HTBOTTOMLEFT;
    if (bottom && right)
        return HTBOTTOMRIGHT;
    if (top)
        return HTTOP;
    if (bottom)
        return HTBOTTOM;
    if (left)
        return HTLEFT;
    if (right)
        return HTRIGHT;
    return HTNOWHERE;
}

// Reads the zoomed state at the moment of the click, by the same test as CaptionGlyph, so the
// command matches the glyph shown.
WPARAM CaptionButtonCommand(HWND window, int index) {
    if (index == 0)
        return SC_MINIMIZE;
    if (index == 1)
        return IsZoomed(window) ? SC_RESTORE : SC_MAXIMIZE;
    return SC_CLOSE;
}

int CaptionGlyph(HWND window, int index) {
    if (index == 0)
        return kGlyphMinimize;
    if (index == 1)
        return IsZoomed(window) ? kGlyphRestore : kGlyphMaximize;
    return kGlyphClose;
}

RECT ToScreen(HWND window, RECT rect) {
    // The count of 2 maps the rectangle as its two corner points; the null target means screen
    // coordinates.
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

} // namespace

// With wParam set, returning 0 and leaving rgrc[0] alone makes the client area cover the whole
// window, which is what gives DrawCaption its room.
LRESULT App::OnNcCalcSize(WPARAM wParam, LPARAM lParam) {
    if (!wParam)
        return DefWindowProcW(hwnd, WM_NCCALCSIZE, wParam, lParam);
    // A maximised window extends past the screen by its frame; keep the content on screen.
    if (IsZoomed(hwnd)) {
        RECT& client = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0];
        int padding = GetSystemMetrics(SM_CXPADDEDBORDER);
        // The padded border has only one metric, used for both directions. With a frame of 4 and a
        // padding of 4, each side moves in by 8.
        int dx = GetSystemMetrics(SM_CXFRAME) + padding;
        int dy = GetSystemMetrics(SM_CYFRAME) + padding;
        InflateRect(&client, -dx, -dy);
    }
    return 0;
}

// The order matters: the resize border wins over the buttons, so the top few pixels of a button
// still resize a normal window. A maximised window skips the border test, and its buttons react
// right up to the screen edge.
LRESULT App::OnNcHitTest(LPARAM lParam) {
    POINT point = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ScreenToClient(hwnd, &point);
    RECT client{};
    GetClientRect(hwnd, &client);
    if (!IsZoomed(hwnd)) {
        LRESULT border = BorderHit(point, client);
        if (border != HTNOWHERE)
            return border;
    }
    // HTCLIENT makes Windows send ordinary client mouse messages for the buttons. As HTCAPTION, a
    // press on them would start dragging the window.
    for (int i = 0; i < kCaptionButtonCount; ++i) {
        RECT button = CaptionButtonRect(i);
        if (PtInRect(&button, point))
            return HTCLIENT;
    }
    if (point.y < captionBar.bottom)
        return point.x < Scale(kIconAreaWidth) ? HTSYSMENU : HTCAPTION;
    return HTCLIENT;
}

LRESULT App::OnNcActivate(WPARAM wParam) {
    windowActive = wParam != 0;
    InvalidateRect(hwnd, &captionBar, FALSE);
    // lParam -1 keeps the default handling from painting a standard non-client area.
    return DefWindowProcW(hwnd, WM_NCACTIVATE, wParam, -1);
}

LRESULT App::OnNcButton(UINT message, WPARAM wParam, LPARAM lParam) {
    bool onIcon = wParam == HTSYSMENU;
    bool onCaption = onIcon || wParam == HTCAPTION;
    if (message == WM_NCLBUTTONDOWN && onIcon) {
        // Taken before the menu opens, because ShowSystemMenu returns only after the menu has
        // closed.
        ULONGLONG opened = GetTickCount64();
        RECT icon = ToScreen(hwnd, {0, 0, Scale(kIconAreaWidth), captionBar.bottom});
        if (ShowSystemMenu(icon.left, icon.bottom) != 0)
            return 0;
        // A second click on the icon dismisses the menu; taken together they close the window,
        // as a double click on a standard caption icon does.
        POINT cursor{};
        GetCursorPos(&cursor);
        // With a double-click time of 500 ms, a menu dismissed after 300 ms with the cursor still
        // on the icon closes the window; after 700 ms only the menu goes away.
        if (GetTickCount64() - opened <= GetDoubleClickTime() && PtInRect(&icon, cursor))
            PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    if (message == WM_NCLBUTTONDBLCLK && onIcon) {
        PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    if (message == WM_NCRBUTTONDOWN && onCaption)
        return 0;
    if (message == WM_NCRBUTTONUP && onCaption) {
        // The message already carries screen coordinates, as TrackPopupMenu expects, so nothing is
        // converted.
        ShowSystemMenu(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void App::CaptionMouseMove(POINT point) {
    int hot = -1;
    for (int i = 0; i < kCaptionButtonCount; ++i) {
        RECT button = CaptionButtonRect(i);
        if (PtInRect(&button, point))
            hot = i;
    }
    // Repaints only when the hovered button changes, not on every mouse move.
    if (hot == hotCaptionButton)
        return;
    hotCaptionButton = hot;
    InvalidateRect(hwnd, &captionBar, FALSE);
}

// Relies on the hover index left by the last CaptionMouseMove; false means the press was not on a
// caption button. The capture ensures that a release outside the window still arrives.
bool App::CaptionButtonDown() {
    if (hotCaptionButton < 0)
        return false;
    pressedCaptionButton = hotCaptionButton;
    SetCapture(hwnd);
    InvalidateRect(hwnd, &captionBar, FALSE);
    return true;
}

bool App::CaptionButtonUp(POINT point) {
    if (pressedCaptionButton < 0)
        return false;
    int pressed = pressedCaptionButton;
    // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once, so that a handler
    // finds no press in progress.
    pressedCaptionButton = -1;
    ReleaseCapture();
    // The release point decides, not the hover index: letting go outside the pressed button
    // cancels the click but still counts as handled.
    RECT button = CaptionButtonRect(pressed);
    bool released = PtInRect(&button, point) != FALSE;
    hotCaptionButton = released ? pressed : -1;
    InvalidateRect(hwnd, &captionBar, FALSE);
    if (!released)
        return true;
    hotCaptionButton = -1;
    // The hover is cleared first because the command may move the button from under the cursor. No
    // member is touched afterwards, as SC_CLOSE may end the window.
    SendMessageW(hwnd, WM_SYSCOMMAND, CaptionButtonCommand(hwnd, pressed), 0);
    return true;
}

void App::CaptionMouseLeave() {
    // During a press the capture keeps the moves coming, so CaptionMouseMove tracks the hover and
    // a leave is ignored.
    if (hotCaptionButton < 0 || pressedCaptionButton >= 0)
        return;
    hotCaptionButton = -1;
    InvalidateRect(hwnd, &captionBar, FALSE);
}

RECT App::CaptionButtonRect(int index) {
    RECT client{};
    GetClientRect(hwnd, &client);
    int width = Scale(kCaptionButtonWidth);
    // Worked out from the current client width, so nothing needs updating after a resize. With a
    // width of 800 and buttons of 46, index 0 spans 662 to 708 and index 2 spans 754 to 800.
    return {client.right - (kCaptionButtonCount - index) * width, 0,
            client.right - (kCaptionButtonCount - 1 - index) * width, Scale(kCaptionHeight)};
}

void App::DrawCaption(HDC dc) {
    FillSolid(dc, captionBar, Palette.c0);
    int captionHeight = captionBar.bottom - captionBar.top;
    if (captionIcon)
        DrawIconEx(dc, Scale(14), captionBar.top + (captionHeight - Scale(kIconSize)) / 2, captionIcon,
                   Scale(kIconSize), Scale(kIconSize), 0, nullptr, DI_NORMAL);

    // The texts stop short of the theme button (or of the caption buttons while it is missing).
    int right = CaptionButtonRect(0).left - Scale(12);
    if (themeButton) {
        RECT button{};
        GetWindowRect(themeButton, &button);
        MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&button), 2);
        right = button.left - Scale(12);
    }
    SetBkMode(dc, TRANSPARENT);
    COLORREF name = windowActive ? Palette.c5 : Palette.c7;
    COLORREF other = windowActive ? Palette.c6 : Palette.c7;
    // Each text starts where the previous one ended; only the last is shortened with an ellipsis,
    // the others are cut off at right.
    int x = DrawCaptionText(dc, captionBar, Scale(44), right, Fonts.bold, name, L"Kelvora", Scale(6));
    x = DrawCaptionText(dc, captionBar, x, right, Fonts.small, other, L"v" + std::wstring(Update::Version),
                         Scale(12));
    DrawCaptionText(dc, captionBar, x, right, Fonts.text, other, L"삭제된 파일·폴더 복구", 0,
                    DT_END_ELLIPSIS);

    for (int i = 0; i < kCaptionButtonCount; ++i) {
        RECT button = CaptionButtonRect(i);
        bool hovered = i == hotCaptionButton;
        // Dragging off the pressed button drops its pressed look, and dragging back restores it.
        bool pressedLook = hovered && i == pressedCaptionButton;
        COLORREF glyph = windowActive ? Palette.c5 : Palette.c7;
        if (hovered && i == kCloseButton) {
            FillSolid(dc, button, pressedLook ? kClosePressedFill : kCloseHoverFill);
            glyph = kWhite;
        } else if (hovered) {
            FillSolid(dc, button, pressedLook ? Palette.c4 : Palette.c12);
            if (!pressedLook) {
                RECT gloss = button;
                InflateRect(&gloss, Scale(1), Scale(1));
                widgets::FillGloss(dc, gloss, 0, Palette.c12);
            }
        }
        DrawCaptionGlyph(dc, button, CaptionGlyph(hwnd, i), glyph);
    }
}

UINT App::ShowSystemMenu(int x, int y) {
    // This is the window's own copy of the menu, so it is not destroyed here, and the item states
    // are set afresh at each opening. For a maximised window, Move, Size and Maximize are greyed
    // while Restore and Minimize stay enabled.
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    if (!menu)
        return 0;
    bool maximized = IsZoomed(hwnd) != FALSE;
    bool minimized = IsIconic(hwnd) != FALSE;
    UINT sized = maximized || minimized ? MF_GRAYED : MF_ENABLED;
    UINT restorable = maximized || minimized ? MF_ENABLED : MF_GRAYED;
    EnableMenuItem(menu, SC_RESTORE, MF_BYCOMMAND | restorable);
    EnableMenuItem(menu, SC_MOVE, MF_BYCOMMAND | sized);
    EnableMenuItem(menu, SC_SIZE, MF_BYCOMMAND | sized);
    EnableMenuItem(menu, SC_MINIMIZE, MF_BYCOMMAND | (minimized ? MF_GRAYED : MF_ENABLED));
    EnableMenuItem(menu, SC_MAXIMIZE, MF_BYCOMMAND | (maximized ? MF_GRAYED : MF_ENABLED));
    EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
    SetMenuDefaultItem(menu, SC_CLOSE, FALSE);
    // TPM_RETURNCMD hands back the chosen id instead of sending it, so it is posted below. A
    // result of 0 means nothing was chosen, which OnNcButton relies on to detect a dismissed menu.
    auto command =
        static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, hwnd, nullptr));
    if (command != 0)
        PostMessageW(hwnd, WM_SYSCOMMAND, command, 0);
    return command;
}

void App::SetViewMode(bool namesOnly, bool store) {
    bool wasNamesOnly = namesOnlyView;
    // Read before the view changes, and only when coming from the details view; otherwise the list
    // view's 280 would replace the width to be restored later.
    if (namesOnly && !wasNamesOnly)
        detailsNameWidth = static_cast<int>(SendMessageW(resultList, LVM_GETCOLUMNWIDTH, 0, 0));
    namesOnlyView = namesOnly;
    SendMessageW(resultList, LVM_SETVIEW, namesOnly ? LV_VIEW_LIST : LV_VIEW_DETAILS, 0);
    // In the list view the width of column 0 is the width of each column of names.
    if (namesOnly)
        SendMessageW(resultList, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(Scale(280), 0));
    else if (wasNamesOnly && detailsNameWidth > 0)
        SendMessageW(resultList, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(detailsNameWidth, 0));

    if (widgets::ButtonData* data = widgets::ButtonDataOf(viewButton)) {
        data->glyph = L"☰";
        data->text = namesOnly ? L"간단히 ▼" : L"자세히 ▼";
        InvalidateRect(viewButton, nullptr, FALSE);
    }
    // With store false the view and the button text change, but nothing is saved and Layout does
    // not run here.
    if (!store)
        return;
    DWORD value = namesOnly ? 1 : 0;
    WriteSetting(L"View", REG_DWORD, &value, sizeof value);
    Layout();
}

void App::ShowViewMenu() {
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    AppendMenuW(menu, MF_STRING, kViewDetails, L"자세히 (열 모두 보기)");
    AppendMenuW(menu, MF_STRING, kViewNamesOnly, L"간단히 (이름만 여러 줄로)");
    CheckMenuRadioItem(menu, kViewDetails, kViewNamesOnly, namesOnlyView ? kViewNamesOnly : kViewDetails,
                       MF_BYCOMMAND);
    RECT button{};
    GetWindowRect(viewButton, &button);
    auto choice = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTALIGN, button.right, button.bottom, 0, hwnd, nullptr));
    // The choice is already held as a number, so the menu can go before the view changes. A
    // dismissed menu gives 0, which matches neither id.
    DestroyMenu(menu);
    if (choice == kViewDetails || choice == kViewNamesOnly)
        SetViewMode(choice == kViewNamesOnly, true);
}
