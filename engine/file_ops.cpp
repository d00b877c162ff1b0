// In-place file operations on saved files. Each either completes or leaves the destination as it
// found it: no half-written file stays behind, and a replaced file is never lost.
#include "engine/file_ops.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <utility>

#include "storage/file_handle.h"
#include "storage/output_names.h"

namespace Ntfs {
namespace {

constexpr int64_t kLargestWholeFile = 256ll * 1024 * 1024;
constexpr size_t kPiece = 16 * 1024 * 1024;
constexpr wchar_t kBackupMark[] = L" (고치기 전)";

struct FileTimes {
    FILETIME created{};
    FILETIME accessed{};
    FILETIME written{};
};

HANDLE CreateNew(const std::wstring& longPath) {
    return CreateFileW(longPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Reads count bytes in pieces; a read of 0 bytes before the end means the file got shorter.
bool ReadAll(HANDLE file, uint8_t* data, size_t count) {
    while (count > 0) {
        DWORD got = 0;
        if (!ReadFile(file, data, static_cast<DWORD>(std::min(count, kPiece)), &got, nullptr) || got == 0)
            return false;
        data += got;
        count -= got;
    }
    return true;
}

// Writes count bytes in pieces; a write of 0 bytes (a full disk on some systems) is a failure.
bool WriteAll(HANDLE file, const uint8_t* data, size_t count) {
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, static_cast<DWORD>(std::min(count, kPiece)), &written, nullptr) ||
            written == 0)
            return false;
        data += written;
        count -= written;
    }
    return true;
}

// "D:\out\photo.jpg" gives "D:\out\photo (고치기 전).jpg"; a name without an extension (also one
// whose only dot lies in a folder name) gets the mark at its end.
std::wstring BackupName(const std::wstring& path) {
    size_t dot = path.rfind(L'.');
    size_t slash = path.rfind(L'\\');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && slash > dot))
        return path + kBackupMark;
    return path.substr(0, dot) + kBackupMark + path.substr(dot);
}

bool ReadTimes(const std::wstring& longPath, FileTimes& times) {
    FileHandle file(
        CreateFileW(longPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    return file.Valid() && GetFileTime(file.Get(), &times.created, &times.accessed, &times.written);
}

} // namespace

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& bytes) {
    std::vector<uint8_t>().swap(bytes);
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.Valid())
        return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > kLargestWholeFile)
        return false;
    try {
        bytes.resize(static_cast<size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (ReadAll(file.Get(), bytes.data(), bytes.size()))
        return true;
    std::vector<uint8_t>().swap(bytes);
    return false;
}

bool WriteNewFile(const std::wstring& path, const void* data, size_t count) {
    std::wstring target = LongPath(path);
    FileHandle file(CreateNew(target));
    if (!file.Valid())
        return false;
    if (WriteAll(file.Get(), static_cast<const uint8_t*>(data), count))
        return true;
    file.Close();
    DeleteFileW(target.c_str());
    return false;
}

bool ReplaceWithBackup(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    std::wstring target = LongPath(path);
    std::wstring backup = LongPath(UniquePath(BackupName(path)));
    FileTimes times;
    if (!ReadTimes(target, times))
        return false;
    // MoveFileW never replaces an existing file, so a backup name that is taken after all fails here.
    if (!MoveFileW(target.c_str(), backup.c_str()))
        return false;
    FileHandle file(CreateNew(target));
    if (!file.Valid()) {
        MoveFileW(backup.c_str(), target.c_str());
        return false;
    }
    if (!WriteAll(file.Get(), bytes.data(), bytes.size())) {
        file.Close();
        DeleteFileW(target.c_str());
        MoveFileW(backup.c_str(), target.c_str());
        return false;
    }
    SetFileTime(file.Get(), &times.created, &times.accessed, &times.written);
    return true;
}

} // namespace Ntfs
