// "KVOverlay": the progress card that floats over the result list while a job runs, and its done
// state after a quick scan. It only draws and passes its two buttons' clicks on to its parent;
// the owner decides what it shows, where it sits and when. UI thread only.
#pragma once

#include <windows.h>

#include <string>

namespace widgets {

// Control ids of the card's buttons, reported to the card's parent in WM_COMMAND.
constexpr int kOverlayActionId = 116; // stop while running, the offered follow-up when done
constexpr int kOverlayCloseId = 117;  // "닫기", shown only in the done state

// The state of one card, owned by the window (GWLP_USERDATA).
struct OverlayData {
    std::wstring title;
    std::wstring detail;       // lines split at L'\n'; done state: a line starting with L'\x1' is emphasised
    double percent = 0;        // measured progress, drawn clamped to 0 ... 100
    bool indeterminate = true; // draw a moving segment instead of the measured fill
    int frame = 0;             // animation counter, advanced every 50 ms while running and visible
    HWND actionButton = nullptr;
    HWND closeButton = nullptr;
    bool done = false;
    int extraHeight = 0; // pixels the card made itself taller than its owner made it, to fit the detail
};

// Registers the window class "KVOverlay" for this program; a repeated call changes nothing. The
// card's buttons need "KVButton" too (RegisterButtonClass).
void RegisterOverlayClass();

// The window procedure of "KVOverlay".
LRESULT CALLBACK OverlayProc(HWND card, UINT message, WPARAM wParam, LPARAM lParam);

// The data of a card, or nullptr when the window has none (it is owned by the window).
OverlayData* OverlayDataOf(HWND card);

// Creates the hidden card, running, with its stop button "■ 스캔 멈춤" and a hidden "닫기";
// the owner sizes, places and shows it. Returns nullptr when the window cannot be created.
HWND CreateOverlay(HWND parent);

// Sets what the running card shows and repaints it.
void SetOverlayProgress(HWND card, const std::wstring& title, const std::wstring& detail, double percent,
                        bool indeterminate);

// Leaves the done state if needed and gives the action button the stop look with buttonText,
// enabled or not.
void SetOverlayRunning(HWND card, const std::wstring& buttonText, bool enabled);

// Shows the done mark, title and detail, the action button "▶ buttonText" and "닫기".
void SetOverlayDone(HWND card, const std::wstring& title, const std::wstring& detail,
                    const std::wstring& buttonText);

// Places the buttons along the card's bottom edge for its state; shows "닫기" only when done.
void LayoutOverlay(HWND card);

// Paints the whole card into dc and, when the detail needs another height, resizes the card.
void PaintOverlay(HWND card, HDC dc);

} // namespace widgets
