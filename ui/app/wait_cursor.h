// The wait cursor around long work on the user-interface thread.
#pragma once

#include <windows.h>

#include "ui/app/app.h"

// Shows the wait cursor and raises the window's busy depth for its scope; the window keeps the
// wait cursor up while the depth is above 0. The depth and the cursor are restored on every exit
// of the scope, exceptions included.
class WaitCursor {
public:
    explicit WaitCursor(App& owner) : owner(owner), previous(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {
        ++owner.busyDepth;
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    ~WaitCursor() {
        --owner.busyDepth;
        SetCursor(previous);
    }

private:
    App& owner;
    HCURSOR previous;
};
