// The colours of the ten themes, the eight fonts and the drawing helpers every window of the
// program paints with. Process-wide, used on the user-interface thread only.
#pragma once

#include <windows.h>

#include <string>

// rpcndr.h, pulled in by the COM and GDI+ headers, defines "small" as char; the font set has a
// member of that name.
#undef small

namespace widgets {

// The 26 colour roles of the current theme.
struct ThemePalette {
    bool dark = false;
    COLORREF c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0, c6 = 0, c7 = 0, c8 = 0, c9 = 0, c10 = 0, c11 = 0,
             c12 = 0, c13 = 0, c14 = 0, c15 = 0, c16 = 0, c17 = 0, c18 = 0, c19 = 0, c20 = 0, c21 = 0, c22 = 0,
             c23 = 0, c24 = 0, c25 = 0;
};

// The eight fonts of the interface.
struct FontSet {
    HFONT text = nullptr;        // body text, links, controls
    HFONT small = nullptr;       // hints, tab subtitles, status lines
    HFONT bold = nullptr;        // headings, bold buttons
    HFONT title = nullptr;       // progress card title, empty-state headline
    HFONT symbol = nullptr;      // button and info-bar glyphs, check marks
    HFONT symbolLarge = nullptr; // the done mark of the progress card
    HFONT tiny = nullptr;        // the folder tree's badge
    HFONT heading = nullptr;     // tab titles, the information bar's list labels
};

inline ThemePalette Palette;
inline FontSet Fonts;
// Screen dpi; 96 until the main window reads it once at creation.
inline int dpi = 96;

// A size given for 96 dpi, scaled to the screen.
inline int Scale(int size) { return MulDiv(size, dpi, 96); }

// Fills Palette for a theme id (1 to 10; any other id gives theme 1's colours).
void ApplyThemePalette(int theme);

// Creates the eight fonts for the current dpi. Called once, after dpi is set.
void CreateFonts();

// "No colour" (-1) for the fill or border of the drawing helpers.
constexpr COLORREF kNoColor = CLR_INVALID;

// Fills rect with one colour (ExtTextOut's opaque fill needs no brush).
void FillSolid(HDC dc, const RECT& rect, COLORREF color);

// The width of text in font on dc, in pixels; 0 for an empty text.
int TextWidth(HDC dc, HFONT font, const std::wstring& text);

// A RoundRect with corners of 2 x radius; a fill or border of kNoColor leaves that part out.
void FillRoundRect(HDC dc, const RECT& rect, int radius, COLORREF fill, COLORREF border);

// The colour p percent of the way from a to b, per channel, truncated.
COLORREF BlendColor(COLORREF a, COLORREF b, int percent);

// A glossy vertical gradient inside rect's rounded shape, from base (kNoColor draws nothing).
void FillGloss(HDC dc, const RECT& rect, int radius, COLORREF base);

// The flat controls' hover look over background: a tinted rounded fill with a border and gloss.
void FillHover(HDC dc, const RECT& rect, int radius, COLORREF background);

// Paints into a memory bitmap of the window's client area and copies it to the window DC when it
// goes, so that a window never flickers.
class BufferedDc {
public:
    BufferedDc(HWND window, HDC windowDc);
    BufferedDc(const BufferedDc&) = delete;
    BufferedDc& operator=(const BufferedDc&) = delete;
    ~BufferedDc();

    HDC Dc() const { return memoryDc; }
    const RECT& Client() const { return client; }

private:
    HDC windowDc;
    HDC memoryDc;
    HBITMAP bitmap;
    HGDIOBJ oldBitmap;
    RECT client;
};

} // namespace widgets
