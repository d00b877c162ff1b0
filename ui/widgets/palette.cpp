/*
 * Turns a theme id into the global colour roles, builds the shared fonts and supplies the shapes,
 * gradients and buffered surface that windows paint with. ApplyThemePalette copies one table row
 * into Palette. CreateFonts sizes its fonts by the global dpi, so dpi has to be set first.
 * FillHover takes colours from Palette, while the other fill helpers work from the colours passed
 * to them; it also shows the intended order, FillRoundRect for the body and then FillGloss one
 * pixel inside its edge. BufferedDc spans one paint pass and delivers the finished picture in its
 * destructor.
 */
#include "ui/widgets/palette.h"

#include <algorithm>

#include "ui/widgets/gdi_scope.h"

namespace widgets {
namespace {

// Colour roles c0 to c25 of each theme, red, green, blue; row t - 1 is theme t.
const COLORREF kThemeColors[10][26] = {
    {RGB(243, 243, 243), RGB(251, 251, 251), RGB(255, 255, 255), RGB(224, 224, 224), RGB(229, 229, 229), RGB(27, 27, 27), RGB(93, 93, 93), RGB(138, 138, 138), RGB(0, 95, 184), RGB(25, 117, 197), RGB(255, 255, 255), RGB(229, 241, 251), RGB(234, 234, 234), RGB(224, 224, 224), RGB(46, 160, 67), RGB(210, 153, 34), RGB(229, 83, 75), RGB(138, 138, 138), RGB(246, 246, 246), RGB(223, 246, 221), RGB(255, 244, 206), RGB(253, 231, 233), RGB(0, 95, 184), RGB(15, 123, 15), RGB(157, 93, 0), RGB(196, 43, 28)},
    {RGB(32, 32, 32), RGB(39, 39, 39), RGB(47, 47, 47), RGB(64, 64, 64), RGB(58, 58, 58), RGB(255, 255, 255), RGB(200, 200, 200), RGB(142, 142, 142), RGB(30, 136, 229), RGB(58, 152, 235), RGB(255, 255, 255), RGB(31, 58, 77), RGB(56, 56, 56), RGB(50, 50, 50), RGB(46, 160, 67), RGB(210, 153, 34), RGB(229, 83, 75), RGB(138, 138, 138), RGB(43, 43, 43), RGB(57, 61, 27), RGB(67, 53, 25), RGB(68, 39, 38), RGB(96, 205, 255), RGB(108, 203, 95), RGB(252, 225, 0), RGB(255, 153, 164)},
    {RGB(213, 213, 218), RGB(255, 255, 255), RGB(242, 242, 247), RGB(191, 191, 198), RGB(198, 198, 204), RGB(0, 0, 0), RGB(85, 85, 92), RGB(142, 142, 147), RGB(0, 122, 255), RGB(51, 149, 255), RGB(255, 255, 255), RGB(211, 230, 255), RGB(229, 229, 234), RGB(216, 216, 222), RGB(46, 160, 67), RGB(210, 153, 34), RGB(229, 83, 75), RGB(138, 138, 138), RGB(242, 242, 247), RGB(223, 246, 221), RGB(255, 244, 206), RGB(253, 231, 233), RGB(0, 122, 255), RGB(36, 138, 61), RGB(157, 93, 0), RGB(215, 0, 21)},
    {RGB(220, 230, 244), RGB(255, 255, 255), RGB(245, 248, 252), RGB(184, 203, 230), RGB(201, 215, 236), RGB(31, 31, 31), RGB(74, 85, 104), RGB(128, 138, 156), RGB(43, 87, 154), RGB(60, 108, 180), RGB(255, 255, 255), RGB(208, 223, 243), RGB(228, 236, 247), RGB(211, 224, 241), RGB(46, 160, 67), RGB(210, 153, 34), RGB(229, 83, 75), RGB(138, 138, 138), RGB(238, 243, 250), RGB(223, 246, 221), RGB(255, 244, 206), RGB(253, 231, 233), RGB(43, 87, 154), RGB(15, 123, 15), RGB(157, 93, 0), RGB(196, 43, 28)},
    {RGB(20, 27, 45), RGB(26, 34, 56), RGB(33, 43, 69), RGB(47, 59, 92), RGB(42, 53, 82), RGB(232, 236, 247), RGB(174, 184, 208), RGB(122, 133, 163), RGB(61, 127, 240), RGB(90, 149, 245), RGB(255, 255, 255), RGB(34, 54, 94), RGB(39, 50, 79), RGB(34, 44, 71), RGB(46, 160, 67), RGB(210, 153, 34), RGB(229, 83, 75), RGB(138, 138, 138), RGB(30, 39, 66), RGB(29, 58, 51), RGB(61, 53, 34), RGB(64, 36, 44), RGB(127, 176, 255), RGB(108, 203, 95), RGB(252, 225, 0), RGB(255, 153, 164)},
    {RGB(227, 238, 227), RGB(244, 248, 243), RGB(255, 255, 255), RGB(200, 219, 198), RGB(212, 227, 210), RGB(30, 43, 31), RGB(78, 97, 80), RGB(132, 149, 138), RGB(46, 125, 50), RGB(63, 143, 67), RGB(255, 255, 255), RGB(214, 234, 214), RGB(221, 233, 221), RGB(208, 224, 208), RGB(46, 160, 67), RGB(210, 153, 34), RGB(229, 83, 75), RGB(138, 138, 138), RGB(236, 244, 235), RGB(223, 246, 221), RGB(255, 244, 206), RGB(253, 231, 233), RGB(46, 125, 50), RGB(15, 123, 15), RGB(157, 93, 0), RGB(196, 43, 28)},
    {RGB(248, 228, 234), RGB(253, 244, 247), RGB(255, 255, 255), RGB(238, 201, 213), RGB(242, 215, 223), RGB(58, 31, 40), RGB(122, 85, 98), RGB(168, 136, 148), RGB(194, 24, 91), RGB(211, 58, 114), RGB(255, 255, 255), RGB(250, 216, 228), RGB(245, 222, 229), RGB(238, 209, 218), RGB(46, 160, 67), RGB(210, 153, 34), RGB(229, 83, 75), RGB(138, 138, 138), RGB(251, 238, 242), RGB(223, 246, 221), RGB(255, 244, 206), RGB(253, 231, 233), RGB(194, 24, 91), RGB(15, 123, 15), RGB(157, 93, 0), RGB(196, 43, 28)},
    {RGB(234, 236, 250), RGB(247, 248, 254), RGB(255, 255, 255), RGB(215, 219, 242), RGB(224, 227, 245), RGB(43, 45, 66), RGB(94, 97, 128), RGB(148, 151, 181), RGB(111, 95, 208), RGB(134, 120, 220), RGB(255, 255, 255), RGB(227, 223, 250), RGB(229, 232, 247), RGB(218, 222, 243), RGB(46, 160, 67), RGB(210, 153, 34), RGB(229, 83, 75), RGB(138, 138, 138), RGB(240, 242, 252), RGB(222, 245, 234), RGB(255, 241, 214), RGB(253, 228, 236), RGB(106, 90, 205), RGB(15, 123, 15), RGB(157, 93, 0), RGB(196, 43, 28)},
    {RGB(230, 216, 191), RGB(245, 238, 225), RGB(251, 247, 238), RGB(211, 190, 156), RGB(220, 203, 174), RGB(59, 42, 26), RGB(107, 86, 64), RGB(154, 135, 112), RGB(139, 90, 43), RGB(160, 105, 58), RGB(255, 255, 255), RGB(234, 215, 184), RGB(232, 219, 196), RGB(221, 204, 176), RGB(46, 160, 67), RGB(210, 153, 34), RGB(229, 83, 75), RGB(138, 138, 138), RGB(242, 232, 215), RGB(223, 246, 221), RGB(246, 227, 190), RGB(253, 231, 233), RGB(139, 90, 43), RGB(15, 123, 15), RGB(157, 93, 0), RGB(196, 43, 28)},
    {RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255), RGB(0, 0, 0), RGB(0, 0, 0), RGB(0, 0, 0), RGB(26, 26, 26), RGB(77, 77, 77), RGB(0, 55, 218), RGB(26, 79, 255), RGB(255, 255, 255), RGB(255, 241, 118), RGB(230, 230, 230), RGB(204, 204, 204), RGB(46, 160, 67), RGB(210, 153, 34), RGB(229, 83, 75), RGB(138, 138, 138), RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255), RGB(0, 55, 218), RGB(0, 100, 0), RGB(122, 74, 0), RGB(176, 0, 0)},
};

