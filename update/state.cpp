/*
 * Finds the program's own path and keeps the rejected version in the user's registry.
 */
#include "update/updater.h"

#include <vector>

namespace Update {

std::wstring ModulePath() {
    // Long installation paths exceed MAX_PATH: grow the buffer until the name fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        // A truncated name returns the full buffer size, so only a smaller length is complete. The
        // buffer doubles from 260 up to 33280 before giving up.
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace Update

namespace Update {
namespace {

constexpr wchar_t kSettingsKey[] = L"Software\\Kelvora";

} // namespace

std::wstring RejectedVersion() {
    wchar_t text[64] = {};
    // Leaves room for a terminator in the zeroed buffer. A value that does not fit reads as none.
    DWORD bytes = sizeof text - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"RejectedVersion", RRF_RT_REG_SZ, nullptr, text, &bytes) !=
        ERROR_SUCCESS)
        return {};
    return text;
}

// ApplyInHelper calls this from the new build's copy, so Version is the version that failed.
void RememberRejectedBuild() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    DWORD none = 0;
    RegSetValueExW(key, L"UpdateAvailable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&none), sizeof none);
    // REG_SZ data includes the terminator: "1.8.0" takes 12 bytes.
    RegSetValueExW(key, L"RejectedVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(Version),
                   static_cast<DWORD>((wcslen(Version) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

} // namespace Update
