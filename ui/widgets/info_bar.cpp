/*
 * Draws a message bar as a child window, runs its mouse handling and tells the parent when the
 * room it needs may have changed. The show functions store the message in the window's data and
 * send the parent a relayout request, during which the parent can ask for the bar's height and
 * visibility. Measuring and painting share one text rectangle and the same wrapping flags, so the
 * two agree. A paint also records where the link and close box lie, and the mouse handlers test
 * those rectangles. The one-line and list forms first run the plain show function, which resets
 * the message, then change what differs.
 */
#include "ui/widgets/info_bar.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <new>

#include "ui/widgets/gdi_scope.h"
#include "ui/widgets/messages.h"
#include "ui/widgets/palette.h"

namespace widgets {
namespace {

constexpr wchar_t kClassName[] = L"KVInfoBar";
constexpr wchar_t kMark = L'\u0001';
constexpr wchar_t kCloseGlyph[] = L"\u2715";
// DT_VCENTER works only together with DT_SINGLELINE. DT_NOPREFIX keeps an '&' in the text as a
// plain character.
constexpr UINT kCentred = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
// Used for measuring as well as drawing, so that both break the lines at the same places.
constexpr UINT kWrapped = DT_WORDBREAK | DT_NOPREFIX;

// What the mouse is over.
constexpr int kHoverNone = 0;
constexpr int kHoverLink = 1;
constexpr int kHoverClose = 2;

// Per-window data, owned through GWLP_USERDATA from WM_NCCREATE to WM_NCDESTROY.
struct InfoBarData {
    Severity severity = kSeverityInfo;
    std::wstring title;
    std::wstring text;
    std::wstring linkText;
    std::function<void()> action;
    RECT linkRect{};  // written by every paint, empty while no link is drawn; the hit tests use it
    RECT closeRect{}; // likewise for the close box
    // The bar's own record, separate from the window's visible state; it is set before the parent
    // is asked to lay out again.
    bool visible = false;
    int hoverPart = kHoverNone;
    bool tracking = false; // a TME_LEAVE request is active
    bool singleLine = false;
    bool closable = true;
    bool primaryLink = false;
    std::wstring tipText;
    HWND tooltip = nullptr; // created by the first one-line message
    // Set by ShowInfoList: an empty list is still the list form, which needs no height at all.
    bool listForm = false;
    std::vector<InfoItem> list;
};

// The colours and glyph of a severity.
struct SeverityLook {
    COLORREF background;
    COLORREF accent;
    const wchar_t* glyph;
};

// Reads Palette on each call instead of keeping colours in the bar, so a paint uses the palette in
// force at that moment.
SeverityLook LookOf(Severity severity) {
    switch (severity) {
    case kSeveritySuccess:
        return {Palette.c19, Palette.c23, L"\u2714"};
    case kSeverityWarning:
        return {Palette.c20, Palette.c24, L"\u26A0"};
    case kSeverityError:
        return {Palette.c21, Palette.c25, L"\u2716"};
    default:
        return {Palette.c18, Palette.c22, L"\u2139"};
    }
}

// Null until WM_NCCREATE has stored the data and again after WM_NCDESTROY, so callers have to
// check the result.
InfoBarData* DataOf(HWND bar) {
    return reinterpret_cast<InfoBarData*>(GetWindowLongPtrW(bar, GWLP_USERDATA));
}

// Height of text word-wrapped between left and right.
int WrappedHeight(HDC dc, HFONT font, const std::wstring& text, int left, int right) {
    Selection use(dc, font);
    RECT rect = {left, 0, right, 0};
    // DT_CALCRECT draws nothing: it moves rect.bottom down to the end of the wrapped text.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, DT_CALCRECT | kWrapped);
    return rect.bottom - rect.top;
}

// rect is taken by value because DrawTextW wants a writable rectangle; the caller's copy stays as
// it was.
void DrawIn(HDC dc, HFONT font, COLORREF color, const std::wstring& text, RECT rect, UINT format) {
    Selection use(dc, font);
    SetTextColor(dc, color);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
}

// SendMessageW returns only after the parent has handled the request, and the parent may call
// InfoBarHeight or InfoBarVisible meanwhile. The data must therefore be up to date before this is
// called.
void Relayout(HWND bar) {
    SendMessageW(GetParent(bar), MsgRelayout, 0, 0);
}

COLORREF PanelColor(HWND bar) {
    return static_cast<COLORREF>(
        SendMessageW(GetParent(bar), MsgPanelColor, 0, reinterpret_cast<LPARAM>(bar)));
}

// Adds up the same pieces and gaps as PaintList, so a change to one needs the same change in the
// other. Taking Scale(n) as n, with labels 20 high, paragraphs 40 and a warning of 20 on the
// second of two items: 3+20+40 = 63, then 10+63+2+20 more, 158 in all. PaintList starts at 10 and
// ends at 168.
int ListHeight(HDC dc, const std::vector<InfoItem>& list, const RECT& area) {
    int height = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        auto [paragraph, warning] = SplitAtMark(list[i].text);
        if (i > 0)
            height += Scale(10);
        height += Scale(3) + WrappedHeight(dc, Fonts.heading, list[i].label, area.left, area.right);
        height += WrappedHeight(dc, Fonts.text, paragraph, area.left, area.right);
        if (!warning.empty())
            height += Scale(2) + WrappedHeight(dc, Fonts.text, warning, area.left, area.right);
    }
    return height;
}

// Uses the client's full height, not the text area's top, so that DT_VCENTER centres both pieces
// in the bar. The text starts 10 scaled pixels after the title's measured width, and what does not
// fit ends in an ellipsis.
void PaintSingleLine(HDC dc, const InfoBarData& data, const RECT& area, const RECT& client) {
    RECT title = {area.left, client.top, area.right, client.bottom};
    DrawIn(dc, Fonts.bold, Palette.c5, data.title, title, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    RECT text = {area.left + TextWidth(dc, Fonts.bold, data.title) + Scale(10), client.top, area.right,
                 client.bottom};
    DrawIn(dc, Fonts.text, Palette.c6, data.text, text,
           DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void PaintMessage(HDC dc, const InfoBarData& data, const RECT& area) {
    DrawIn(dc, Fonts.bold, Palette.c5, data.title, area, kWrapped);
    RECT text = area;
    // The same title height plus gap that InfoBarHeight counts: a title 20 high in an area
    // starting at 10 puts the text at 32, taking Scale(n) as n.
    text.top += WrappedHeight(dc, Fonts.bold, data.title, area.left, area.right) + Scale(2);
    DrawIn(dc, Fonts.text, Palette.c6, data.text, text, kWrapped);
}

void PaintList(HDC dc, const InfoBarData& data, const RECT& area) {
    COLORREF warningColor = Palette.dark ? RGB(255, 107, 107) : RGB(208, 32, 32);
    int y = Scale(10);
    // Each piece is drawn from y down to the area's bottom and y moves on by its measured height.
    auto draw = [&](HFONT font, COLORREF color, const std::wstring& text) {
        DrawIn(dc, font, color, text, {area.left, y, area.right, area.bottom}, kWrapped);
        y += WrappedHeight(dc, font, text, area.left, area.right);
    };
    for (size_t i = 0; i < data.list.size(); ++i) {
        auto [paragraph, warning] = SplitAtMark(data.list[i].text);
        if (i > 0)
            y += Scale(10);
        draw(Fonts.heading, Palette.c5, data.list[i].label);
        y += Scale(3);
        draw(Fonts.text, Palette.c6, paragraph);
        if (warning.empty())
            continue;
        y += Scale(2);
        draw(Fonts.text, warningColor, warning);
    }
}

void PaintCloseBox(HDC dc, InfoBarData& data, const RECT& client) {
    // Emptied first, so that a bar that is no longer closable does not react at the old place:
    // PtInRect is false for an empty rectangle.
    data.closeRect = {};
    if (!data.closable)
        return;
    data.closeRect = {client.right - Scale(38), Scale(6), client.right - Scale(8), Scale(34)};
    bool hovered = data.hoverPart == kHoverClose;
    if (hovered)
        FillHover(dc, data.closeRect, Scale(4), Palette.c12);
    DrawIn(dc, Fonts.symbol, hovered ? Palette.c5 : Palette.c6, kCloseGlyph, data.closeRect, kCentred);
}

void PaintLink(HDC dc, InfoBarData& data, const RECT& client) {
    data.linkRect = {};
    if (data.linkText.empty())
        return;
    // Leaves 8 scaled pixels between link and close box, or between link and bar edge when there
    // is no box. Taking Scale(n) as n, in a closable bar 600 wide with link text 50 wide, right is
    // 554 and the link spans 480 to 554; the close box begins at 562 and the text area ends at
    // 470.
    int right = client.right - Scale(data.closable ? 46 : 8);
    data.linkRect = {right - Scale(24) - TextWidth(dc, Fonts.text, data.linkText), Scale(6), right,
                     Scale(34)};
    bool hovered = data.hoverPart == kHoverLink;
    COLORREF textColor = Palette.c5;
    if (data.primaryLink) {
        COLORREF fill = hovered ? Palette.c9 : Palette.c8;
        FillRoundRect(dc, data.linkRect, Scale(4), fill, kNoColor);
        // The gloss goes over the fill and the label is drawn after both, so this order has to
        // stay.
        FillGloss(dc, data.linkRect, Scale(4), fill);
        textColor = Palette.c10;
    } else {
        FillRoundRect(dc, data.linkRect, Scale(4), hovered ? Palette.c12 : Palette.c2,
                      hovered ? Palette.c8 : Palette.c3);
    }
    DrawIn(dc, Fonts.text, textColor, data.linkText, data.linkRect, kCentred);
}

void PaintInfoBar(HWND bar, HDC windowDc) {
    BufferedDc buffer(bar, windowDc);
    HDC dc = buffer.Dc();
    const RECT& client = buffer.Client();
    // Covers the whole client area with the parent's colour first, since the corners outside the
    // rounded panel would otherwise be left unpainted.
    FillSolid(dc, client, PanelColor(bar));
    InfoBarData* data = DataOf(bar);
    if (!data)
        return;
    SeverityLook look = LookOf(data->severity);
    FillRoundRect(dc, client, Scale(6), look.background, Palette.c3);
    SetBkMode(dc, TRANSPARENT);
    DrawIn(dc, Fonts.symbol, look.accent, look.glyph, {Scale(14), Scale(9), Scale(36), Scale(31)}, kCentred);
    RECT area = InfoBarTextRect(bar, client.right - client.left);
    // InfoBarTextRect returns a bottom of 0; drawing needs a real lower edge or the text would be
    // clipped away.
    area.bottom = client.bottom;
    if (data->listForm)
        PaintList(dc, *data, area);
    else if (data->singleLine)
        PaintSingleLine(dc, *data, area, client);
    else
        PaintMessage(dc, *data, area);
    // Drawn after the text, so that the close box and link lie on top when the text area's minimum
    // width makes them overlap in a narrow bar.
    PaintCloseBox(dc, *data, client);
    PaintLink(dc, *data, client);
}

// The signed client coordinates of a mouse message.
POINT PointOf(LPARAM lParam) {
    return {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

// Mouse moves arrive in a stream; repainting only when the part changes keeps them cheap.
void SetHover(HWND bar, InfoBarData& data, int part) {
    if (data.hoverPart == part)
        return;
    data.hoverPart = part;
    InvalidateRect(bar, nullptr, FALSE);
}

LRESULT OnMouseMove(HWND bar, InfoBarData& data, POINT point) {
    SetHover(bar, data,
             PtInRect(&data.linkRect, point)    ? kHoverLink
             : PtInRect(&data.closeRect, point) ? kHoverClose
                                                : kHoverNone);
    // A leave request is used up by one WM_MOUSELEAVE, which clears the flag, so the next move
    // asks again. If TrackMouseEvent fails the flag stays false and the following move retries.
    if (!data.tracking) {
        TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, bar, 0};
        data.tracking = TrackMouseEvent(&track);
    }
    return 0;
}

LRESULT OnButtonUp(HWND bar, InfoBarData& data, POINT point) {
    if (PtInRect(&data.closeRect, point)) {
        HideInfoBar(bar);
        return 0;
    }
    // A link may be shown without an action; calling an empty std::function would throw, so such a
    // click ends here.
    if (!PtInRect(&data.linkRect, point) || !data.action)
        return 0;
    // The action may show another message in this bar, which replaces data.action while it runs.
    std::function<void()> action = data.action;
    // Nothing after this call may use data: an action that destroyed the bar would have freed it.
    action();
    return 0;
}

// WM_SETCURSOR carries a hit-test code but no coordinates, so the position is asked for and
// converted to client coordinates, in which the rectangles are kept.
bool CursorOverPart(HWND bar, const InfoBarData& data) {
    POINT point;
    GetCursorPos(&point);
    ScreenToClient(bar, &point);
    return PtInRect(&data.linkRect, point) || PtInRect(&data.closeRect, point);
}

LRESULT CALLBACK InfoBarProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        // An exception must not unwind through the system's frames: fail the creation instead.
        auto* data = new (std::nothrow) InfoBarData;
        if (!data)
            return FALSE;
        SetWindowLongPtrW(bar, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
        return DefWindowProcW(bar, message, wParam, lParam);
    }
    InfoBarData* data = DataOf(bar);
    if (!data)
        return DefWindowProcW(bar, message, wParam, lParam);
    switch (message) {
    case WM_NCDESTROY:
        // The tooltip is owned by the top-level window, not by the bar: it would outlive a bar
        // destroyed on its own, with its subclass hook on a dead window.
        if (data->tooltip && IsWindow(data->tooltip))
            DestroyWindow(data->tooltip);
        // Cleared before the delete, so that DataOf gives null rather than a dangling pointer to
        // anything that still asks.
        SetWindowLongPtrW(bar, GWLP_USERDATA, 0);
        delete data;
        break;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(bar, &paint);
        PaintInfoBar(bar, dc);
        EndPaint(bar, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        // Reports the background as erased: WM_PAINT covers the whole client area, and a separate
        // erase would only flicker.
        return 1;
    case WM_SETCURSOR:
        // Elsewhere the message goes on to DefWindowProcW, which restores the class's arrow.
        // Returning TRUE below stops that, so the hand stays.
        if (!CursorOverPart(bar, *data))
            break;
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    case WM_MOUSEMOVE:
        return OnMouseMove(bar, *data, PointOf(lParam));
    case WM_LBUTTONUP:
        return OnButtonUp(bar, *data, PointOf(lParam));
    case WM_MOUSELEAVE:
        data->tracking = false;
        SetHover(bar, *data, kHoverNone);
        return 0;
    }
    return DefWindowProcW(bar, message, wParam, lParam);
}

// The tooltip of the one-line form: one tool covering the whole bar, which it subclasses to see
// the mouse. Wide enough for the long summaries, and left up long enough to read them.
HWND CreateTooltip(HWND bar) {
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(bar, GWLP_HINSTANCE));
    HWND tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                   WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, bar, nullptr, instance, nullptr);
    // A failure here is not fatal: the message appears without a tooltip, and the next one-line
    // message tries again because the stored handle is still null.
    if (!tooltip)
        return nullptr;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool; // 48 bytes in the 32-bit build
    // TTF_IDISHWND makes uId a window handle. The pair of hwnd and uId identifies the tool, so
    // SetTooltipText must fill in the same two values.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = bar;
    tool.uId = reinterpret_cast<UINT_PTR>(bar);
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // Setting a maximum width is also what lets the tooltip break its text into several lines.
    SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, Scale(520));
    SendMessageW(tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(30000, 0));
    return tooltip;
}

void SetTooltipText(HWND tooltip, HWND bar, const std::wstring& text) {
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = bar;
    tool.uId = reinterpret_cast<UINT_PTR>(bar);
    // The field is not const because the structure also serves messages that return text; this
    // message only reads it.
    tool.lpszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

} // namespace

void RegisterInfoBarClass() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    // Repaints the whole bar when its size changes, since the text wraps anew and the link and
    // close box are placed from the right edge.
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = InfoBarProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);
}