// Blend targets of FillGloss: mixing towards white lightens a shade, towards black darkens it.
const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kBlack = RGB(0, 0, 0);

// Entry i of the pointer list receives column i of the row, so the list must keep the table's
// column order. The array reference makes the compiler reject a row of another length.
void SetRoles(ThemePalette& palette, const COLORREF (&c)[26]) {
    COLORREF* roles[26] = {&palette.c0,  &palette.c1,  &palette.c2,  &palette.c3,  &palette.c4,  &palette.c5,
                           &palette.c6,  &palette.c7,  &palette.c8,  &palette.c9,  &palette.c10, &palette.c11,
                           &palette.c12, &palette.c13, &palette.c14, &palette.c15, &palette.c16, &palette.c17,
                           &palette.c18, &palette.c19, &palette.c20, &palette.c21, &palette.c22, &palette.c23,
                           &palette.c24, &palette.c25};
    for (int i = 0; i < 26; ++i)
        *roles[i] = c[i];
}

// With 72 points to the inch, tenths of a point become pixels as tenths x dpi / 720: 90 at 96 dpi
// gives 12. The minus sign asks for that character height instead of a cell height, which would
// include the internal leading.
HFONT MakeFont(int tenthsOfPoint, int weight, const wchar_t* face) {
    LOGFONTW font{};
    font.lfHeight = -MulDiv(tenthsOfPoint, dpi, 720);
    font.lfWeight = weight;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = CLEARTYPE_QUALITY;
    // Copies at most LF_FACESIZE - 1 characters plus the terminating null, so a longer name is cut
    // and cannot overrun the field.
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    return CreateFontIndirectW(&font);
}

