/*
 * Implements two custom-drawn windows, a clickable picture banner with a shine sweeping over it
 * and a popup with a moving bar shown while an update runs, together with the GDI+ session,
 * rounded panels and caption glyphs. Each window allocates its data in WM_NCCREATE, keeps it in
 * GWLP_USERDATA and deletes it in WM_NCDESTROY. Timers mostly just invalidate; the paint code
 * works out positions from AnimationClock, so a late tick skips ahead instead of slowing the
 * motion. The picture is shared by the whole process: CreateBanner loads it and the end of the
 * GDI+ session frees it, so GDI+ must be running before a banner is created.
 */
#include "ui/app/banner.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "ui/widgets/messages.h"

using widgets::FillSolid;
using widgets::TextWidth;

namespace {

constexpr wchar_t kBannerClass[] = L"KelvoraBanner";
constexpr wchar_t kUpdatingClass[] = L"KelvoraUpdating";
constexpr wchar_t kUpdatingText[] = L"잠시만 기다려 주세요. 끝나면 저절로 다시 시작합니다.";
constexpr int kPictureResource = 2;

// The banner's one timer ticks slowly at rest and fast while a shine sweeps across.
constexpr UINT_PTR kBannerTimer = 1;
// A sweep that falls due is noticed at the next resting tick. It may therefore appear up to about
// 200 ms late, already a little way across the picture.
constexpr UINT kRestTickMs = 200;
constexpr UINT kShineTickMs = 30;
// Seconds: the first sweep after creation, a sweep's length and the pause after one.
constexpr double kFirstShineDelay = 1.5;
constexpr double kShineLength = 1.1;
constexpr double kShinePause = 4;

constexpr UINT_PTR kUpdatingTimer = 1;
constexpr UINT kUpdatingTickMs = 30;
// Seconds the bar's segment takes to cross the track once.
constexpr double kBarPeriod = 1.6;

const COLORREF kWhite = RGB(255, 255, 255);

// The banner picture, decoded and trimmed once per process.
struct BannerPicture {
    // A GDI+ object, so it has to be deleted before GdiplusShutdown; GdiplusSession::End sees to
    // that order.
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
    // Width and height stay 0 while there is no bitmap, which makes BannerFitRect return an empty
    // rectangle.
    int width = 0;
    int height = 0;
};
BannerPicture bannerPicture;

struct BannerData {
    // Message sent to the parent at every paint to ask for the colour behind the picture.
    UINT colorMessage = widgets::MsgPanelColor;
    std::wstring link;
    double shineStart = 0; // AnimationClock seconds at which the current or next sweep starts
    bool shining = false;  // a sweep runs and the timer ticks fast
    bool pressed = false;  // the left button went down on the banner
    bool tracking = false; // a TME_LEAVE request is active
    // The tooltip is owned by the top-level window, not by the banner (a child cannot own), so
    // the banner destroys it itself.
    HWND tooltip = nullptr;
};

struct UpdatingData {
    std::wstring title;
    double start = 0; // AnimationClock seconds when the popup was last shown
    // Both fonts are null until a paint needs them; ShowUpdatingOverlay drops them again.
    HFONT titleFont = nullptr;
    HFONT textFont = nullptr;
};

// A COM object is reference counted, so the smart pointer must call Release where it would
// otherwise use delete.
struct StreamRelease {
    void operator()(IStream* stream) const { stream->Release(); }
};

// Null before WM_NCCREATE has stored the data and again after WM_NCDESTROY; both window procedures
// then pass the message to DefWindowProcW.
template <class Data> Data* DataOf(HWND window) {
    return reinterpret_cast<Data*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

Gdiplus::Color Opaque(COLORREF color) {
    return Gdiplus::Color(255, GetRValue(color), GetGValue(color), GetBValue(color));
}

// Registering a name twice fails, so a class that already exists counts as success and the other
// arguments are then ignored. No background brush is set: the paint code has to fill the whole
// client area itself.
bool RegisterOnce(const wchar_t* name, UINT style, const wchar_t* cursor, WNDPROC procedure) {
    WNDCLASSEXW known{};
    known.cbSize = sizeof known;
    if (GetClassInfoExW(Instance(), name, &known))
        return true;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = style;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = Instance();
    windowClass.hCursor = LoadCursorW(nullptr, cursor);
    windowClass.lpszClassName = name;
    return RegisterClassExW(&windowClass) != 0;
}

// A premultiplied 32-bit copy of one area of source, pixel for pixel; null when GDI+ fails.
std::unique_ptr<Gdiplus::Bitmap> CopyArea(Gdiplus::Bitmap& source, int x, int y, int width, int height) {
    auto copy = std::make_unique<Gdiplus::Bitmap>(width, height, PixelFormat32bppPARGB);
    if (copy->GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    Gdiplus::Graphics graphics(copy.get());
    // SourceCopy writes the alpha values as they are instead of blending them with the new
    // bitmap's empty pixels.
    graphics.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    // Explicit sizes in UnitPixel keep the copy at its pixel dimensions; otherwise the resolution
    // stored in a picture could scale it.
    Gdiplus::Status drawn = graphics.DrawImage(&source, Gdiplus::Rect(0, 0, width, height), x, y, width,
                                               height, Gdiplus::UnitPixel);
    return drawn == Gdiplus::Ok ? std::move(copy) : nullptr;
}

// --- Trimming -----------------------------------------------------------------------------------

// A bitmap's pixels locked as 32-bit ARGB.
struct Pixels {
    // Points into the locked bitmap and is valid only until UnlockBits; the struct owns nothing.
    const BYTE* scan0 = nullptr;
    // Bytes from one row to the next. GDI+ may give a negative value for bottom-up bitmaps, hence
    // the signed offset arithmetic in IsBackground.
    int stride = 0;
    int width = 0;
    int height = 0;
};

// Background is nearly transparent or nearly white. For example 0xFFF0F0F0 has 240 in each channel
// and counts as background, while 0xFFFFFFE0 has a blue of 224 and counts as content.
bool IsBackground(const Pixels& pixels, int x, int y) {
    uint32_t argb;
    // In memory the bytes run blue, green, red, alpha, so on little-endian Windows alpha lands in
    // the top byte.
    std::memcpy(&argb, pixels.scan0 + static_cast<ptrdiff_t>(y) * pixels.stride + x * 4, 4);
    unsigned alpha = argb >> 24, red = argb >> 16 & 255, green = argb >> 8 & 255, blue = argb & 255;
    return alpha <= 19 || (red >= 238 && green >= 238 && blue >= 238);
}

bool RowBlank(const Pixels& pixels, int y) {
    for (int x = 0; x < pixels.width; ++x)
        if (!IsBackground(pixels, x, y))
            return false;
    return true;
}

// Takes an inclusive row range. ContentBox passes the rows it has already narrowed down, since
// those outside are known to be blank.
bool ColumnBlank(const Pixels& pixels, int x, int top, int bottom) {
    for (int y = top; y <= bottom; ++y)
        if (!IsBackground(pixels, x, y))
            return false;
    return true;
}

// The smallest box holding every pixel that is not background, inclusive; 1 x 1 in the bottom
// right corner when every pixel is background.
RECT ContentBox(const Pixels& pixels) {
    // The sides move inwards one after the other, and each loop stops one short of crossing its
    // opposite limit. In a 10 x 8 picture with content in columns 2 to 6 and rows 1 to 5, top
    // becomes 1, bottom 5, left 2 and right 6.
    RECT box{};
    while (box.top < pixels.height - 1 && RowBlank(pixels, box.top))
        ++box.top;
    box.bottom = pixels.height - 1;
    while (box.bottom > box.top && RowBlank(pixels, box.bottom))
        --box.bottom;
    while (box.left < pixels.width - 1 && ColumnBlank(pixels, box.left, box.top, box.bottom))
        ++box.left;
    box.right = pixels.width - 1;
    while (box.right > box.left && ColumnBlank(pixels, box.right, box.top, box.bottom))
        --box.right;
    return box;
}

// --- Banner -------------------------------------------------------------------------------------

void InvalidatePicture(HWND banner) {
    // The margins around the picture do not change during a sweep, so they are left out of the
    // repaint.
    RECT fit = BannerFitRect(banner);
    InvalidateRect(banner, &fit, FALSE);
}

// Leaves data.shining unset: the next tick finds the start time reached, sets the flag and
// repaints. Setting a timer with the same id replaces its interval, so that tick comes after about
// 30 ms.
void StartShine(HWND banner, BannerData& data) {
    data.shineStart = AnimationClock();
    SetTimer(banner, kBannerTimer, kShineTickMs, nullptr);
}

// The picture scaled to width x height once per paint, so that the texture brush draws it 1:1.
std::unique_ptr<Gdiplus::Bitmap> ScaledPicture(int width, int height) {
    auto scaled = std::make_unique<Gdiplus::Bitmap>(width, height, PixelFormat32bppPARGB);
    if (scaled->GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    Gdiplus::Graphics graphics(scaled.get());
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality);
    // Uses the shared bitmap without a null test; PaintBanner gets here only when a picture is
    // loaded and its rectangle is not empty.
    graphics.DrawImage(bannerPicture.bitmap.get(), 0, 0, width, height);
    return scaled;
}

// A soft white band tilted by 20 degrees, t (0 to 1) of the way across the picture, eased in and
// out; it starts and ends wholly outside the picture.
void DrawShine(Gdiplus::Graphics& graphics, const Gdiplus::GraphicsPath& shape, const RECT& fit, double t) {
    // A paint can arrive after the sweep's time is up but before the tick that clears
    // data.shining, so t may exceed 1.
    if (t < 0 || t > 1)
        return;
    double width = fit.right - fit.left, height = fit.bottom - fit.top;
    double band = std::max(height, 40.0);
    // The factor (3 - 2t)t² rises from 0 to 1 with a gentle start and end. With a picture 300 wide
    // and 60 high at left 0, band is 60 and x runs from -120 over 120 at t = 0.5 to 360; the
    // band's centre, 30 further right, passes from -90 over 150 to 390.
    double x = (3 - 2 * t) * t * t * (3 * band + width) + fit.left - 2 * band;
    // Set before the transforms, because a clip path is taken in the coordinates in force at the
    // call; set later, it would be moved and tilted with the band.
    graphics.SetClip(&shape);
    // GDI+ puts each new transform in front of the earlier ones, so points are rotated first and
    // shifted second. The band thus turns about its own centre.
    graphics.TranslateTransform(static_cast<float>(band / 2 + x), static_cast<float>(height / 2 + fit.top));
    graphics.RotateTransform(20);
    // Three picture heights tall, so that the tilted ends lie outside the picture: at height 60
    // the corners still reach at least 74 pixels above and below the centre, where 30 are needed.
    Gdiplus::RectF area(static_cast<float>(-band / 2), static_cast<float>(-1.5 * height),
                        static_cast<float>(band), static_cast<float>(3 * height));
    Gdiplus::Color clear(0, 255, 255, 255);
    Gdiplus::LinearGradientBrush brush(area, clear, clear, Gdiplus::LinearGradientModeHorizontal);
    Gdiplus::Color colors[] = {clear, Gdiplus::Color(110, 255, 255, 255), clear};
    Gdiplus::REAL positions[] = {0, 0.5f, 1};
    // Replaces the two constructor colours with three stops. The transparent ends are white with
    // alpha 0, so the fade changes only the opacity and does not darken on its way to the peak of
    // 110 out of 255.
    brush.SetInterpolationColors(colors, positions, 3);
    graphics.FillRectangle(&brush, area);
}

void DrawPicture(HDC dc, const RECT& fit, const BannerData& data) {
    Gdiplus::Graphics graphics(dc);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    int width = fit.right - fit.left, height = fit.bottom - fit.top;
    Gdiplus::GraphicsPath shape;
    AddRoundRectPath(shape, static_cast<float>(fit.left), static_cast<float>(fit.top),
                     static_cast<float>(width), static_cast<float>(height),
                     static_cast<float>(widgets::Scale(10)));
    if (std::unique_ptr<Gdiplus::Bitmap> scaled = ScaledPicture(width, height)) {
        // A texture starts at the window's origin, so the brush is shifted to the picture's
        // corner. Filling the path with it gives smooth round corners, which clipping a plain
        // image draw would leave jagged.
        Gdiplus::TextureBrush brush(scaled.get(), Gdiplus::WrapModeClamp);
        brush.TranslateTransform(static_cast<float>(fit.left), static_cast<float>(fit.top));
        graphics.FillPath(&brush, &shape);
    }
    // Comes last, since DrawShine leaves its clip and transforms set on the graphics object.
    if (data.shining)
        DrawShine(graphics, shape, fit, (AnimationClock() - data.shineStart) / kShineLength);
}

void PaintBanner(HWND banner, const BannerData& data) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(banner, &paint);
    {
        // The inner block destroys the buffer before EndPaint, while the paint DC it was given is
        // still valid.
        widgets::BufferedDc buffer(banner, dc);
        // Asking at each paint means that a changed panel colour shows at the next repaint without
        // the banner storing it.
        auto back = static_cast<COLORREF>(
            SendMessageW(GetParent(banner), data.colorMessage, 0, reinterpret_cast<LPARAM>(banner)));
        FillSolid(buffer.Dc(), buffer.Client(), back);
        RECT fit = BannerFitRect(banner);
        if (bannerPicture.bitmap && !IsRectEmpty(&fit))
            DrawPicture(buffer.Dc(), fit, data);
    }
    EndPaint(banner, &paint);
}

// Starts a sweep when its time has come and ends it after kShineLength; the next one follows
// kShinePause after that. Nothing moves while the banner cannot be seen.
void TickBanner(HWND banner, BannerData& data) {
    // A child keeps its visible state while the main window is minimised, so the root window is
    // tested as well. The start time is left alone; after a long absence t is past the sweep's
    // length and the code below schedules a new sweep.
    if (!IsWindowVisible(banner) || IsIconic(GetAncestor(banner, GA_ROOT)))
        return;
    double t = AnimationClock() - data.shineStart;
    if (t < 0)
        return; // the next sweep is still to come
    if (t <= kShineLength) {
        // The first tick inside a sweep switches the timer to the fast rate; later ticks just
        // repaint.
        if (!data.shining) {
            data.shining = true;
            SetTimer(banner, kBannerTimer, kShineTickMs, nullptr);
        }
        InvalidatePicture(banner);
        return;
    }
    if (data.shining) {
        data.shining = false;
        SetTimer(banner, kBannerTimer, kRestTickMs, nullptr);
        // One more paint with the flag cleared removes the band's last position.
        InvalidatePicture(banner);
    }
    // Also reached when a sweep was missed altogether. After creation the first sweep is due at
    // 1.5 s and over at 2.6 s, so the next is due a little after 6.6 s.
    data.shineStart = AnimationClock() + kShinePause;
}

// Entering the banner starts a sweep at once, unless one is running.
void OnBannerMouseMove(HWND banner, BannerData& data) {
    // Only the first move after entering does anything. A TME_LEAVE request is used up by its
    // WM_MOUSELEAVE, which clears the flag so that the next entry asks again.
    if (data.tracking)
        return;
    data.tracking = true;
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof track;
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = banner;
    TrackMouseEvent(&track);
    if (!data.shining)
        StartShine(banner, data);
}

HWND AddTooltip(HWND banner, const std::wstring& text) {
    HWND tooltip =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, banner, nullptr, Instance(), nullptr);
    if (!tooltip)
        return nullptr;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The tool is the banner window itself, so no rectangle needs updating when it is resized.
    // With TTF_SUBCLASS the tooltip watches the mouse messages on its own and none have to be
    // relayed.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = banner;
    tool.uId = reinterpret_cast<UINT_PTR>(banner);
    tool.lpszText = const_cast<wchar_t*>(text.c_str()); // the tooltip keeps a copy
    SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    return tooltip;
}

LRESULT CALLBACK BannerWndProc(HWND banner, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        // The creation parameter is CreateBanner's prototype; the window keeps a copy of its own,
        // so that nothing leaks whichever step of the creation fails.
        auto* prototype = static_cast<BannerData*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        // The nothrow form turns a lack of memory into a null pointer; an exception must not
        // travel out through the system's window code.
        auto* data = prototype ? new (std::nothrow) BannerData(*prototype) : nullptr;
        // Refusing WM_NCCREATE makes CreateWindowExW return null to CreateBanner.
        if (!data)
            return FALSE;
        SetWindowLongPtrW(banner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
        return DefWindowProcW(banner, message, wParam, lParam);
    }
    BannerData* data = DataOf<BannerData>(banner);
    if (!data)
        return DefWindowProcW(banner, message, wParam, lParam);
    switch (message) {
    case WM_CREATE:
        data->shineStart = AnimationClock() + kFirstShineDelay;
        SetTimer(banner, kBannerTimer, kRestTickMs, nullptr);
        return 0;
    case WM_PAINT:
        PaintBanner(banner, *data);
        return 0;
    case WM_ERASEBKGND:
        // Reports the background as erased. PaintBanner covers the whole client area from its
        // buffer, and erasing first would flicker.
        return 1;
    case WM_TIMER:
        TickBanner(banner, *data);
        return 0;
    case WM_MOUSEMOVE:
        OnBannerMouseMove(banner, *data);
        return 0;
    case WM_LBUTTONDOWN:
        data->pressed = true;
        return 0;
    case WM_LBUTTONUP:
        // A click needs both press and release on the banner: the mouse is not captured, and
        // leaving clears pressed. With an empty link a click does nothing.
        if (data->pressed && !data->link.empty())
            BannerLinkOpener(banner, data->link);
        data->pressed = false;
        return 0;
    case WM_MOUSELEAVE:
        data->pressed = false;
        data->tracking = false;
        return 0;
    case WM_NCDESTROY:
        KillTimer(banner, kBannerTimer);
        // The tooltip may already have been destroyed together with its owner, the top-level
        // window, hence the IsWindow test.
        if (data->tooltip && IsWindow(data->tooltip))
            DestroyWindow(data->tooltip);
        delete data;
        // Clearing the slot sends later messages to DefWindowProcW instead of the deleted data.
        SetWindowLongPtrW(banner, GWLP_USERDATA, 0);
        return DefWindowProcW(banner, message, wParam, lParam);
    }
    return DefWindowProcW(banner, message, wParam, lParam);
}

// --- Updating popup -----------------------------------------------------------------------------

void DeleteFonts(UpdatingData& data) {
    // Resetting the handles to null makes the next paint create new fonts and lets this run
    // repeatedly.
    if (data.titleFont)
        DeleteObject(data.titleFont);
    if (data.textFont)
        DeleteObject(data.textFont);
    data.titleFont = nullptr;
    data.textFont = nullptr;
}

// The negative height asks for a character height rather than a cell height. Scaling happens here,
// so a font that is kept does not follow a later change of scale.
HFONT MakeFont(int pixels, int weight) {
    return CreateFontW(-widgets::Scale(pixels), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                       L"Malgun Gothic");
}

// Takes box by value because DrawTextW wants a writable rectangle. DT_NOPREFIX shows an ampersand
// as itself, and the old font goes back because a font should not be deleted while selected.
void DrawLine(HDC dc, HFONT font, const wchar_t* text, RECT box) {
    HGDIOBJ old = SelectObject(dc, font);
    DrawTextW(dc, text, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, old);
}

// The track near the bottom and a white segment a third of its length that crosses it once per
// kBarPeriod, entering on the left and leaving on the right.
void DrawBar(HDC dc, int width, int height, double elapsed) {
    // With a scale of 1, a popup 760 wide and 110 high gets a track 520 long, from x = 120 to 640
    // and y = 90 to 96.
    int length = std::min(width - widgets::Scale(80), widgets::Scale(520));
    RECT track{(width - length) / 2, height - widgets::Scale(20), (width + length) / 2,
               height - widgets::Scale(14)};
    FillSolid(dc, track, widgets::Palette.c9);
    int segment = length / 3;
    double phase = std::fmod(elapsed, kBarPeriod) / kBarPeriod;
    // p is the distance from the track's left end to the segment's right edge, before clipping.
    // With the track from 120 to 640 the segment is 173 long; at half the period p is 346 and the
    // segment covers 293 to 466.
    int p = static_cast<int>((length + segment) * phase);
    RECT moving{std::max(track.left, track.left + p - segment), track.top,
                std::min(track.left + p, track.right), track.bottom};
    // At the start of a period p is 0 and the clipped segment is empty.
    if (moving.right > moving.left)
        FillSolid(dc, moving, kWhite);
}

void PaintUpdating(HWND overlay, UpdatingData& data) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(overlay, &paint);
    {
        widgets::BufferedDc buffer(overlay, dc);
        HDC memory = buffer.Dc();
        int width = buffer.Client().right, height = buffer.Client().bottom;
        FillSolid(memory, buffer.Client(), widgets::Palette.c8);
        if (!data.titleFont)
            data.titleFont = MakeFont(26, FW_BOLD);
        if (!data.textFont)
            data.textFont = MakeFont(14, FW_NORMAL);
        SetBkMode(memory, TRANSPARENT);
        SetTextColor(memory, kWhite);
        int side = widgets::Scale(20);
        DrawLine(memory, data.titleFont, data.title.c_str(),
                 {side, widgets::Scale(14), width - side, widgets::Scale(52)});
        DrawLine(memory, data.textFont, kUpdatingText,
                 {side, widgets::Scale(54), width - side, widgets::Scale(76)});
        DrawBar(memory, width, height, AnimationClock() - data.start);
    }
    EndPaint(overlay, &paint);
}

