// The stand-in system behind windows.h: one memory-backed device, a memory file system, and the
// few process calls the code makes. Single-threaded, like the fuzz targets that use it.
#include <windows.h>

#include <winioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <memory>
#include <utility>

#include "fuzz_host.h"

namespace {

// Both read budgets are compared with "greater than", so exactly 200000 calls or 1 GiB asked for
// still pass, and the next call or byte aborts. A target can replace them with SetReadBudget; the
// write budget is fixed.
constexpr uint64_t kDefaultCallBudget = 200000;
constexpr uint64_t kDefaultByteBudget = 1ull << 30;
constexpr uint64_t kWriteBudget = 1ull << 30;

// A folder or file known by its size alone. No content is kept, which is why ReadFile refuses
// handles of such files.
struct Node {
    bool folder = false;
    uint64_t size = 0;
};

// An open handle: the device, a file of the memory file system, or a folder listing.
struct Handle {
    // The kind decides which of the fields below count, and the API functions check it before they
    // use them.
    enum Kind { Device, File, Find } kind = Device;
    // A key, not a pointer to the node: a file deleted or moved while it is open is then noticed
    // by a failed search. A listing keeps its folder's key here.
    std::wstring key;                  // File: the file's key
    // A device handle uses it as well, as the offset of a ReadFile without OVERLAPPED.
    uint64_t position = 0;             // File: the write position
    std::vector<std::wstring> listing; // Find: the names still to hand out
};

struct System {
    DWORD lastError = 0;
    std::wstring devicePath;
    std::vector<uint8_t> device;
    uint64_t deviceSize = 0; // at least device.size(); past it the device reads as zeros
    std::vector<std::pair<uint64_t, uint64_t>> failing;
    uint64_t callBudget = kDefaultCallBudget;
    uint64_t byteBudget = kDefaultByteBudget;
    FuzzHost::DeviceCounts counts;
    // Calls are counted from 1, so 0 means that no stop is set.
    uint64_t stopCall = 0;
    std::function<void()> stop;
    bool answerLength = false;
    int64_t length = 0;
    bool answerGeometry = false;
    uint32_t geometrySector = 0;
    int64_t geometrySize = 0;
    std::map<std::wstring, Node> nodes;         // by key (lower case, no prefix, no final backslash)
    std::map<std::wstring, std::wstring> shown; // key -> the path as first given
    std::vector<std::wstring> created;
    std::vector<std::wstring> lookedUp;
    uint64_t written = 0;
    // Held through unique_ptr because a handle's value is the object's address, which must not
    // change as the vector grows.
    std::vector<std::unique_ptr<Handle>> handles;
    UINT errorMode = 0;
};

// Allocated once and not freed, so it outlives the static objects that may still close handles at
// exit. Reset() assigns into the same object, so its address stays the same too.
System& Sys() {
    static System* system = new System;
    return *system;
}

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "==stand-in== %s\n", what);
    std::abort();
}

// A null path becomes an empty string. "\\?\C:\a" becomes "C:\a", while a path that starts with
// "\\?\UNC\" keeps its prefix, since cutting four units would leave "UNC\..." and no valid path.
std::wstring WithoutPrefix(const wchar_t* path) {
    std::wstring text = path ? path : L"";
    if (text.rfind(L"\\\\?\\", 0) == 0 && text.rfind(L"\\\\?\\UNC\\", 0) != 0)
        text.erase(0, 4);
    return text;
}

// Brings a path into the one form the maps are searched by: "C:\Data\" becomes "c:\data". Nothing
// is cut at three units or fewer, so a drive root stays "c:\", the form IsDriveRoot expects.
std::wstring Key(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    while (text.size() > 3 && text.back() == L'\\')
        text.pop_back();
    return text;
}

bool IsDriveRoot(const std::wstring& key) {
    return key.size() == 3 && key[1] == L':' && key[2] == L'\\' && std::iswalpha(key[0]);
}

// "c:\data\a.txt" gives "c:\data", and "c:\data" gives "c:\" with its backslash, to match the
// root's key. A root is its own parent; a key without a backslash has an empty one.
std::wstring ParentKey(const std::wstring& key) {
    size_t slash = key.rfind(L'\\');
    if (slash == std::wstring::npos)
        return {};
    if (slash == 2 && key[1] == L':')
        return key.substr(0, 3);
    return key.substr(0, slash);
}

// Drive roots have no entry in the map; they share one constant folder node. Other results point
// into the map and hold until that node is erased.
const Node* Find(const std::wstring& key) {
    static const Node root{true, 0};
    if (IsDriveRoot(key))
        return &root;
    auto found = Sys().nodes.find(key);
    return found == Sys().nodes.end() ? nullptr : &found->second;
}

bool ParentIsFolder(const std::wstring& key) {
    const Node* parent = Find(ParentKey(key));
    return parent && parent->folder;
}

