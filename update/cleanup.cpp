#include "update/updater.h"

namespace Update {
namespace {

// Deletes path when it exists; false only when it exists and stays.
bool DeleteIfPresent(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return true;
    return DeleteFileW(path.c_str()) != 0;
}

// Deletes the helper copies in the temporary folder; false when one of them stays.
bool DeleteHelperCopies() {
    std::wstring folder = TempFolder();
    if (folder.empty())
        return true;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"Kelvora_update_*.exe").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return true;
    bool allGone = true;
    do {
        if (!DeleteFileW((folder + found.cFileName).c_str()))
            allGone = false;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return allGone;
}

} // namespace

DWORD WINAPI CleanupThread(void*) {
    std::wstring exe = ModulePath();
    // A helper copy that is still running stays locked for a while: retry for about 30 seconds.
    for (int pass = 0; pass < 30; ++pass) {
        bool allGone = true;
        if (!exe.empty()) {
            allGone = DeleteIfPresent(exe + L".old") && allGone;
            allGone = DeleteIfPresent(exe + L".bad") && allGone;
        }
        allGone = DeleteHelperCopies() && allGone;
        if (allGone)
            break;
        Sleep(1000);
    }
    return 0;
}

} // namespace Update