// Resets the flags of the other two forms as well, so nothing of an earlier one-line or list
// message remains. The hover state and the tooltip window are kept.
void ShowInfo(HWND bar, Severity severity, const std::wstring& title, const std::wstring& text,
              const std::wstring& linkText, std::function<void()> action) {
    if (InfoBarData* data = DataOf(bar)) {
        data->severity = severity;
        data->title = title;
        data->text = text;
        data->linkText = linkText;
        data->action = std::move(action);
        data->visible = true;
        data->singleLine = false;
        data->closable = true;
        data->primaryLink = false;
        data->tipText.clear();
        data->listForm = false;
        data->list.clear();
        // The tooltip is only switched off, not destroyed, so that a later one-line message can
        // use it again.
        if (data->tooltip)
            SendMessageW(data->tooltip, TTM_ACTIVATE, FALSE, 0);
    }
    // Comes before ShowWindow so that the parent can place the bar before it appears. SW_SHOWNA
    // then shows it without activating it.
    Relayout(bar);
    ShowWindow(bar, SW_SHOWNA);
    InvalidateRect(bar, nullptr, FALSE);
}

void ShowInfoWithTip(HWND bar, Severity severity, const std::wstring& title, const std::wstring& text,
                     const std::wstring& tipText, const std::wstring& linkText,
                     std::function<void()> action) {
    ShowInfo(bar, severity, title, text, linkText, std::move(action));
    InfoBarData* data = DataOf(bar);
    if (!data)
        return;
    // These must follow ShowInfo, which sets them to the plain form's values.
    data->singleLine = true;
    data->closable = false;
    data->primaryLink = !linkText.empty();
    data->tipText = tipText;
    if (!data->tooltip)
        data->tooltip = CreateTooltip(bar);
    if (data->tooltip) {
        SetTooltipText(data->tooltip, bar, data->tipText);
        SendMessageW(data->tooltip, TTM_ACTIVATE, TRUE, 0);
    }
    // The parent laid out once inside ShowInfo, when the bar still measured as a wrapped message;
    // this second request lets it use the one-line height.
    Relayout(bar);
    InvalidateRect(bar, nullptr, FALSE);
}

