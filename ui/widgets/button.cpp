/*
 * A self-painted push button whose state is a heap object tied to the window from WM_NCCREATE to
 * WM_NCDESTROY. Input messages only change the hover, press and tracking flags and invalidate; the
 * look is worked out from them when WM_PAINT comes. A mouse release inside the button and the
 * Space and Enter keys all end in ButtonClick, which sends WM_COMMAND and waits, so the button may
 * be gone when it returns. Measuring and painting share GlyphWidth and TextFont, which keeps the
 * width reported to a layout in step with what is drawn.
 */
#include "ui/widgets/button.h"

#include <windowsx.h>

#include <algorithm>
#include <iterator>
#include <new>

#include "ui/widgets/gdi_scope.h"
#include "ui/widgets/messages.h"
#include "ui/widgets/palette.h"

namespace widgets {
namespace {

constexpr wchar_t kClassName[] = L"KVButton";

// What one state of a style paints: kNoColor leaves the fill or border out.
struct Look {
    COLORREF fill = kNoColor;
    COLORREF border = kNoColor;
    COLORREF text = 0;
    bool gloss = false;
    bool hoverLook = false; // the flat style's tinted hover fill, drawn instead of fill and border
};

// A pressed button is normally hovered too, so the press is tested first. With neither, fill and
// border stay at kNoColor and the panel shows through.
Look FlatLook(const ButtonData& data, bool enabled) {
    Look look;
    look.text = enabled ? Palette.c5 : Palette.c7;
    if (!enabled)
        return look;
    if (data.pressed)
        look.fill = Palette.c13;
    else if (data.hover)
        look.hoverLook = true;
    return look;
}

Look OutlinedLook(const ButtonData& data, bool enabled) {
    Look look;
    look.fill = Palette.c2;
    look.border = Palette.c3;
    look.text = enabled ? Palette.c5 : Palette.c7;
    look.gloss = enabled;
    // Disabling the button does not reset its flags, so both tests need the enabled check, or a
    // button disabled under the mouse would keep its hover fill.
    if (enabled && data.pressed)
        look.fill = Palette.c13;
    else if (enabled && data.hover)
        look.fill = Palette.c12;
    return look;
}

Look PrimaryLook(const ButtonData& data, bool enabled) {
    Look look;
    look.fill = Palette.c8;
    look.text = enabled ? Palette.c10 : Palette.c7;
    look.gloss = enabled;
    // Pressing drops the hover fill and shows the base fill again; that change is the only sign of
    // the press.
    if (!enabled)
        look.fill = Palette.c12;
    else if (data.hover && !data.pressed)
        look.fill = Palette.c9;
    return look;
}

Look LookOf(const ButtonData& data, bool enabled) {
    if (data.style == kFlatButton)
        return FlatLook(data, enabled);
    if (data.style == kPrimaryButton)
        return PrimaryLook(data, enabled);
    // An unknown style number is drawn as outlined.
    return OutlinedLook(data, enabled);
}

// The two fixed widths must match what DrawFilterClear and DrawFolder paint, since the caption is
// placed right after them.
int GlyphWidth(HDC dc, const std::wstring& glyph) {
    if (glyph == kFilterClearGlyph)
        return Scale(16);
    if (glyph == kFolderGlyph)
        return Scale(18);
    return TextWidth(dc, Fonts.symbol, glyph);
}

HFONT TextFont(const ButtonData& data) {
    return data.bold ? Fonts.bold : Fonts.text;
}

// The parent gets the button's handle and can answer differently for each button. One that passes
// the message to DefWindowProc yields 0, which is black.
COLORREF PanelColor(HWND button) {
    return static_cast<COLORREF>(
        SendMessageW(GetParent(button), MsgPanelColor, 0, reinterpret_cast<LPARAM>(button)));
}

void DrawBody(HDC dc, const RECT& client, const Look& look, COLORREF background) {
    int radius = Scale(4);
    // Has to come before the kNoColor test: a hovered flat button has neither fill nor border and
    // would be skipped there.
    if (look.hoverLook) {
        FillHover(dc, client, radius, background);
        return;
    }
    if (look.fill == kNoColor && look.border == kNoColor)
        return;
    // A border without a fill is painted over the panel colour, so the inside looks empty.
    FillRoundRect(dc, client, radius, look.fill == kNoColor ? background : look.fill, look.border);
    if (look.gloss && look.fill != kNoColor)
        FillGloss(dc, client, radius, look.fill);
}

// A funnel with a small cross at its lower right, in the text colour.
void DrawFilterClear(HDC dc, int x, int y, COLORREF color) {
    int unit = Scale(1);
    // Half a unit is added in whole pixels: a unit of 1 gives a pen of 1, a unit of 2 gives 3.
    GdiObject pen(CreatePen(PS_SOLID, std::max(1, unit + unit / 2), color));
    Selection usePen(dc, pen.Get());
    auto at = [x, y](int px, int py) { return POINT{x + Scale(px), y + Scale(py)}; };
    // Polyline does not close a shape, so the first point is repeated at the end.
    const POINT funnel[] = {at(0, 1), at(13, 1), at(8, 7), at(8, 13), at(5, 11), at(5, 7), at(0, 1)};
    Polyline(dc, funnel, static_cast<int>(std::size(funnel)));
    int cx = x + Scale(12), cy = y + Scale(12), half = Scale(3);
    // LineTo leaves out its end point: one pixel further draws the cross's last corner.
    MoveToEx(dc, cx - half, cy - half, nullptr);
    LineTo(dc, cx + half + 1, cy + half + 1);
    MoveToEx(dc, cx + half, cy - half, nullptr);
    LineTo(dc, cx - half - 1, cy + half + 1);
}

// A yellow folder in fixed colours, the same in every theme, as the shell draws folders.
void DrawFolder(HDC dc, int x, int y) {
    // The height follows from the width: 18 gives 72 / 5 = 14, a tab 7 wide and 2 high. DrawGlyph
    // centres the folder by that same 14, so a change of proportion must be made there too.
    int width = Scale(18), height = 4 * width / 5, tabWidth = 2 * width / 5;
    int tabHeight = std::max(2, height / 5);
    GdiObject pen(CreatePen(PS_SOLID, Scale(1), RGB(200, 142, 30)));
    GdiObject back(CreateSolidBrush(RGB(242, 184, 60)));
    GdiObject front(CreateSolidBrush(RGB(255, 207, 92)));
    Selection usePen(dc, pen.Get());
    {
        Selection useBrush(dc, back.Get());
        const POINT shape[] = {{x, y},
                               {x + tabWidth, y},
                               {x + tabWidth + tabHeight, y + tabHeight},
                               {x + width - 1, y + tabHeight},
                               {x + width - 1, y + height - 1},
                               {x, y + height - 1}};
        Polygon(dc, shape, static_cast<int>(std::size(shape)));
    }
    Selection useBrush(dc, front.Get());
    // Rectangle leaves out its right and bottom edges, so these full sizes end on the same pixels
    // as the polygon's "- 1" corners. At a height of 14 the front starts 2 + 2 = 4 below the top.
    Rectangle(dc, x, y + tabHeight + std::max(1, height / 6), x + width, y + height);
}

void DrawGlyph(HDC dc, const RECT& client, const std::wstring& glyph, int x, int width, COLORREF color) {
    int height = client.bottom - client.top;
    if (glyph == kFilterClearGlyph) {
        DrawFilterClear(dc, x, (height - Scale(16)) / 2, color);
        return;
    }
    if (glyph == kFolderGlyph) {
        DrawFolder(dc, x, (height - Scale(14)) / 2);
        return;
    }
    Selection useFont(dc, Fonts.symbol);
    RECT box = {x, 0, x + width, height};
    DrawTextW(dc, glyph.c_str(), static_cast<int>(glyph.size()), &box,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

// Glyph and text centred together, a gap between them when both are there.
void DrawContent(HDC dc, const RECT& client, const ButtonData& data, COLORREF color) {
    int gap = Scale(8);
    int glyphWidth = GlyphWidth(dc, data.glyph);
    HFONT font = TextFont(data);
    int textWidth = TextWidth(dc, font, data.text);
    int between = glyphWidth > 0 && textWidth > 0 ? gap : 0;
    // In a client 100 wide with a glyph of 16, a text of 40 and a gap of 8, x is (100 - 64) / 2 =
    // 18. The text then starts at 42 and ends at 82, which leaves 18 on the right as well.
    int x = (client.right - client.left - between - textWidth - glyphWidth) / 2;
    SetTextColor(dc, color);
    // Otherwise the text would paint a box in the DC's background colour over the fill and gloss.
    SetBkMode(dc, TRANSPARENT);
    if (!data.glyph.empty())
        DrawGlyph(dc, client, data.glyph, x, glyphWidth, color);
    x += glyphWidth + between; // the gap only stands between a glyph and a text
    if (data.text.empty())
        return;
    Selection useFont(dc, font);
    // DrawTextW clips to its box; two spare pixels leave room for a last letter that reaches past
    // its measured width.
    RECT box = {x, 0, x + textWidth + 2, client.bottom - client.top};
    DrawTextW(dc, data.text.c_str(), static_cast<int>(data.text.size()), &box,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

// The focus mark follows the system rule: hidden until the keyboard has been used in the window.
bool ShowsFocus(HWND button) {
    if (GetFocus() != button)
        return false;
    return !(SendMessageW(button, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
}

// DrawFocusRect combines by XOR, so a second call on the same pixels would remove the mark. It
// must follow a fresh painting of the button, as in PaintButton.
void DrawFocus(HDC dc, const RECT& client, COLORREF background) {
    RECT box = client;
    InflateRect(&box, -Scale(2), -Scale(2));
    SetTextColor(dc, Palette.c5);
    SetBkColor(dc, background);
    DrawFocusRect(dc, &box);
}

void Invalidate(HWND button) {
    // No erase is requested because PaintButton covers the whole client area.
    InvalidateRect(button, nullptr, FALSE);
}

void OnMouseMove(HWND button, ButtonData& data) {
    if (!data.hover) {
        data.hover = true;
        Invalidate(button);
    }
    // One request brings a single WM_MOUSELEAVE, so it is renewed only after OnMouseLeave has
    // cleared the flag. Without the request the hover look would never end.
    if (data.tracking)
        return;
    TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, button, 0};
    TrackMouseEvent(&track);
    data.tracking = true;
}

void OnLeftButtonDown(HWND button, ButtonData& data) {
    data.pressed = true;
    // With the capture a release outside the button still arrives here.
    SetCapture(button);
    Invalidate(button);
}

void OnLeftButtonUp(HWND button, ButtonData& data, LPARAM point) {
    // The flag is cleared before the capture is released, because ReleaseCapture sends
    // WM_CAPTURECHANGED at once and OnCaptureChanged must then find no press. The old value is
    // kept to decide about the click.
    bool wasPressed = data.pressed;
    data.pressed = false;
    // A mouse-leave ends the press but not the capture; give the capture back on every release,
    // or the button would swallow the next click anywhere in the window.
    if (GetCapture() == button)
        ReleaseCapture();
    // A press begun elsewhere or ended by leaving the button is no click.
    if (!wasPressed)
        return;
    Invalidate(button);
    // Under capture the point can lie outside and even be negative, hence the signed macros. In a
    // button 80 wide, x = 79 clicks while -1 and 80 do not.
    RECT client;
    GetClientRect(button, &client);
    if (PtInRect(&client, POINT{GET_X_LPARAM(point), GET_Y_LPARAM(point)}))
        ButtonClick(button); // last: the parent may destroy the button while handling the click
}

// Another window taking the capture cancels the press without a click.
void OnCaptureChanged(HWND button, ButtonData& data) {
    if (!data.pressed)
        return;
    data.pressed = false;
    Invalidate(button);
}

void OnMouseLeave(HWND button, ButtonData& data) {
    data.tracking = false;
    data.hover = false;
    // Sliding off with the button held gives up the press for good: coming back and releasing does
    // not click.
    data.pressed = false;
    Invalidate(button);
}

// Messages that change the button's state; false when the message is not one of them.
bool HandleInput(HWND button, ButtonData& data, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN:
        // Other keys are left to DefWindowProcW.
        if (wParam != VK_SPACE && wParam != VK_RETURN)
            return false;
        // The data may have been deleted when this returns, so nothing may read it afterwards.
        ButtonClick(button);
        return true;
    case WM_MOUSEMOVE:
        OnMouseMove(button, data);
        return true;
    case WM_LBUTTONDOWN:
        OnLeftButtonDown(button, data);
        return true;
    case WM_LBUTTONUP:
        OnLeftButtonUp(button, data, lParam);
        return true;
    case WM_CAPTURECHANGED:
        OnCaptureChanged(button, data);
        return true;
    case WM_MOUSELEAVE:
        OnMouseLeave(button, data);
        return true;
    }
    return false;
}

} // namespace

void RegisterButtonClass() {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    // The content is centred, so any change of size has to repaint everything, not just the newly
    // uncovered strip.
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = ButtonProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);
}

// Null for a window whose allocation failed and after WM_NCDESTROY, so callers must test the
// result.
ButtonData* ButtonDataOf(HWND button) {
    return reinterpret_cast<ButtonData*>(GetWindowLongPtrW(button, GWLP_USERDATA));
}

LRESULT CALLBACK ButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE:
        // No exception may leave a window procedure; without data the button paints its panel
        // colour and never clicks.
        SetWindowLongPtrW(button, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new (std::nothrow) ButtonData));
        // DefWindowProcW has to see this message as well: its result lets the creation go on.
        break;
    case WM_NCDESTROY:
        delete ButtonDataOf(button);
        // Cleared so that a later ButtonDataOf gets null and not a dangling pointer.
        SetWindowLongPtrW(button, GWLP_USERDATA, 0);
        break;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(button, &paint);
        PaintButton(button, dc);
        EndPaint(button, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        // Claims the erasing as done; the background is filled while painting, which avoids a
        // flash between the two.
        return 1;
    case WM_GETDLGCODE:
        return DLGC_BUTTON;
    // Focus and enabled state have no field in ButtonData. PaintButton asks the system for them,
    // so a repaint is all that is needed.
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
        Invalidate(button);
        return 0;
    default:
        if (ButtonData* data = ButtonDataOf(button);
            data && HandleInput(button, *data, message, wParam, lParam))
            return 0;
    }
    return DefWindowProcW(button, message, wParam, lParam);
}

HWND CreateButton(HWND parent, int id, const std::wstring& glyph, const std::wstring& text, int style) {
    HWND button = CreateWindowExW(0, kClassName, text.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 10,
                                  10, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                  GetModuleHandleW(nullptr), nullptr);
    // If the creation failed, the null handle yields no data and the fields are skipped. For a
    // child window the menu argument above carries the control id that ButtonClick reports.
    if (ButtonData* data = ButtonDataOf(button)) {
        data->glyph = glyph;
        data->text = text;
        data->style = style;
    }
    return button;
}

void SetButtonCaption(HWND button, const std::wstring& text) {
    ButtonData* data = ButtonDataOf(button);
    if (!data)
        return;
    data->glyph.clear();
    data->text = text;
    InvalidateRect(button, nullptr, FALSE);
}

// Mirrors the layout of DrawContent and adds the margins. At a scale of 1, a text of 40 and a
// glyph of 16 need 40 + 16 + 8 + 32 = 96 pixels, or 88 in the flat style.
int ButtonWidth(HWND button) {
    const ButtonData* data = ButtonDataOf(button);
    if (!data)
        return Scale(80);
    ScreenDc screen;
    int width = TextWidth(screen.Get(), TextFont(*data), data->text);
    if (!data->glyph.empty())
        width += GlyphWidth(screen.Get(), data->glyph) + (data->text.empty() ? 0 : Scale(8));
    return width + Scale(data->style == kFlatButton ? 24 : 32);
}

void ButtonClick(HWND button) {
    // Guards direct calls and key presses too, since neither has checked the enabled state before.
    if (!ButtonDataOf(button) || !IsWindowEnabled(button))
        return;
    SendMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

void PaintButton(HWND button, HDC windowDc) {
    BufferedDc buffer(button, windowDc);
    HDC dc = buffer.Dc();
    const RECT& client = buffer.Client();
    COLORREF background = PanelColor(button);
    // Filled before the data is looked up, so a window without data still shows its panel. The
    // later steps paint over each other in this order, the focus mark last.
    FillSolid(dc, client, background);
    const ButtonData* data = ButtonDataOf(button);
    if (!data)
        return;
    Look look = LookOf(*data, IsWindowEnabled(button));
    DrawBody(dc, client, look, background);
    DrawContent(dc, client, *data, look.text);
    if (ShowsFocus(button))
        DrawFocus(dc, client, background);
}

} // namespace widgets
