// The program's settings: values under HKEY_CURRENT_USER\Software\Kelvora.
//
// | value           | type written            | meaning                                              |
// |-----------------|-------------------------|------------------------------------------------------|
// | Theme           | REG_DWORD               | colour theme 1..10 (0 reads as 2, above 10 ignored)  |
// | View            | REG_DWORD               | result list: 0 all columns, non-zero names only      |
// | RightTab        | REG_DWORD               | right panel: 1 preview, anything else folder tree    |
// | Window          | REG_BINARY, 44 bytes    | the main window's WINDOWPLACEMENT                    |
// | EulaAccepted    | REG_DWORD 1             | the user agreement was accepted (written directly)   |
// | UpdateAvailable | REG_DWORD 0 or 1        | a newer build is to be fetched at the next start     |
// | RejectedVersion | REG_SZ                  | a version the update helper rolled back or could not |
// |                 |                         | swap in; not fetched again (update/, not this store) |
// | DestLast        | REG_SZ                  | the last destination folder of a recovery            |
// | Dest_X          | REG_SZ                  | the last destination folder used on drive X          |
//
// DWORD-like values are also accepted as a 4-byte REG_BINARY (not EulaAccepted); texts of more
// than 519 characters read as empty. User-interface thread only.
#pragma once

#include <windows.h>

#include <string>

inline const wchar_t kSettingsKey[] = L"Software\\Kelvora";

// The REG_SZ value name under the settings key; "" when absent, of another type or too long.
std::wstring ReadSettingString(const wchar_t* name);

// A 32-bit value: REG_DWORD, or also a REG_BINARY of exactly 4 bytes when binaryToo. False (value
// untouched) when it is absent, of another type or of another size.
bool ReadSettingDword(const wchar_t* name, bool binaryToo, DWORD& value);

// Up to bytes bytes of a REG_BINARY value into data; the number read, 0 on failure (also when the
// value is longer).
DWORD ReadSettingBinary(const wchar_t* name, void* data, DWORD bytes);

// Writes a value (REG_DWORD with 4 bytes, REG_BINARY, or REG_SZ with its terminator), unless the
// profile's drive was scanned in this run: nothing may be written to a drive being recovered.
// Failures are ignored; the old value stays.
void WriteSetting(const wchar_t* name, DWORD type, const void* data, DWORD bytes);

// "Dest_" and the first character of a path, upper-cased.
std::wstring DestValueName(wchar_t firstCharacter);

// The destination folder to offer on a drive root ("E:\"): the one remembered for that drive when
// it lies on it, else the root followed by "Kelvora 복구".
std::wstring DefaultDestination(const std::wstring& root);