void ShowInfoList(std::vector<InfoItem> list, HWND bar) {
    ShowInfo(bar, kSeverityInfo, L"", L"", L"", nullptr);
    InfoBarData* data = DataOf(bar);
    if (!data)
        return;
    // Set after ShowInfo, which clears both the flag and the list. The relayout below is needed
    // because the one inside ShowInfo measured an empty message.
    data->listForm = true;
    data->list = std::move(list);
    Relayout(bar);
    InvalidateRect(bar, nullptr, FALSE);
}

// The flag and the window change before the relayout, so the parent finds the bar already gone.
// The message stays stored, which is why InfoBarTitle still answers afterwards.
void HideInfoBar(HWND bar) {
    if (InfoBarData* data = DataOf(bar))
        data->visible = false;
    ShowWindow(bar, SW_HIDE);
    Relayout(bar);
}

// Reads the flag rather than asking Windows: during the relayout inside ShowInfo the window may
// still be hidden, and IsWindowVisible is also false whenever a parent is hidden.
bool InfoBarVisible(HWND bar) {
    InfoBarData* data = DataOf(bar);
    return data && data->visible;
}

std::wstring InfoBarTitle(HWND bar) {
    InfoBarData* data = DataOf(bar);
    return data ? data->title : std::wstring();
}

