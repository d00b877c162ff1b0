#include "ui/folders/settings.h"

#include <cwctype>

#include "ui/app/scanned_drive_mask.h"

namespace {

constexpr DWORD kMaxTextCharacters = 520; // 519 and the terminator

// Whether %USERPROFILE% lies on a drive scanned in this run (the registry hive lives there).
bool ProfileOnScannedDrive() {
    wchar_t profile[260] = {};
    DWORD length = GetEnvironmentVariableW(L"USERPROFILE", profile, 260);
    return length > 0 && length < 260 && IsScannedPath(profile);
}

} // namespace

std::wstring ReadSettingString(const wchar_t* name) {
    wchar_t buffer[kMaxTextCharacters] = {};
    DWORD bytes = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) !=
        ERROR_SUCCESS)
        return {};
    buffer[kMaxTextCharacters - 1] = 0;
    return buffer;
}

bool ReadSettingDword(const wchar_t* name, bool binaryToo, DWORD& value) {
    DWORD read = 0;
    DWORD bytes = sizeof read;
    DWORD types = RRF_RT_REG_DWORD | (binaryToo ? RRF_RT_REG_BINARY : 0);
    if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, types, nullptr, &read, &bytes) != ERROR_SUCCESS ||
        bytes != sizeof read)
        return false;
    value = read;
    return true;
}

DWORD ReadSettingBinary(const wchar_t* name, void* data, DWORD bytes) {
    // REG_BINARY alone: together with REG_DWORD the flags mean "a 32-bit value", and the registry
    // then refuses every longer value.
    DWORD read = bytes;
    if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_BINARY, nullptr, data, &read) !=
        ERROR_SUCCESS)
        return 0;
    return read;
}

void WriteSetting(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    if (ProfileOnScannedDrive())
        return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(key);
}

std::wstring DestValueName(wchar_t firstCharacter) {
    return L"Dest_" + std::wstring(1, static_cast<wchar_t>(std::towupper(firstCharacter)));
}

std::wstring DefaultDestination(const std::wstring& root) {
    if (root.empty())
        return {};
    std::wstring stored = ReadSettingString(DestValueName(root[0]).c_str());
    if (stored.size() >= 3 && std::towupper(stored[0]) == std::towupper(root[0]) && stored[1] == L':')
        return stored;
    return root + L"Kelvora 복구";
}