LRESULT CALLBACK UpdatingWndProc(HWND overlay, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* data = new (std::nothrow) UpdatingData;
        if (!data)
            return FALSE;
        SetWindowLongPtrW(overlay, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
        return DefWindowProcW(overlay, message, wParam, lParam);
    }
    UpdatingData* data = DataOf<UpdatingData>(overlay);
    if (!data)
        return DefWindowProcW(overlay, message, wParam, lParam);
    switch (message) {
    case WM_PAINT:
        PaintUpdating(overlay, *data);
        return 0;
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        // TRUE ends the handling of WM_SETCURSOR, so the class cursor or a parent does not replace
        // the wait cursor.
        return TRUE;
    case WM_ERASEBKGND:
        return 1;
    case WM_MOUSEACTIVATE:
        // A click on the popup leaves the activation where it was.
        return MA_NOACTIVATE;
    case WM_TIMER:
        InvalidateRect(overlay, nullptr, FALSE);
        return 0;
    case WM_NCDESTROY:
        KillTimer(overlay, kUpdatingTimer);
        DeleteFonts(*data);
        delete data;
        SetWindowLongPtrW(overlay, GWLP_USERDATA, 0);
        return DefWindowProcW(overlay, message, wParam, lParam);
    }
    return DefWindowProcW(overlay, message, wParam, lParam);
}

} // namespace

