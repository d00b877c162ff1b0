// Small shared helpers: number, size and time texts, folder-path splitting and joining as the result
// list and folder trees use them, the test that hides system, cache and temporary items, the category
// of a file by its extension, and a few Windows environment helpers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Decimal digits with a comma every three digits from the right (1000000 gives "1,000,000").
std::wstring GroupDigits(uint64_t value);

// The shell's short size text (StrFormatByteSizeW, in the user's locale); empty when the call fails.
std::wstring FormatByteSize(uint64_t bytes);

// A UTC FILETIME as local time "YYYY-MM-DD HH:MM"; empty when the value is not above 0 (as a signed
// number) or cannot be converted.
std::wstring FormatFileTime(uint64_t fileTime);

// The text lower-cased by CharLowerBuffW.
std::wstring LowerCopy(std::wstring text);

// The text without white space (iswspace) at both ends; an all-blank text gives "".
std::wstring TrimSpaces(std::wstring text);

// True on Windows 10 build 17763 or later, where dark title bars and dark control themes exist.
// Computed once and cached for the process; called only on the UI thread.
bool OsSupportsDarkMode();

// Turns off WOW64 file-system redirection for its scope on the calling thread, where the system has it.
class Wow64RedirectGuard {
public:
    Wow64RedirectGuard();
    ~Wow64RedirectGuard();
    Wow64RedirectGuard(const Wow64RedirectGuard&) = delete;
    Wow64RedirectGuard& operator=(const Wow64RedirectGuard&) = delete;

    PVOID oldValue = nullptr; // what Wow64DisableWow64FsRedirection handed back, for the revert
    bool disabled = false;    // this guard turned redirection off and must turn it back on
};

// Length of the drive-root prefix: the index of the first ':' plus 2 when that ':' is not the first
// character and no backslash comes before it, else 0. "C:\x" and "C:" both give 3, so the result can
// exceed the path's length.
uint32_t RootLength(const std::wstring& path);

// The key of a folder in the folder maps, trees and filters: lower case, without trailing backslashes
// except the one after a drive root ("C:\Data\" and "c:\data" give "c:\data"; "C:" gives "c:\").
std::wstring FolderKey(std::wstring path);

// folder + "\" + name, without doubling a backslash the folder already ends with; an empty folder
// gives "\" + name.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// The drive root (ending in a backslash, a one-letter drive upper-cased) followed by every non-empty
// folder name; empty when the path has no drive root.
std::vector<std::wstring> SplitPath(const std::wstring& path);

// Opens the folder in an Explorer window (explorer.exe /e,"path"). The outcome is not reported.
void OpenInExplorer(HWND owner, std::wstring path);

// True for a system, cache or temporary item that the result list leaves out. folder is the item's
// folder text (with or without a drive root); a folder item is tested by its own path.
bool IsExcludedItem(const std::wstring& folder, const std::wstring& name, bool isFolder);

namespace Ntfs {

// Values of FileCategory.
namespace Category {
constexpr int32_t Photo = 0;
constexpr int32_t Video = 1;
constexpr int32_t Document = 2;
constexpr int32_t Audio = 3;
constexpr int32_t Other = 4;
} // namespace Category

// The UTC year of a FILETIME; 0 when the value is not above 0 (as a signed number) or cannot be
// converted.
uint16_t FileTimeYear(uint64_t fileTime);

// The Category of a file by the extension after its last dot (any case); Other without a dot.
int32_t FileCategory(const std::wstring& name);

} // namespace Ntfs
