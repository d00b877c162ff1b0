/*
 * Checks theme colours, colour blending, gloss and rounded-rectangle painting, font creation and
 * the buffered DC in the widgets namespace. The painting tests draw into a Canvas, an off-screen
 * bitmap that starts out white, and read pixels back, so a pixel that is no longer white was drawn
 * by the call under test. The palette, the dpi and the fonts are globals: a test first sets them,
 * through ApplyThemePalette or through dpi and CreateFonts, and then reads the result. Nothing
 * here puts them back, so a new test must set the values it relies on.
 */
#include <gtest/gtest.h>

#include "ui/widgets/palette.h"

namespace {

// A memory DC with a white 40 x 20 bitmap to draw into and read back.
class Canvas {
public:
    Canvas(int width = 40, int height = 20) : rect{0, 0, width, height} {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        // Made from the screen DC, not from dc: a new memory DC holds a 1 x 1 monochrome bitmap,
        // and a bitmap compatible with that would lose the colours.
        bitmap = CreateCompatibleBitmap(screen, width, height);
        ReleaseDC(nullptr, screen);
        old = SelectObject(dc, bitmap);
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        FillRect(dc, &rect, white);
        DeleteObject(white);
    }
    ~Canvas() {
        // A bitmap still selected into a DC cannot be deleted, so the original one goes back
        // first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // Outside the bitmap GetPixel gives CLR_INVALID, which differs from white, so a wrong
    // coordinate cannot pass as an untouched pixel.
    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
    int CountNotWhite() const {
        int n = 0;
        for (int y = 0; y < rect.bottom; ++y)
            for (int x = 0; x < rect.right; ++x)
                n += At(x, y) != RGB(255, 255, 255);
        return n;
    }

    HDC dc;
    RECT rect;

private:
    HBITMAP bitmap;
    HGDIOBJ old;
};

TEST(Palette, ThemesHaveTheirRoleColours) {
    // The last two cases, 0 and 11, expect the same colours as theme 1.
    struct Case {
        int theme;
        bool dark;
        COLORREF c0, c8, c11, c22, c25;
    } cases[] = {
        {1, false, RGB(243, 243, 243), RGB(0, 95, 184), RGB(229, 241, 251), RGB(0, 95, 184), RGB(196, 43, 28)},
        {2, true, RGB(32, 32, 32), RGB(30, 136, 229), RGB(31, 58, 77), RGB(96, 205, 255), RGB(255, 153, 164)},
        {5, true, RGB(20, 27, 45), RGB(61, 127, 240), RGB(34, 54, 94), RGB(127, 176, 255), RGB(255, 153, 164)},
        {9, false, RGB(230, 216, 191), RGB(139, 90, 43), RGB(234, 215, 184), RGB(139, 90, 43), RGB(196, 43, 28)},
        {10, false, RGB(255, 255, 255), RGB(0, 55, 218), RGB(255, 241, 118), RGB(0, 55, 218), RGB(176, 0, 0)},
        {0, false, RGB(243, 243, 243), RGB(0, 95, 184), RGB(229, 241, 251), RGB(0, 95, 184), RGB(196, 43, 28)},
        {11, false, RGB(243, 243, 243), RGB(0, 95, 184), RGB(229, 241, 251), RGB(0, 95, 184), RGB(196, 43, 28)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme);
        widgets::ApplyThemePalette(c.theme);
        // A reference to the global, so it shows what the call just above has set.
        const widgets::ThemePalette& p = widgets::Palette;
        EXPECT_EQ(p.dark, c.dark);
        EXPECT_EQ(p.c0, c.c0);
        EXPECT_EQ(p.c8, c.c8);
        EXPECT_EQ(p.c11, c.c11);
        EXPECT_EQ(p.c22, c.c22);
        EXPECT_EQ(p.c25, c.c25);
        // The rating colours and the text on accent are the same in every theme.
        EXPECT_EQ(p.c10, RGB(255, 255, 255));
        EXPECT_EQ(p.c14, RGB(46, 160, 67));
        EXPECT_EQ(p.c15, RGB(210, 153, 34));
        EXPECT_EQ(p.c16, RGB(229, 83, 75));
        EXPECT_EQ(p.c17, RGB(138, 138, 138));
    }
}

TEST(Palette, BlendColorMixesEachChannel) {
    // Half way from 0 to 255 is 127.5, from 95 to 255 is 175 and from 184 to 255 is 219.5; the
    // fractions are dropped.
    EXPECT_EQ(widgets::BlendColor(RGB(0, 95, 184), RGB(255, 255, 255), 50), RGB(127, 175, 219));
    EXPECT_EQ(widgets::BlendColor(RGB(1, 2, 3), RGB(200, 100, 50), 0), RGB(1, 2, 3));
    EXPECT_EQ(widgets::BlendColor(RGB(1, 2, 3), RGB(200, 100, 50), 100), RGB(200, 100, 50));
}

TEST(Palette, GlossSkipsShapesTooSmallAndFillsRowsOtherwise) {
    const COLORREF base = RGB(0, 95, 184);
    {
        // One canvas serves all three calls, since none of them may leave a mark.
        Canvas canvas;
        widgets::FillGloss(canvas.dc, {0, 0, 40, 5}, 0, base); // inner height 3
        widgets::FillGloss(canvas.dc, {0, 0, 5, 20}, 0, base); // 5 wide
        widgets::FillGloss(canvas.dc, {0, 0, 40, 20}, 0, widgets::kNoColor);
        EXPECT_EQ(canvas.CountNotWhite(), 0);
    }
    Canvas canvas;
    widgets::FillGloss(canvas.dc, {0, 0, 40, 6}, 0, base); // 4 rows, the first in the top colour
    // A dark base (brightness 75): the highlight line, base 22 % towards white, covers the first
    // row from left + radius.
    COLORREF highlight = widgets::BlendColor(base, RGB(255, 255, 255), 22);
    EXPECT_EQ(canvas.At(10, 1), highlight);
    EXPECT_EQ(canvas.At(10, 5), RGB(255, 255, 255)); // outside the inner rows
    // A blend of 0 percent returns its first colour, so this row must be exactly base.
    EXPECT_EQ(canvas.At(10, 2), widgets::BlendColor(base, widgets::BlendColor(base, RGB(0, 0, 0), 10), 0));
    EXPECT_EQ(canvas.At(0, 2), RGB(255, 255, 255)); // left + 1 onwards only
}

TEST(Palette, RoundRectWithoutFillOrBorderDrawsNothing) {
    Canvas canvas;
    widgets::FillRoundRect(canvas.dc, {2, 2, 30, 15}, 4, widgets::kNoColor, widgets::kNoColor);
    EXPECT_EQ(canvas.CountNotWhite(), 0);
    // With radius 0 the corner is square, and the rectangle's right and bottom are exclusive, so
    // (29, 14) is its last pixel.
    widgets::FillRoundRect(canvas.dc, {2, 2, 30, 15}, 0, RGB(10, 20, 30), widgets::kNoColor);
    // Borderless covers the bordered shape's pixels: right and bottom edges included.
    EXPECT_EQ(canvas.At(29, 14), RGB(10, 20, 30));
    EXPECT_EQ(canvas.At(30, 15), RGB(255, 255, 255));
}

TEST(Palette, FontsFollowTheDpi) {
    // CreateFonts takes no argument, so the dpi is set before it runs. The negative heights below
    // are character heights without the internal leading.
    widgets::dpi = 96;
    widgets::CreateFonts();
    LOGFONTW font{};
    ASSERT_TRUE(GetObjectW(widgets::Fonts.title, sizeof font, &font));
    EXPECT_EQ(font.lfHeight, -18);
    EXPECT_EQ(font.lfWeight, FW_BOLD);
    EXPECT_STREQ(font.lfFaceName, L"Malgun Gothic");
    ASSERT_TRUE(GetObjectW(widgets::Fonts.symbolLarge, sizeof font, &font));
    EXPECT_EQ(font.lfHeight, -35);
    EXPECT_STREQ(font.lfFaceName, L"Segoe UI Symbol");
    ASSERT_TRUE(GetObjectW(widgets::Fonts.small, sizeof font, &font));
    EXPECT_EQ(font.lfHeight, -11);
}

TEST(Palette, BufferedDcOfAnEmptyClientIsOnePixel) {
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    HDC dc = GetDC(window);
    {
        // The inner scope destroys the buffer before the window DC it was built on is released.
        widgets::BufferedDc buffered(window, dc);
        HBITMAP bitmap = static_cast<HBITMAP>(GetCurrentObject(buffered.Dc(), OBJ_BITMAP));
        BITMAP info{};
        GetObjectW(bitmap, sizeof info, &info);
        EXPECT_EQ(info.bmWidth, 1);
        EXPECT_EQ(info.bmHeight, 1);
    }
    ReleaseDC(window, dc);
    DestroyWindow(window);
}

} // namespace