double AnimationClock() {
    // A function-local static is initialised once, also when threads race to the first call.
    static const ULONGLONG first = GetTickCount64();
    // Seconds since the first call. The subtraction is done on whole milliseconds, and the values
    // advance in steps of the system tick, typically 10 to 16 ms.
    return static_cast<double>(GetTickCount64() - first) / 1000;
}

GdiplusSession::GdiplusSession() {
    Gdiplus::GdiplusStartupInput input;
    // A token of 0 stands for "no session" and turns End into a no-op.
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
        token = 0;
}

// The source is left with token 0, so a session is shut down once, by its last holder.
GdiplusSession::GdiplusSession(GdiplusSession&& other) noexcept : token(std::exchange(other.token, 0)) {}

GdiplusSession& GdiplusSession::operator=(GdiplusSession&& other) noexcept {
    // Moving an object onto itself would otherwise end the session it holds.
    if (this != &other) {
        End();
        token = std::exchange(other.token, 0);
    }
    return *this;
}

GdiplusSession::~GdiplusSession() {
    End();
}

void GdiplusSession::End() {
    if (!token)
        return;
    // The shared bitmap must go before GDI+ does. A banner still on screen then finds a picture
    // size of 0 and paints just its back colour.
    FreeBannerImage();
    Gdiplus::GdiplusShutdown(token);
    token = 0;
}

