/*
 * Shows a scrollable, non-modal help window that compares the two kinds of scan. PaintScanHelp
 * runs one layout pass that either measures or draws, and its height feeds the first window size,
 * the scroll range and the painting. ShowScanHelp measures, creates the window, adds the button
 * and then sends the WM_SIZE that lays everything out. After that, sizing goes through OnSize to
 * UpdateScanHelpScroll, and scroll input goes through ScrollScanHelp, which repaints at the new
 * offset. The handles, fonts and scroll position are file-wide variables, which works because at
 * most one such window exists at a time.
 */
#include "ui/windows/scan_help.h"

#include <algorithm>
#include <string>

#include "ui/widgets/button.h"
#include "ui/widgets/gdi_scope.h"
#include "ui/widgets/messages.h"
#include "ui/widgets/owned_window.h"
#include "ui/widgets/palette.h"

namespace {

using widgets::Palette;
using widgets::Scale;

constexpr wchar_t kClass[] = L"KelvoraScanHelp";
constexpr wchar_t kTitle[] = L"Kelvora - 일반 스캔과 정밀 스캔의 차이";
// No sizing border, so the user can't drag the window to another size. WS_CLIPCHILDREN keeps Paint
// from drawing over the button. WS_VSCROLL is added only at creation, because ScanHelpWindowRect
// accounts for the bar's width itself.
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr int kCloseId = 12;
constexpr int kClientWidth = 780;
// Height before scaling of the strip at the bottom that holds the button; the content is clipped
// above it and doesn't scroll into it.
constexpr int kButtonStrip = 56;
constexpr int kLineStep = 40;
// Step of the Page Up and Page Down keys, before scaling; a click in the scroll bar's shaft moves
// by the visible height instead.
constexpr int kPageStep = 300;

struct Pair {
    const wchar_t* label;
    const wchar_t* text;
};

// DrawCardPairs takes a reference to an array of exactly four pairs, so adding or removing a pair
// here means changing that type, ScanCard and the other card too.
const Pair kQuickPairs[4] = {
    {L"어떻게 찾나요", L"디스크에 남아 있는 \"파일 목록\"만 읽어서, 지운 파일의 이름·폴더·위치를 찾습니다."},
    {L"걸리는 시간", L"아주 빠릅니다. 보통 몇 초에서 몇 분이면 끝납니다."},
    {L"잘 찾는 파일", L"최근에 지운 파일, 휴지통을 비운 파일. 원래 이름과 폴더 그대로 나옵니다."},
    {L"못 찾는 파일", L"지운 지 오래되어 목록에서 사라진 파일, 포맷으로 목록이 지워진 파일."},
};

const Pair kDeepPairs[4] = {
    {L"어떻게 찾나요",
     L"일반 스캔을 먼저 한 뒤, 디스크의 빈 공간을 처음부터 끝까지 읽어 사진·문서·동영상의 흔적을 직접 찾습니다."},
    {L"걸리는 시간", L"오래 걸립니다. 디스크 크기에 따라 몇십 분에서 여러 시간이 걸립니다."},
    {L"잘 찾는 파일", L"일반 스캔에 나오지 않은 파일, 오래전에 지운 파일, 포맷한 디스크의 파일."},
    {L"아쉬운 점", L"이렇게 찾은 파일은 이름과 폴더를 모르는 경우가 많아 \"찾은파일_000001.jpg\"처럼 나옵니다. "
                   L"여러 조각으로 저장됐던 큰 파일은 온전하지 않을 수 있습니다."},
};

// Row 0 is the header, drawn in bold. DrawTable repeats the 6 and the 3 as literals, so a new row
// or column has to be added there as well.
const wchar_t* const kTable[6][3] = {
    {L"디스크", L"일반 스캔", L"정밀 스캔"},
    {L"USB 메모리 32GB", L"몇 초 ~ 1분", L"10 ~ 30분"},
    {L"USB 메모리 · SD 카드 128GB", L"몇 초 ~ 1분", L"30분 ~ 1시간 30분"},
    {L"SSD 500GB", L"1분 안팎", L"20 ~ 40분"},
    {L"하드디스크 1TB", L"1 ~ 3분", L"2 ~ 3시간"},
    {L"하드디스크 4TB", L"2 ~ 5분", L"8 ~ 12시간"},
};

// DrawSteps numbers these by their position, from 1, and loops to a literal 3.
const wchar_t* const kSteps[3] = {
    L"방금 지운 파일이라면 일반 스캔부터 하십시오. 대부분 여기서 찾습니다.",
    L"일반 스캔에 없거나 \"이름만\"으로 나오면, 결과 화면의 [정밀스캔]을 누르십시오. 찾은 것은 그대로 두고 "
    L"이어서 찾습니다.",
    L"오래전에 지웠거나 포맷한 디스크라면, 처음부터 [정밀스캔 시작]을 고르십시오.",
};

// The window's fonts, made for the dpi they were last made for.
struct HelpFonts {
    int dpi = 0;
    widgets::GdiObject heading, title, bold, text, small;
};

HelpFonts fonts;
HWND helpWindow = nullptr;
// Null until ShowScanHelp has created the button; WM_SIZE is ignored as long as it is null.
HWND closeButton = nullptr;
bool classRegistered = false;
// How many pixels of the content are hidden above the client area; kept between 0 and the content
// height less the page.
int scrollPos = 0;
// Height last measured by UpdateScanHelpScroll; ScrollScanHelp takes its limit from it without
// measuring again.
int contentHeight = 0;

// A Malgun Gothic font of tenths of a point at the screen's dpi.
HFONT MakeFont(int tenths, bool bold) {
    // 720 is 72 points per inch times ten, so at 96 dpi 90 tenths give 90 * 96 / 720 = 12 px and
    // 135 give 18 px. The minus sign asks for that character height rather than the cell height.
    return CreateFontW(-MulDiv(tenths, widgets::dpi, 720), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"Malgun Gothic");
}

// Called at the start of each PaintScanHelp pass, since the drawing helpers use the fonts without
// checking them; while the dpi is unchanged it returns at once.
void MakeFonts() {
    if (fonts.dpi == widgets::dpi)
        return;
    fonts.dpi = widgets::dpi;
    fonts.heading = widgets::GdiObject(MakeFont(135, true));
    fonts.title = widgets::GdiObject(MakeFont(112, true));
    fonts.bold = widgets::GdiObject(MakeFont(90, true));
    fonts.text = widgets::GdiObject(MakeFont(90, false));
    fonts.small = widgets::GdiObject(MakeFont(85, false));
}

HFONT Font(const widgets::GdiObject& font) {
    return static_cast<HFONT>(font.Get());
}

// Measures a word-wrapped text and, with draw set, draws it transparently; returns its height.
int DrawWrappedText(HDC dc, const std::wstring& text, int left, int top, int width, HFONT font, COLORREF color,
                    bool draw) {
    widgets::Selection chosen(dc, font);
    RECT rect = {left, top, left + width, top};
    // DT_CALCRECT draws nothing; it moves the bottom of the rectangle to fit the wrapped lines.
    // DT_NOPREFIX keeps an ampersand from being taken as an underline mark.
    DrawTextW(dc, text.c_str(), -1, &rect, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    int height = rect.bottom - rect.top;
    if (draw) {
        // The measuring call may have changed the right edge to fit the text, so the full width is
        // restored to make the drawn text wrap as measured.
        rect.right = left + width;
        SetTextColor(dc, color);
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, text.c_str(), -1, &rect, DT_WORDBREAK | DT_NOPREFIX);
    }
    return height;
}

void DrawLine(HDC dc, const std::wstring& text, const RECT& rect, HFONT font, COLORREF color, UINT align) {
    widgets::Selection chosen(dc, font);
    SetTextColor(dc, color);
    SetBkMode(dc, TRANSPARENT);
    // DrawTextW wants a rectangle it may write to, so it gets a copy.
    RECT box = rect;
    DrawTextW(dc, text.c_str(), -1, &box, align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
}

// Each label in bold in the label colour, 2 px below it its text, then 10 px to the next pair.
int DrawCardPairs(HDC dc, const Pair (&pairs)[4], int left, int top, int width, COLORREF labelColor, bool draw) {
    int y = top;
    for (const Pair& pair : pairs) {
        y += DrawWrappedText(dc, pair.label, left, y, width, Font(fonts.bold), labelColor, draw) + Scale(2);
        y += DrawWrappedText(dc, pair.text, left, y, width, Font(fonts.text), Palette.c5, draw) + Scale(10);
    }
    // The height includes the 10 px gap after the last pair, which DrawCards counts as part of the
    // card's bottom space.
    return y - top;
}

struct ScanCard {
    const wchar_t* title;
    const wchar_t* tag;
    COLORREF accent;
    const Pair (&pairs)[4];
};

void DrawScanCard(HDC dc, const ScanCard& card, int left, int top, int width, int height) {
    RECT body = {left, top, left + width, top + height};
    widgets::FillRoundRect(dc, body, Scale(8), Palette.c2, Palette.c3);
    widgets::FillRoundRect(dc, {left + Scale(14), top + Scale(10), left + Scale(20), top + Scale(36)}, Scale(3),
                           card.accent, widgets::kNoColor);
    RECT band = {left + Scale(28), top + Scale(6), left + width - Scale(14), top + Scale(40)};
    DrawLine(dc, card.title, band, Font(fonts.title), Palette.c5, DT_LEFT);
    // The tag shares the title's band but is right-aligned, so its box may start further left, at
    // the card's inner edge.
    band.left = left + Scale(14);
    DrawLine(dc, card.tag, band, Font(fonts.small), card.accent, DT_RIGHT);
    DrawCardPairs(dc, card.pairs, left + Scale(14), top + Scale(46), width - Scale(28), card.accent, true);
}

// Returns the y below the cards, not a height. Both cards get the height of the taller one: the
// pairs are first measured at the same inner width that DrawScanCard later draws them at, card
// width less 28.
int DrawCards(HDC dc, int margin, int y, int w, bool draw) {
    const ScanCard cards[2] = {{L"일반 스캔", L"빠르게 훑어보기", Palette.c14, kQuickPairs},
                               {L"정밀 스캔", L"구석구석 찾기", Palette.c8, kDeepPairs}};
    int cardWidth = (w - Scale(14)) / 2;
    int body = 0;
    for (const ScanCard& card : cards)
        body = std::max(body, DrawCardPairs(dc, card.pairs, 0, 0, cardWidth - Scale(28), card.accent, false));
    // The pairs start 46 px below the card's top and end in a 10 px gap, so 40 + body + 10 leaves
    // 14 px under the last text.
    int height = Scale(40) + body + Scale(10);
    if (draw)
        for (int i = 0; i < 2; ++i)
            DrawScanCard(dc, cards[i], margin + i * (cardWidth + Scale(14)), y, cardWidth, height);
    return y + height;
}

// Returns the y below the table. Rows have a fixed height and don't wrap; a text too long for its
// cell ends in an ellipsis. Measuring therefore needs no text and can return early.
int DrawTable(HDC dc, int margin, int y, int w, bool draw) {
    const int rowHeight = Scale(30);
    int bottom = y + 6 * rowHeight;
    if (!draw)
        return bottom;
    widgets::FillRoundRect(dc, {margin, y, margin + w, bottom}, Scale(8), Palette.c2, Palette.c3);
    widgets::FillRoundRect(dc, {margin + 1, y + 1, margin + w - 1, y + rowHeight}, Scale(7), Palette.c11,
                           widgets::kNoColor);
    // The last column takes what the rounding leaves, so the three add up to w: 736 gives 323, 176
    // and 237.
    const int widths[3] = {w * 44 / 100, w * 24 / 100, w - w * 44 / 100 - w * 24 / 100};
    const COLORREF colors[3] = {Palette.c5, Palette.c14, Palette.c8};
    for (int row = 0; row < 6; ++row) {
        int top = y + row * rowHeight;
        if (row > 0)
            widgets::FillSolid(dc, {margin, top, margin + w, top + 1}, Palette.c4);
        int left = margin;
        for (int column = 0; column < 3; ++column) {
            RECT cell = {left + Scale(14), top, left + widths[column] - Scale(8), top + rowHeight};
            if (row == 0)
                DrawLine(dc, kTable[row][column], cell, Font(fonts.bold), Palette.c5, DT_LEFT);
            else
                DrawLine(dc, kTable[row][column], cell, Font(fonts.text), colors[column], DT_LEFT);
            left += widths[column];
        }
    }
    return bottom;
}

int DrawSteps(HDC dc, int margin, int y, int w, bool draw) {
    for (int i = 0; i < 3; ++i) {
        if (draw) {
            widgets::FillRoundRect(dc, {margin, y, margin + Scale(22), y + Scale(22)}, Scale(11), Palette.c8,
                                   widgets::kNoColor);
            DrawLine(dc, std::to_wstring(i + 1), {margin, y, margin + Scale(22), y + Scale(22)}, Font(fonts.small),
                     Palette.c10, DT_CENTER);
        }
        int text = DrawWrappedText(dc, kSteps[i], margin + Scale(32), y + Scale(2), w - Scale(32), Font(fonts.text),
                                   Palette.c5, draw);
        // A step is at least as high as its 22 px number badge; a longer text, which starts 2 px
        // lower, sets the height instead. Then come 8 px to the next step.
        y += std::max(Scale(22), Scale(2) + text) + Scale(8);
    }
    return y;
}

// Runs the paint pass without drawing. The width matters because a narrower one wraps the text
// into more lines.
int ContentHeightFor(HWND window, int width) {
    HDC dc = GetDC(window);
    int height = PaintScanHelp(dc, width, 0, false);
    ReleaseDC(window, dc);
    return height;
}

int PageHeight(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    int page = client.bottom - Scale(kButtonStrip);
    // A minimized window has an empty client area, which makes the difference negative; the floor
    // of 1 keeps the cast to an unsigned nPage from turning it into a huge page.
    return page < 2 ? 1 : page;
}

// Has to run after each change of the client size: it measures again, pulls the scroll position
// back into range and hands the new range to the scroll bar.
void UpdateScanHelpScroll(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    contentHeight = ContentHeightFor(window, client.right);
    int page = PageHeight(window);
    scrollPos = std::clamp(scrollPos, 0, std::max(0, contentHeight - page));
    SCROLLINFO info = {};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    // The range includes nMax, so the bar's last position is nMax - nPage + 1, the same limit as
    // the clamp above: content 900 and page 600 give nMax 899 and a last position of 300.
    info.nMax = contentHeight < 2 ? 0 : contentHeight - 1;
    info.nPage = static_cast<UINT>(page);
    info.nPos = scrollPos;
    // Windows hides the bar when the page covers the whole range. Showing or hiding it changes the
    // client width, which brings another WM_SIZE and so a new measurement at that width.
    SetScrollInfo(window, SB_VERT, &info, TRUE);
}

// Callers may pass a position outside the range, as it is clamped here. An unchanged position,
// such as scrolling up at the top, causes no repaint.
void ScrollScanHelp(HWND window, int position) {
    position = std::clamp(position, 0, std::max(0, contentHeight - PageHeight(window)));
    if (position == scrollPos)
        return;
    scrollPos = position;
    SetScrollPos(window, SB_VERT, scrollPos, TRUE);
    InvalidateRect(window, nullptr, FALSE);
}

void OnVScroll(HWND window, int code) {
    SCROLLINFO info = {};
    info.cbSize = sizeof info;
    // SIF_ALL also fetches nTrackPos, the full 32-bit thumb position during a drag; the message
    // itself carries only 16 bits of it.
    info.fMask = SIF_ALL;
    GetScrollInfo(window, SB_VERT, &info);
    switch (code) {
    case SB_LINEUP:
        ScrollScanHelp(window, scrollPos - Scale(kLineStep));
        return;
    case SB_LINEDOWN:
        ScrollScanHelp(window, scrollPos + Scale(kLineStep));
        return;
    case SB_PAGEUP:
        ScrollScanHelp(window, scrollPos - static_cast<int>(info.nPage));
        return;
    case SB_PAGEDOWN:
        ScrollScanHelp(window, scrollPos + static_cast<int>(info.nPage));
        return;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        ScrollScanHelp(window, info.nTrackPos);
        return;
    case SB_TOP:
        ScrollScanHelp(window, 0);
        return;
    case SB_BOTTOM:
        // Beyond the last valid position on purpose; ScrollScanHelp clamps it to the end.
        ScrollScanHelp(window, contentHeight);
        return;
    }
}

void Paint(HWND window) {
    PAINTSTRUCT paint;
    HDC windowDc = BeginPaint(window, &paint);
    {
        // The inner block destroys the buffer before EndPaint, while the window DC it was made
        // from is still valid.
        widgets::BufferedDc buffer(window, windowDc);
        HDC dc = buffer.Dc();
        const RECT& client = buffer.Client();
        widgets::FillSolid(dc, client, Palette.c0);
        int strip = client.bottom - Scale(kButtonStrip);
        // Keeps scrolled content out of the button strip. The clip is removed again below, because
        // the separator line lies at the strip's first row, outside it.
        IntersectClipRect(dc, 0, 0, client.right, strip);
        // A negative top moves the content up by the scrolled distance; the parts outside the clip
        // are laid out but don't show.
        PaintScanHelp(dc, client.right, -scrollPos, true);
        SelectClipRgn(dc, nullptr);
        widgets::FillSolid(dc, {0, strip, client.right, strip + 1}, Palette.c4);
    }
    EndPaint(window, &paint);
}

void OnSize(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    // The button grows with its label but is at least 96 px wide before scaling; the code below
    // keeps it 22 px from the right edge and centred in the strip, (56 - 32) / 2 = 12 px down.
    int width = std::max(Scale(96), widgets::ButtonWidth(closeButton));
    int height = Scale(32);
    int strip = client.bottom - Scale(kButtonStrip);
    SetWindowPos(closeButton, nullptr, client.right - Scale(22) - width, strip + (Scale(kButtonStrip) - height) / 2,
                 width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateScanHelpScroll(window);
    InvalidateRect(window, nullptr, FALSE);
}

LRESULT CALLBACK ScanHelpWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        // While CreateWindowExW is still running, helpWindow isn't set yet. Clearing both handles
        // here lets ShowScanHelp open a new window later.
        if (window == helpWindow) {
            helpWindow = nullptr;
            closeButton = nullptr;
        }
        return 0;
    case WM_SIZE:
        if (closeButton)
            OnSize(window);
        return 0;
    case WM_PAINT:
        Paint(window);
        return 0;
    case WM_ERASEBKGND:
        // Claims the background as erased, since Paint fills the whole client area itself; erasing
        // first would flicker.
        return 1;
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_RETURN:
        case VK_ESCAPE:
            DestroyWindow(window);
            return 0;
        case VK_PRIOR:
            ScrollScanHelp(window, scrollPos - Scale(kPageStep));
            return 0;
        case VK_NEXT:
            ScrollScanHelp(window, scrollPos + Scale(kPageStep));
            return 0;
        case VK_UP:
            ScrollScanHelp(window, scrollPos - Scale(kLineStep));
            return 0;
        case VK_DOWN:
            ScrollScanHelp(window, scrollPos + Scale(kLineStep));
            return 0;
        }
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == kCloseId || LOWORD(wParam) == IDCANCEL)
            DestroyWindow(window);
        return 0;
    case WM_VSCROLL:
        OnVScroll(window, LOWORD(wParam));
        return 0;
    case WM_MOUSEWHEEL:
        // One notch is WHEEL_DELTA, 120, and moves 60 px. Turning the wheel forward gives a
        // positive delta and so scrolls towards the top.
        ScrollScanHelp(window, scrollPos - 60 * GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA);
        return 0;
    case widgets::MsgPanelColor:
        // The same colour Paint fills the window with, so that the two match.
        return Palette.c0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterHelpClass(HWND owner) {
    if (classRegistered)
        return;
    // A false result stays in the flag, so the next opening tries to register the class again.
    classRegistered = widgets::RegisterOwnedWindowClass(owner, kClass, ScanHelpWndProc);
}

} // namespace

