#include "ui/widgets/overlay.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "ui/widgets/button.h"
#include "ui/widgets/gdi_scope.h"
#include "ui/widgets/messages.h"
#include "ui/widgets/palette.h"

namespace widgets {
namespace {

constexpr wchar_t kClassName[] = L"KVOverlay";
constexpr UINT_PTR kAnimationTimer = 1;
constexpr UINT kFrameMs = 50;
constexpr wchar_t kEmphasisMark = L'\x1';

void Invalidate(HWND window) {
    InvalidateRect(window, nullptr, FALSE);
}

void SetButton(HWND button, const wchar_t* glyph, const std::wstring& text, int style) {
    ButtonData* data = ButtonDataOf(button);
    if (!data)
        return;
    data->glyph = glyph;
    data->text = text;
    data->style = style;
    Invalidate(button);
}

void SetButtonStyle(HWND button, int style) {
    if (ButtonData* data = ButtonDataOf(button)) {
        data->style = style;
        Invalidate(button);
    }
}

void DrawTextIn(HDC dc, HFONT font, COLORREF color, const std::wstring& text, RECT box, UINT format) {
    Selection useFont(dc, font);
    SetTextColor(dc, color);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, format);
}

// The bottom of text word-wrapped into box, measured without drawing.
int MeasuredBottom(HDC dc, HFONT font, const std::wstring& text, RECT box) {
    Selection useFont(dc, font);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
              DT_CALCRECT | DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
    return box.bottom;
}

// Titles carry drive and volume names, which may contain '&': no prefix processing.
void DrawTitle(HDC dc, int width, const std::wstring& title) {
    DrawTextIn(dc, Fonts.title, Palette.c5, title, {Scale(20), Scale(70), width - Scale(20), Scale(98)},
               DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
}

// Splits at every L'\n': a trailing break gives a last empty line, an empty text one empty line.
std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// Draws the check mark, title and detail lines; returns the extra height the lines need.
int PaintDone(HDC dc, const RECT& client, const OverlayData& data) {
    int width = client.right - client.left;
    int cx = width / 2, cy = Scale(42), radius = Scale(18) + Scale(2);
    RECT mark = {cx - radius, cy - radius, cx + radius, cy + radius};
    FillRoundRect(dc, mark, radius, Palette.c14, kNoColor);
    DrawTextIn(dc, Fonts.symbolLarge, Palette.c2, L"\u2714", mark,
               DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    DrawTitle(dc, width, data.title);
    int y = Scale(102);
    for (std::wstring& line : SplitLines(data.detail)) {
        bool emphasised = !line.empty() && line[0] == kEmphasisMark;
        if (emphasised)
            line.erase(0, 1);
        HFONT font = emphasised ? Fonts.bold : Fonts.text;
        RECT box = {Scale(20), y, width - Scale(20), y + Scale(22)};
        if (!line.empty())
            box.bottom = std::max<LONG>(box.bottom, MeasuredBottom(dc, font, line, box) + Scale(4));
        DrawTextIn(dc, font, emphasised ? Palette.c8 : Palette.c6, line, box,
                   DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
        y = box.bottom;
    }
    int height = client.bottom - client.top;
    return std::max(0, y + Scale(60) + data.extraHeight - height);
}

// The grey ring with the accent arc at the frame's angle; 0.35 radians a frame turns it
// 7 radians a second.
void DrawSpinner(HDC dc, int cx, int cy, int frame) {
    int radius = Scale(18);
    {
        GdiObject pen(CreatePen(PS_SOLID, Scale(4), Palette.c4));
        Selection usePen(dc, pen.Get());
        Selection useBrush(dc, GetStockObject(NULL_BRUSH));
        Ellipse(dc, cx - radius, cy - radius, cx + radius, cy + radius);
    }
    LOGBRUSH brush = {BS_SOLID, Palette.c8, 0};
    GdiObject pen(ExtCreatePen(PS_GEOMETRIC | PS_SOLID, Scale(4), &brush, 0, nullptr));
    Selection usePen(dc, pen.Get());
    SetArcDirection(dc, AD_CLOCKWISE);
    double from = frame * 0.35, to = from + 1.9;
    auto x = [cx, radius](double angle) { return cx + static_cast<int>(radius * std::cos(angle)); };
    auto y = [cy, radius](double angle) { return cy + static_cast<int>(radius * std::sin(angle)); };
    Arc(dc, cx - radius, cy - radius, cx + radius, cy + radius, x(from), y(from), x(to), y(to));
}

// The bar's fill from left to right edge; both equal when nothing is to be filled.
struct Span {
    int left;
    int right;
};

Span BarFill(const OverlayData& data, int left, int trackWidth) {
    // A card narrower than the bar's margins has no track to fill (and the moving segment's
    // period would be zero).
    if (trackWidth <= 0)
        return {left, left};
    if (data.indeterminate) {
        int third = trackWidth / 3;
        int pos = static_cast<int>(static_cast<long long>(Scale(6)) * data.frame % (third + trackWidth));
        return {left + std::max(0, pos - third), left + std::min(pos, trackWidth)};
    }
    // Written with comparisons so that a percent that is not a number draws an empty bar.
    double percent = data.percent > 100 ? 100 : data.percent > 0 ? data.percent : 0;
    return {left, left + static_cast<int>(trackWidth * percent / 100)};
}

void DrawBar(HDC dc, int width, const OverlayData& data) {
    int left = Scale(28), top = Scale(182) + data.extraHeight, bottom = Scale(186) + data.extraHeight;
    FillRoundRect(dc, {left, top, width - left, bottom}, Scale(2), Palette.c4, kNoColor);
    Span fill = BarFill(data, left, width - Scale(56));
    if (fill.right > fill.left)
        FillRoundRect(dc, {fill.left, top, fill.right, bottom}, Scale(2), Palette.c8, kNoColor);
}

// Keeps position and width and changes the height by the change of the extra height, so the
// card never ends up smaller than its owner made it.
void FitHeight(HWND card, OverlayData& data, int needed) {
    if (needed == data.extraHeight)
        return;
    RECT window;
    GetWindowRect(card, &window);
    int height = window.bottom - window.top + needed - data.extraHeight;
    SetWindowPos(card, nullptr, 0, 0, window.right - window.left, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    data.extraHeight = needed;
    Invalidate(card);
}

void PaintRunning(HWND card, HDC dc, const RECT& client, OverlayData& data) {
    int width = client.right - client.left;
    DrawSpinner(dc, width / 2, Scale(42), data.frame);
    DrawTitle(dc, width, data.title);
    RECT detail = {Scale(20), Scale(102), width - Scale(20), Scale(176)};
    FitHeight(card, data, std::max(0, MeasuredBottom(dc, Fonts.text, data.detail, detail) - Scale(176)));
    detail.bottom += data.extraHeight;
    DrawTextIn(dc, Fonts.text, Palette.c6, data.detail, detail, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    DrawBar(dc, width, data);
}

void OnSize(HWND card, int width, int height) {
    LayoutOverlay(card);
    GdiObject region(CreateRoundRectRgn(0, 0, width + 1, height + 1, Scale(24), Scale(24)));
    // The window owns the region once it is set; only a region that was refused is deleted here.
    if (SetWindowRgn(card, static_cast<HRGN>(region.Get()), TRUE))
        region.Release();
}

void OnTimer(HWND card) {
    OverlayData* data = OverlayDataOf(card);
    if (!data || data->done)
        return;
    ++data->frame;
    // Only the spinner, text and bar move; the buttons below them keep their pixels.
    RECT moving = {0, 0, 10000, Scale(200) + data->extraHeight};
    InvalidateRect(card, &moving, FALSE);
}

} // namespace

void RegisterOverlayClass() {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = OverlayProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);
}

OverlayData* OverlayDataOf(HWND card) {
    return reinterpret_cast<OverlayData*>(GetWindowLongPtrW(card, GWLP_USERDATA));
}

LRESULT CALLBACK OverlayProc(HWND card, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE:
        // No exception may leave a window procedure; a card without data paints an empty card.
        SetWindowLongPtrW(card, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new (std::nothrow) OverlayData));
        break;
    case WM_NCDESTROY:
        delete OverlayDataOf(card);
        SetWindowLongPtrW(card, GWLP_USERDATA, 0);
        break;
    case WM_SIZE:
        OnSize(card, LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(card, &paint);
        PaintOverlay(card, dc);
        EndPaint(card, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_SHOWWINDOW:
        if (wParam)
            SetTimer(card, kAnimationTimer, kFrameMs, nullptr);
        else
            KillTimer(card, kAnimationTimer);
        break;
    case WM_COMMAND:
        // The owner handles the buttons' ids itself, as if they were its own children.
        return SendMessageW(GetParent(card), WM_COMMAND, wParam, lParam);
    case WM_TIMER:
        OnTimer(card);
        return 0;
    case MsgPanelColor:
        return Palette.c2;
    }
    return DefWindowProcW(card, message, wParam, lParam);
}

HWND CreateOverlay(HWND parent) {
    HWND card = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 10, 10, parent, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    OverlayData* data = OverlayDataOf(card);
    if (!data)
        return card;
    data->actionButton = CreateButton(card, kOverlayActionId, L"\u25A0", L"스캔 멈춤", kPrimaryButton);
    data->closeButton = CreateButton(card, kOverlayCloseId, L"", L"닫기", kOutlinedButton);
    ShowWindow(data->closeButton, SW_HIDE);
    return card;
}

void SetOverlayProgress(HWND card, const std::wstring& title, const std::wstring& detail, double percent,
                        bool indeterminate) {
    OverlayData* data = OverlayDataOf(card);
    if (!data)
        return;
    data->title = title;
    data->detail = detail;
    data->percent = percent;
    data->indeterminate = indeterminate;
    Invalidate(card);
}

void SetOverlayRunning(HWND card, const std::wstring& buttonText, bool enabled) {
    OverlayData* data = OverlayDataOf(card);
    if (!data)
        return;
    if (data->done) {
        data->done = false;
        LayoutOverlay(card);
        Invalidate(card);
    }
    SetButton(data->actionButton, L"\u25A0", buttonText, kPrimaryButton);
    EnableWindow(data->actionButton, enabled);
}

void SetOverlayDone(HWND card, const std::wstring& title, const std::wstring& detail,
                    const std::wstring& buttonText) {
    OverlayData* data = OverlayDataOf(card);
    if (!data)
        return;
    data->done = true;
    data->title = title;
    data->detail = detail;
    SetButton(data->actionButton, L"\u25B6", buttonText, kOutlinedButton);
    SetButtonStyle(data->closeButton, kPrimaryButton);
    EnableWindow(data->actionButton, TRUE);
    LayoutOverlay(card);
    Invalidate(card);
}

void LayoutOverlay(HWND card) {
    OverlayData* data = OverlayDataOf(card);
    if (!data || !data->actionButton)
        return;
    RECT client;
    GetClientRect(card, &client);
    int width = client.right - client.left;
    int top = client.bottom - Scale(52), height = Scale(34);
    if (data->done && data->closeButton) {
        int actionWidth = Scale(176), closeWidth = Scale(90), gap = Scale(8);
        int x = (width - gap - closeWidth - actionWidth) / 2;
        MoveWindow(data->actionButton, x, top, actionWidth, height, TRUE);
        MoveWindow(data->closeButton, x + actionWidth + gap, top, closeWidth, height, TRUE);
    } else {
        int actionWidth = Scale(160);
        MoveWindow(data->actionButton, (width - actionWidth) / 2, top, actionWidth, height, TRUE);
    }
    if (data->closeButton)
        ShowWindow(data->closeButton, data->done ? SW_SHOWNA : SW_HIDE);
}

void PaintOverlay(HWND card, HDC windowDc) {
    BufferedDc buffer(card, windowDc);
    HDC dc = buffer.Dc();
    const RECT& client = buffer.Client();
    FillSolid(dc, client, Palette.c3);
    RECT inner = client;
    InflateRect(&inner, -Scale(1), -Scale(1));
    FillRoundRect(dc, inner, Scale(12), Palette.c2, kNoColor);
    OverlayData* data = OverlayDataOf(card);
    if (!data)
        return;
    SetBkMode(dc, TRANSPARENT);
    if (!data->done) {
        PaintRunning(card, dc, client, *data);
        return;
    }
    // The lines are drawn first: only they tell how much room they need; the next paint shows
    // the new size.
    FitHeight(card, *data, PaintDone(dc, client, *data));
}

} // namespace widgets