// A weighted mean in which green counts most, from 0 for black to 255 for white. RGB(0, 95, 184)
// gives (0 + 570 + 184) / 10 = 75, which FillGloss treats as dark.
int Brightness(COLORREF c) { return (3 * GetRValue(c) + 6 * GetGValue(c) + GetBValue(c)) / 10; }

// Draws an opaque rectangle one pixel high, with right exclusive. The DC keeps color as its
// background colour; FillGloss undoes that with RestoreDC.
void FillRow(HDC dc, int left, int right, int y, COLORREF color) {
    RECT row = {left, y, right, y + 1};
    SetBkColor(dc, color);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &row, nullptr, 0, nullptr);
}

} // namespace

// Changes the values in Palette and repaints nothing, so a window on screen keeps the old colours
// until it paints again.
void ApplyThemePalette(int theme) {
    // Every theme's column already holds its full set of roles, the base's and its own changes.
    int column = theme >= 1 && theme <= 10 ? theme - 1 : 0;
    // These are the two themes with a dark c0. An id out of range leaves dark false, in step with
    // row 0.
    Palette.dark = theme == 2 || theme == 5;
    SetRoles(Palette, kThemeColors[column]);
}

// The handles land in the global Fonts, to be shared by the windows. At 96 dpi the text font is 12
// pixels high and the title font 18.
void CreateFonts() {
    Fonts.text = MakeFont(90, FW_NORMAL, L"Malgun Gothic");
    Fonts.small = MakeFont(85, FW_NORMAL, L"Malgun Gothic");
    Fonts.bold = MakeFont(90, FW_BOLD, L"Malgun Gothic");
    Fonts.title = MakeFont(135, FW_BOLD, L"Malgun Gothic");
    Fonts.symbol = MakeFont(100, FW_NORMAL, L"Segoe UI Symbol");
    Fonts.symbolLarge = MakeFont(260, FW_NORMAL, L"Segoe UI Symbol");
    Fonts.tiny = MakeFont(75, FW_NORMAL, L"Malgun Gothic");
    Fonts.heading = MakeFont(112, FW_BOLD, L"Malgun Gothic");
}

