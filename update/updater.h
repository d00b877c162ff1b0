// The updater's process-wide state and the entry points the main window calls. The check thread,
// the download and the helper's swap are the updater's own work; the window only starts them and
// reads this state.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

namespace Update {

// Posted by a check thread to its window: wParam is a CheckState, lParam 0.
constexpr UINT MsgUpdaterState = WM_APP + 54;

// What a check thread reports (wParam of MsgUpdaterState, and LastState of check-only runs).
enum CheckState : int { Started = 1, Ready = 2, Failed = 3, NewerExists = 4, UpToDate = 5 };

// Guards FetchingVersion, LastFailure and ApplyAtExit: writers exclusive, the window shared.
inline SRWLOCK Lock = SRWLOCK_INIT;
inline std::wstring FetchingVersion; // version of the build being downloaded; empty: none started
inline std::wstring LastFailure;
inline bool ApplyAtExit = false; // a verified build waits as the executable's path + ".new"
inline std::atomic<int> LastState{0};

// The flag file named after "--updated": the new build writes its version there once its window
// shows. Empty on every other start. UI thread.
inline std::wstring StartFlagPath;

// The heap record a check thread is started with; the thread frees it.
struct CheckRequest {
    HWND hwnd = nullptr; // window that receives MsgUpdaterState; null for none
    UINT message = 0;    // MsgUpdaterState or 0
    DWORD delayMs = 0;
    bool checkOnly = true;
};

// The running executable's full path.
std::wstring ModulePath();

// Handles the command-line modes of an update before any window exists. Returns true when the
// process has done its work and must end now; sets updated for a start after an update.
bool ParseCommandLine(bool& updated);

// Thread procedure of one update check (the argument is a CheckRequest, which it frees).
DWORD WINAPI CheckThread(void* request);

// Starts the update helper on the waiting build; true when it runs and the caller must end.
bool LaunchHelper(bool restart);

// Thread procedure that removes what an earlier swap left behind; the argument is not used.
DWORD WINAPI CleanupThread(void* unused);

} // namespace Update