HWND ScanHelpWindow() {
    return helpWindow;
}

// Here y is a position counted from top. DrawWrappedText returns a height, so its result is added,
// while DrawCards, DrawTable and DrawSteps return the next y, so theirs is assigned; mixing up the
// two breaks the layout below.
int PaintScanHelp(HDC dc, int width, int top, bool draw) {
    MakeFonts();
    const int margin = Scale(22);
    const int w = width - 2 * margin;
    int y = top + Scale(18);
    y += DrawWrappedText(dc, L"일반 스캔과 정밀 스캔, 무엇이 다른가요?", margin, y, w, Font(fonts.heading),
                         Palette.c5, draw) +
         Scale(4);
    y += DrawWrappedText(dc,
                         L"일반 스캔은 빠르게 훑어보고, 정밀 스캔은 시간을 들여 구석구석 찾습니다. 두 스캔 모두 "
                         L"디스크를 읽기만 하고 아무것도 쓰지 않습니다.",
                         margin, y, w, Font(fonts.text), Palette.c6, draw) +
         Scale(14);
    y = DrawCards(dc, margin, y, w, draw) + Scale(20);
    y += DrawWrappedText(dc, L"대략 걸리는 시간", margin, y, w, Font(fonts.bold), Palette.c5, draw) + Scale(8);
    y = DrawTable(dc, margin, y, w, draw) + Scale(8);
    y += DrawWrappedText(dc,
                         L"어림값입니다. 디스크 속도, 연결 방식(USB 2.0 은 훨씬 느림), 빈 공간 크기에 따라 "
                         L"달라집니다. 일반 복구 탭의 정밀 스캔은 빈 공간만 읽으므로 빈 공간이 적으면 더 빨리 "
                         L"끝납니다. 스캔 끝에 파일 내용을 확인하느라 최대 3분쯤 더 걸릴 수 있습니다.",
                         margin, y, w, Font(fonts.small), Palette.c6, draw) +
         Scale(18);
    y += DrawWrappedText(dc, L"어떤 스캔을 고를까요?", margin, y, w, Font(fonts.bold), Palette.c5, draw) + Scale(8);
    y = DrawSteps(dc, margin, y, w, draw) + Scale(6);
    const std::wstring closing =
        L"정밀 스캔은 중간에 멈춰도 그때까지 찾은 파일은 그대로 남습니다.\n포맷 복구 탭에서는 일반 스캔이 "
        L"디스크를 듬성듬성 살펴 옛 파일 목록을 빠르게 찾고, 정밀 스캔이 디스크 전체를 읽습니다.\n찾은 파일은 "
        L"반드시 다른 디스크에 복구하십시오. 같은 디스크에 저장하면 남은 파일이 덮어써질 수 있습니다.";
    // Measured before anything is drawn, because the box must be filled before the text goes on
    // top of it and its height depends on the text.
    int h = DrawWrappedText(dc, closing, 0, 0, w - Scale(28), Font(fonts.text), Palette.c5, false);
    if (draw) {
        widgets::FillRoundRect(dc, {margin, y, margin + w + 1, y + h + Scale(29)}, Scale(8), Palette.c11,
                               widgets::kNoColor);
        DrawWrappedText(dc, closing, margin + Scale(14), y + Scale(14), w - Scale(28), Font(fonts.text), Palette.c5,
                        true);
    }
    // Subtracting top makes the height independent of the scroll position. The box ends at y + h +
    // 29, so about 17 px stay free below it.
    return y + Scale(18) + h + Scale(28) - top;
}