// Replaces a node that has the same key but keeps the spelling first recorded, because emplace
// does not overwrite. It does not look for the parent folder; callers that need one check it
// first.
void Add(const std::wstring& shown, bool folder, uint64_t size) {
    std::wstring key = Key(shown);
    Sys().nodes[key] = {folder, size};
    Sys().shown.emplace(key, shown);
}

// The system owns the handle; the caller gets its address as an opaque value, which stays valid
// until CloseHandle or Reset().
HANDLE NewHandle(Handle handle) {
    Sys().handles.push_back(std::make_unique<Handle>(std::move(handle)));
    return Sys().handles.back().get();
}

// Compares addresses without following the pointer, so null, INVALID_HANDLE_VALUE or a foreign
// value gives nullptr and is not dereferenced.
Handle* Lookup(HANDLE handle) {
    for (const auto& owned : Sys().handles)
        if (owned.get() == handle)
            return owned.get();
    return nullptr;
}

// The false it returns converts to FALSE, so BOOL functions can fail in one statement. Functions
// that return a handle or a count call it for the error code and return their own failure value.
bool Fail(DWORD code) {
    Sys().lastError = code;
    return false;
}

// One read of the device at offset: a read that touches a failing range fails whole, one past the
// end delivers what there is (as a file does).
BOOL ReadDevice(uint64_t offset, uint8_t* dst, DWORD length, DWORD& got) {
    System& s = Sys();
    // Counted before anything can fail, so that a loop that retries a failing range also uses up
    // the budget.
    ++s.counts.calls;
    s.counts.bytesAsked += length;
    // The read goes on after the callback: the caller gets its data and meets the stop flag
    // afterwards, as when a user stops a run during a read.
    if (s.counts.calls == s.stopCall && s.stop)
        s.stop();
    if (s.counts.calls > s.callBudget || s.counts.bytesAsked > s.byteBudget) {
        std::fprintf(
            stderr,
            "==stand-in== read budget exceeded: %llu calls (budget %llu), %llu bytes asked (budget "
            "%llu), device of %llu bytes\n",
            static_cast<unsigned long long>(s.counts.calls), static_cast<unsigned long long>(s.callBudget),
            static_cast<unsigned long long>(s.counts.bytesAsked),
            static_cast<unsigned long long>(s.byteBudget), static_cast<unsigned long long>(s.deviceSize));
        std::abort();
    }
    got = 0;
    // A sum that wraps past 64 bits is held at the highest value; otherwise a read near the top
    // would get a tiny end and miss every failing range.
    uint64_t end = offset + length < offset ? ~0ull : offset + length;
    for (const auto& [begin, last] : s.failing) {
        // Both ranges exclude their end. With [4096, 8192) failing, a read of 4096 bytes at 0
        // succeeds, and one of 4097 bytes fails whole with nothing delivered.
        if (offset < last && begin < end) {
            ++s.counts.failedCalls;
            return Fail(ERROR_CRC);
        }
    }
    // A read that starts at or past the end succeeds with 0 bytes, so callers must look at the
    // count and not at the result alone.
    if (offset >= s.deviceSize)
        return TRUE;
    got = static_cast<DWORD>(std::min<uint64_t>(length, s.deviceSize - offset));
    // The part that comes from real bytes; the rest is zeros. With 700 bytes given and the device
    // padded to 4096, a read of 4096 at 512 gets 3584: 188 held and 3396 zeros. The test of offset
    // keeps the unsigned subtraction from wrapping when the read starts in the padding.
    uint64_t held = offset < s.device.size() ? std::min<uint64_t>(got, s.device.size() - offset) : 0;
    if (held)
        std::memcpy(dst, s.device.data() + offset, held);
    std::memset(dst + held, 0, got - held);
    return TRUE;
}

} // namespace

namespace FuzzHost {

// Also destroys handles still open, so a handle kept from an earlier input must not be used or
// closed afterwards.
void Reset() {
    System& s = Sys();
    s = System();
}

// The length only grows here and in PadDevice, so the two can be called in either order; a shorter
// device needs a Reset() first.
void SetDevice(const std::wstring& path, const uint8_t* bytes, size_t size) {
    Sys().devicePath = Key(path);
    Sys().device.assign(bytes, bytes + size);
    Sys().deviceSize = std::max<uint64_t>(Sys().deviceSize, size);
}

void PadDevice(uint64_t size) {
    Sys().deviceSize = std::max<uint64_t>(Sys().deviceSize, size);
}

void FailRange(uint64_t begin, uint64_t end) {
    Sys().failing.emplace_back(begin, end);
}

void SetReadBudget(uint64_t calls, uint64_t bytes) {
    Sys().callBudget = calls;
    Sys().byteBudget = bytes;
}

void StopAtRead(uint64_t call, std::function<void()> stop) {
    Sys().stopCall = call;
    Sys().stop = std::move(stop);
}

void AnswerLength(int64_t length) {
    Sys().answerLength = true;
    Sys().length = length;
}

void AnswerGeometry(uint32_t bytesPerSector, int64_t diskSize) {
    Sys().answerGeometry = true;
    Sys().geometrySector = bytesPerSector;
    Sys().geometrySize = diskSize;
}

DeviceCounts Device() {
    return Sys().counts;
}

void AddFolder(const std::wstring& path) {
    Add(WithoutPrefix(path.c_str()), true, 0);
}

void AddFile(const std::wstring& path, uint64_t size) {
    Add(WithoutPrefix(path.c_str()), false, size);
}

const std::vector<std::wstring>& CreatedPaths() {
    return Sys().created;
}

const std::vector<std::wstring>& LookedUpPaths() {
    return Sys().lookedUp;
}

uint64_t BytesWritten() {
    return Sys().written;
}

size_t OpenHandles() {
    return Sys().handles.size();
}

} // namespace FuzzHost

