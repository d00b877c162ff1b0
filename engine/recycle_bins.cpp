// The recycle bins. Windows moves a deleted item into "$Recycle.Bin\<user>\" of its drive under a
// name "$R" + suffix and writes beside it a record "$I" + the same suffix with the item's former
// path, size and deletion time.
#include "engine/recycle_bins.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "storage/byte_order.h"

namespace Ntfs {
namespace {

// The $I record, little-endian:
//
// | offset | size       | meaning                                                         |
// |--------|------------|-----------------------------------------------------------------|
// | 0      | 8          | version: 1 or 2                                                 |
// | 8      | 8          | size of the deleted item in bytes                               |
// | 16     | 8          | FILETIME of the deletion (UTC)                                  |
// | 24     | 520        | version 1: the former path, 260 UTF-16 units, zero padded       |
// | 24     | 4          | version 2: path length in units with its zero, 1 to 32767       |
// | 28     | 2 × length | version 2: the former path                                      |
constexpr size_t kHeaderBytes = 28;
constexpr size_t kVersion1Bytes = 544;
constexpr size_t kVersion1Units = 260;
constexpr uint32_t kVersion2UnitLimit = 32768;

// Records are read only this far, live or found; a found $I item outside 28 .. 64 KiB is no record.
constexpr uint64_t kRecordLimit = 65536;
constexpr uint64_t kStepBytes = 262144;

// Attributes a listed item keeps: read-only, hidden, system, archive, compressed, encrypted.
constexpr DWORD kKeptAttributes = 0x4827;

std::wstring PathUnits(const uint8_t* data, size_t units) {
    std::wstring path;
    path.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        wchar_t c = static_cast<wchar_t>(LoadLE16(data + 2 * i));
        if (c == 0)
            break;
        path.push_back(c);
    }
    return path;
}

bool MarkedName(const std::wstring& name, wchar_t marker) {
    wchar_t lower = static_cast<wchar_t>(marker - L'A' + L'a');
    return name.size() >= 3 && name[0] == L'$' && (name[1] == marker || name[1] == lower);
}

bool IsInfoItem(const Entry& entry) {
    return !entry.isFolder && MarkedName(entry.name, L'I') && entry.size >= kHeaderBytes &&
           entry.size <= kRecordLimit;
}

std::wstring UpperCase(std::wstring text) {
    if (!text.empty())
        CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

uint64_t FileTimeValue(const FILETIME& time) {
    return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// Appends count bytes read at the clusters of a step, or zeros for a sparse run.
bool ReadStep(Volume& volume, const Run& run, uint64_t position, uint64_t count,
              std::vector<uint8_t>& bytes) {
    size_t at = bytes.size();
    bytes.resize(at + static_cast<size_t>(count));
    if (run.start < 0)
        return true;
    uint64_t cluster = 0, offset = 0;
    if (__builtin_add_overflow(static_cast<uint64_t>(run.start), position, &cluster) ||
        __builtin_mul_overflow(cluster, volume.clusterSize, &offset) ||
        __builtin_add_overflow(offset, volume.dataOffset, &offset))
        return false;
    return volume.ReadAt(offset, bytes.data() + at, static_cast<uint32_t>(count));
}

// The whole file at path, up to 64 KiB, in one read; false when it cannot be opened or read.
bool ReadRecordFile(const std::wstring& path, std::vector<uint8_t>& bytes) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bytes.resize(kRecordLimit);
    DWORD read = 0;
    BOOL ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(ok ? read : 0);
    return ok != 0;
}

class FindHandle {
public:
    FindHandle(const std::wstring& pattern, WIN32_FIND_DATAW& found)
        : handle(FindFirstFileW(pattern.c_str(), &found)) {}
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    ~FindHandle() {
        if (handle != INVALID_HANDLE_VALUE)
            FindClose(handle);
    }
    bool Valid() const { return handle != INVALID_HANDLE_VALUE; }
    bool Next(WIN32_FIND_DATAW& found) { return FindNextFileW(handle, &found) != 0; }

private:
    HANDLE handle;
};

// The system shows no "insert a disk" box for a removable drive without a medium while it lives.
class CriticalErrorsFail {
public:
    CriticalErrorsFail() : previous(GetErrorMode()) { SetErrorMode(previous | SEM_FAILCRITICALERRORS); }
    CriticalErrorsFail(const CriticalErrorsFail&) = delete;
    CriticalErrorsFail& operator=(const CriticalErrorsFail&) = delete;
    ~CriticalErrorsFail() { SetErrorMode(previous); }

private:
    UINT previous;
};

// The roots ("X:\") of the fixed and removable drives; network and optical drives hold no bin the
// user can empty here.
std::vector<std::wstring> BinDrives() {
    wchar_t buffer[512] = {};
    DWORD length = GetLogicalDriveStringsW(511, buffer);
    std::vector<std::wstring> roots;
    if (length == 0 || length >= 512)
        return roots;
    for (const wchar_t* root = buffer; *root; root += wcslen(root) + 1) {
        UINT type = GetDriveTypeW(root);
        if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE)
            roots.emplace_back(root);
    }
    return roots;
}

// One $I record of a user's bin as an entry, when its record reads and its $R item still exists.
bool MakeLiveEntry(const std::wstring& userBin, const std::wstring& infoName, uint64_t number, Entry& entry) {
    std::vector<uint8_t> bytes;
    std::wstring formerPath;
    uint64_t deletedAt = 0, size = 0;
    if (!ReadRecordFile(userBin + L"\\" + infoName, bytes) ||
        !ParseRecycleInfo(bytes.data(), bytes.size(), formerPath, deletedAt, size))
        return false;
    std::wstring copyPath = userBin + L"\\$R" + infoName.substr(2);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(copyPath.c_str(), GetFileExInfoStandard, &data))
        return false;
    std::wstring folder;
    SplitFormerPath(formerPath, folder, entry.name);
    entry.recordNumber = number;
    entry.folder.Assign(folder);
    entry.size = size;
    entry.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.created = FileTimeValue(data.ftCreationTime);
    entry.modified = FileTimeValue(data.ftLastWriteTime);
    entry.accessed = FileTimeValue(data.ftLastAccessTime);
    entry.recordChanged = deletedAt;
    entry.attributes = data.dwFileAttributes & kKeptAttributes;
    entry.liveRecycleItem = true;
    entry.copyPath = std::move(copyPath);
    entry.hasData = true;
    entry.rating = Rating::Good;
    return true;
}

