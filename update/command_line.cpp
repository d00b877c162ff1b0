/*
 * Sorts a start of the program into the helper's run, a short check run of a newly swapped-in
 * build, or a normal start.
 */
#include "update/updater.h"

#include <shellapi.h>

#include <cstring>

namespace Update {
namespace {

// Writes the program's version into the start-confirmation file; failures are the helper's to see.
void WriteVersionFlag(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // RunAndConfirm only looks for the file's existence, so a file that cannot be created reads as
    // a build that did not start.
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, VersionAscii, static_cast<DWORD>(strlen(VersionAscii)), &written, nullptr);
    CloseHandle(file);
}

} // namespace

bool ParseCommandLine(bool& updated) {
    updated = false;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        return false;
    // LaunchHelper passes five arguments after the program's path, hence six in all.
    if (count >= 6 && std::wstring(arguments[1]) == L"--apply-update") {
        DWORD processId = wcstoul(arguments[4], nullptr, 10);
        bool restart = std::wstring(arguments[5]) == L"restart";
        ApplyInHelper(arguments[2], arguments[3], processId, restart);
        LocalFree(arguments);
        return true;
    }
    bool endNow = false;
    // Both options need a value, so one standing last is ignored.
    for (int i = 1; i + 1 < count; ++i) {
        std::wstring option = arguments[i];
        if (option == L"--update-verify") {
            WriteVersionFlag(arguments[i + 1]);
            endNow = true;
            break;
        }
        if (option == L"--updated") {
            StartFlagPath = arguments[i + 1];
            updated = true;
            break;
        }
    }
    // StartFlagPath is already assigned from the array, which is freed only here.
    LocalFree(arguments);
    return endNow;
}

} // namespace Update
