// "KVButton": the program's own push button, painted in the theme's colours, with an optional
// glyph before its text. A click reaches the parent as WM_COMMAND with BN_CLICKED. UI thread only.
#pragma once

#include <windows.h>

#include <string>

namespace widgets {

// The three looks of a button.
constexpr int kFlatButton = 0;     // toolbar buttons: no fill until hovered
constexpr int kOutlinedButton = 1; // secondary actions: surface fill with a border
constexpr int kPrimaryButton = 2;  // main actions: accent fill

// Glyph keywords that select a built-in drawing instead of a symbol character.
constexpr wchar_t kFilterClearGlyph[] = L"<filter-clear>";
constexpr wchar_t kFolderGlyph[] = L"<folder>";

// The state of one button, owned by the window (GWLP_USERDATA). Code that changes glyph, text,
// style or bold writes the fields and invalidates the button; the window text is not painted.
struct ButtonData {
    std::wstring glyph; // empty, a glyph keyword, or characters drawn in the symbol font
    std::wstring text;  // the caption that is painted
    int style = kOutlinedButton;
    bool hover = false;    // the mouse is over the button
    bool pressed = false;  // the left button went down on it and has not come up
    bool tracking = false; // a TME_LEAVE request is active
    bool bold = false;     // the text is drawn in the bold font
};

// Registers the window class "KVButton" for this program; a repeated call changes nothing.
// Called when the main window is created, before any button exists.
void RegisterButtonClass();

// The window procedure of "KVButton".
LRESULT CALLBACK ButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam);

// The data of a KVButton, or nullptr when the window has none (it is owned by the window).
ButtonData* ButtonDataOf(HWND button);

// Creates a visible 10 x 10 button at 0,0 with the control id, glyph, text and style; the
// parent's layout places it. Returns nullptr when the window cannot be created.
HWND CreateButton(HWND parent, int id, const std::wstring& glyph, const std::wstring& text, int style);

// Shows text alone on the button (its glyph dropped) and repaints it.
void SetButtonCaption(HWND button, const std::wstring& text);

// The width the button's glyph and text need with its style's margins, in pixels.
int ButtonWidth(HWND button);

// Reports a click to the parent as WM_COMMAND (id, BN_CLICKED), unless the button is disabled.
void ButtonClick(HWND button);

// Paints the whole button into dc (the window's DC from BeginPaint, or any DC of its size).
void PaintButton(HWND button, HDC dc);

} // namespace widgets