// Lists the $I records of one user's bin; false once the stop token is set.
bool ScanUserBin(ScanState& state, const StopToken& stop, const std::wstring& userBin, uint64_t& number) {
    WIN32_FIND_DATAW found;
    FindHandle find(userBin + L"\\$I*", found);
    if (!find.Valid())
        return !stop.Stopped();
    do {
        if (stop.Stopped())
            return false;
        Entry entry;
        if (!MakeLiveEntry(userBin, found.cFileName, number, entry))
            continue;
        ExclusiveLock hold(state.lock);
        state.entries.push_back(std::move(entry));
        ++number;
    } while (find.Next(found));
    return !stop.Stopped();
}

// Every folder of the drive's bin is one user's bin; files lying in the bin itself are not items.
bool ScanDriveBin(ScanState& state, const StopToken& stop, const std::wstring& root, uint64_t& number) {
    std::wstring bin = root + L"$Recycle.Bin";
    WIN32_FIND_DATAW found;
    FindHandle find(bin + L"\\*", found);
    if (!find.Valid())
        return true;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || found.cFileName[0] == L'.')
            continue;
        if (!ScanUserBin(state, stop, bin + L"\\" + found.cFileName, number))
            return false;
    } while (find.Next(found));
    return true;
}

} // namespace

bool ParseRecycleInfo(const uint8_t* data, size_t size, std::wstring& formerPath, uint64_t& deletedAt,
                      uint64_t& itemSize) {
    if (size < kHeaderBytes)
        return false;
    uint64_t version = LoadLE64(data);
    std::wstring path;
    if (version == 1) {
        if (size < kVersion1Bytes)
            return false;
        path = PathUnits(data + 24, kVersion1Units);
    } else if (version == 2) {
        uint32_t units = LoadLE32(data + 24);
        // Bounded first, so the byte count below cannot wrap in a 32-bit size_t.
        if (units >= 1 && units < kVersion2UnitLimit && 2 * static_cast<size_t>(units) <= size - kHeaderBytes)
            path = PathUnits(data + kHeaderBytes, units);
    } else {
        return false;
    }
    size_t slash = path.rfind(L'\\');
    if (path.size() <= 3 || slash == std::wstring::npos || slash + 1 == path.size())
        return false;
    formerPath = std::move(path);
    itemSize = LoadLE64(data + 8);
    deletedAt = LoadLE64(data + 16);
    return true;
}