RECT ScanHelpWindowRect(const RECT& ownerRect, const RECT& work, int height) {
    RECT frame = {0, 0, Scale(kClientWidth), height + Scale(kButtonStrip)};
    // AdjustWindowRectEx never counts a vertical scroll bar, so the bar's width is added below
    // when the height has to be cut.
    AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
    int width = frame.right - frame.left;
    int total = frame.bottom - frame.top;
    int workWidth = work.right - work.left, workHeight = work.bottom - work.top;
    if (total > workHeight - 40) {
        total = workHeight - 40;
        width += GetSystemMetrics(SM_CXVSCROLL);
    }
    width = std::min(width, workWidth);
    int left = ownerRect.left + (ownerRect.right - ownerRect.left - width) / 2;
    int top = ownerRect.top + (ownerRect.bottom - ownerRect.top - total) / 2;
    // The work area's left and top edges are applied last and win if the window doesn't fit. The
    // explicit int is needed because RECT members are LONG and the template would not deduce one
    // type.
    left = std::max<int>(work.left, std::min<int>(left, work.right - width));
    top = std::max<int>(work.top, std::min<int>(top, work.bottom - total));
    return {left, top, left + width, top + total};
}

void ShowScanHelp(HWND owner) {
    if (helpWindow) {
        if (IsIconic(helpWindow))
            ShowWindow(helpWindow, SW_RESTORE);
        SetForegroundWindow(helpWindow);
        return;
    }
    RegisterHelpClass(owner);
    // The window doesn't exist yet, so the content is measured on the owner's DC, at the client
    // width the window is meant to get.
    int height = ContentHeightFor(owner, Scale(kClientWidth));
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor);
    // Without an owner the window is centred in the monitor's work area.
    RECT ownerRect = monitor.rcWork;
    if (owner)
        GetWindowRect(owner, &ownerRect);
    RECT rect = ScanHelpWindowRect(ownerRect, monitor.rcWork, height);
    // The variable outlives a closed window, so a new one would otherwise open at the old offset.
    scrollPos = 0;
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE));
    helpWindow = CreateWindowExW(0, kClass, kTitle, kStyle | WS_VSCROLL, rect.left, rect.top, rect.right - rect.left,
                                 rect.bottom - rect.top, owner, nullptr, instance, nullptr);
    if (!helpWindow)
        return;
    closeButton = widgets::CreateButton(helpWindow, kCloseId, L"", L"닫기", widgets::kPrimaryButton);
    // Any WM_SIZE during creation was ignored for lack of a button, so this one places the button
    // and sets the scroll range before the window is shown.
    SendMessageW(helpWindow, WM_SIZE, 0, 0);
    ShowWindow(helpWindow, SW_SHOWNORMAL);
    // The window itself takes the focus, so that the arrow, page, Enter and Esc keys reach its
    // WM_KEYDOWN.
    SetFocus(helpWindow);
}
