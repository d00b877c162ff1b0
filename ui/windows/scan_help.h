// The scan-help window "KelvoraScanHelp": what the quick and the deep scan do, how long they take
// and which to choose. Owned by the main window, not modal, at most one at a time.
#pragma once

#include <windows.h>

// Opens the window over owner, or restores the open one and brings it to the front.
void ShowScanHelp(HWND owner);

// The open window, or null.
HWND ScanHelpWindow();

// Lays the content out for a client width from top and draws it when draw is set (otherwise only
// measures); returns the content height. The same pass measures and paints, so they agree.
int PaintScanHelp(HDC dc, int width, int top, bool draw);

// The window's rectangle for a content height, over ownerRect and kept inside work: a client area
// of 780 px (scaled) wide and the content with the button strip high, limited to the work area's
// height less 40 px, in which case one scroll-bar width is added so the content keeps its width.
RECT ScanHelpWindowRect(const RECT& ownerRect, const RECT& work, int contentHeight);
