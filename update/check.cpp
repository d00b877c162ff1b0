#include <memory>

#include "update/updater.h"

namespace Update {

// This build has no update server to ask and no helper to swap builds: a check ends at once
// without a state (so the window keeps what it knew), and no helper is ever started.
DWORD WINAPI CheckThread(void* request) {
    std::unique_ptr<CheckRequest> owned(static_cast<CheckRequest*>(request));
    OutputDebugStringW(L"Kelvora update: no update server is configured; nothing checked\n");
    return 0;
}

bool LaunchHelper(bool) {
    return false;
}

} // namespace Update