// Tests the forms in the same order as PaintInfoBar, list before single line, so the height
// belongs to the form that gets drawn. It measures on a screen DC because it can be called outside
// a paint.
int InfoBarHeight(HWND bar, int width) {
    InfoBarData* data = DataOf(bar);
    if (!data)
        return 0;
    ScreenDc screen;
    HDC dc = screen.Get();
    RECT area = InfoBarTextRect(bar, width);
    if (data->listForm)
        return ListHeight(dc, data->list, area);
    // One line is cut off, not wrapped, so the height comes from a sample Hangul syllable instead
    // of the message. Taking Scale(n) as n, a font height of 17 gives 20 and one of 24 gives 24.
    if (data->singleLine)
        return std::max(WrappedHeight(dc, Fonts.bold, L"가", area.left, area.right), Scale(20));
    return WrappedHeight(dc, Fonts.bold, data->title, area.left, area.right) +
           WrappedHeight(dc, Fonts.text, data->text, area.left, area.right) + Scale(2);
}

RECT InfoBarTextRect(HWND bar, int width) {
    int linkRoom = 0;
    InfoBarData* data = DataOf(bar);
    if (data && !data->linkText.empty()) {
        ScreenDc screen;
        linkRoom = Scale(36) + TextWidth(screen.Get(), Fonts.text, data->linkText);
    }
    // Taking Scale(n) as n, a width of 600 with link text 50 wide gives a right edge of 600-44-86
    // = 470. A width of 120 without a link would give 76 and is raised to 100, which keeps right
    // beyond left for the wrapping.
    return {Scale(44), Scale(10), std::max(Scale(100), width - Scale(44) - linkRoom), 0};
}

// Only the first mark splits: any later one stays in the second part. A mark at the very end gives
// an empty second part, which the list form treats as no warning.
std::pair<std::wstring, std::wstring> SplitAtMark(const std::wstring& text) {
    size_t mark = text.find(kMark);
    if (mark == std::wstring::npos)
        return {text, L""};
    return {text.substr(0, mark), text.substr(mark + 1)};
}

} // namespace widgets
