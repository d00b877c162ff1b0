// An owned CreateFileW handle, closed when it goes out of scope.
#pragma once

#include <windows.h>

#include <utility>

namespace Ntfs {

// CreateFileW fails with INVALID_HANDLE_VALUE, not null. Close ends the handle early, before the
// file is deleted or moved; Reset takes over a newly opened one.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle(handle) {}
    FileHandle(FileHandle&& other) noexcept : handle(std::exchange(other.handle, INVALID_HANDLE_VALUE)) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { Close(); }
    bool Valid() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle; }
    void Close() {
        if (Valid())
            CloseHandle(std::exchange(handle, INVALID_HANDLE_VALUE));
    }
    void Reset(HANDLE opened) {
        Close();
        handle = opened;
    }

private:
    HANDLE handle;
};

} // namespace Ntfs