std::unique_ptr<Gdiplus::Bitmap> LoadResourcePng() {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kPictureResource), RT_RCDATA);
    if (!found)
        return nullptr;
    // Resource memory belongs to the loaded module and needs no freeing.
    HGLOBAL loaded = LoadResource(module, found);
    DWORD size = SizeofResource(module, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes || size == 0)
        return nullptr;
    // Declared before the decoded bitmap, so it is destroyed after it. SHCreateMemStream makes its
    // own copy of the bytes.
    std::unique_ptr<IStream, StreamRelease> stream(SHCreateMemStream(static_cast<const BYTE*>(bytes), size));
    if (!stream)
        return nullptr;
    // A bitmap decoded from a stream reads from it for as long as it lives: the copy keeps the
    // picture once the stream is gone.
    std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream.get()));
    if (!decoded || decoded->GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    return CopyArea(*decoded, 0, 0, static_cast<int>(decoded->GetWidth()),
                    static_cast<int>(decoded->GetHeight()));
}

// Takes ownership and gives it back: with nothing to trim, or when a step fails, the caller
// receives the bitmap it passed in.
std::unique_ptr<Gdiplus::Bitmap> TrimWhiteBorder(std::unique_ptr<Gdiplus::Bitmap> bitmap) {
    if (!bitmap)
        return bitmap;
    int width = static_cast<int>(bitmap->GetWidth()), height = static_cast<int>(bitmap->GetHeight());
    Gdiplus::Rect whole(0, 0, width, height);
    Gdiplus::BitmapData locked{};
    // Asks for plain ARGB although CopyArea produces premultiplied pixels. Premultiplied,
    // half-transparent white would read as about 128 per channel and be taken for content.
    if (width <= 0 || height <= 0 ||
        bitmap->LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &locked) != Gdiplus::Ok)
        return bitmap;
    RECT box = ContentBox({static_cast<const BYTE*>(locked.Scan0), locked.Stride, width, height});
    // Has to come before CopyArea, since GDI+ cannot draw from a locked bitmap.
    bitmap->UnlockBits(&locked);
    int trimmedWidth = box.right - box.left + 1, trimmedHeight = box.bottom - box.top + 1;
    // What is left of a picture that is mostly white is no picture worth showing alone.
    bool wholePicture = trimmedWidth == width && trimmedHeight == height;
    // A side cut to less than half keeps the original. A 400 x 100 picture with 180 x 90 of
    // content stays whole because 360 is less than 400; with 200 x 90 it is trimmed.
    if (wholePicture || 2 * trimmedWidth < width || 2 * trimmedHeight < height)
        return bitmap;
    std::unique_ptr<Gdiplus::Bitmap> trimmed =
        CopyArea(*bitmap, box.left, box.top, trimmedWidth, trimmedHeight);
    return trimmed ? std::move(trimmed) : std::move(bitmap);
}

