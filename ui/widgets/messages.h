// Window messages the program's own controls exchange with the window that holds them.
#pragma once

#include <windows.h>

namespace widgets {

// Sent (SendMessage) by a control to its parent with wParam 0 and lParam the control's handle;
// the parent returns the COLORREF of the panel behind the control, so that the control's corners
// and flat looks blend into it.
constexpr UINT MsgPanelColor = WM_APP + 50;

// Sent (SendMessage) by a control to its parent, wParam and lParam 0, when its content or
// visibility changed the room it needs; the parent lays its children out again and returns 0.
constexpr UINT MsgRelayout = WM_APP + 51;

} // namespace widgets
