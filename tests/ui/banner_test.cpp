#include <gtest/gtest.h>

#include "ui/app/banner.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/ui/screenshot.h"
#include "ui/widgets/messages.h"
#include "ui/widgets/palette.h"

namespace {

// GDI+ for the whole test program, as the program holds it for its whole run.
class GdiplusEnvironment : public testing::Environment {
public:
    void SetUp() override { session = std::make_unique<GdiplusSession>(); }
    void TearDown() override { session.reset(); }

private:
    std::unique_ptr<GdiplusSession> session;
};
testing::Environment* const gdiplusEnvironment = testing::AddGlobalTestEnvironment(new GdiplusEnvironment);

// The picture the build draws: 807 x 145 with a 6 px white frame around a 795 x 133 picture.
constexpr int kResourceWidth = 807, kResourceHeight = 145;
constexpr int kFrame = 6;
constexpr int kPictureWidth = 795, kPictureHeight = 133;

bool NearWhite(COLORREF c) {
    return GetRValue(c) >= 238 && GetGValue(c) >= 238 && GetBValue(c) >= 238;
}

// Every channel of a and b within tolerance.
bool Near(COLORREF a, COLORREF b, int tolerance) {
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance &&
           std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// Pumps messages one at a time until AnimationClock reaches the given second. (A sweep's 30 ms
// timer and paints can keep the queue from ever running empty under Wine.)
void PumpUntil(double second) {
    while (AnimationClock() < second) {
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            Sleep(2);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Sets widgets::dpi for one scope.
class DpiScope {
public:
    explicit DpiScope(int dpi) : saved(widgets::dpi) { widgets::dpi = dpi; }
    DpiScope(const DpiScope&) = delete;
    DpiScope& operator=(const DpiScope&) = delete;
    ~DpiScope() { widgets::dpi = saved; }

private:
    int saved;
};

// A visible top-level window whose client area is width x height, painted in the theme's c1, the
// colour it also gives its children for their background. Wine takes about 2 s to destroy a top-
// level window on a display without a window manager, so each suite shares one.
class Host {
public:
    explicit Host(DWORD style) : style(style) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = Proc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = L"BannerTestHost";
        RegisterClassExW(&windowClass);
        window =
            CreateWindowExW(0, windowClass.lpszClassName, L"Kelvora", style | WS_VISIBLE | WS_CLIPCHILDREN,
                            30, 30, 100, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host() { DestroyWindow(window); }

    HWND Window() const { return window; }

    // Gives the client area this size at (30, 30), in front and active, painted afresh.
    void Reset(int width, int height) const {
        RECT frame{0, 0, width, height};
        AdjustWindowRectEx(&frame, style, FALSE, 0);
        SetWindowPos(window, HWND_TOP, 30, 30, frame.right - frame.left, frame.bottom - frame.top, 0);
        SetForegroundWindow(window);
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        testui::Pump(30);
    }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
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
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    DWORD style;
    HWND window;
};

// The pixels of a window's client area as it shows them, read through a copy.
class ClientPixels {
public:
    explicit ClientPixels(HWND window) {
        RECT client;
        GetClientRect(window, &client);
        width = client.right;
        height = client.bottom;
        HDC windowDc = GetDC(window);
        dc = CreateCompatibleDC(windowDc);
        bitmap = CreateCompatibleBitmap(windowDc, std::max(width, 1), std::max(height, 1));
        old = SelectObject(dc, bitmap);
        BitBlt(dc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY);
        ReleaseDC(window, windowDc);
    }
    ClientPixels(const ClientPixels&) = delete;
    ClientPixels& operator=(const ClientPixels&) = delete;
    ~ClientPixels() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }

    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }

    // How many pixels of area are brighter than in before by more than 12 in some channel.
    int Brighter(const ClientPixels& before, const RECT& area) const {
        int n = 0;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x) {
                COLORREF now = At(x, y), then = before.At(x, y);
                n += GetRValue(now) > GetRValue(then) + 12 || GetGValue(now) > GetGValue(then) + 12 ||
                     GetBValue(now) > GetBValue(then) + 12;
            }
        return n;
    }

    int width;
    int height;

private:
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

void Repaint(HWND window) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    testui::Pump(20);
}

std::unique_ptr<Gdiplus::Bitmap> Filled(int width, int height, Gdiplus::Color color) {
    auto bitmap = std::make_unique<Gdiplus::Bitmap>(width, height, PixelFormat32bppARGB);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap->SetPixel(x, y, color);
    return bitmap;
}

Gdiplus::Color PixelOf(Gdiplus::Bitmap& bitmap, int x, int y) {
    Gdiplus::Color color;
    bitmap.GetPixel(x, y, &color);
    return color;
}

// A white memory bitmap to draw into and read back.
class Canvas {
public:
    Canvas(int width, int height) : width(width), height(height) {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        bitmap = CreateCompatibleBitmap(screen, width, height);
        ReleaseDC(nullptr, screen);
        old = SelectObject(dc, bitmap);
        RECT all{0, 0, width, height};
        SetBkColor(dc, RGB(255, 255, 255));
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &all, nullptr, 0, nullptr);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }

    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
    bool Dark(int x, int y) const { return GetRValue(At(x, y)) < 128; }
    // The box around the pixels darker than mid-grey; empty when there are none.
    RECT DarkBox() const {
        RECT box{width, height, 0, 0};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (Dark(x, y))
                    box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y),
                           std::max<LONG>(box.right, x + 1), std::max<LONG>(box.bottom, y + 1)};
        return box;
    }

    HDC dc;
    int width, height;

