// The banner of the main window's bottom panel ("KelvoraBanner"), the "updating" popup
// ("KelvoraUpdating"), the GDI+ start-up and the GDI+ drawing helpers of the caption buttons and
// the drive cards. User-interface thread only, except AnimationClock.
#pragma once

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <memory>
#include <string>

#include "ui/widgets/palette.h"

// The maker's home page, which the banner opens.
inline constexpr wchar_t kHomePageUrl[] = L"https://kelvora.example/";

// Seconds since the first call, from GetTickCount64; any thread.
double AnimationClock();

// Owns the process's GDI+ start-up: GdiplusStartup (version 1) when made, GdiplusShutdown when it
// goes. The banner's picture lives until then and is freed first, so that no GDI+ object outlives
// GDI+. Non-copyable, movable.
class GdiplusSession {
public:
    GdiplusSession();
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;
    GdiplusSession(GdiplusSession&& other) noexcept;
    GdiplusSession& operator=(GdiplusSession&& other) noexcept;
    ~GdiplusSession();

    // Whether GdiplusStartup succeeded.
    bool Started() const { return token != 0; }

private:
    void End();

    ULONG_PTR token = 0;
};

// The PNG of resource RT_RCDATA 2 of the running program, decoded into a premultiplied 32-bit
// bitmap of its own (no longer tied to the resource's stream); null when the resource is missing,
// empty or not a picture GDI+ decodes.
std::unique_ptr<Gdiplus::Bitmap> LoadResourcePng();

// The bitmap without its frame of near-white (R, G and B all 238 or more) or nearly transparent
// (alpha 19 or less) rows and columns: a copy when a frame was found and what remains is at least
// half as wide and half as high, else the bitmap itself. Null stays null.
std::unique_ptr<Gdiplus::Bitmap> TrimWhiteBorder(std::unique_ptr<Gdiplus::Bitmap> bitmap);

// Decodes and trims the banner picture once per process; a later call does nothing while it is
// loaded. Called before the banner is made and by the main window's layout, which sizes the
// banner from BannerImageSize.
void LoadBannerImage();

// The banner picture's width and height after trimming; 0 x 0 when none is loaded.
SIZE BannerImageSize();

// Frees the banner picture (the next LoadBannerImage decodes it again). GdiplusSession calls it
// before GDI+ shuts down.
void FreeBannerImage();

// Where the banner draws its picture: the largest rectangle of the picture's aspect centred in
// the client area; empty without a picture or with an empty client area.
RECT BannerFitRect(HWND banner);

// Opens a banner's link in the default browser (ShellExecuteW "open").
void OpenLinkInBrowser(HWND banner, const std::wstring& link);

// What a banner click does with its link; OpenLinkInBrowser unless a test watches the clicks.
inline void (*BannerLinkOpener)(HWND banner, const std::wstring& link) = OpenLinkInBrowser;

// Makes a visible 10 x 10 banner at 0,0 in parent (the layout places it) that opens link on a
// click (an empty link opens nothing) and shows tipText as its tooltip (none when empty). The
// banner asks its parent for the colour behind it with MsgPanelColor (WM_APP+50). Null on failure.
HWND CreateBanner(HWND parent, const std::wstring& link, const std::wstring& tipText);

// Adds a rounded rectangle to path as one closed figure; the corner arcs' diameter is 2 x radius
// but at most the width and the height. A failed GDI+ call shows only in the path's last status.
void AddRoundRectPath(Gdiplus::GraphicsPath& path, float x, float y, float width, float height, float radius);

// The look of FillRoundPanel: corner radius in pixels, opaque fill and border (kNoColor: none).
struct RoundPanel {
    int radius = 0;
    COLORREF fill = 0;
    COLORREF border = widgets::kNoColor;
};

// An anti-aliased rounded panel covering rect's pixels (left to right - 1, top to bottom - 1).
void FillRoundPanel(const RoundPanel& panel, HDC dc, const RECT& rect);

// The caption buttons' glyphs, for DrawCaptionGlyph.
inline constexpr int kGlyphMinimize = 0;
inline constexpr int kGlyphMaximize = 1;
inline constexpr int kGlyphRestore = 2;
inline constexpr int kGlyphClose = 3;

// Draws a 10 px caption glyph (minimise, maximise, restore or close) centred in button, with a
// 1 px line of colour; only the close cross is anti-aliased, the others stay crisp.
void DrawCaptionGlyph(HDC dc, const RECT& button, int kind, COLORREF color);

// Makes the hidden "updating" popup owned by owner (the main window): a non-activating tool
// window with a drop shadow and the wait cursor. Registers its class on the first call. Null on
// failure.
HWND CreateUpdatingOverlay(HWND owner);

// Shows the popup with title over the top of its owner without taking the focus, keeps its bar
// moving (timer 1, 30 ms) and sets the wait cursor. Showing it again only changes the title: the
// bar goes on where it was. The owner hides it and kills timer 1 again.
void ShowUpdatingOverlay(HWND overlay, const std::wstring& title);

// Places the shown popup across the top of its owner's client area: 760 px wide at most, 20 px
// from each side otherwise, 8 px down, 110 px high, with rounded corners. Does nothing when the
// popup is null or hidden; the owner calls it after its layout and when it moves.
void PlaceUpdatingOverlay(HWND overlay);
