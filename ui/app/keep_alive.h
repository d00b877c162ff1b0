// Keeps the main window from being reported as not responding during long loops on the
// user-interface thread (row rebuilds, sorting, folder counting, tree fills).
#pragma once

#include <windows.h>

#include <cstdint>

// GetTickCount of the last keep-alive peek; shared by every long loop of the process.
inline uint32_t KeepAliveTick = 0;

// Peeks the message queue at most every 250 ms. Nothing is removed or dispatched: the peek alone
// tells the system that the thread still reads its queue.
inline void KeepAlive() {
    uint32_t now = GetTickCount();
    if (now - KeepAliveTick < 250)
        return;
    KeepAliveTick = now;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD);
}
