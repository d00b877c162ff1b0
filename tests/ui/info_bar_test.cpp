#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/ui/screenshot.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/messages.h"
#include "ui/widgets/palette.h"

namespace {

constexpr wchar_t kHostClass[] = L"InfoBarTestHost";
constexpr int kBarLeft = 10, kBarTop = 10;
constexpr int kBarWidth = 600, kBarHeight = 60;
const std::wstring kLink = L"폴더 열기";

// What the host window was told by its bar.
struct HostLog {
    COLORREF panel = RGB(90, 10, 120); // distinct from every palette colour, to see the corners
    HWND bar = nullptr;
    int relayouts = 0;
    bool visibleAtRelayout = false; // the bar's flag when the last MsgRelayout arrived
};
HostLog hostLog;

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case widgets::MsgPanelColor:
        return hostLog.panel;
    case widgets::MsgRelayout:
        ++hostLog.relayouts;
        hostLog.visibleAtRelayout = widgets::InfoBarVisible(hostLog.bar);
        return 0;
    case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(window, &client);
        HBRUSH brush = CreateSolidBrush(hostLog.panel);
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        DeleteObject(brush);
        return 1;
    }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LPARAM At(int x, int y) {
    return MAKELPARAM(x, y);
}

int LineHeight(HFONT font) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return metrics.tmHeight;
}

int TextWidth(HFONT font, const std::wstring& text) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return size.cx;
}

// A memory bitmap to read pixels from: blank, or a copy of what a window's client area shows
// right after it painted.
class Pixels {
public:
    Pixels(int width, int height) : rect{0, 0, width, height} {
        HDC screen = GetDC(nullptr);
        Make(screen);
        ReleaseDC(nullptr, screen);
    }
    explicit Pixels(HWND window) {
        UpdateWindow(window);
        GetClientRect(window, &rect);
        HDC windowDc = GetDC(window);
        Make(windowDc);
        BitBlt(dc, 0, 0, rect.right, rect.bottom, windowDc, 0, 0, SRCCOPY);
        ReleaseDC(window, windowDc);
    }
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;
    ~Pixels() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }

    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
    // Pixels inside area that satisfy test.
    int Count(RECT area, const std::function<bool(COLORREF)>& test) const {
        int n = 0;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                n += test(At(x, y));
        return n;
    }
    int CountOther(RECT area, COLORREF color) const {
        return Count(area, [color](COLORREF c) { return c != color; });
    }

    HDC dc = nullptr;
    RECT rect{};

private:
    void Make(HDC like) {
        dc = CreateCompatibleDC(like);
        bitmap = CreateCompatibleBitmap(like, rect.right, rect.bottom);
        old = SelectObject(dc, bitmap);
    }

    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
};

// The warning line's red in both its light and dark forms, and their anti-aliased edges.
bool Reddish(COLORREF c) {
    return GetRValue(c) - GetGValue(c) > 70 && GetRValue(c) - GetBValue(c) > 70;
}

class InfoBarTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW hostClass{};
        hostClass.cbSize = sizeof hostClass;
        hostClass.lpfnWndProc = HostProc;
        hostClass.hInstance = instance;
        hostClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        hostClass.lpszClassName = kHostClass;
        RegisterClassExW(&hostClass);
        widgets::RegisterInfoBarClass();
        widgets::dpi = 96;
        if (!widgets::Fonts.text)
            widgets::CreateFonts();
        // One host for the suite: a top-level window takes Wine seconds to go away.
        host = CreateWindowExW(0, kHostClass, L"", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 700, 400,
                               nullptr, nullptr, instance, nullptr);
    }

    static void TearDownTestSuite() { DestroyWindow(host); }

    void SetUp() override {
        ASSERT_NE(host, nullptr);
        widgets::dpi = 96;
        widgets::ApplyThemePalette(1);
        hostLog = HostLog{};
        SetWindowPos(host, nullptr, 0, 0, 700, 400, SWP_NOZORDER | SWP_NOACTIVATE);
        bar = NewBar(kBarTop, kBarHeight);
        ASSERT_NE(bar, nullptr);
        hostLog.bar = bar;
        testui::Pump(20);
    }

    void TearDown() override {
        MoveCursorAway();
        DestroyWindow(bar);
        testui::Pump(20);
    }

    static HWND NewBar(int top, int height, int width = kBarWidth) {
        return CreateWindowExW(0, L"KVInfoBar", L"", WS_CHILD, kBarLeft, top, width, height, host, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    }

    // Moves the real cursor over a point of the bar and tells the bar, as a user's move does; the
    // cursor has to be there, or the leave tracking ends the hover at once.
    void HoverAt(int x, int y) {
        POINT point = {x, y};
        ClientToScreen(bar, &point);
        SetCursorPos(point.x, point.y);
        SendMessageW(bar, WM_MOUSEMOVE, 0, At(x, y));
    }

    void MoveCursorAway() { SetCursorPos(1270, 790); }

    void Click(int downX, int downY, int upX, int upY) {
        SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, At(downX, downY));
        SendMessageW(bar, WM_LBUTTONUP, 0, At(upX, upY));
    }

    void Resize(int height) {
        SetWindowPos(bar, nullptr, 0, 0, kBarWidth, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // The link's rectangle as the bar lays it out: right edge 46 px from the bar's right with the
    // close box, 8 px without.
    RECT LinkRect(bool closable, const std::wstring& text = kLink) const {
        int right = kBarWidth - (closable ? 46 : 8);
        return {right - 24 - TextWidth(widgets::Fonts.text, text), 6, right, 34};
    }

    static inline HWND host = nullptr;
    HWND bar = nullptr;
};

TEST(InfoBar, SplitAtMarkSeparatesTheWarningLine) {
    struct Case {
        std::wstring text, before, after;
    } cases[] = {
        {L"문단\u0001경고", L"문단", L"경고"},
        {L"표시 없음", L"표시 없음", L""},
        {L"\u0001경고만", L"", L"경고만"},
        {L"끝에\u0001", L"끝에", L""},
        {L"a\u0001b\u0001c", L"a", L"b\u0001c"}, // only the first mark splits
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        auto [before, after] = widgets::SplitAtMark(c.text);
        EXPECT_EQ(before, c.before);
        EXPECT_EQ(after, c.after);
    }
}

TEST_F(InfoBarTest, TextRectLeavesRoomForTheLinkAndTheCloseBox) {
    int link = TextWidth(widgets::Fonts.text, kLink);
    struct Case {
        int dpi;
        std::wstring linkText;
        int width;
        RECT expected;
    } cases[] = {
        {96, L"", 600, {44, 10, 556, 0}},
        {96, L"", 120, {44, 10, 100, 0}}, // never narrower than 100 px on the right
        {96, kLink, 600, {44, 10, 600 - 44 - 36 - link, 0}},
        {96, kLink, 150, {44, 10, 100, 0}},
        {144, L"", 600, {66, 15, 534, 0}},
        {144, L"", 120, {66, 15, 150, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.dpi << " dpi, width " << c.width << (c.linkText.empty() ? "" : ", link"));
        widgets::ShowInfo(bar, widgets::kSeverityInfo, L"제목", L"내용", c.linkText, nullptr);
        widgets::dpi = c.dpi;
        RECT area = widgets::InfoBarTextRect(bar, c.width);
        widgets::dpi = 96;
        EXPECT_EQ(area.left, c.expected.left);
        EXPECT_EQ(area.top, c.expected.top);
        EXPECT_EQ(area.right, c.expected.right);
        EXPECT_EQ(area.bottom, 0);
    }
}

TEST_F(InfoBarTest, HeightOfEachForm) {
    int bold = LineHeight(widgets::Fonts.bold);
    int text = LineHeight(widgets::Fonts.text);
    int heading = LineHeight(widgets::Fonts.heading);

    widgets::ShowInfoWithTip(bar, widgets::kSeverityInfo, L"요약", L"한 줄", L"자세히", L"", nullptr);
    EXPECT_EQ(widgets::InfoBarHeight(bar, kBarWidth), std::max(bold, 20));

    widgets::ShowInfo(bar, widgets::kSeverityWarning, L"제목", L"첫 줄\n둘째 줄", L"", nullptr);
    EXPECT_EQ(widgets::InfoBarHeight(bar, kBarWidth), bold + 2 * text + 2);

    widgets::ShowInfoList({}, bar);
    EXPECT_EQ(widgets::InfoBarHeight(bar, kBarWidth), 0);

    widgets::ShowInfoList({{L"일반 복구", L"문단"}, {L"포맷 복구", L"문단\u0001경고"}}, bar);
    EXPECT_EQ(widgets::InfoBarHeight(bar, kBarWidth),
              (3 + heading + text) + (10 + 3 + heading + text + 2 + text));

    // A text that just fits one line of the text area wraps once the link takes its room.
    const std::wstring line = L"가나다 라마바 사아자 차카타 파하가 나다라 마바사";
    int width = 44 + TextWidth(widgets::Fonts.text, line) + 44 + 4;
    widgets::ShowInfo(bar, widgets::kSeverityInfo, L"제목", line, L"", nullptr);
    EXPECT_EQ(widgets::InfoBarHeight(bar, width), bold + text + 2);
    widgets::ShowInfo(bar, widgets::kSeverityInfo, L"제목", line, kLink, nullptr);
    EXPECT_EQ(widgets::InfoBarHeight(bar, width), bold + 2 * text + 2);
}

TEST_F(InfoBarTest, SeverityTintsTheBarAndPicksItsGlyph) {
    struct Look {
        COLORREF widgets::ThemePalette::*background;
        COLORREF widgets::ThemePalette::*accent;
        const wchar_t* glyph;
    };
    using P = widgets::ThemePalette;
    const Look looks[] = {
        {&P::c18, &P::c22, L"\u2139"},
        {&P::c19, &P::c23, L"\u2714"},
        {&P::c20, &P::c24, L"\u26A0"},
        {&P::c21, &P::c25, L"\u2716"},
    };
    for (int theme : {1, 2, 5, 10}) {
        widgets::ApplyThemePalette(theme);
        const P& p = widgets::Palette;
        for (int severity : {0, 1, 2, 3, 7, -1}) {
            SCOPED_TRACE(testing::Message() << "theme " << theme << " severity " << severity);
            const Look& look = looks[severity >= 0 && severity <= 3 ? severity : 0];
            widgets::ShowInfo(bar, severity, L"제목", L"내용", L"", nullptr);
            Pixels shot(bar);
            EXPECT_EQ(shot.At(0, 0), hostLog.panel); // outside the rounded corner
            EXPECT_EQ(shot.At(kBarWidth / 2, 0), p.c3);
            EXPECT_EQ(shot.At(kBarWidth / 2, kBarHeight - 1), p.c3);
            EXPECT_EQ(shot.At(kBarWidth / 2, kBarHeight - 4), p.*look.background);
            EXPECT_EQ(shot.At(3, kBarHeight / 2), p.*look.background);

            // The glyph box, 14,9 to 36,31, against the glyph drawn alone in the accent colour.
            Pixels reference(22, 22);
            RECT box = {0, 0, 22, 22};
            HBRUSH fill = CreateSolidBrush(p.*look.background);
            FillRect(reference.dc, &box, fill);
            DeleteObject(fill);
            SetBkMode(reference.dc, TRANSPARENT);
            SetTextColor(reference.dc, p.*look.accent);
            HGDIOBJ old = SelectObject(reference.dc, widgets::Fonts.symbol);
            DrawTextW(reference.dc, look.glyph, -1, &box,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            SelectObject(reference.dc, old);
            int differing = 0;
            for (int y = 0; y < 22; ++y)
                for (int x = 0; x < 22; ++x)
                    differing += shot.At(14 + x, 9 + y) != reference.At(x, y);
            EXPECT_EQ(differing, 0);
            EXPECT_GT(reference.CountOther(box, p.*look.background), 0);
        }
    }
}

TEST_F(InfoBarTest, CloseBoxHighlightsAndHidesTheBar) {
    widgets::ShowInfo(bar, widgets::kSeverityError, L"복구 실패", L"대상 드라이브에 쓸 수 없습니다.", L"",
                      nullptr);
    EXPECT_EQ(hostLog.relayouts, 1);
    EXPECT_TRUE(hostLog.visibleAtRelayout); // the layout already sees the bar it makes room for
    EXPECT_TRUE(IsWindowVisible(bar));
    EXPECT_TRUE(widgets::InfoBarVisible(bar));

    // The close box is (right - 38, 6, right - 8, 34); its hover look draws a border tinted
    // towards the accent, over the hover background c12.
    const widgets::ThemePalette& p = widgets::Palette;
    COLORREF hoverBorder = widgets::BlendColor(widgets::BlendColor(p.c12, p.c8, 9), p.c8, 28);
    const int boxLeft = kBarWidth - 38, middle = 20;
    EXPECT_EQ(Pixels(bar).At(boxLeft, middle), p.c21);
    HoverAt(boxLeft + 15, middle);
    EXPECT_EQ(Pixels(bar).At(boxLeft, middle), hoverBorder);
    SendMessageW(bar, WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(Pixels(bar).At(boxLeft, middle), p.c21);

    struct Case {
        int x, y;
        bool hides;
    } cases[] = {
        {kBarWidth / 2, middle, false}, // over the text
        {kBarWidth - 8, middle, false}, // right of the box: it ends 8 px from the edge
        {boxLeft - 1, middle, false},   // just left of it
        {boxLeft + 15, 35, false},      // below it
        {boxLeft + 15, 5, false},       // above it
        {kBarWidth - 9, 33, true},      // its last pixel
        {boxLeft, 6, true},             // its first pixel
        {boxLeft + 15, middle, true},   // its middle
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        widgets::ShowInfo(bar, widgets::kSeverityError, L"복구 실패", L"내용", L"", nullptr);
        UpdateWindow(bar); // the hit rectangles come from the paint
        hostLog.relayouts = 0;
        Click(c.x, c.y, c.x, c.y);
        EXPECT_EQ(widgets::InfoBarVisible(bar), !c.hides);
        EXPECT_EQ(IsWindowVisible(bar) != FALSE, !c.hides);
        EXPECT_EQ(hostLog.relayouts, c.hides ? 1 : 0);
        if (c.hides) {
            EXPECT_FALSE(hostLog.visibleAtRelayout);
        }
    }
}

TEST_F(InfoBarTest, LinkRunsItsActionWhenReleasedOverIt) {
    RECT link = LinkRect(true);
    const int middle = 20, outside = link.left - 30;
    struct Case {
        const char* what;
        int downX, upX, upY;
        int runs;
    } cases[] = {
        {"pressed and released on it", link.left + 5, link.left + 5, middle, 1},
        {"pressed on it, released off it", link.left + 5, outside, middle, 0},
        {"pressed elsewhere, released on it", outside, link.right - 1, middle, 1},
        {"released on its first pixel", outside, link.left, 6, 1},
        {"released just right of it", link.left + 5, link.right, middle, 0},
        {"released just below it", link.left + 5, link.left + 5, 34, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int runs = 0;
        widgets::ShowInfo(bar, widgets::kSeveritySuccess, L"복구 완료", L"3개 파일을 저장했습니다.", kLink,
                          [&runs] { ++runs; });
        UpdateWindow(bar);
        SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, At(c.downX, middle));
        SendMessageW(bar, WM_LBUTTONUP, 0, At(c.upX, c.upY));
        EXPECT_EQ(runs, c.runs);
        EXPECT_TRUE(widgets::InfoBarVisible(bar));
    }

    // Without the close box the link moves to 8 px from the right edge.
    int runs = 0;
    widgets::ShowInfoWithTip(bar, widgets::kSeverityInfo, L"스캔 완료", L"요약", L"자세히", L"▶ 정밀스캔",
                             [&runs] { ++runs; });
    UpdateWindow(bar);
    Click(kBarWidth - 9, middle, kBarWidth - 9, middle);
    EXPECT_EQ(runs, 1);
    Click(kBarWidth - 8, middle, kBarWidth - 8, middle);
    EXPECT_EQ(runs, 1);

    // A link without an action does nothing.
    widgets::ShowInfo(bar, widgets::kSeverityInfo, L"제목", L"내용", kLink, nullptr);
    UpdateWindow(bar);
    Click(link.left + 5, middle, link.left + 5, middle);
    EXPECT_TRUE(widgets::InfoBarVisible(bar));
}

TEST_F(InfoBarTest, ActionMayReplaceTheMessageItRunsFrom) {
    RECT link = LinkRect(true);
    int firstRuns = 0, secondRuns = 0;
    std::wstring folder = L"D:\\복구된 파일";
    std::wstring seen;
    widgets::ShowInfo(bar, widgets::kSeverityInfo, L"제목", L"내용", kLink, [&, folder] {
        ++firstRuns;
        widgets::ShowInfo(bar, widgets::kSeverityWarning, L"다음", L"내용", L"다시", [&] { ++secondRuns; });
        seen = folder; // still alive: the bar runs a copy of the replaced action
    });
    UpdateWindow(bar);
    Click(link.left + 5, 20, link.left + 5, 20);
    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(seen, folder);

    RECT second = LinkRect(true, L"다시");
    UpdateWindow(bar);
    Click(second.left + 5, 20, second.left + 5, 20);
    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(secondRuns, 1);
}

TEST_F(InfoBarTest, LinkIsDrawnAsAButton) {
    for (int theme : {1, 2}) {
        SCOPED_TRACE(theme);
        widgets::ApplyThemePalette(theme);
        const widgets::ThemePalette& p = widgets::Palette;

        // An outlined button: c2 with a c3 border, c12 with a c8 border while hovered.
        RECT link = LinkRect(true);
        widgets::ShowInfo(bar, widgets::kSeveritySuccess, L"복구 완료", L"내용", kLink, [] {});
        {
            Pixels shot(bar);
            EXPECT_EQ(shot.At(link.left, 20), p.c3);
            EXPECT_EQ(shot.At(link.left + 3, 20), p.c2);
            EXPECT_EQ(shot.At(link.left + 10, 6), p.c3);
        }
        HoverAt(link.left + 5, 20);
        {
            Pixels shot(bar);
            EXPECT_EQ(shot.At(link.left, 20), p.c8);
            EXPECT_EQ(shot.At(link.left + 3, 20), p.c12);
        }
        SendMessageW(bar, WM_MOUSELEAVE, 0, 0);

        // The one-line form's link is an accent button without a border; its gloss starts one
        // pixel in, so the edge shows the plain accent (c9 while hovered).
        link = LinkRect(false, L"▶ 정밀스캔");
        widgets::ShowInfoWithTip(bar, widgets::kSeverityInfo, L"스캔 완료", L"요약", L"자세히", L"▶ 정밀스캔",
                                 [] {});
        EXPECT_EQ(Pixels(bar).At(link.left, 20), p.c8);
        HoverAt(link.left + 5, 20);
        EXPECT_EQ(Pixels(bar).At(link.left, 20), p.c9);
        SendMessageW(bar, WM_MOUSELEAVE, 0, 0);
        EXPECT_EQ(Pixels(bar).At(link.left, 20), p.c8);
    }
}

struct TooltipSearch {
    HWND bar;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectTooltip(HWND window, LPARAM parameter) {
    auto& search = *reinterpret_cast<TooltipSearch*>(parameter);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (lstrcmpiW(name, TOOLTIPS_CLASSW) != 0)
        return TRUE;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    if (SendMessageW(window, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&tool)) && tool.hwnd == search.bar)
        search.found.push_back(window);
    return TRUE;
}

// The tooltip windows of this thread that carry the bar as their tool.
std::vector<HWND> TooltipsOf(HWND bar) {
    TooltipSearch search{bar, {}};
    EnumThreadWindows(GetCurrentThreadId(), CollectTooltip, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring TipText(HWND tooltip, HWND bar) {
    wchar_t text[1024] = {};
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = bar;
    tool.uId = reinterpret_cast<UINT_PTR>(bar);
    tool.lpszText = text;
    SendMessageW(tooltip, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&tool));
    return text;
}

TEST_F(InfoBarTest, OneLineFormKeepsItsDetailsInATooltip) {
    const std::wstring tip = L"찾은 항목 1,234개\n복구 가능 1,000개\n이름만 234개";
    const std::wstring longText = L"찾은 항목 1,234개 · 복구 가능 1,000개 · 일부 손상 0개 · 이름만 234개 · "
                                  L"폴더 56개 · 전체 크기 12.3GB "
                                  L"· 정밀 스캔으로 더 찾을 수 있습니다";
    widgets::ShowInfoWithTip(bar, widgets::kSeveritySuccess, L"스캔 완료", longText, tip, L"", nullptr);
    std::vector<HWND> tooltips = TooltipsOf(bar);
    ASSERT_EQ(tooltips.size(), 1u);
    HWND tooltip = tooltips[0];
    EXPECT_EQ(TipText(tooltip, bar), tip);
    EXPECT_EQ(SendMessageW(tooltip, TTM_GETMAXTIPWIDTH, 0, 0), 520);
    EXPECT_EQ(SendMessageW(tooltip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 30000);

    const widgets::ThemePalette& p = widgets::Palette;
    {
        Pixels shot(bar);
        // No close box: its place shows the plain background.
        EXPECT_EQ(shot.CountOther({kBarWidth - 38, 6, kBarWidth - 8, 34}, p.c19), 0);
        // One line, centred: nothing above or below the line's band, nothing right of the text
        // area (the text ends in an ellipsis instead).
        // (The rounded corners, 6 px, stay out of the areas looked at.)
        int line = std::max(LineHeight(widgets::Fonts.bold), LineHeight(widgets::Fonts.text));
        int top = (kBarHeight - line) / 2;
        EXPECT_EQ(shot.CountOther({44, 1, kBarWidth - 8, top - 1}, p.c19), 0);
        EXPECT_EQ(shot.CountOther({44, top + line + 1, kBarWidth - 8, kBarHeight - 1}, p.c19), 0);
        EXPECT_EQ(shot.CountOther({kBarWidth - 44, 7, kBarWidth - 8, kBarHeight - 7}, p.c19), 0);
        EXPECT_GT(shot.CountOther({kBarWidth - 100, top, kBarWidth - 44, top + line}, p.c19), 0);
    }
    // Not closable.
    UpdateWindow(bar);
    Click(kBarWidth - 23, 20, kBarWidth - 23, 20);
    EXPECT_TRUE(widgets::InfoBarVisible(bar));

    // The next one-line message reuses the tooltip with the new details.
    widgets::ShowInfoWithTip(bar, widgets::kSeverityInfo, L"스캔 중지", L"요약", L"다른 내용", L"", nullptr);
    tooltips = TooltipsOf(bar);
    ASSERT_EQ(tooltips.size(), 1u);
    EXPECT_EQ(tooltips[0], tooltip);
    EXPECT_EQ(TipText(tooltip, bar), L"다른 내용");
}

// Pumps messages until test holds or ms milliseconds passed; returns test's last answer.
bool PumpUntil(const std::function<bool()>& test, DWORD ms) {
    DWORD start = GetTickCount();
    while (!test() && GetTickCount() - start < ms)
        testui::Pump(50);
    return test();
}

TEST_F(InfoBarTest, TooltipShowsOnlyForTheOneLineForm) {
    widgets::ShowInfoWithTip(bar, widgets::kSeveritySuccess, L"스캔 완료", L"요약", L"자세한 내용", L"",
                             nullptr);
    std::vector<HWND> tooltips = TooltipsOf(bar);
    ASSERT_EQ(tooltips.size(), 1u);
    HWND tooltip = tooltips[0];
    auto shown = [tooltip] { return IsWindowVisible(tooltip) != FALSE; };
    // The tooltip checks where the cursor is when its delay ends: let the warp settle before the
    // move that starts the delay.
    POINT middle = {kBarWidth / 2, 30};
    ClientToScreen(bar, &middle);
    SetCursorPos(middle.x, middle.y);
    testui::Pump(200);
    HoverAt(kBarWidth / 2, 30);
    EXPECT_TRUE(PumpUntil(shown, 3000));

    MoveCursorAway();
    EXPECT_TRUE(PumpUntil([&] { return !shown(); }, 3000));
    widgets::ShowInfo(bar, widgets::kSeverityInfo, L"제목", L"내용", L"", nullptr);
    SetCursorPos(middle.x, middle.y);
    testui::Pump(200);
    HoverAt(kBarWidth / 2, 30);
    EXPECT_FALSE(PumpUntil(shown, 1500));
}

TEST_F(InfoBarTest, ListFormDrawsTheWarningLineInRed) {
    for (int theme : {1, 2}) {
        SCOPED_TRACE(theme);
        widgets::ApplyThemePalette(theme);
        COLORREF background = widgets::Palette.c18;
        int heading = LineHeight(widgets::Fonts.heading);
        int text = LineHeight(widgets::Fonts.text);

        widgets::ShowInfoList(
            {{L"포맷 복구", L"이미 포맷한 경우입니다.\u0001포맷 후 쓴 파일이 있어도 진행하십시오."}}, bar);
        Resize(20 + widgets::InfoBarHeight(bar, kBarWidth));
        int warningTop = 10 + heading + 3 + text + 2;
        {
            Pixels shot(bar);
            RECT area = {44, 1, kBarWidth - 44, shot.rect.bottom - 1};
            EXPECT_GT(shot.Count(area, Reddish), 0);
            EXPECT_EQ(shot.Count({44, 1, kBarWidth - 44, warningTop}, Reddish), 0);
            EXPECT_EQ(shot.Count({44, warningTop + text, kBarWidth - 44, shot.rect.bottom - 1}, Reddish), 0);
            // The list form is closable like a message: its close box is drawn.
            EXPECT_GT(shot.CountOther({kBarWidth - 38, 6, kBarWidth - 8, 34}, background), 0);
        }

        widgets::ShowInfoList({{L"포맷 복구", L"표시가 없는 문단입니다."}}, bar);
        EXPECT_EQ(Pixels(bar).Count({1, 1, kBarWidth - 1, kBarHeight - 1}, Reddish), 0);

        // In a message the mark means nothing: no red line.
        widgets::ShowInfo(bar, widgets::kSeverityInfo, L"제목", L"문단\u0001경고가 아닌 줄", L"", nullptr);
        Resize(20 + widgets::InfoBarHeight(bar, kBarWidth));
        EXPECT_EQ(Pixels(bar).Count({1, 1, kBarWidth - 1, kBarHeight - 1}, Reddish), 0);
        Resize(kBarHeight);
    }
}

TEST_F(InfoBarTest, EachShowReplacesTheWholeForm) {
    // A list followed by a message: the message's height, not the list's.
    widgets::ShowInfoList({{L"가", L"나"}, {L"다", L"라\u0001마"}}, bar);
    widgets::ShowInfo(bar, widgets::kSeverityInfo, L"제목", L"내용", L"", nullptr);
    EXPECT_EQ(widgets::InfoBarHeight(bar, kBarWidth),
              LineHeight(widgets::Fonts.bold) + LineHeight(widgets::Fonts.text) + 2);

    // A one-line message followed by a message: the close box is back.
    widgets::ShowInfoWithTip(bar, widgets::kSeverityInfo, L"요약", L"내용", L"자세히", L"", nullptr);
    widgets::ShowInfo(bar, widgets::kSeverityInfo, L"제목", L"내용", L"", nullptr);
    UpdateWindow(bar);
    Click(kBarWidth - 23, 20, kBarWidth - 23, 20);
    EXPECT_FALSE(widgets::InfoBarVisible(bar));

    // A hidden bar comes back with the next message; hiding from outside tells the parent too.
    hostLog.relayouts = 0;
    widgets::ShowInfo(bar, widgets::kSeverityWarning, L"제목", L"내용", L"", nullptr);
    EXPECT_TRUE(IsWindowVisible(bar));
    EXPECT_TRUE(hostLog.visibleAtRelayout);
    widgets::HideInfoBar(bar);
    EXPECT_FALSE(IsWindowVisible(bar));
    EXPECT_FALSE(widgets::InfoBarVisible(bar));
    EXPECT_FALSE(hostLog.visibleAtRelayout);
    EXPECT_EQ(hostLog.relayouts, 2);
}

// Every form and severity stacked in one window per theme, with a hovered link.
TEST_F(InfoBarTest, Screenshots) {
    DestroyWindow(bar);
    const std::vector<widgets::InfoItem> help = {
        {L"일반 복구 (현재 탭)", L"선택한 드라이브에서 (실수 등으로) 삭제한 파일을 복구합니다.\n[스캔시작]을 "
                                 L"누르거나 트리아이콘(아이콘 모양)을 "
                                 L"클릭하여 복구를 원하는 폴더에서 마우스 우클릭하여 스캔 시작하십시오."},
        {L"포맷 복구",
         L"이미 포맷한 경우라면 [포맷 복구] 탭을 클릭하여 포맷한 디스크를 선택하십시오.\u0001포맷 후 "
         L"윈도우를 이미 설치했거나 파일을 쓴 경우에도 포맷 복구 탭에서 진행해야 더 많은 자료를 살릴 "
         L"수 있습니다."},
    };
    for (int theme : {1, 2, 5}) {
        widgets::ApplyThemePalette(theme);
        hostLog.panel = widgets::Palette.c1;
        std::vector<std::function<void(HWND)>> shows = {
            [](HWND b) {
                widgets::ShowInfo(b, widgets::kSeverityInfo, L"스캔 결과", L"찾은 항목 12,345개", L"",
                                  nullptr);
            },
            [](HWND b) {
                widgets::ShowInfo(b, widgets::kSeveritySuccess, L"복구 완료",
                                  L"파일 1,024개를 D:\\복구된 파일 에 저장했습니다.", L"폴더 열기", [] {});
            },
            [](HWND b) {
                widgets::ShowInfo(b, widgets::kSeverityWarning, L"찾은 항목 없음",
                                  L"삭제된 파일을 찾지 못했습니다.\n정밀 스캔으로 다시 찾아 보십시오.", L"",
                                  nullptr);
            },
            [](HWND b) {
                widgets::ShowInfo(b, widgets::kSeverityError, L"스캔 실패",
                                  L"드라이브를 열 수 없습니다. 관리자 권한으로 실행했는지 확인하십시오.",
                                  L"결과 테이블 보기", [] {});
            },
            [](HWND b) {
                widgets::ShowInfoWithTip(b, widgets::kSeveritySuccess, L"빠른 스캔 완료",
                                         L"찾은 항목 1,234개 · 복구 가능 1,000개 · 일부 손상 0개 · 이름만 "
                                         L"234개 · 폴더 56개 · 더 보기",
                                         L"자세히", L"▶ 정밀스캔", [] {});
            },
            [](HWND b) {
                widgets::ShowInfoWithTip(b, widgets::kSeverityInfo, L"스캔 중지", L"찾은 항목 12개",
                                         L"자세히", L"", nullptr);
            },
            [&help](HWND b) { widgets::ShowInfoList(help, b); },
        };
        std::vector<HWND> bars;
        int y = 8;
        for (const auto& show : shows) {
            HWND b = NewBar(y, 40, 640);
            show(b);
            int height = std::max(40, 20 + widgets::InfoBarHeight(b, 640));
            SetWindowPos(b, nullptr, 0, 0, 640, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            bars.push_back(b);
            y += height + 8;
        }
        SetWindowPos(host, nullptr, 0, 0, 660, y, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        InvalidateRect(host, nullptr, TRUE);
        // The real cursor over the second bar's link shows its hover look. Pumping lets Wine put
        // the windows' pixels on the screen, where the screenshot reads them.
        bar = bars[1];
        HoverAt(640 - 46 - 12, 20);
        UpdateWindow(host);
        testui::Pump(100);
        testui::SaveScreenshot(host, "info_bar_theme" + std::to_string(theme));
        for (HWND b : bars)
            DestroyWindow(b);
    }
    bar = nullptr;
}

} // namespace