private:
    HBITMAP bitmap;
    HGDIOBJ old;
};

// --- The picture --------------------------------------------------------------------------------

TEST(BannerPicture, ResourceDecodesPixelForPixelAndLosesItsFrame) {
    std::unique_ptr<Gdiplus::Bitmap> decoded = LoadResourcePng();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->GetWidth(), static_cast<UINT>(kResourceWidth));
    EXPECT_EQ(decoded->GetHeight(), static_cast<UINT>(kResourceHeight));
    EXPECT_EQ(decoded->GetPixelFormat(), PixelFormat32bppPARGB);
    // The frame ends exactly where the build drew it: a copy shifted or blurred by half a pixel
    // would smear it into the picture.
    int middle = kResourceHeight / 2;
    EXPECT_EQ(PixelOf(*decoded, kFrame - 1, middle).GetValue(), 0xFFFFFFFFu);
    EXPECT_EQ(PixelOf(*decoded, kResourceWidth - kFrame, middle).GetValue(), 0xFFFFFFFFu);
    Gdiplus::Color inside = PixelOf(*decoded, kFrame, middle);
    EXPECT_EQ(inside.GetA(), 255);
    EXPECT_LT(inside.GetR(), 100);

    std::unique_ptr<Gdiplus::Bitmap> trimmed = TrimWhiteBorder(std::move(decoded));
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->GetWidth(), static_cast<UINT>(kPictureWidth));
    EXPECT_EQ(trimmed->GetHeight(), static_cast<UINT>(kPictureHeight));
    Gdiplus::Color corners[] = {PixelOf(*trimmed, 0, 0), PixelOf(*trimmed, kPictureWidth - 1, 0),
                                PixelOf(*trimmed, 0, kPictureHeight - 1),
                                PixelOf(*trimmed, kPictureWidth - 1, kPictureHeight - 1)};
    for (const Gdiplus::Color& corner : corners)
        EXPECT_FALSE(NearWhite(corner.ToCOLORREF())) << std::hex << corner.GetValue();

    LoadBannerImage();
    SIZE size = BannerImageSize();
    EXPECT_EQ(size.cx, kPictureWidth);
    EXPECT_EQ(size.cy, kPictureHeight);
}