DWORD GetLastError() {
    return Sys().lastError;
}

void SetLastError(DWORD code) {
    Sys().lastError = code;
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD,
                   HANDLE) {
    System& s = Sys();
    std::wstring shown = WithoutPrefix(path);
    std::wstring key = Key(shown);
    // Compared before the refusal of "\\.\" paths below, which would otherwise catch the device
    // itself. The test for an empty path keeps an empty name from matching when no device is set.
    if (!s.devicePath.empty() && key == s.devicePath) {
        // The source must never be changed, so asking for write access is already a finding,
        // before any byte is written.
        if (access & GENERIC_WRITE)
            Finding("the scanned source was opened for writing");
        return NewHandle({Handle::Device, {}, 0, {}});
    }
    if (key.rfind(L"\\\\.\\", 0) == 0 || shown.empty()) {
        Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // An image file replaced by a new run: nothing of the old file is kept but its name.
    if (disposition == CREATE_ALWAYS && Find(key) && !Find(key)->folder) {
        s.created.push_back(shown);
        s.nodes.find(key)->second.size = 0;
        return NewHandle({Handle::File, key, 0, {}});
    }
    if (disposition == CREATE_NEW || disposition == CREATE_ALWAYS) {
        s.created.push_back(shown);
        if (Find(key)) {
            Fail(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        if (!ParentIsFolder(key)) {
            Fail(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        Add(shown, false, 0);
        return NewHandle({Handle::File, key, 0, {}});
    }
    // The remaining dispositions create nothing here: the file must exist already, and a folder is
    // refused with ERROR_ACCESS_DENIED.
    const Node* node = Find(key);
    if (!node || node->folder) {
        Fail(node ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return NewHandle({Handle::File, key, 0, {}});
}

// A second close of the same handle, or a close of INVALID_HANDLE_VALUE, aborts here, where
// Windows would merely return an error that callers seldom look at.
BOOL CloseHandle(HANDLE handle) {
    auto& handles = Sys().handles;
    auto found =
        std::find_if(handles.begin(), handles.end(), [handle](const auto& h) { return h.get() == handle; });
    if (found == handles.end())
        Finding("CloseHandle on a handle that is not open");
    handles.erase(found);
    return TRUE;
}

// The memory file system keeps the sizes of its files, not their bytes: only the device is read.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED overlapped) {
    Handle* h = Lookup(handle);
    if (!h || h->kind != Handle::Device)
        return Fail(h && h->kind == Handle::File ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
    // The upper half is widened before the shift, since a shift by 32 would be undefined in a
    // 32-bit type. OffsetHigh 1 and Offset 512 give 4294967808.
    uint64_t offset =
        overlapped ? (static_cast<uint64_t>(overlapped->OffsetHigh) << 32 | overlapped->Offset) : h->position;
    DWORD got = 0;
    BOOL ok = ReadDevice(offset, static_cast<uint8_t*>(buffer), length, got);
    if (read)
        *read = got;
    // Only sequential reads move the position. A failed read leaves got at 0 and so the position
    // where it was, and a retry asks for the same bytes.
    if (!overlapped)
        h->position = offset + got;
    return ok;
}

BOOL WriteFile(HANDLE handle, LPCVOID, DWORD length, LPDWORD written, LPOVERLAPPED) {
    Handle* h = Lookup(handle);
    if (!h || h->kind != Handle::File)
        return Fail(ERROR_INVALID_HANDLE);
    System& s = Sys();
    // The sum runs over all files of the run and is taken before the file is searched, so writes
    // to a deleted file count towards the limit as well.
    s.written += length;
    if (s.written > kWriteBudget)
        Finding("more than 1 GiB written into the destination");
    auto node = s.nodes.find(h->key);
    if (node == s.nodes.end())
        return Fail(ERROR_INVALID_HANDLE); // deleted while open
    h->position += length;
    // The size grows only when the write ends past it: 20 bytes written at position 10 of a
    // 100-byte file leave it at 100.
    node->second.size = std::max(node->second.size, h->position);
    if (written)
        *written = length;
    return TRUE;
}

// Only absolute, non-negative positions are taken. One past the file's end is allowed and changes
// no size until a write or SetEndOfFile follows.
BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method) {
    Handle* h = Lookup(handle);
    if (!h || method != FILE_BEGIN || distance.QuadPart < 0)
        return Fail(ERROR_INVALID_PARAMETER);
    h->position = static_cast<uint64_t>(distance.QuadPart);
    if (newPosition)
        newPosition->QuadPart = distance.QuadPart;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
    Handle* h = Lookup(handle);
    return h && h->kind == Handle::File ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

BOOL SetEndOfFile(HANDLE handle) {
    Handle* h = Lookup(handle);
    if (!h || h->kind != Handle::File)
        return Fail(ERROR_INVALID_HANDLE);
    auto node = Sys().nodes.find(h->key);
    if (node == Sys().nodes.end())
        return Fail(ERROR_INVALID_HANDLE);
    node->second.size = h->position; // nothing is allocated: the size is only a number here
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
    Handle* h = Lookup(handle);
    if (!h)
        return Fail(ERROR_INVALID_HANDLE);
    // The device reports its padded length, not the number of bytes it holds in memory.
    if (h->kind == Handle::Device) {
        size->QuadPart = static_cast<LONGLONG>(Sys().deviceSize);
        return TRUE;
    }
    auto node = Sys().nodes.find(h->key);
    size->QuadPart = node == Sys().nodes.end() ? 0 : static_cast<LONGLONG>(node->second.size);
    return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME*, const FILETIME*, const FILETIME*) {
    return Lookup(handle) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD returned,
                     LPOVERLAPPED) {
    Handle* h = Lookup(handle);
    if (!h || h->kind != Handle::Device)
        return Fail(ERROR_INVALID_HANDLE);
    System& s = Sys();
    // Cleared first, so that the failing paths below leave a count of 0.
    if (returned)
        *returned = 0;
    if (code == IOCTL_DISK_GET_LENGTH_INFO && s.answerLength && outSize >= sizeof(GET_LENGTH_INFORMATION)) {
        static_cast<GET_LENGTH_INFORMATION*>(out)->Length.QuadPart = s.length;
        if (returned)
            *returned = sizeof(GET_LENGTH_INFORMATION);
        return TRUE;
    }
    // Asks for, clears and reports only the fixed part in front of Data, so a caller that passes a
    // buffer without room for the trailing partition data still gets an answer. A smaller buffer
    // ends in ERROR_NOT_SUPPORTED.
    if (code == IOCTL_DISK_GET_DRIVE_GEOMETRY_EX && s.answerGeometry &&
        outSize >= offsetof(DISK_GEOMETRY_EX, Data)) {
        auto* geometry = static_cast<DISK_GEOMETRY_EX*>(out);
        std::memset(geometry, 0, offsetof(DISK_GEOMETRY_EX, Data));
        geometry->Geometry.BytesPerSector = s.geometrySector;
        geometry->DiskSize.QuadPart = s.geometrySize;
        if (returned)
            *returned = offsetof(DISK_GEOMETRY_EX, Data);
        return TRUE;
    }
    return Fail(ERROR_NOT_SUPPORTED);
}

BOOL GetFileTime(HANDLE handle, FILETIME* created, FILETIME* accessed, FILETIME* modified) {
    if (!Lookup(handle))
        return Fail(ERROR_INVALID_HANDLE);
    // Files keep no times: each one asked for is given as zero, and null pointers are skipped.
    for (FILETIME* time : {created, accessed, modified})
        if (time)
            *time = FILETIME{};
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    std::wstring shown = WithoutPrefix(path);
    Sys().lookedUp.push_back(shown);
    const Node* node = Find(Key(shown));
    if (!node) {
        Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return node->folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS, LPVOID data) {
    // Goes through GetFileAttributesW, which records the path and sets the error, so one query
    // appears once in LookedUpPaths().
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    auto* out = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(data);
    std::memset(out, 0, sizeof *out);
    out->dwFileAttributes = attributes;
    // The call above has just found this node and nothing has changed since, so the result is not
    // null.
    uint64_t size = Find(Key(WithoutPrefix(path)))->size;
    out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    out->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES*) {
    std::wstring shown = WithoutPrefix(path);
    Sys().created.push_back(shown);
    std::wstring key = Key(shown);
    // Makes one level only: the parent must already be there, and a drive root counts as existing.
    if (Find(key))
        return Fail(ERROR_ALREADY_EXISTS);
    if (!ParentIsFolder(key))
        return Fail(ERROR_PATH_NOT_FOUND);
    Add(shown, true, 0);
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
    std::wstring key = Key(WithoutPrefix(path));
    auto found = Sys().nodes.find(key);
    // A folder is refused. A drive root is not in the map and so counts as not found. Handles open
    // on the file stay open, but their later writes fail.
    if (found == Sys().nodes.end() || found->second.folder)
        return Fail(found == Sys().nodes.end() ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    Sys().nodes.erase(found);
    return TRUE;
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
    std::wstring shown = WithoutPrefix(to);
    Sys().created.push_back(shown);
    auto found = Sys().nodes.find(Key(WithoutPrefix(from)));
    if (found == Sys().nodes.end())
        return Fail(ERROR_FILE_NOT_FOUND);
    std::wstring key = Key(shown);
    if (Find(key))
        return Fail(ERROR_ALREADY_EXISTS);
    if (!ParentIsFolder(key))
        return Fail(ERROR_PATH_NOT_FOUND);
    // Copied before the erase, which ends the iterator's life. Every check comes before this
    // point, so a refused move leaves the source in place.
    Node node = found->second;
    Sys().nodes.erase(found);
    Add(shown, node.folder, node.size);
    return TRUE;
}

BOOL CopyFileExW(LPCWSTR source, LPCWSTR destination, LPPROGRESS_ROUTINE progress, LPVOID data, BOOL*,
                 DWORD flags) {
    std::wstring from = Key(WithoutPrefix(source));
    std::wstring shown = WithoutPrefix(destination);
    std::wstring to = Key(shown);
    Sys().created.push_back(shown);
    const Node* node = Find(from);
    if (!node || node->folder)
        return Fail(node ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    if (Find(to) && (flags & COPY_FILE_FAIL_IF_EXISTS))
        return Fail(ERROR_FILE_EXISTS);
    if (!ParentIsFolder(to))
        return Fail(ERROR_PATH_NOT_FOUND);
    uint64_t size = node->size;
    Add(shown, false, size);
    // The one call reports the copy as complete, with the bytes moved equal to the total. Any
    // answer but PROGRESS_CONTINUE counts as a cancel and removes the destination. Copied bytes
    // are not added to BytesWritten().
    if (progress) {
        LARGE_INTEGER total{};
        total.QuadPart = static_cast<LONGLONG>(size);
        if (progress(total, total, total, total, 1, 0, nullptr, nullptr, data) != PROGRESS_CONTINUE) {
            Sys().nodes.erase(to);
            return Fail(ERROR_REQUEST_ABORTED);
        }
    }
    return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* found) {
    std::wstring key = Key(WithoutPrefix(pattern));
    // Only patterns that end in "\*" are served, so names need no wildcard matching: "c:\data\*"
    // lists the children of "c:\data".
    if (key.size() < 2 || key.compare(key.size() - 2, 2, L"\\*") != 0) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring folder = Key(key.substr(0, key.size() - 2));
    const Node* node = Find(folder);
    if (!node || !node->folder) {
        Fail(node ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The names are collected now, so files made later do not show up in this listing. The two dot
    // entries make sure that an existing folder yields a first result.
    Handle listing{Handle::Find, folder, 0, {L".", L".."}};
    for (const auto& [childKey, child] : Sys().nodes) {
        // The map holds the whole tree flat; the comparison of parents keeps direct children and
        // drops deeper levels.
        if (ParentKey(childKey) != folder || childKey == folder)
            continue;
        const std::wstring& shown = Sys().shown[childKey];
        listing.listing.push_back(shown.substr(shown.rfind(L'\\') + 1));
    }
    HANDLE handle = NewHandle(std::move(listing));
    // The first name is handed out by the same code as the later ones, so the two calls cannot
    // differ in what they fill in.
    if (!FindNextFileW(handle, found)) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* found) {
    Handle* h = Lookup(find);
    if (!h || h->kind != Handle::Find)
        return Fail(ERROR_INVALID_HANDLE);
    if (h->listing.empty())
        return Fail(ERROR_NO_MORE_FILES);
    std::wstring name = std::move(h->listing.front());
    h->listing.erase(h->listing.begin());
    std::memset(found, 0, sizeof *found);
    // Both dot entries take the listed folder's own node. A child deleted since the listing began
    // has no node and is given as an ordinary file of size 0.
    const Node* node = name == L"." || name == L".." ? Find(h->key) : Find(Key(h->key + L"\\" + name));
    found->dwFileAttributes = node && node->folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    uint64_t size = node ? node->size : 0;
    found->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    found->nFileSizeLow = static_cast<DWORD>(size);
    // Leaves room for the final zero: a name of 260 units or more is cut to 259.
    size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
    std::wmemcpy(found->cFileName, name.c_str(), n);
    found->cFileName[n] = 0;
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    return CloseHandle(find);
}

// Only drive roots are volumes; each gets a serial and a volume name of its letter.
BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR name, DWORD nameSize, LPDWORD serial, LPDWORD maxComponent,
                           LPDWORD flags, LPWSTR fsName, DWORD fsNameSize) {
    std::wstring key = Key(root ? root : L"");
    if (!IsDriveRoot(key))
        return Fail(ERROR_PATH_NOT_FOUND);
    if (name && nameSize)
        name[0] = 0;
    // The key is in lower case, so "X:\" and "x:\" give the same serial: 0x4B560000 with 0x78 in
    // its low bits, 0x4B560078.
    if (serial)
        *serial = 0x4B560000ul | static_cast<DWORD>(key[0]);
    if (maxComponent)
        *maxComponent = 255;
    if (flags)
        *flags = 0;
    if (fsName && fsNameSize >= 5)
        std::wcscpy(fsName, L"NTFS");
    return TRUE;
}

BOOL GetVolumePathNameW(LPCWSTR path, LPWSTR mountPoint, DWORD size) {
    std::wstring shown = WithoutPrefix(path);
    // Whether the path exists is not asked: "c:\data\a.txt" gives "C:\". The four units are those
    // three and the final zero.
    if (shown.size() < 2 || shown[1] != L':' || !std::iswalpha(shown[0]) || size < 4)
        return Fail(ERROR_INVALID_NAME);
    std::swprintf(mountPoint, size, L"%lc:\\", static_cast<wint_t>(std::towupper(shown[0])));
    return TRUE;
}

BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mountPoint, LPWSTR volume, DWORD size) {
    std::wstring key = Key(mountPoint ? mountPoint : L"");
    // The name is 49 units long and needs one more for its zero. Drive C gives "00000063" as its
    // first group, the code of the lower-case letter.
    if (!IsDriveRoot(key) || size < 50)
        return Fail(ERROR_INVALID_NAME);
    std::swprintf(volume, size, L"\\\\?\\Volume{%08x-0000-0000-0000-000000000000}\\",
                  static_cast<unsigned>(key[0]));
    return TRUE;
}

namespace {

// Collects the letters of the device and of the paths in the memory file system, in upper case,
// sorted and without duplicates. A drive with neither is not listed, although Find treats its root
// as a folder.
std::wstring DriveLetters() {
    std::wstring letters;
    auto add = [&letters](wchar_t letter) {
        letter = static_cast<wchar_t>(std::towupper(letter));
        if (letter >= L'A' && letter <= L'Z' && letters.find(letter) == std::wstring::npos)
            letters += letter;
    };
    const std::wstring& device = Sys().devicePath;
    // The key of a volume device such as "\\.\x:" has six units, with the letter at index 4. A
    // device path of another form adds no drive.
    if (device.size() == 6 && device.rfind(L"\\\\.\\", 0) == 0 && device[5] == L':')
        add(device[4]);
    for (const auto& [key, node] : Sys().nodes)
        if (key.size() >= 3 && key[1] == L':' && key[2] == L'\\')
            add(key[0]);
    std::sort(letters.begin(), letters.end());
    return letters;
}

} // namespace

DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer) {
    std::wstring list;
    for (wchar_t letter : DriveLetters()) {
        list += letter;
        list += L":\\";
        list += L'\0';
    }
    // The result has two meanings: the size needed, with the final zero, when the buffer is too
    // small, and the length without it on success. Drives C and X make 8 units, so a buffer of 8
    // gets 9 back, and one of 9 gets 8.
    if (list.size() + 1 > size)
        return static_cast<DWORD>(list.size() + 1);
    std::wmemcpy(buffer, list.data(), list.size());
    buffer[list.size()] = 0;
    return static_cast<DWORD>(list.size());
}

UINT GetDriveTypeW(LPCWSTR root) {
    std::wstring key = Key(root ? root : L"");
    bool known = IsDriveRoot(key) &&
                 DriveLetters().find(static_cast<wchar_t>(std::towupper(key[0]))) != std::wstring::npos;
    return known ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

UINT GetErrorMode() {
    return Sys().errorMode;
}

UINT SetErrorMode(UINT mode) {
    return std::exchange(Sys().errorMode, mode);
}

// A negative length means that the text ends at its zero; a given length is taken as it is, zeros
// inside included. When one text is the start of the other, the shorter is less: "ab" comes before
// "abc".
int CompareStringOrdinal(LPCWCH a, int aLength, LPCWCH b, int bLength, BOOL ignoreCase) {
    size_t na = aLength < 0 ? std::wcslen(a) : static_cast<size_t>(aLength);
    size_t nb = bLength < 0 ? std::wcslen(b) : static_cast<size_t>(bLength);
    for (size_t i = 0; i < na && i < nb; ++i) {
        wint_t ca = static_cast<wint_t>(a[i]);
        wint_t cb = static_cast<wint_t>(b[i]);
        if (ignoreCase) {
            ca = std::towupper(ca);
            cb = std::towupper(cb);
        }
        if (ca != cb)
            return ca < cb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    return na == nb ? CSTR_EQUAL : na < nb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

DWORD CharUpperBuffW(LPWSTR text, DWORD length) {
    for (DWORD i = 0; i < length; ++i)
        text[i] = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(text[i])));
    return length;
}

DWORD CharLowerBuffW(LPWSTR text, DWORD length) {
    for (DWORD i = 0; i < length; ++i)
        text[i] = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(text[i])));
    return length;
}

// The code page is ignored: each byte becomes one unit of the same value, so 0xE9 gives U+00E9 and
// the length needed equals the byte count. A negative length includes the final zero, so "abc"
// needs 4; an outLength of 0 only asks for that number.
int MultiByteToWideChar(UINT, DWORD, LPCSTR text, int length, LPWSTR out, int outLength) {
    size_t n = length < 0 ? std::strlen(text) + 1 : static_cast<size_t>(length);
    if (outLength == 0)
        return static_cast<int>(n);
    if (n > static_cast<size_t>(outLength)) {
        Fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return static_cast<int>(n);
}

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
// From 1601 to 1970 there are 369 years of 365 days and 89 leap days: 134685 + 89 = 134774.
constexpr int64_t kDaysFrom1601To1970 = 134774;

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, counted with years starting in March so that
// the leap day comes last.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // January and February count as the end of the year before, so 2024-02-29 is worked out in
    // year 2023.
    year -= month <= 2;
    // Division in C++ rounds towards zero; the shift by 399 makes it round down for negative
    // years, so yearOfEra stays within 0 to 399.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    // The term with 153 gives the days before a month counted from March, in which five months
    // from March on have 153 days. 1 March is day 0 and 29 February is 337 + 28 = 365.
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. For 2000-03-01
    // that is 5 * 146097 + 0 - 719468 = 11017.
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of DaysFromCivil: 11017 becomes day 0 of era 5, which is 2000-03-01.
void CivilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day) {
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t dayOfEra = days - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the era's final
    // day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    // Month index 0 is March and 11 is February, so 10 and 11 wrap to 1 and 2; the next line then
    // gives them back their calendar year.
    month = mp < 10 ? mp + 3 : mp - 9;
    year = yearOfEra + era * 400 + (month <= 2);
}

bool FieldsToTicks(int year, int month, int day, int hour, int minute, int second, int milliseconds,
                   uint64_t& ticks) {
    // DaysInMonth indexes its table with the month, so the month must be tested before the day,
    // and the order of these conditions matters.
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59 || milliseconds > 999)
        return false;
    // 1601-01-01 gives 0, and earlier years are refused above, so the conversion to unsigned meets
    // no negative number.
    int64_t days = DaysFromCivil(year, month, day) + kDaysFrom1601To1970;
    uint64_t seconds = static_cast<uint64_t>(days) * 86400 + hour * 3600u + minute * 60u + second;
    ticks = seconds * kTicksPerSecond + milliseconds * 10000ull;
    return true;
}

void Store(uint64_t ticks, FILETIME* out) {
    out->dwLowDateTime = static_cast<DWORD>(ticks);
    out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

} // namespace

BOOL DosDateTimeToFileTime(WORD date, WORD time, FILETIME* out) {
    uint64_t ticks = 0;
    // The date holds the year since 1980 in 7 bits, the month in 4 and the day in 5: 0x5821 is
    // 2024-01-01. Seconds are stored halved, so a stored 30 or 31 becomes 60 or 62 and is refused,
    // as is a date of 0, whose month is 0.
    if (!FieldsToTicks(1980 + (date >> 9), date >> 5 & 15, date & 31, time >> 11, time >> 5 & 63,
                       (time & 31) * 2, 0, ticks))
        return Fail(ERROR_INVALID_PARAMETER);
    Store(ticks, out);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* in, SYSTEMTIME* out) {
    uint64_t ticks = static_cast<uint64_t>(in->dwHighDateTime) << 32 | in->dwLowDateTime;
    // Times with the top bit set are refused, as Windows does; FILETIME values are taken as signed
    // there.
    if (ticks >> 63)
        return Fail(ERROR_INVALID_PARAMETER);
    uint64_t seconds = ticks / kTicksPerSecond;
    // Made signed before the subtraction, because dates before 1970 give negative days.
    int64_t days = static_cast<int64_t>(seconds / 86400) - kDaysFrom1601To1970;
    int64_t year = 0, month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    uint64_t inDay = seconds % 86400;
    out->wYear = static_cast<WORD>(year);
    out->wMonth = static_cast<WORD>(month);
    // The remainder of a negative number can go down to -6, so 11 is added, which is 4 for the
    // Thursday and 7 to stay positive. Day -1 gives 10 % 7 = 3, a Wednesday.
    out->wDayOfWeek = static_cast<WORD>((days % 7 + 11) % 7); // 1970-01-01 was a Thursday (4)
    out->wDay = static_cast<WORD>(day);
    out->wHour = static_cast<WORD>(inDay / 3600);
    out->wMinute = static_cast<WORD>(inDay / 60 % 60);
    out->wSecond = static_cast<WORD>(inDay % 60);
    // Ticks below a millisecond are dropped, so a time sent through SYSTEMTIME and back can come
    // out up to 9999 ticks earlier.
    out->wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* in, FILETIME* out) {
    uint64_t ticks = 0;
    // wDayOfWeek is not read; the date alone decides.
    if (!FieldsToTicks(in->wYear, in->wMonth, in->wDay, in->wHour, in->wMinute, in->wSecond,
                       in->wMilliseconds, ticks))
        return Fail(ERROR_INVALID_PARAMETER);
    Store(ticks, out);
    return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION*, const SYSTEMTIME* local, SYSTEMTIME* utc) {
    *utc = *local;
    return TRUE;
}

// Local time equals UTC here, in line with TzSpecificLocalTimeToSystemTime, so results do not
// depend on the time zone of the machine that runs the target.
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* zone) {
    zone->Bias = 0;
    return TIME_ZONE_ID_UNKNOWN;
}

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD, DWORD) {
    if (address || size == 0)
        return nullptr;
    // aligned_alloc wants a multiple of the alignment, so 5000 bytes become 8192. The whole of it
    // is cleared, because fresh pages from VirtualAlloc read as zeros.
    size_t rounded = (size + 4095) / 4096 * 4096;
    void* memory = std::aligned_alloc(4096, rounded);
    if (memory)
        std::memset(memory, 0, rounded);
    return memory;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
    // The memory comes from aligned_alloc and can only be given back whole, so a decommit or a
    // partial size is reported instead of being ignored.
    if (size != 0 || type != MEM_RELEASE)
        Finding("VirtualFree other than a whole release");
    std::free(address);
    return TRUE;
}

ULONGLONG GetTickCount64() {
    using namespace std::chrono;
    return static_cast<ULONGLONG>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Pauses between retries only cost time here: the read budget counts the retries themselves.
void Sleep(DWORD) {}

void GetSystemInfo(SYSTEM_INFO* info) {
    info->dwPageSize = 4096;
    info->dwNumberOfProcessors = 4;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    // An opaque value that is not null; the state's address serves because it does not change
    // during the process. It must not be read as a module.
    static StandInModule* const kModule = reinterpret_cast<StandInModule*>(&Sys());
    return name ? kModule : nullptr;
}

// No export is offered: the code's path for a system that lacks a function is the one taken.
FARPROC GetProcAddress(HMODULE, LPCSTR) {
    return nullptr;
}

// Every thread is refused, so the code has to do its work on the calling thread. The waits below
// abort on the strength of this: no other thread exists that could end them.
HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL, BOOL, LPCWSTR) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

BOOL SetEvent(HANDLE) {
    Finding("SetEvent: no event was ever made");
}

BOOL ResetEvent(HANDLE) {
    Finding("ResetEvent: no event was ever made");
}

BOOL SleepConditionVariableSRW(CONDITION_VARIABLE*, SRWLOCK*, DWORD, ULONG) {
    Finding("a wait on a condition that no other thread could ever end");
}

void WakeAllConditionVariable(CONDITION_VARIABLE*) {}

HANDLE GetCurrentProcess() {
    // The pseudo handle of Windows, -1. It is not in the handle list, so it needs no close, and
    // CloseHandle on it would be a finding.
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

HANDLE ReOpenFile(HANDLE, DWORD, DWORD, DWORD) {
    // A second handle to an open file is refused here and in DuplicateHandle, so each open handle
    // comes from CreateFileW or FindFirstFileW and OpenHandles() counts them all.
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
}

BOOL DuplicateHandle(HANDLE, HANDLE, HANDLE, HANDLE*, DWORD, BOOL, DWORD) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}

DWORD WaitForSingleObject(HANDLE, DWORD) {
    Finding("WaitForSingleObject on a thread that was never started");
}

DWORD WaitForMultipleObjects(DWORD, const HANDLE*, BOOL, DWORD) {
    Finding("WaitForMultipleObjects: no thread was ever started, so the wait could never end");
}

void AcquireSRWLockExclusive(SRWLOCK* lock) {
    // With a single thread, a lock that is already held can only be held by the caller, so there
    // is nothing to wait for. Any value but null in Ptr means held; the lock's own address is just
    // a marker.
    if (lock->Ptr)
        Finding("an exclusive lock taken again by the thread that holds it (a deadlock on Windows)");
    lock->Ptr = lock;
}

void ReleaseSRWLockExclusive(SRWLOCK* lock) {
    if (!lock->Ptr)
        Finding("a lock released that was not held");
    lock->Ptr = nullptr;
}