void SplitFormerPath(const std::wstring& formerPath, std::wstring& folder, std::wstring& name) {
    size_t slash = formerPath.rfind(L'\\');
    if (slash == std::wstring::npos) {
        folder.clear();
        name = formerPath;
        return;
    }
    folder = formerPath.substr(0, slash);
    name = formerPath.substr(slash + 1);
    if (folder.size() == 2)
        folder += L'\\';
}

std::wstring RecycleKey(const Entry& entry) {
    std::wstring suffix = entry.name.size() > 2 ? entry.name.substr(2) : std::wstring();
    return std::to_wstring(entry.parentRecord) + L"|" + UpperCase(std::move(suffix));
}

bool ReadSmallEntry(Volume& volume, const Entry& entry, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (entry.resident) {
        bytes = entry.residentData;
        return true;
    }
    const uint64_t limit = std::min(entry.size, kRecordLimit);
    const uint64_t clusterSize = volume.clusterSize;
    if (clusterSize == 0)
        return false;
    const uint64_t stepClusters = std::max<uint64_t>(1, kStepBytes / clusterSize);
    for (const Run& run : entry.runs) {
        for (uint64_t position = 0; position < run.length && bytes.size() < limit;) {
            uint64_t wanted = limit - bytes.size();
            uint64_t clusters =
                std::min({stepClusters, run.length - position, (wanted + clusterSize - 1) / clusterSize});
            size_t before = bytes.size();
            if (!ReadStep(volume, run, position, clusters * clusterSize, bytes))
                return false;
            bytes.resize(before + static_cast<size_t>(std::min(clusters * clusterSize, wanted)));
            position += clusters;
        }
        if (bytes.size() >= limit)
            break;
    }
    return bytes.size() == limit;
}

std::vector<std::pair<uint32_t, std::wstring>>
LinkRecycleEntries(Volume& volume, std::vector<Entry>& entries,
                   const std::function<void(const Entry&)>& folderRenamed) {
    std::vector<std::pair<uint32_t, std::wstring>> linked;
    std::unordered_map<std::wstring, uint32_t> records;
    for (uint32_t i = 0; i < entries.size(); ++i)
        if (IsInfoItem(entries[i]))
            records[RecycleKey(entries[i])] = i;
    if (records.empty())
        return linked;
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        if (!MarkedName(entries[i].name, L'R'))
            continue;
        auto found = records.find(RecycleKey(entries[i]));
        if (found == records.end())
            continue;
        const Entry& info = entries[found->second];
        if (!info.resident && !ReadSmallEntry(volume, info, bytes))
            continue;
        const std::vector<uint8_t>& record = info.resident ? info.residentData : bytes;
        std::wstring formerPath;
        uint64_t deletedAt = 0, size = 0;
        if (!ParseRecycleInfo(record.data(), record.size(), formerPath, deletedAt, size))
            continue;
        Entry& item = entries[i];
        std::wstring folder;
        SplitFormerPath(formerPath, folder, item.name);
        item.recordChanged = deletedAt;
        item.recycleNameRestored = true;
        if (item.isFolder && folderRenamed)
            folderRenamed(item);
        linked.emplace_back(i, std::move(folder));
    }
    return linked;
}

void ScanRecycleBins(ScanState& state, const StopToken& stop) {
    CriticalErrorsFail quiet;
    std::vector<std::wstring> roots = BinDrives();
    state.scanTotal.store(roots.size());
    uint64_t number = 1;
    for (const std::wstring& root : roots) {
        if (stop.Stopped())
            return;
        bool going = ScanDriveBin(state, stop, root, number);
        ++state.scanDone;
        if (!going)
            return;
    }
}

} // namespace Ntfs