TEST(BannerPicture, TrimWhiteBorderCutsOnlyAWideEnoughFrame) {
    const Gdiplus::Color white(255, 255, 255, 255), red(255, 200, 30, 30);
    struct Case {
        const char* name;
        Gdiplus::Color frame;
        RECT content;  // filled red, exclusive
        POINT dot;     // one extra red pixel; {-1, -1} for none
        bool trimmed;  // a copy comes back
        RECT expected; // the part kept, exclusive, when trimmed
    } cases[] = {
        {"white frame", white, {4, 3, 34, 17}, {-1, -1}, true, {4, 3, 34, 17}},
        {"frame on two sides", white, {5, 0, 40, 16}, {-1, -1}, true, {5, 0, 40, 16}},
        {"a stray pixel counts as picture", white, {4, 3, 34, 17}, {1, 1}, true, {1, 1, 34, 17}},
        {"exactly half as wide", white, {4, 3, 24, 17}, {-1, -1}, true, {4, 3, 24, 17}},
        {"narrower than half", white, {4, 3, 23, 17}, {-1, -1}, false, {}},
        {"exactly half as high", white, {4, 3, 34, 13}, {-1, -1}, true, {4, 3, 34, 13}},
        {"lower than half", white, {4, 3, 34, 12}, {-1, -1}, false, {}},
        {"no frame", white, {0, 0, 40, 20}, {-1, -1}, false, {}},
        {"all white", white, {0, 0, 0, 0}, {-1, -1}, false, {}},
        {"only the bottom row", white, {0, 19, 40, 20}, {-1, -1}, false, {}},
        {"transparent frame", Gdiplus::Color(0, 0, 0, 0), {4, 3, 34, 17}, {-1, -1}, true, {4, 3, 34, 17}},
        {"alpha 19 is transparent",
         Gdiplus::Color(19, 0, 0, 0),
         {4, 3, 34, 17},
         {-1, -1},
         true,
         {4, 3, 34, 17}},
        {"alpha 20 is picture", Gdiplus::Color(20, 0, 0, 0), {4, 3, 34, 17}, {-1, -1}, false, {}},
        {"238 grey is white",
         Gdiplus::Color(255, 238, 238, 238),
         {4, 3, 34, 17},
         {-1, -1},
         true,
         {4, 3, 34, 17}},
        {"237 in one channel is picture",
         Gdiplus::Color(255, 255, 237, 255),
         {4, 3, 34, 17},
         {-1, -1},
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Gdiplus::Bitmap> source = Filled(40, 20, c.frame);
        for (int y = c.content.top; y < c.content.bottom; ++y)
            for (int x = c.content.left; x < c.content.right; ++x)
                source->SetPixel(x, y, red);
        if (c.dot.x >= 0)
            source->SetPixel(c.dot.x, c.dot.y, red);
        Gdiplus::Bitmap* original = source.get();
        // The kept part's corners, read before the source may go.
        Gdiplus::Color topLeft, bottomRight;
        if (c.trimmed) {
            topLeft = PixelOf(*source, c.expected.left, c.expected.top);
            bottomRight = PixelOf(*source, c.expected.right - 1, c.expected.bottom - 1);
        }

        std::unique_ptr<Gdiplus::Bitmap> result = TrimWhiteBorder(std::move(source));
        ASSERT_TRUE(result);
        if (!c.trimmed) {
            EXPECT_EQ(result.get(), original);
            continue;
        }
        EXPECT_NE(result.get(), original);
        int width = c.expected.right - c.expected.left, height = c.expected.bottom - c.expected.top;
        ASSERT_EQ(result->GetWidth(), static_cast<UINT>(width));
        ASSERT_EQ(result->GetHeight(), static_cast<UINT>(height));
        EXPECT_EQ(PixelOf(*result, 0, 0).GetValue(), topLeft.GetValue());
        EXPECT_EQ(PixelOf(*result, width - 1, height - 1).GetValue(), bottomRight.GetValue());
    }
    EXPECT_FALSE(TrimWhiteBorder(nullptr));
}

TEST(BannerPicture, EndOfAGdiplusSessionFreesThePictureOnce) {
    LoadBannerImage();
    ASSERT_GT(BannerImageSize().cx, 0);
    {
        GdiplusSession first;
        ASSERT_TRUE(first.Started());
        GdiplusSession second(std::move(first));
        EXPECT_FALSE(first.Started());
        EXPECT_TRUE(second.Started());
    }
    // The picture went before GDI+ could: a later layout decodes it again.
    EXPECT_EQ(BannerImageSize().cx, 0);
    EXPECT_EQ(BannerImageSize().cy, 0);
    // Only one of the two ended its start-up: the program's own session still works.
    Gdiplus::Bitmap bitmap(4, 4, PixelFormat32bppARGB);
    EXPECT_EQ(bitmap.GetLastStatus(), Gdiplus::Ok);
    LoadBannerImage();
    EXPECT_EQ(BannerImageSize().cx, kPictureWidth);
}

TEST(BannerResources, IconGroupOneIsTheMarkAtEverySize) {
    HMODULE program = GetModuleHandleW(nullptr);
    for (int size : {16, 24, 32, 48, 256}) {
        SCOPED_TRACE(size);
        auto icon = static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        ASSERT_TRUE(icon);
        Canvas canvas(size, size);
        DrawIconEx(canvas.dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
        DestroyIcon(icon);
        // The tile's rounded corner lets the background through; its lower left is blue.
        EXPECT_EQ(canvas.At(0, 0), RGB(255, 255, 255));
        COLORREF tile = canvas.At(size * 15 / 100, size * 85 / 100);
        EXPECT_GT(GetBValue(tile), GetRValue(tile) + 40) << std::hex << tile;
    }
}

TEST(BannerResources, ManifestBringsCommonControlsSixAndDpiAwareness) {
    INITCOMMONCONTROLSEX init{sizeof init, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&init);
    // Version 6 is the side-by-side assembly the manifest names; version 5 is the one in the
    // system folder. (Wine's version 6 reports 5 from DllGetVersion, so the path tells.)
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(GetModuleHandleW(L"comctl32.dll"), path, MAX_PATH);
    CharLowerW(path);
    EXPECT_NE(std::wstring(path).find(L"common-controls_6595b64144ccf1df_6."), std::wstring::npos) << path;
    EXPECT_TRUE(IsProcessDPIAware());
}

// --- The banner window --------------------------------------------------------------------------

// The banner tests' host, their banner and the links its clicks opened.
class BannerWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // As the program's start does: tooltips come with the tree-view classes.
        INITCOMMONCONTROLSEX init{sizeof init, ICC_STANDARD_CLASSES | ICC_DATE_CLASSES |
                                                   ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&init);
        host = new Host(WS_POPUP);
    }
    static void TearDownTestSuite() {
        delete host;
        host = nullptr;
    }
    void SetUp() override {
        widgets::ApplyThemePalette(1);
        host->Reset(900, 300);
        // The real cursor stays away: its moves and the tooltip it calls up would mix with the
        // mouse messages the tests send.
        SetCursorPos(1279, 799);
        opened.clear();
        BannerLinkOpener = [](HWND, const std::wstring& link) { opened.push_back(link); };
    }
    void TearDown() override {
        BannerLinkOpener = OpenLinkInBrowser;
        LoadBannerImage();
    }

    // A banner at the size the main window's layout gives it: 69 px high, as wide as the picture.
    static HWND MakeBanner(HWND parent, const std::wstring& link, int width = 412, int height = 69) {
        HWND banner = CreateBanner(parent, link, L"오르반 홈페이지 열기");
        MoveWindow(banner, 20, 27, width, height, TRUE);
        Repaint(banner);
        return banner;
    }

    static Host* host;
    static std::vector<std::wstring> opened;
};
Host* BannerWindow::host = nullptr;
std::vector<std::wstring> BannerWindow::opened;