void LoadBannerImage() {
    // Further banners share the loaded picture. After a failed load the pointer is still null, so
    // the next call tries again.
    if (bannerPicture.bitmap)
        return;
    bannerPicture.bitmap = TrimWhiteBorder(LoadResourcePng());
    bannerPicture.width = bannerPicture.bitmap ? static_cast<int>(bannerPicture.bitmap->GetWidth()) : 0;
    bannerPicture.height = bannerPicture.bitmap ? static_cast<int>(bannerPicture.bitmap->GetHeight()) : 0;
}

SIZE BannerImageSize() {
    return {bannerPicture.width, bannerPicture.height};
}

void FreeBannerImage() {
    // Assigning an empty struct deletes the bitmap and zeroes both sizes together.
    bannerPicture = BannerPicture{};
}

RECT BannerFitRect(HWND banner) {
    RECT client{};
    GetClientRect(banner, &client);
    int width = client.right, height = client.bottom;
    int pictureWidth = bannerPicture.width, pictureHeight = bannerPicture.height;
    // An empty rectangle tells PaintBanner to leave the picture out, and it protects the divisions
    // below.
    if (width <= 0 || height <= 0 || pictureWidth <= 0 || pictureHeight <= 0)
        return RECT{};
    // The smaller ratio makes the whole picture fit with its proportions kept, enlarging it if
    // there is room. A 400 x 200 picture in a 300 x 100 window gets scale 0.5 and the rectangle
    // 50, 0, 250, 100.
    double scale =
        std::min(static_cast<double>(height) / pictureHeight, static_cast<double>(width) / pictureWidth);
    int fitWidth = static_cast<int>(pictureWidth * scale),
        fitHeight = static_cast<int>(pictureHeight * scale);
    int left = (width - fitWidth) / 2, top = (height - fitHeight) / 2;
    return {left, top, left + fitWidth, top + fitHeight};
}

