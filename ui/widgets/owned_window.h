// The window classes of the program's secondary top-level windows, which look like their owner.
#pragma once

#include <windows.h>

namespace widgets {

// Registers name with procedure, owner's instance and icons and the arrow cursor; true when it is
// registered.
bool RegisterOwnedWindowClass(HWND owner, const wchar_t* name, WNDPROC procedure);

} // namespace widgets