TEST_F(BannerWindow, FitRectKeepsThePictureAspectCentred) {
    HWND banner = MakeBanner(host->Window(), kHomePageUrl);
    struct Case {
        int width, height;
        RECT expected;
    } cases[] = {
        // 69 / 133 of the picture: 412.44 px wide, centred in the spare width.
        {600, 69, {94, 0, 506, 69}},
        // The width decides by a hair: 68.9 px high, truncated.
        {412, 69, {0, 0, 412, 68}},
        {1000, 100, {201, 0, 798, 100}},
        // Too narrow for the height: the picture is centred vertically.
        {300, 120, {0, 35, 300, 85}},
        {795, 133, {0, 0, 795, 133}},
        {0, 69, {}},
        {412, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        MoveWindow(banner, 0, 0, c.width, c.height, FALSE);
        RECT fit = BannerFitRect(banner);
        EXPECT_EQ(fit.left, c.expected.left);
        EXPECT_EQ(fit.top, c.expected.top);
        EXPECT_EQ(fit.right, c.expected.right);
        EXPECT_EQ(fit.bottom, c.expected.bottom);
    }
    DestroyWindow(banner);
}

TEST_F(BannerWindow, DrawsTheTrimmedPictureRoundedOnThePanelColour) {
    for (int theme : {1, 2}) {
        SCOPED_TRACE(theme);
        widgets::ApplyThemePalette(theme);
        host->Reset(900, 300);
        HWND banner = MakeBanner(host->Window(), kHomePageUrl, 600, 69);
        RECT fit = BannerFitRect(banner);
        ClientPixels pixels(banner);
        COLORREF panel = widgets::Palette.c1;
        int middle = fit.top + (fit.bottom - fit.top) / 2;
        // The spare width on both sides is the panel's.
        EXPECT_EQ(pixels.At(0, middle), panel);
        EXPECT_EQ(pixels.At(fit.left - 1, middle), panel);
        EXPECT_EQ(pixels.At(fit.right, middle), panel);
        EXPECT_EQ(pixels.At(599, middle), panel);
        // The picture reaches the fit rectangle's edges with no white frame left in it.
        for (POINT edge : {POINT{fit.left + 1, middle}, POINT{fit.right - 2, middle},
                           POINT{(fit.left + fit.right) / 2, fit.top + 1},
                           POINT{(fit.left + fit.right) / 2, fit.bottom - 2}}) {
            COLORREF c = pixels.At(edge.x, edge.y);
            EXPECT_FALSE(NearWhite(c)) << edge.x << "," << edge.y;
            EXPECT_FALSE(Near(c, panel, 30)) << edge.x << "," << edge.y;
        }
        // Rounded corners of 10 px: the corner pixels show the panel, the pixels a radius in the
        // picture.
        for (POINT corner : {POINT{fit.left, fit.top}, POINT{fit.right - 1, fit.top},
                             POINT{fit.left, fit.bottom - 1}, POINT{fit.right - 1, fit.bottom - 1}}) {
            EXPECT_TRUE(Near(pixels.At(corner.x, corner.y), panel, 8)) << corner.x << "," << corner.y;
            int inX = corner.x == fit.left ? corner.x + 4 : corner.x - 4;
            int inY = corner.y == fit.top ? corner.y + 4 : corner.y - 4;
            EXPECT_FALSE(Near(pixels.At(inX, inY), panel, 30)) << inX << "," << inY;
        }
        DestroyWindow(banner);
    }
}

TEST_F(BannerWindow, WithoutAPictureShowsOnlyThePanel) {
    HWND banner = MakeBanner(host->Window(), kHomePageUrl);
    FreeBannerImage();
    RECT fit = BannerFitRect(banner);
    EXPECT_TRUE(IsRectEmpty(&fit));
    Repaint(banner);
    ClientPixels pixels(banner);
    int other = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            other += pixels.At(x, y) != widgets::Palette.c1;
    EXPECT_EQ(other, 0);
    DestroyWindow(banner);
}

TEST_F(BannerWindow, HoverStartsOneSweepThatReenteringDoesNotRestart) {
    HWND banner = MakeBanner(host->Window(), kHomePageUrl);
    RECT fit = BannerFitRect(banner);
    double created = AnimationClock();
    ClientPixels rest(banner);

    // The first sweep waits 1.5 s unless the mouse comes.
    PumpUntil(created + 0.4);
    EXPECT_EQ(ClientPixels(banner).Brighter(rest, fit), 0);

    double entered = AnimationClock();
    SendMessageW(banner, WM_MOUSEMOVE, 0, MAKELPARAM(200, 30));
    PumpUntil(entered + 0.45);
    EXPECT_GT(ClientPixels(banner).Brighter(rest, fit), 100);

    // Out and in again while the band crosses: it goes on and ends on time. A restarted sweep
    // would still cross the picture 1.2 to 1.3 s after the first entry.
    SendMessageW(banner, WM_MOUSELEAVE, 0, 0);
    SendMessageW(banner, WM_MOUSEMOVE, 0, MAKELPARAM(200, 30));
    PumpUntil(entered + 1.2);
    EXPECT_EQ(ClientPixels(banner).Brighter(rest, fit), 0);
    PumpUntil(entered + 1.3);
    EXPECT_EQ(ClientPixels(banner).Brighter(rest, fit), 0);
    DestroyWindow(banner);
}

TEST_F(BannerWindow, OpensItsLinkOnlyForAPressAndReleaseOnIt) {
    POINT inside{200, 30};
    struct Case {
        const char* name;
        const wchar_t* link;
        std::vector<UINT> messages;
        int opens;
    } cases[] = {
        {"click", kHomePageUrl, {WM_LBUTTONDOWN, WM_LBUTTONUP}, 1},
        {"two clicks", kHomePageUrl, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}, 2},
        {"released elsewhere", kHomePageUrl, {WM_LBUTTONDOWN, WM_MOUSELEAVE, WM_MOUSEMOVE, WM_LBUTTONUP}, 0},
        {"release without a press", kHomePageUrl, {WM_MOUSEMOVE, WM_LBUTTONUP}, 0},
        {"second release of one press", kHomePageUrl, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONUP}, 1},
        {"empty link", L"", {WM_LBUTTONDOWN, WM_LBUTTONUP}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        HWND banner = MakeBanner(host->Window(), c.link);
        for (UINT message : c.messages)
            SendMessageW(banner, message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0,
                         MAKELPARAM(inside.x, inside.y));
        ASSERT_EQ(opened.size(), static_cast<size_t>(c.opens));
        for (const std::wstring& link : opened)
            EXPECT_EQ(link, c.link);
        DestroyWindow(banner);
    }
}

