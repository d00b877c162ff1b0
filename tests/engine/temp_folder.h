// Real files for the engine's file tests: a folder of its own under the temporary folder, removed
// with everything in it at the end, and small helpers that make, read and list files through the
// long-path forms (independent of the engine functions under test).
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/output_names.h"

namespace testfiles {

using Bytes = std::vector<uint8_t>;

// size bytes that differ from those of another seed and from a shifted copy of themselves.
inline Bytes Pattern(size_t size, uint32_t seed = 1) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 4093 + seed * 31);
    return bytes;
}

// Creates a new file with bytes; false when something is in the way or the write fails.
inline bool MakeFile(const std::wstring& path, const Bytes& bytes = {}) {
    HANDLE file =
        CreateFileW(Ntfs::LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = bytes.empty() ||
              (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size());
    CloseHandle(file);
    return ok;
}

// The whole file, or nothing when it cannot be read.
inline std::optional<Bytes> ReadFileBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(Ntfs::LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    Bytes bytes(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    bool ok =
        bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                          got == bytes.size());
    CloseHandle(file);
    return ok ? std::optional<Bytes>(std::move(bytes)) : std::nullopt;
}

inline DWORD Attributes(const std::wstring& path) {
    return GetFileAttributesW(Ntfs::LongPath(path).c_str());
}

inline bool Exists(const std::wstring& path) {
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

inline bool IsFolder(const std::wstring& path) {
    DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The names directly inside a folder, sorted.
inline std::vector<std::wstring> Listing(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(Ntfs::LongPath(folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// Removes folder and everything in it; a link inside goes without what it points to.
inline void RemoveTree(const std::wstring& folder) {
    for (const std::wstring& name : Listing(folder)) {
        std::wstring path = folder + L"\\" + name;
        DWORD attributes = Attributes(path);
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
            DeleteFileW(Ntfs::LongPath(path).c_str());
        else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            RemoveDirectoryW(Ntfs::LongPath(path).c_str());
        else
            RemoveTree(path);
    }
    RemoveDirectoryW(Ntfs::LongPath(folder).c_str());
}

// A fresh folder named for the test program's process under the temporary folder (or under base),
// removed with its contents when the object goes.
class TempFolder {
public:
    explicit TempFolder(const std::wstring& name, std::wstring base = {}) {
        if (base.empty()) {
            wchar_t temp[MAX_PATH + 1];
            DWORD n = GetTempPathW(MAX_PATH + 1, temp);
            base.assign(temp, n);
        }
        if (base.back() != L'\\')
            base += L'\\';
        path = base + name + L"_" + std::to_wstring(GetCurrentProcessId());
        RemoveTree(path);
        made = CreateDirectoryW(Ntfs::LongPath(path).c_str(), nullptr) != 0;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() { RemoveTree(path); }

    std::wstring path; // no trailing backslash
    bool made = false;
};

// The small NTFS destination the test fixture maps as O: (3 MiB, so a few MiB fill it), or empty
// when it is not mapped (the tests then run without the fixture).
inline std::wstring SmallDrive() {
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExW(L"O:\\", nullptr, &total, nullptr) || total.QuadPart > 8u * 1024 * 1024)
        return {};
    return L"O:\\";
}

} // namespace testfiles
