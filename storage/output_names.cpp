// Output names and paths. A recovered item's name comes off a damaged or foreign file system, so it
// is outside input: whatever it holds, the name made from it stays one component of its folder.
#include "storage/output_names.h"

#include <cwchar>

namespace Ntfs {
namespace {

constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr wchar_t kUncPrefix[] = L"\\\\?\\UNC\\";
constexpr wchar_t kNoName[] = L"이름없음";
constexpr wchar_t kReplaced[] = L"<>:\"/\\|?*";
constexpr int kLastCopyNumber = 99999;

// Compared with the part of a name before its first dot; Windows opens these as devices.
constexpr const wchar_t* kReservedNames[] = {L"CON",  L"PRN",  L"AUX",  L"NUL",  L"COM1", L"COM2",
                                             L"COM3", L"COM4", L"LPT1", L"LPT2", L"LPT3"};

bool IsReservedName(const std::wstring& base) {
    for (const wchar_t* reserved : kReservedNames) {
        if (CompareStringOrdinal(base.c_str(), static_cast<int>(base.size()), reserved, -1, TRUE) ==
            CSTR_EQUAL)
            return true;
    }
    return false;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

std::wstring LongPath(const std::wstring& path) {
    if (path.size() > 3 && path.starts_with(kLongPrefix))
        return path;
    if (path.size() >= 2 && path.starts_with(L"\\\\"))
        return kUncPrefix + path.substr(2);
    return kLongPrefix + path;
}

void CreateFolders(const std::wstring& path) {
    // Start after a root such as D:\, which cannot be created.
    for (size_t b = path.size() > 3 ? path.find(L'\\', 3) : std::wstring::npos;
         b != std::wstring::npos && b + 1 < path.size(); b = path.find(L'\\', b + 1))
        CreateDirectoryW(LongPath(path.substr(0, b)).c_str(), nullptr);
    CreateDirectoryW(LongPath(path).c_str(), nullptr);
}

std::wstring SafeFileName(std::wstring name) {
    for (wchar_t& c : name) {
        if (c < 0x20 || std::wcschr(kReplaced, c))
            c = L'_';
    }
    // Windows drops trailing dots and spaces when it opens a name, and "." and ".." would name the
    // folder itself or its parent; without them such names end up empty.
    size_t keep = name.find_last_not_of(L" .");
    name.erase(keep == std::wstring::npos ? 0 : keep + 1);
    if (name.empty())
        return kNoName;
    if (IsReservedName(name.substr(0, name.find(L'.'))))
        name.insert(0, 1, L'_');
    return name;
}

std::wstring UniquePath(const std::wstring& path) {
    if (!Exists(path))
        return path;
    size_t dot = path.rfind(L'.');
    size_t slash = path.rfind(L'\\');
    bool hasExtension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
    std::wstring stem = hasExtension ? path.substr(0, dot) : path;
    std::wstring extension = hasExtension ? path.substr(dot) : std::wstring();
    for (int n = 2; n <= kLastCopyNumber; ++n) {
        std::wstring candidate = stem + L" (" + std::to_wstring(n) + L")" + extension;
        if (!Exists(candidate))
            return candidate;
    }
    return path;
}

DWORD CALLBACK CopyFileProgress(LARGE_INTEGER, LARGE_INTEGER totalTransferred, LARGE_INTEGER, LARGE_INTEGER,
                                DWORD, DWORD, HANDLE, HANDLE, LPVOID data) {
    auto* progress = static_cast<CopyProgress*>(data);
    uint64_t transferred = static_cast<uint64_t>(totalTransferred.QuadPart);
    if (transferred > progress->reported) {
        progress->state.bytesDone += transferred - progress->reported;
        progress->reported = transferred;
    }
    return progress->stop.Stopped() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

} // namespace Ntfs