BOOL CALLBACK CollectTooltip(HWND window, LPARAM list) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (lstrcmpiW(name, TOOLTIPS_CLASSW) == 0)
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

// The thread's tooltip windows.
std::vector<HWND> Tooltips() {
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), CollectTooltip, reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST_F(BannerWindow, TooltipComesAndGoesWithTheBanner) {
    size_t before = Tooltips().size();

    HWND plain = CreateBanner(host->Window(), kHomePageUrl, L"");
    EXPECT_EQ(Tooltips().size(), before);
    DestroyWindow(plain);

    HWND banner = CreateBanner(host->Window(), kHomePageUrl, L"오르반 홈페이지 열기");
    std::vector<HWND> now = Tooltips();
    ASSERT_EQ(now.size(), before + 1);
    HWND tooltip = now.back();
    ASSERT_EQ(SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0), 1);
    wchar_t text[80] = {};
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.lpszText = text;
    ASSERT_TRUE(SendMessageW(tooltip, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&tool)));
    EXPECT_EQ(tool.uId, reinterpret_cast<UINT_PTR>(banner));
    EXPECT_EQ(std::wstring(text), L"오르반 홈페이지 열기");

    // A child cannot own a window: the tooltip belongs to the top-level window, and would outlive
    // the banner unless the banner takes it along.
    DestroyWindow(banner);
    EXPECT_FALSE(IsWindow(tooltip));
    EXPECT_EQ(Tooltips().size(), before);
}