// ETO_OPAQUE fills with the DC's background colour, so the DC leaves here with color set; opaque
// text drawn next would get it as its backdrop.
void FillSolid(HDC dc, const RECT& rect, COLORREF color) {
    SetBkColor(dc, color);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

int TextWidth(HDC dc, HFONT font, const std::wstring& text) {
    if (text.empty())
        return 0;
    // The measurement uses whichever font is selected in the DC, so font has to be in place before
    // the call below.
    Selection use(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

// RoundRect takes the full width and height of the corner ellipse, hence twice the radius. The
// null brush and null pen stand in for a part given as kNoColor, so the shape can be a plain fill
// or a mere outline.
void FillRoundRect(HDC dc, const RECT& rect, int radius, COLORREF fill, COLORREF border) {
    HBRUSH brush = fill == kNoColor ? nullptr : CreateSolidBrush(fill);
    HPEN pen = border == kNoColor ? nullptr : CreatePen(PS_SOLID, 1, border);
    HGDIOBJ oldBrush = SelectObject(dc, brush ? static_cast<HGDIOBJ>(brush) : GetStockObject(NULL_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, pen ? static_cast<HGDIOBJ>(pen) : GetStockObject(NULL_PEN));
    // Without a pen RoundRect leaves out the right and bottom edge: one pixel more covers the
    // same pixels as the bordered shape.
    int grow = pen ? 0 : 1;
    RoundRect(dc, rect.left, rect.top, rect.right + grow, rect.bottom + grow, 2 * radius, 2 * radius);
    // The old objects go back first, because a brush or pen must not be deleted while it is
    // selected into a DC.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    if (brush)
        DeleteObject(brush);
    if (pen)
        DeleteObject(pen);
}

// A percent of 0 gives a and 100 gives b; staying between them keeps each channel within 0 to 255.
// A channel going from 100 to 200 at 25 percent becomes (7500 + 5000) / 100 = 125.
COLORREF BlendColor(COLORREF a, COLORREF b, int percent) {
    auto mix = [percent](int x, int y) { return (x * (100 - percent) + y * percent) / 100; };
    return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)), mix(GetBValue(a), GetBValue(b)));
}

// The upper 45 percent of the rows fades from top to upperEnd, then the lower part starts afresh
// at base and fades to lowerEnd. The jump between the two makes the glassy edge.
void FillGloss(HDC dc, const RECT& rect, int radius, COLORREF base) {
    int height = rect.bottom - rect.top - 2;
    // kNoColor has its three channels at 255, so without this test it would be painted as a white
    // gradient.
    if (height < 4 || rect.right - rect.left < 6 || base == kNoColor)
        return;
    int light = Brightness(base);
    COLORREF top, upperEnd, lowerEnd, highlight;
    // The darker the base, the less white and the more black is mixed in: a brightness of 75 gets
    // 9 percent white at the top and 10 percent black at the bottom, one of 200 gets 45 and 4.
    if (light < 110) {
        top = BlendColor(base, kWhite, 9);
        upperEnd = BlendColor(base, kWhite, 3);
        lowerEnd = BlendColor(base, kBlack, 10);
        highlight = BlendColor(base, kWhite, 22);
    } else if (light < 175) {
        top = BlendColor(base, kWhite, 18);
        upperEnd = BlendColor(base, kWhite, 5);
        lowerEnd = BlendColor(base, kBlack, 7);
        highlight = BlendColor(base, kWhite, 35);
    } else {
        top = BlendColor(base, kWhite, 45);
        upperEnd = BlendColor(base, kWhite, 12);
        lowerEnd = BlendColor(base, kBlack, 4);
        highlight = BlendColor(base, kWhite, 75);
    }
    // Saves the caller's clip region and background colour, both changed below, for RestoreDC to
    // bring back.
    int saved = SaveDC(dc);
    // The clip lies one pixel inside the shape, so its corner ellipse is two pixels smaller. A
    // radius of 0 would give -2 and is held at 0.
    int ellipse = std::max(2 * radius - 2, 0);
    HRGN clip = CreateRoundRectRgn(rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1, ellipse, ellipse);
    // RGN_AND narrows the clip the DC already has, so a partial repaint stays within its area. The
    // DC works with a copy, which allows the region to be deleted at once.
    ExtSelectClipRgn(dc, clip, RGN_AND);
    DeleteObject(clip);
    // With a height of 20, upper is 9 and lower 11: row 4 is 44 percent of the way to upperEnd,
    // row 9 is plain base and row 19 is 90 percent of the way to lowerEnd.
    int upper = height * 45 / 100;
    int lower = std::max(height - upper, 1);
    for (int j = 0; j < height; ++j) {
        COLORREF color = j < upper ? BlendColor(top, upperEnd, j * 100 / upper)
                                   : BlendColor(base, lowerEnd, (j - upper) * 100 / lower);
        FillRow(dc, rect.left + 1, rect.right - 1, rect.top + 1 + j, color);
    }
    // The bright line runs along the first inner row between the corners; when the corners meet
    // there is no straight stretch and it is skipped.
    if (rect.left + radius < rect.right - radius)
        FillRow(dc, rect.left + radius, rect.right - radius, rect.top + 1, highlight);
    RestoreDC(dc, saved);
}

// The background moves 65 percent towards c12 and then 9 percent towards c8; the border is that
// fill moved 28 percent further towards c8. The gloss comes last, or the solid fill would cover
// it.
void FillHover(HDC dc, const RECT& rect, int radius, COLORREF background) {
    COLORREF fill = BlendColor(BlendColor(background, Palette.c12, 65), Palette.c8, 9);
    FillRoundRect(dc, rect, radius, fill, BlendColor(fill, Palette.c8, 28));
    FillGloss(dc, rect, radius, fill);
}

// The new bitmap does not hold the window's present picture, so the painter has to cover the whole
// client area before the object goes.
BufferedDc::BufferedDc(HWND window, HDC windowDc) : windowDc(windowDc) {
    GetClientRect(window, &client);
    int width = client.right - client.left;
    int height = client.bottom - client.top;
    // An empty client area, as in a minimised window, still gets a bitmap of at least one pixel
    // each way.
    if (width < 2)
        width = 1;
    if (height < 2)
        height = 1;
    memoryDc = CreateCompatibleDC(windowDc);
    // Made from windowDc on purpose: a fresh memory DC holds a monochrome bitmap, and one
    // compatible with it would have no colours.
    bitmap = CreateCompatibleBitmap(windowDc, width, height);
    oldBitmap = SelectObject(memoryDc, bitmap);
}

// The copy happens here, so the object must go out of scope while windowDc is still valid, before
// EndPaint.
BufferedDc::~BufferedDc() {
    BitBlt(windowDc, client.left, client.top, client.right - client.left, client.bottom - client.top, memoryDc,
           client.left, client.top, SRCCOPY);
    // A bitmap cannot be deleted while selected, so the DC's first one goes back in.
    SelectObject(memoryDc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(memoryDc);
}

} // namespace widgets
