// Restore points: finding the shadow copies of the scanned volume, marking deleted files that still
// exist whole in one of them, and copying such ready files (and live recycle-bin items) to the
// destination. Names and folder texts of found items come off the scanned disk, so they are outside
// input; names inside a copied folder come from a live file system but still pass SafeFileName.
#include "engine/restore_points.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/scan.h"
#include "storage/output_names.h"

namespace Ntfs {
namespace {

constexpr wchar_t kShadowDevice[] = L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy";
// A system without snapshots costs 512 failed queries; numbers are never reused, so old snapshots
// that were deleted leave gaps below the live ones.
constexpr int kLastDeviceNumber = 4096;
constexpr int kMissesBeforeGivingUp = 512;
constexpr int kDeepestFolder = 128;

std::optional<std::vector<std::wstring>>& DeviceReplacement() {
    static std::optional<std::vector<std::wstring>> roots;
    return roots;
}

// Turns the system's "insert a disk" style dialogs into plain failures for its scope, so probing
// devices that do not exist never waits for the user. Process-wide, like the error mode itself.
class CriticalErrorsFail {
public:
    CriticalErrorsFail() : previous(GetErrorMode()) { SetErrorMode(previous | SEM_FAILCRITICALERRORS); }
    CriticalErrorsFail(const CriticalErrorsFail&) = delete;
    CriticalErrorsFail& operator=(const CriticalErrorsFail&) = delete;
    ~CriticalErrorsFail() { SetErrorMode(previous); }

private:
    UINT previous;
};

// Owns a FindFirstFileW handle (which fails with INVALID_HANDLE_VALUE and closes with FindClose).
class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : handle(handle) {}
    FindHandle(FindHandle&& other) noexcept : handle(std::exchange(other.handle, INVALID_HANDLE_VALUE)) {}
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    ~FindHandle() {
        if (Valid())
            FindClose(handle);
    }
    bool Valid() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle; }

private:
    HANDLE handle;
};

// True when the text starts like "C:\" (a drive letter's root or something inside it).
bool IsDriveText(const std::wstring& text) {
    return text.size() >= 3 && text[1] == L':';
}

bool VolumeSerial(const std::wstring& root, DWORD& serial) {
    return GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) != 0;
}

// The shadow-copy devices whose volume serial number is serial, highest number (newest) first.
std::vector<std::wstring> ProbeShadowDevices(DWORD serial, const StopToken& stop) {
    CriticalErrorsFail quiet;
    std::vector<std::wstring> roots;
    int misses = 0;
    for (int n = 1; n <= kLastDeviceNumber && misses < kMissesBeforeGivingUp && !stop.Stopped(); ++n) {
        std::wstring root = kShadowDevice + std::to_wstring(n) + L"\\";
        DWORD copySerial = 0;
        if (!VolumeSerial(root, copySerial)) {
            ++misses;
            continue;
        }
        misses = 0;
        if (copySerial == serial)
            roots.push_back(std::move(root));
    }
    std::reverse(roots.begin(), roots.end());
    return roots;
}

// Whether the match looks for this entry: a deleted file with data whose clusters are not known to
// be intact and that has a place on a drive.
bool IsCandidate(const Entry& entry) {
    return !entry.isFolder && !entry.carved && !entry.liveRecycleItem && !entry.restorePointCopy &&
           entry.size != 0 && entry.rating != Rating::Good && IsDriveText(entry.folder.Text());
}

std::vector<size_t> CollectCandidates(ScanState& state) {
    std::vector<size_t> candidates;
    ExclusiveLock hold(state.lock);
    for (size_t i = 0; i < state.entries.size(); ++i) {
        if (IsCandidate(state.entries[i]))
            candidates.push_back(i);
    }
    return candidates;
}

bool IsFileOfSize(const std::wstring& path, uint64_t size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(LongPath(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    return ((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) == size;
}

// Looks for the entry in each root in order and marks it from the first same-size copy. The lock is
// held only to read and to update the entry, not while the file system is asked.
bool MatchOne(ScanState& state, size_t index, const std::vector<std::wstring>& roots) {
    std::wstring relative;
    uint64_t size = 0;
    {
        ExclusiveLock hold(state.lock);
        const Entry& entry = state.entries[index];
        relative = PathBelowRoot(entry.folder.Text(), entry.name);
        size = entry.size;
    }
    if (relative.empty())
        return false;
    for (const std::wstring& root : roots) {
        std::wstring path = root + relative;
        if (!IsFileOfSize(path, size))
            continue;
        ExclusiveLock hold(state.lock);
        Entry& entry = state.entries[index];
        entry.restorePointCopy = true;
        entry.copyPath = std::move(path);
        entry.rating = Rating::Good;
        return true;
    }
    return false;
}

void LogMatches(ScanState& state, size_t rootCount, int32_t matches) {
    std::wstring line = L"복원 지점(섀도 복사본) " + std::to_wstring(rootCount) +
                        L"개에서 온전한 사본을 찾은 파일 " + std::to_wstring(matches) + L"개\r\n";
    ExclusiveLock hold(state.lock);
    state.log += line;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() == L'\\')
        return folder + name;
    return folder + L'\\' + name;
}

// The result of a folder listing that failed at once. "No entries at all" is an empty folder;
// anything else means its contents could not be reached and must not count as copied.
int ListingFailure(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES)
        return 0;
    return error == 0 ? 1 : static_cast<int>(error);
}

int CopyFolderEntry(const std::wstring& source, const std::wstring& destination,
                    const WIN32_FIND_DATAW& found, RecoverState& state, const StopToken& stop, int depth) {
    std::wstring from = Join(source, found.cFileName);
    std::wstring to = Join(destination, SafeFileName(found.cFileName));
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return CopyExistingFolder(from, to, state, stop, depth + 1);
    return CopyExistingFile(from, to, state, stop);
}

// Whether the text holds a control character (below U+0020, or U+007F). U+0000 ends the path the
// system is handed, so what follows it would be dropped and another file of the snapshot named; the
// others are refused alike, as no name worth trusting holds them.
bool HasControlCharacter(const std::wstring& text) {
    return std::any_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x20 || c == 0x7F; });
}