TEST_F(BannerWindow, Screenshots) {
    for (int theme : {1, 2}) {
        widgets::ApplyThemePalette(theme);
        // The bottom panel's size in a 900 px wide main window, the banner where the layout puts it.
        host->Reset(900, 124);
        HWND banner = MakeBanner(host->Window(), kHomePageUrl);
        MoveWindow(banner, 900 - 412 - 16, (124 - 69) / 2, 412, 69, TRUE);
        Repaint(host->Window());
        testui::SaveScreenshot(host->Window(), theme == 1 ? "banner_light" : "banner_dark");
        if (theme == 1) {
            double entered = AnimationClock();
            SendMessageW(banner, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
            PumpUntil(entered + 0.5);
            testui::SaveScreenshot(host->Window(), "banner_shine");
        }
        DestroyWindow(banner);
    }
}

// --- The updating popup -------------------------------------------------------------------------

const std::wstring kTitle = L"Kelvora v2.4.0 업데이트 중입니다…";

class BannerUpdating : public testing::Test {
protected:
    static void SetUpTestSuite() { owner = new Host(WS_OVERLAPPED | WS_CAPTION); }
    static void TearDownTestSuite() {
        delete owner;
        owner = nullptr;
    }
    void SetUp() override {
        widgets::ApplyThemePalette(1);
        owner->Reset(900, 400);
    }

    static Host* owner;
};
Host* BannerUpdating::owner = nullptr;

TEST_F(BannerUpdating, LiesAcrossTheTopOfItsOwner) {
    struct Case {
        int dpi;
        int ownerWidth;
        int width, height, down; // expected, in pixels
    } cases[] = {
        {96, 900, 760, 110, 8},     {96, 600, 560, 110, 8},   {96, 800, 760, 110, 8},
        {144, 1200, 1140, 165, 12}, {144, 900, 840, 165, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, owner " << c.ownerWidth);
        DpiScope dpi(c.dpi);
        owner->Reset(c.ownerWidth, 400);
        HWND overlay = CreateUpdatingOverlay(owner->Window());
        ASSERT_TRUE(overlay);
        // Hidden, it stays where it was made.
        PlaceUpdatingOverlay(overlay);
        RECT hidden;
        GetWindowRect(overlay, &hidden);
        EXPECT_EQ(hidden.right - hidden.left, 10);

        ShowUpdatingOverlay(overlay, kTitle);
        EXPECT_TRUE(IsWindowVisible(overlay));
        POINT origin{0, 0};
        ClientToScreen(owner->Window(), &origin);
        RECT placed;
        GetWindowRect(overlay, &placed);
        EXPECT_EQ(placed.left, origin.x + (c.ownerWidth - c.width) / 2);
        EXPECT_EQ(placed.top, origin.y + c.down);
        EXPECT_EQ(placed.right - placed.left, c.width);
        EXPECT_EQ(placed.bottom - placed.top, c.height);
        // Rounded corners: the region leaves the very corners out.
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        ASSERT_NE(GetWindowRgn(overlay, region), ERROR);
        EXPECT_FALSE(PtInRegion(region, 0, 0));
        EXPECT_FALSE(PtInRegion(region, c.width - 1, c.height - 1));
        EXPECT_TRUE(PtInRegion(region, c.width / 2, 0));
        EXPECT_TRUE(PtInRegion(region, c.width / 2, c.height / 2));
        DeleteObject(region);

        // It follows the owner when the owner moves.
        RECT frame;
        GetWindowRect(owner->Window(), &frame);
        MoveWindow(owner->Window(), frame.left + 25, frame.top + 15, frame.right - frame.left,
                   frame.bottom - frame.top, FALSE);
        PlaceUpdatingOverlay(overlay);
        RECT moved;
        GetWindowRect(overlay, &moved);
        EXPECT_EQ(moved.left, placed.left + 25);
        EXPECT_EQ(moved.top, placed.top + 15);
        DestroyWindow(overlay);
    }
}

TEST_F(BannerUpdating, NeverTakesTheFocus) {
    HWND overlay = CreateUpdatingOverlay(owner->Window());
    ASSERT_EQ(GetActiveWindow(), owner->Window());
    ShowUpdatingOverlay(overlay, kTitle);
    testui::Pump(50);
    EXPECT_EQ(GetActiveWindow(), owner->Window());
    EXPECT_EQ(GetForegroundWindow(), owner->Window());
    EXPECT_EQ(SendMessageW(overlay, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(owner->Window()),
                           MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
              MA_NOACTIVATE);
    DestroyWindow(overlay);
}

// The white run on the bar's middle row: its first and last x, or {-1, -1}.
std::pair<int, int> Segment(const ClientPixels& pixels, int y) {
    int first = -1, last = -1;
    for (int x = 0; x < pixels.width; ++x)
        if (pixels.At(x, y) == RGB(255, 255, 255)) {
            if (first < 0)
                first = x;
            last = x;
        }
    return {first, last};
}

TEST_F(BannerUpdating, PaintsTitleTextAndTheBarInTheThemeColours) {
    for (int theme : {1, 2, 5, 10}) {
        SCOPED_TRACE(theme);
        widgets::ApplyThemePalette(theme);
        owner->Reset(900, 400);
        HWND overlay = CreateUpdatingOverlay(owner->Window());
        ShowUpdatingOverlay(overlay, kTitle);
        testui::Pump(100);
        ClientPixels pixels(overlay);
        COLORREF accent = widgets::Palette.c8, white = RGB(255, 255, 255);
        EXPECT_EQ(pixels.At(10, 50), accent);
        EXPECT_EQ(pixels.At(380, 53), accent); // between the two lines
        auto whiteIn = [&](RECT area) {
            int n = 0;
            for (int y = area.top; y < area.bottom; ++y)
                for (int x = area.left; x < area.right; ++x)
                    n += pixels.At(x, y) == white;
            return n;
        };
        EXPECT_GT(whiteIn({200, 14, 560, 52}), 200); // the title
        EXPECT_GT(whiteIn({200, 54, 560, 76}), 100); // the line under it
        EXPECT_EQ(whiteIn({0, 14, 150, 76}), 0);     // both centred, far from the left edge
        // Track of 520 px from x 120 to 640, rows 90 to 95: c9 with a white segment in it.
        int track = 0, other = 0;
        for (int y = 90; y < 96; ++y)
            for (int x = 120; x < 640; ++x) {
                COLORREF c = pixels.At(x, y);
                track += c == widgets::Palette.c9;
                other += c != widgets::Palette.c9 && c != white;
            }
        EXPECT_GT(track, 0);
        EXPECT_EQ(other, 0);
        for (int x : {119, 640})
            EXPECT_EQ(pixels.At(x, 92), accent) << x;
        EXPECT_EQ(pixels.At(300, 89), accent);
        EXPECT_EQ(pixels.At(300, 96), accent);
        DestroyWindow(overlay);
    }
}

TEST_F(BannerUpdating, ShowingAgainKeepsTheBarGoing) {
    HWND overlay = CreateUpdatingOverlay(owner->Window());
    double shown = AnimationClock();
    ShowUpdatingOverlay(overlay, L"Kelvora 업데이트 중입니다…");
    PumpUntil(shown + 0.8);
    // Half a period in, the segment runs over the middle third of the track (x 120 to 640); a
    // restarted bar would only be entering on the left.
    ShowUpdatingOverlay(overlay, kTitle);
    ClientPixels pixels(overlay);
    std::pair<int, int> segment = Segment(pixels, 92);
    EXPECT_GT(segment.first, 120 + 100);
    EXPECT_GT(segment.second, 120 + 260);
    EXPECT_LT(segment.second, 640);

    // Hidden and shown again, it starts over.
    ShowWindow(overlay, SW_HIDE);
    ShowUpdatingOverlay(overlay, kTitle);
    ClientPixels restarted(overlay);
    std::pair<int, int> fresh = Segment(restarted, 92);
    EXPECT_LT(fresh.second, 120 + 60);
    DestroyWindow(overlay);
}

TEST_F(BannerUpdating, Screenshots) {
    // Without a window manager nothing draws a caption: a borderless owner shows only the popup.
    Host plain(WS_POPUP);
    for (int theme : {1, 2}) {
        widgets::ApplyThemePalette(theme);
        plain.Reset(900, 300);
        HWND overlay = CreateUpdatingOverlay(plain.Window());
        double shown = AnimationClock();
        ShowUpdatingOverlay(overlay, kTitle);
        PumpUntil(shown + 0.6);
        testui::SaveScreenshot(plain.Window(), theme == 1 ? "updating_light" : "updating_dark");
        DestroyWindow(overlay);
    }
}

// --- Drawing helpers ----------------------------------------------------------------------------

TEST(BannerDrawing, RoundRectPathStaysInsideItsRectangle) {
    for (float radius : {2.0f, 5.0f, 10.0f, 100.0f}) {
        SCOPED_TRACE(radius);
        Gdiplus::GraphicsPath path;
        AddRoundRectPath(path, 3, 4, 40, 20, radius);
        EXPECT_EQ(path.GetLastStatus(), Gdiplus::Ok);
        // The corner arcs never reach beyond the rectangle, however large the radius.
        Gdiplus::RectF bounds;
        path.GetBounds(&bounds);
        EXPECT_NEAR(bounds.X, 3, 0.01);
        EXPECT_NEAR(bounds.Y, 4, 0.01);
        EXPECT_NEAR(bounds.Width, 40, 0.01);
        EXPECT_NEAR(bounds.Height, 20, 0.01);

        Canvas canvas(50, 30);
        {
            Gdiplus::Graphics graphics(canvas.dc);
            Gdiplus::SolidBrush black(Gdiplus::Color(255, 0, 0, 0));
            graphics.FillPath(&black, &path);
        }
        int r = static_cast<int>(std::min(radius, 10.0f)); // at most half the height
        EXPECT_TRUE(canvas.Dark(23, 14));
        EXPECT_TRUE(canvas.Dark(23, 5));
        EXPECT_TRUE(canvas.Dark(3 + r, 4 + r));
        // A corner of r px leaves out about 0.3 r on the diagonal.
        if (r >= 5) {
            EXPECT_FALSE(canvas.Dark(3, 4));
            EXPECT_FALSE(canvas.Dark(42, 23));
        }
    }
}

TEST(BannerDrawing, FillRoundPanelCoversItsRectangleOnly) {
    const COLORREF fill = RGB(220, 40, 40), border = RGB(30, 60, 200), white = RGB(255, 255, 255);
    for (COLORREF edge : {border, widgets::kNoColor}) {
        SCOPED_TRACE(edge == border ? "with border" : "without border");
        Canvas canvas(60, 40);
        FillRoundPanel({6, fill, edge}, canvas.dc, RECT{10, 5, 50, 35});
        EXPECT_EQ(canvas.At(30, 20), fill);
        // Nothing right of and below the rectangle, nor in its corners.
        for (int y = 0; y < 40; ++y)
            EXPECT_EQ(canvas.At(51, y), white) << y;
        for (int x = 0; x < 60; ++x)
            EXPECT_EQ(canvas.At(x, 36), white) << x;
        EXPECT_EQ(canvas.At(10, 5), white);
        EXPECT_EQ(canvas.At(49, 34), white);
        // The sides show the border colour when there is one, else the fill.
        COLORREF expected = edge == border ? border : fill;
        for (POINT side : {POINT{10, 20}, POINT{30, 5}}) {
            COLORREF c = canvas.At(side.x, side.y);
            EXPECT_TRUE(Near(c, expected, 110)) << side.x << "," << side.y << " " << std::hex << c;
        }
    }
}

TEST(BannerDrawing, CaptionGlyphsAreCentredTenPixelShapes) {
    // Spots as fractions of the glyph's box of dark pixels, so that the test does not depend on
    // which of two pixels a line on a pixel edge lands.
    struct Spot {
        float x, y;
    };
    struct Case {
        int kind;
        int width, height;       // of the box
        std::vector<Spot> dark;  // on the glyph's lines
        std::vector<Spot> light; // left blank
    } cases[] = {
        {kGlyphMinimize, 10, 1, {{0, 0}, {0.5f, 0}, {1, 0}}, {}},
        {kGlyphMaximize,
         11,
         11,
         {{0, 0}, {1, 1}, {0, 0.5f}, {1, 0.5f}, {0.5f, 0}, {0.5f, 1}},
         {{0.5f, 0.5f}, {0.2f, 0.2f}}},
        // The front window's frame lower left, the back window's edges top and right of it.
        {kGlyphRestore,
         11,
         11,
         {{0.2f, 0}, {1, 0}, {1, 0.5f}, {0, 0.3f}, {0, 1}, {0.8f, 1}},
         {{0, 0}, {1, 1}, {0.4f, 0.6f}}},
        {kGlyphClose,
         11,
         11,
         {{0.5f, 0.5f}, {0, 0}, {1, 0}, {0, 1}, {1, 1}},
         {{0.5f, 0}, {0, 0.5f}, {1, 0.5f}, {0.5f, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Canvas canvas(46, 32);
        DrawCaptionGlyph(canvas.dc, RECT{0, 0, 46, 32}, c.kind, RGB(0, 0, 0));
        RECT box = canvas.DarkBox();
        int width = box.right - box.left, height = box.bottom - box.top;
        EXPECT_NEAR(width, c.width, 1);
        EXPECT_NEAR(height, c.height, 1);
        // Centred on the button's middle (23, 16) to within the half pixel of the line.
        EXPECT_NEAR((box.left + box.right - 1) / 2.0, 23, 1);
        EXPECT_NEAR((box.top + box.bottom - 1) / 2.0, 16, 1);
        auto at = [&](Spot spot) {
            return POINT{box.left + std::lround(spot.x * (width - 1)),
                         box.top + std::lround(spot.y * (height - 1))};
        };
        for (Spot spot : c.dark) {
            POINT p = at(spot);
            EXPECT_TRUE(canvas.Dark(p.x, p.y)) << p.x << "," << p.y;
        }
        for (Spot spot : c.light) {
            POINT p = at(spot);
            EXPECT_FALSE(canvas.Dark(p.x, p.y)) << p.x << "," << p.y;
        }
    }
}

TEST(BannerDrawing, CaptionGlyphsGrowWithTheDpi) {
    DpiScope dpi(144);
    Canvas canvas(69, 48);
    DrawCaptionGlyph(canvas.dc, RECT{0, 0, 69, 48}, kGlyphMaximize, RGB(0, 0, 0));
    RECT box = canvas.DarkBox();
    // 15 px and a 2 px line.
    EXPECT_NEAR(box.right - box.left, 17, 1);
    EXPECT_NEAR(box.bottom - box.top, 17, 1);
    EXPECT_TRUE(canvas.Dark(box.left + 1, (box.top + box.bottom) / 2));
}

TEST(BannerDrawing, AnimationClockCountsSeconds) {
    double before = AnimationClock();
    Sleep(250);
    double after = AnimationClock();
    EXPECT_GE(after - before, 0.2);
    EXPECT_LT(after - before, 1.0);
}

} // namespace