void OpenLinkInBrowser(HWND banner, const std::wstring& link) {
    ShellExecuteW(banner, L"open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

HWND CreateBanner(HWND parent, const std::wstring& link, const std::wstring& tipText) {
    if (!RegisterOnce(kBannerClass, CS_HREDRAW | CS_VREDRAW, IDC_HAND, BannerWndProc))
        return nullptr;
    // A failed load does not stop the creation; the banner then shows only its background.
    LoadBannerImage();
    BannerData prototype;
    prototype.link = link;
    // The prototype may live on the stack because WM_NCCREATE copies it during this call. The 10 x
    // 10 size is a placeholder until the window is laid out.
    HWND banner = CreateWindowExW(0, kBannerClass, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent,
                                  nullptr, Instance(), &prototype);
    // Runs after creation because the data block exists only then. A failed tooltip leaves the
    // banner usable without a tip.
    if (banner && !tipText.empty())
        DataOf<BannerData>(banner)->tooltip = AddTooltip(banner, tipText);
    return banner;
}

void AddRoundRectPath(Gdiplus::GraphicsPath& path, float x, float y, float width, float height,
                      float radius) {
    // The corner diameter is capped by both sides so that arcs cannot overlap. For 100 x 12 with
    // radius 10 it is 12, not 20, and the ends become half circles.
    float d = std::min({width, height, 2 * radius});
    // Angles run clockwise from the right. GDI+ joins successive arcs with straight lines, which
    // gives the top, right and bottom edges; CloseFigure adds the left one.
    path.AddArc(x, y, d, d, 180, 90);
    path.AddArc(x + width - d, y, d, d, 270, 90);
    path.AddArc(x + width - d, y + height - d, d, d, 0, 90);
    path.AddArc(x, y + height - d, d, d, 90, 90);
    path.CloseFigure();
}

void FillRoundPanel(const RoundPanel& panel, HDC dc, const RECT& rect) {
    Gdiplus::Graphics graphics(dc);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    Gdiplus::GraphicsPath shape;
    // The outline is centred on the path, so the path is one pixel smaller than the rectangle to
    // leave it room at the right and bottom: from 0 to 100 it ends at 99.
    AddRoundRectPath(shape, static_cast<float>(rect.left), static_cast<float>(rect.top),
                     static_cast<float>(rect.right - rect.left - 1),
                     static_cast<float>(rect.bottom - rect.top - 1), static_cast<float>(panel.radius));
    Gdiplus::SolidBrush fill(Opaque(panel.fill));
    graphics.FillPath(&fill, &shape);
    if (panel.border == widgets::kNoColor)
        return;
    Gdiplus::Pen border(Opaque(panel.border), 1);
    graphics.DrawPath(&border, &shape);
}

void DrawCaptionGlyph(HDC dc, const RECT& button, int kind, COLORREF color) {
    Gdiplus::Graphics graphics(dc);
    // The square glyphs sit on pixel centres and stay crisp; only the diagonals want smoothing.
    graphics.SetSmoothingMode(kind == kGlyphClose ? Gdiplus::SmoothingModeAntiAlias
                                                  : Gdiplus::SmoothingModeNone);
    Gdiplus::Pen pen(Opaque(color), static_cast<float>(std::max(1, widgets::Scale(1))));
    auto s = static_cast<float>(widgets::Scale(10));
    // Rounding down and adding one half gives the same fraction for odd and even button sizes. For
    // a button from 100 to 146 and a glyph size of 10, 123 - 5 = 118 becomes 118.5.
    float x0 = std::floor((button.left + button.right) / 2.0f - s / 2) + 0.5f;
    float y0 = std::floor((button.top + button.bottom) / 2.0f - s / 2) + 0.5f;
    switch (kind) {
    case kGlyphMinimize:
        graphics.DrawLine(&pen, x0, y0 + std::floor(s / 2), x0 + s, y0 + std::floor(s / 2));
        break;
    case kGlyphMaximize:
        graphics.DrawRectangle(&pen, x0, y0, s, s);
        break;
    case kGlyphRestore: {
        // The front square sits at the lower left, and of the one behind it only the top and right
        // edges are drawn. With s = 10 and o = 2 the front is 8 x 8 and the rear edges stick out
        // by 2.
        auto o = static_cast<float>(widgets::Scale(2));
        graphics.DrawRectangle(&pen, x0, y0 + o, s - o, s - o);
        graphics.DrawLine(&pen, x0 + o, y0, x0 + s, y0);
        graphics.DrawLine(&pen, x0 + s, y0, x0 + s, y0 + s - o);
        break;
    }
    case kGlyphClose:
        graphics.DrawLine(&pen, x0, y0, x0 + s, y0 + s);
        graphics.DrawLine(&pen, x0 + s, y0, x0, y0 + s);
        break;
    }
}

HWND CreateUpdatingOverlay(HWND owner) {
    if (!RegisterOnce(kUpdatingClass, CS_HREDRAW | CS_VREDRAW | CS_DROPSHADOW, IDC_WAIT, UpdatingWndProc))
        return nullptr;
    // Created hidden and with a placeholder size; ShowUpdatingOverlay does the rest. As an owned
    // popup it stays above its owner and is destroyed with it, and the tool-window style keeps it
    // off the taskbar.
    return CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kUpdatingClass, nullptr, WS_POPUP, 0, 0, 10,
                           10, owner, nullptr, Instance(), nullptr);
}

void ShowUpdatingOverlay(HWND overlay, const std::wstring& title) {
    UpdatingData* data = overlay ? DataOf<UpdatingData>(overlay) : nullptr;
    if (!data)
        return;
    data->title = title;
    // The next paint makes the fonts again at the scale then in force.
    DeleteFonts(*data);
    // A new title while the popup is already visible does not send the bar back to its start.
    if (!IsWindowVisible(overlay))
        data->start = AnimationClock();
    SetTimer(overlay, kUpdatingTimer, kUpdatingTickMs, nullptr);
    // Must precede PlaceUpdatingOverlay, which ignores a hidden popup.
    ShowWindow(overlay, SW_SHOWNOACTIVATE);
    PlaceUpdatingOverlay(overlay);
    InvalidateRect(overlay, nullptr, FALSE);
    // Paints immediately instead of waiting for the message loop to reach WM_PAINT.
    UpdateWindow(overlay);
    // WM_SETCURSOR normally comes with mouse movement, so a mouse at rest needs this direct call.
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

void PlaceUpdatingOverlay(HWND overlay) {
    if (!overlay || !IsWindowVisible(overlay))
        return;
    HWND owner = GetWindow(overlay, GW_OWNER);
    RECT client{};
    if (!owner || !GetClientRect(owner, &client))
        return;
    POINT origin{0, 0};
    // A popup is positioned in screen coordinates, so the owner's client origin is converted
    // first.
    ClientToScreen(owner, &origin);
    // With a scale of 1, a client 1000 wide gives the full 760 and an offset of 120; one 600 wide
    // gives 560 and an offset of 20.
    int width = std::min(static_cast<int>(client.right) - widgets::Scale(40), widgets::Scale(760));
    int height = widgets::Scale(110);
    SetWindowPos(overlay, HWND_TOP, origin.x + (client.right - width) / 2, origin.y + widgets::Scale(8),
                 width, height, SWP_NOACTIVATE);
    // The region leaves out its right and bottom edges, hence the added 1. The last two arguments
    // are the corner ellipse's width and height, so 24 means a radius of 12.
    HRGN region = CreateRoundRectRgn(0, 0, width + 1, height + 1, widgets::Scale(24), widgets::Scale(24));
    // The window owns the region only once SetWindowRgn succeeds.
    if (region && !SetWindowRgn(overlay, region, TRUE))
        DeleteObject(region);
}
