// Windows environment helpers: the version test for dark themes, WOW64 redirection and Explorer.
#include "storage/text_utils.h"

#include <shellapi.h>

#include "storage/proc_address.h"

namespace {

template <typename Function> Function LookUp(const wchar_t* module, const char* name) {
    return ProcAddress<Function>(GetModuleHandleW(module), name);
}

// -1 before the first call, then 0 or 1. Only the UI thread asks, so no synchronisation.
int darkModeSupport = -1;

bool QueryDarkModeSupport() {
    // GetVersionExW reports 6.2 to programs without a compatibility manifest; RtlGetVersion does not.
    using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    const auto rtlGetVersion = LookUp<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
    if (!rtlGetVersion)
        return false;
    RTL_OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (rtlGetVersion(&info) != 0)
        return false;
    // Build 17763 (Windows 10 1809) is the first with the dark title-bar attribute and dark themes.
    return info.dwMajorVersion >= 10 && info.dwBuildNumber >= 17763;
}

} // namespace

bool OsSupportsDarkMode() {
    if (darkModeSupport < 0)
        darkModeSupport = QueryDarkModeSupport() ? 1 : 0;
    return darkModeSupport == 1;
}

// Looked up at run time so the program still loads where kernel32 lacks them; on 32-bit Windows the
// call fails and the destructor has nothing to revert.
Wow64RedirectGuard::Wow64RedirectGuard() {
    using DisableFn = BOOL(WINAPI*)(PVOID*);
    const auto disable = LookUp<DisableFn>(L"kernel32.dll", "Wow64DisableWow64FsRedirection");
    if (disable)
        disabled = disable(&oldValue) != FALSE;
}

Wow64RedirectGuard::~Wow64RedirectGuard() {
    if (!disabled)
        return;
    using RevertFn = BOOL(WINAPI*)(PVOID);
    const auto revert = LookUp<RevertFn>(L"kernel32.dll", "Wow64RevertWow64FsRedirection");
    if (revert)
        revert(oldValue);
}

void OpenInExplorer(HWND owner, std::wstring path) {
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    const std::wstring parameters = L"/e,\"" + path + L"\"";
    ShellExecuteW(owner, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL);
}
