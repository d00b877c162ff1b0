// Output names and paths. A recovered item's name comes off a damaged or foreign file system, so it
// is outside input: whatever it holds, the name made from it stays one component of its folder.
#include "storage/output_names.h"

#include <algorithm>
#include <cwchar>
#include <string_view>

namespace Ntfs {
namespace {

constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr wchar_t kUncPrefix[] = L"\\\\?\\UNC\\";
constexpr wchar_t kNoName[] = L"이름없음";
constexpr wchar_t kReplaced[] = L"<>:\"/\\|?*";
constexpr int kFirstCopyNumber = 2;
constexpr int kLastCopyNumber = 99999;
// The longest name one folder holds (NTFS, FAT long names and exFAT alike), in UTF-16 units, and the
// longest number part " (99999)".
constexpr size_t kLongestName = 255;
constexpr size_t kLongestNumber = 8;

// Compared, ignoring case, with the part of a name before its first dot less its trailing spaces;
// Windows opens these as devices wherever they are.
constexpr const wchar_t* kReservedNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
// COM and LPT followed by one of these are ports too; Windows takes the superscript digits for the
// plain ones.
constexpr std::wstring_view kPortDigits = L"0123456789\u00B9\u00B2\u00B3";

bool EqualsIgnoringCase(std::wstring_view text, const wchar_t* other) {
    return CompareStringOrdinal(text.data(), static_cast<int>(text.size()), other, -1, TRUE) == CSTR_EQUAL;
}

bool IsReservedName(std::wstring_view base) {
    size_t keep = base.find_last_not_of(L' ');
    base = base.substr(0, keep == std::wstring_view::npos ? 0 : keep + 1);
    for (const wchar_t* reserved : kReservedNames) {
        if (EqualsIgnoringCase(base, reserved))
            return true;
    }
    if (base.size() != 4 || kPortDigits.find(base[3]) == std::wstring_view::npos)
        return false;
    return EqualsIgnoringCase(base.substr(0, 3), L"COM") || EqualsIgnoringCase(base.substr(0, 3), L"LPT");
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Windows matches names without regard to case, so "A.txt" and "a.txt" share their numbers.
std::wstring NumbersKey(std::wstring path) {
    CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    return path;
}

// folder + "stem (n)extension", the stem cut where the name would pass kLongestName. A cut never
// keeps the first half of a surrogate pair without its second.
std::wstring NumberedName(const std::wstring& folder, const std::wstring& stem, const std::wstring& extension,
                          int n) {
    std::wstring suffix = L" (" + std::to_wstring(n) + L")" + extension;
    size_t keep = std::min(stem.size(), kLongestName - suffix.size());
    if (keep < stem.size() && keep > 0 && IS_HIGH_SURROGATE(stem[keep - 1]))
        --keep;
    return folder + stem.substr(0, keep) + suffix;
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
    if (IsReservedName(std::wstring_view(name).substr(0, name.find(L'.'))))
        name.insert(0, 1, L'_');
    return name;
}

std::wstring UniquePath(const std::wstring& path, CopyNumbers& numbers) {
    if (!Exists(path))
        return path;
    size_t slash = path.rfind(L'\\');
    size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    size_t dot = path.rfind(L'.');
    size_t stemEnd = dot != std::wstring::npos && dot >= nameStart ? dot : path.size();
    // An extension that leaves no room for the number is none: the name is then cut as a whole.
    if (path.size() - stemEnd > kLongestName - kLongestNumber)
        stemEnd = path.size();
    std::wstring folder = path.substr(0, nameStart);
    std::wstring stem = path.substr(nameStart, stemEnd - nameStart);
    std::wstring extension = path.substr(stemEnd);
    int& next = numbers.next[NumbersKey(path)];
    for (int n = std::max(next, kFirstCopyNumber); n <= kLastCopyNumber; ++n) {
        std::wstring candidate = NumberedName(folder, stem, extension, n);
        if (!Exists(candidate)) {
            next = n + 1;
            return candidate;
        }
    }
    next = kLastCopyNumber + 1;
    return path;
}

std::wstring UniquePath(const std::wstring& path) {
    CopyNumbers numbers;
    return UniquePath(path, numbers);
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