// Whether every part of a path below a root is a plain name: no "." or "..", which would climb out
// of the snapshot, and no "/" or ":", which Windows reads as a separator or a stream name.
bool IsPlainRelativePath(const std::wstring& path) {
    if (path.find_first_of(L"/:") != std::wstring::npos)
        return false;
    for (size_t start = 0;;) {
        size_t end = path.find(L'\\', start);
        std::wstring part = path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (part == L"." || part == L"..")
            return false;
        if (end == std::wstring::npos)
            return true;
        start = end + 1;
    }
}

} // namespace

// The file's path below its volume's root ("Docs\report.doc" for C:\Docs and report.doc), or empty
// when the folder text or name read off the disk could not be a place inside a snapshot.
std::wstring PathBelowRoot(const std::wstring& folder, const std::wstring& name) {
    if (name.find(L'\\') != std::wstring::npos || HasControlCharacter(folder) || HasControlCharacter(name))
        return {};
    std::wstring relative = folder.substr(3);
    if (!relative.empty() && relative.back() != L'\\')
        relative += L'\\';
    relative += name;
    return IsPlainRelativePath(relative) ? relative : std::wstring();
}

std::vector<std::wstring> ListShadowCopies(const std::wstring& path, const StopToken& stop) {
    if (path.size() < 2 || path[1] != L':')
        return {};
    DWORD serial = 0;
    if (!VolumeSerial(path.substr(0, 2) + L"\\", serial))
        return {};
    if (DeviceReplacement())
        return *DeviceReplacement();
    return ProbeShadowDevices(serial, stop);
}

void ReplaceShadowCopyDevices(std::optional<std::vector<std::wstring>> roots) {
    DeviceReplacement() = std::move(roots);
}

void MatchShadowCopies(ScanState& state, const StopToken& stop) {
    // Only a drive has restore points: not the recycle-bin view, a disk or an image.
    if (!IsDriveText(state.sourcePath))
        return;
    std::vector<size_t> candidates = CollectCandidates(state);
    if (candidates.empty())
        return;
    std::vector<std::wstring> roots = ListShadowCopies(state.sourcePath, stop);
    if (roots.empty())
        return;
    int32_t matches = 0;
    {
        CriticalErrorsFail quiet;
        for (size_t index : candidates) {
            if (stop.Stopped())
                break;
            if (MatchOne(state, index, roots))
                ++matches;
        }
    }
    state.restorePointMatches = matches;
    if (matches != 0)
        LogMatches(state, roots.size(), matches);
}

int CopyExistingFile(const std::wstring& source, const std::wstring& destination, RecoverState& state,
                     const StopToken& stop) {
    // The progress routine would cancel at its first call anyway; some systems never call it.
    if (stop.Stopped())
        return -1;
    std::wstring target = LongPath(destination);
    // UniquePath gives back a taken name when every numbered one is taken too: a file that was
    // there before this copy is not this copy's to delete after a failure.
    bool existed = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
    CopyProgress progress{state, stop};
    if (CopyFileExW(LongPath(source).c_str(), target.c_str(), CopyFileProgress, &progress, nullptr,
                    COPY_FILE_FAIL_IF_EXISTS))
        return 0;
    DWORD error = GetLastError();
    if (!existed && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
        DeleteFileW(target.c_str());
    if (error == ERROR_REQUEST_ABORTED || stop.Stopped())
        return -1;
    return error == 0 ? 1 : static_cast<int>(error);
}

int CopyExistingFolder(const std::wstring& source, const std::wstring& destination, RecoverState& state,
                       const StopToken& stop, int depth) {
    if (depth > kDeepestFolder)
        return 1;
    CreateFolders(destination);
    WIN32_FIND_DATAW found;
    FindHandle find(FindFirstFileW(LongPath(Join(source, L"*")).c_str(), &found));
    if (!find.Valid())
        return ListingFailure(GetLastError());
    int firstError = 0;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (stop.Stopped())
            return -1;
        // A link leads out of the tree, perhaps above it into a loop that only the depth limit ends.
        if (IsLink(found.dwFileAttributes, found.dwReserved0))
            continue;
        int result = CopyFolderEntry(source, destination, found, state, stop, depth);
        if (result < 0)
            return -1;
        if (firstError == 0)
            firstError = result;
    } while (FindNextFileW(find.Get(), &found));
    DWORD end = GetLastError();
    if (firstError == 0 && end != ERROR_NO_MORE_FILES)
        firstError = end == 0 ? 1 : static_cast<int>(end);
    return firstError;
}

bool IsLink(DWORD attributes, DWORD reparseTag) {
    // Other reparse points (cloud placeholders, deduplicated or compressed files) hold their own
    // data and are copied like any file or folder.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparseTag);
}

} // namespace Ntfs
