// The drive letters scanned in this run (bit n for letter 'A' + n). Only starting a scan adds
// bits and nothing clears them: everything that writes files or settings stays off these drives.
// Written on the user-interface thread; read from any thread (the mask is atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

inline std::atomic<uint32_t> ScannedDriveMask = 0;

// Whether the drive of a path that starts with a letter and a colon was scanned in this run.
inline bool IsScannedDrive(wchar_t letter) {
    wchar_t upper = letter >= L'a' && letter <= L'z' ? static_cast<wchar_t>(letter - L'a' + L'A') : letter;
    return upper >= L'A' && upper <= L'Z' && (ScannedDriveMask.load() >> (upper - L'A') & 1);
}

// The length of a device prefix at the start of a path ("\\?\" or "\\.\", as the system also
// takes them with forward slashes), or 0. The system opens "\\?\X:\a" and "\\.\X:\a" on drive X:.
inline size_t DevicePrefixLength(const std::wstring& path) {
    auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    bool prefixed = path.size() >= 4 && separator(path[0]) && separator(path[1]) &&
                    (path[2] == L'?' || path[2] == L'.') && separator(path[3]);
    return prefixed ? 4 : 0;
}

// The drive letter of a path ("X:...", "\\?\X:..." or "\\.\X:..."), upper-cased, or 0 when it
// names none.
inline wchar_t DriveLetterOf(const std::wstring& path) {
    size_t start = DevicePrefixLength(path);
    if (path.size() < start + 2 || path[start + 1] != L':')
        return 0;
    wchar_t letter = path[start];
    if (letter >= L'a' && letter <= L'z')
        letter = static_cast<wchar_t>(letter - L'a' + L'A');
    return letter >= L'A' && letter <= L'Z' ? letter : 0;
}

// Whether the path lies on a drive scanned in this run; a device prefix does not hide it.
inline bool IsScannedPath(const std::wstring& path) {
    wchar_t letter = DriveLetterOf(path);
    return letter != 0 && IsScannedDrive(letter);
}

// Adds the drive of the path to the mask; a path without a drive letter adds nothing.
inline void MarkScannedPath(const std::wstring& path) {
    if (wchar_t letter = DriveLetterOf(path))
        ScannedDriveMask.fetch_or(1u << (letter - L'A'));
}
