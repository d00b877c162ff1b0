// The recovery job: the destination test, the work list (chosen folders expanded, items in disk
// order), the destination folders, and the loop over the items.
#include "engine/recover.h"

#include <algorithm>
#include <cwctype>
#include <new>

#include "engine/recover_run.h"
#include "storage/drive_list.h"
#include "storage/output_names.h"

namespace Ntfs {
namespace {

constexpr int kMaxFolderDepth = 128;
constexpr uint64_t kCheckBudget = 100663296; // bytes kept for pending post-save checks

const wchar_t kSameDriveText[] = L"복구 위치가 스캔한 드라이브와 같습니다. 다른 드라이브를 지정하세요.";
const wchar_t kSameDiskText[] = L"복구 위치가 스캔한 디스크에 있습니다. 다른 디스크의 드라이브를 지정하세요.";

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool HasDriveLetter(const std::wstring& path) {
    return path.size() >= 2 && path[1] == L':';
}

// The volume GUID path ("\\?\Volume{...}\") of the volume that holds path, or "" when the system
// cannot tell. A folder that is a mount point of another volume resolves to that volume.
std::wstring VolumeOf(const std::wstring& path) {
    wchar_t mountPoint[MAX_PATH + 1] = {};
    std::wstring probe = path.size() == 2 ? path + L"\\" : path;
    if (!GetVolumePathNameW(probe.c_str(), mountPoint, MAX_PATH))
        return {};
    wchar_t volume[MAX_PATH + 1] = {};
    if (!GetVolumeNameForVolumeMountPointW(mountPoint, volume, MAX_PATH))
        return {};
    return volume;
}

// A destination in any of its forms ("X:\out", "\\?\X:\out", "\\.\X:\out") as a plain drive path;
// a network path stays as it is, and any other device path is "" (it cannot be judged, so it is
// refused).
std::wstring PlainDestination(std::wstring dest) {
    if (StartsWith(dest, L"\\\\?\\UNC\\"))
        return dest;
    if (StartsWith(dest, L"\\\\?\\") || StartsWith(dest, L"\\\\.\\")) {
        dest = dest.substr(4);
        return HasDriveLetter(dest) ? dest : std::wstring();
    }
    return dest;
}

// Whether dest lies on the drive the scan read. Comparing letters alone would miss a folder that
// is a mount point of the scanned volume and the device-path forms of the same drive.
bool OnScannedDrive(const std::wstring& dest, const std::wstring& source) {
    std::wstring plain = PlainDestination(dest);
    if (plain.empty())
        return true;
    if (!HasDriveLetter(source))
        return false;
    if (HasDriveLetter(plain) && std::towupper(plain[0]) == std::towupper(source[0]))
        return true;
    std::wstring sourceVolume = VolumeOf(source.substr(0, 2) + L"\\");
    return !sourceVolume.empty() && Lower(VolumeOf(plain)) == Lower(sourceVolume);
}

// Whether dest lies on the physical disk a format scan read; an image file has no disk.
bool OnScannedDisk(const std::wstring& dest, const std::wstring& diskPath) {
    if (!StartsWith(diskPath, L"\\\\.\\"))
        return false;
    std::wstring plain = PlainDestination(dest);
    if (plain.empty())
        return true;
    return HasDriveLetter(plain) && DriveOnDisk(plain.substr(0, 2), TrailingNumber(diskPath));
}

bool DestinationRefused(RecoverRun& run, const std::wstring& dest) {
    const ScanState& scan = *run.scan;
    if (scan.diskPath.empty() && OnScannedDrive(dest, scan.sourcePath)) {
        SetRecoverError(*run.state, kSameDriveText);
        return true;
    }
    if (!scan.diskPath.empty() && OnScannedDisk(dest, scan.diskPath)) {
        SetRecoverError(*run.state, kSameDiskText);
        return true;
    }
    return false;
}

void BuildChildren(RecoverRun& run) {
    const std::vector<Entry>& entries = run.scan->entries;
    for (uint32_t i = 0; i < entries.size(); ++i)
        if (!entries[i].carved)
            run.children[entries[i].parentRecord].push_back(i);
}

void SetKeptFolder(RecoverRun& run, std::wstring keepFolder) {
    while (keepFolder.size() >= 2 && keepFolder.back() == L'\\')
        keepFolder.pop_back();
    run.keptFolderLower = Lower(keepFolder);
    size_t slash = keepFolder.rfind(L'\\');
    std::wstring base = slash == std::wstring::npos ? keepFolder : keepFolder.substr(slash + 1);
    while (!base.empty() && (base.back() == L':' || base.back() == L'\\'))
        base.pop_back();
    run.keptBaseName = base.empty() ? L"복구" : base;
}

bool ChildOf(const Entry& folder, const Entry& child) {
    return child.parentSequence == folder.sequence ||
           folder.sequence == static_cast<uint16_t>(child.parentSequence + 1) || child.parentSequence == 0;
}

void ExpandFolder(RecoverRun& run, uint32_t index, const std::wstring& subFolder, int depth) {
    if (depth > kMaxFolderDepth || !run.added.insert(index).second)
        return;
    const std::vector<Entry>& entries = run.scan->entries;
    const Entry& folder = entries[index];
    std::wstring relative = subFolder + SafeFileName(folder.name) + L"\\";
    run.folders.push_back(relative);
    auto found = run.children.find(folder.recordNumber);
    if (found == run.children.end())
        return;
    for (uint32_t child : found->second) {
        if (child == index || !ChildOf(folder, entries[child]))
            continue;
        if (entries[child].isFolder)
            ExpandFolder(run, child, relative, depth + 1);
        else if (run.added.insert(child).second)
            run.work.push_back({child, relative});
    }
}

void AddFolderPrefixes(RecoverRun& run, const std::wstring& relative) {
    for (size_t slash = relative.find(L'\\'); slash != std::wstring::npos;
         slash = relative.find(L'\\', slash + 1)) {
        std::wstring prefix = relative.substr(0, slash + 1);
        if (run.createdFolders.insert(prefix).second)
            run.folders.push_back(prefix);
    }
}

// The destination folder of a directly chosen entry: the root, or under the kept folder's name
// the entry's place below the kept folder (every name made safe, so none can climb out).
std::wstring DestSubFolder(RecoverRun& run, const Entry& entry) {
    if (run.keptFolderLower.empty())
        return {};
    std::wstring folder = entry.folder.Text();
    while (folder.size() > 1 && folder.back() == L'\\')
        folder.pop_back();
    std::wstring lower = Lower(folder);
    std::wstring result = SafeFileName(run.keptBaseName) + L"\\";
    const std::wstring& kept = run.keptFolderLower;
    if (kept.size() < lower.size() && lower.compare(0, kept.size(), kept) == 0 &&
        lower[kept.size()] == L'\\') {
        std::wstring rest = folder.substr(kept.size() + 1);
        for (size_t start = 0; start <= rest.size();) {
            size_t end = rest.find(L'\\', start);
            if (end == std::wstring::npos)
                end = rest.size();
            if (end > start)
                result += SafeFileName(rest.substr(start, end - start)) + L"\\";
            start = end + 1;
        }
    }
    AddFolderPrefixes(run, result);
    return result;
}

uint64_t DiskOrderKey(const RecoverRun& run, const RecoverItem& item) {
    const Entry& entry = run.scan->entries[item.entryIndex];
    if (entry.liveRecycleItem || entry.resident || entry.restorePointCopy)
        return 0;
    for (const Run& r : entry.runs)
        if (r.start >= 0)
            return static_cast<uint64_t>(r.start) + 1;
    return ~0ull;
}

void BuildWorkList(RecoverRun& run, const std::vector<uint32_t>& rows) {
    const std::vector<Entry>& entries = run.scan->entries;
    for (uint32_t row : rows)
        if (row < entries.size() && entries[row].isFolder && !entries[row].liveRecycleItem)
            ExpandFolder(run, row, L"", 0);
    for (uint32_t row : rows)
        if (row < entries.size() && (!entries[row].isFolder || entries[row].liveRecycleItem) &&
            run.added.insert(row).second)
            run.work.push_back({row, DestSubFolder(run, entries[row])});
    std::stable_sort(run.work.begin(), run.work.end(), [&run](const RecoverItem& a, const RecoverItem& b) {
        return DiskOrderKey(run, a) < DiskOrderKey(run, b);
    });
}

void CreateDestinationFolders(RecoverRun& run, const std::wstring& dest) {
    CreateFolders(dest);
    for (const std::wstring& folder : run.folders)
        CreateFolders(run.root + folder);
}

void SetupPool(RecoverRun& run) {
    int32_t processors = ProcessorCount();
    run.pool.count = processors < 2 ? 1 : std::clamp(processors - 1, 1, 4);
    run.pool.costLimit = kCheckBudget;
}

void CopyAll(RecoverRun& run) {
    RecoverState& state = *run.state;
    for (const RecoverItem& item : run.work) {
        if (run.stop.Stopped()) {
            state.stopped.store(true);
            return;
        }
        {
            ExclusiveLock hold(state.lock);
            state.currentName = run.scan->entries[item.entryIndex].name;
        }
        if (!CopyItem(run, item)) {
            state.stopped.store(true);
            return;
        }
    }
}

} // namespace

void SetRecoverError(RecoverState& state, const std::wstring& text) {
    ExclusiveLock hold(state.lock);
    state.message = text;
}

void AddResult(RecoverState& state, const std::wstring& path, uint64_t size, uint8_t status,
               const std::wstring& note) {
    try {
        ExclusiveLock hold(state.lock);
        state.results.push_back({path, size, status, note});
    } catch (const std::bad_alloc&) {
        // Losing one line of the result window is better than ending the run.
    }
}

void RecordFailure(RecoverState& state, const Entry& entry, const std::wstring& message) {
    ++state.failed;
    state.bytesDone += entry.size;
    AddResult(state, entry.name, entry.size, ResultStatus::WontOpen, message);
    try {
        ExclusiveLock hold(state.lock);
        state.failureLines.push_back(entry.name + L" - " + message);
    } catch (const std::bad_alloc&) {
    }
}

void Recover(std::shared_ptr<ScanState> scan, std::vector<uint32_t> rows, std::wstring dest,
             std::shared_ptr<RecoverState> state, StopToken stop, std::wstring keepFolder) {
    auto run = std::make_unique<RecoverRun>();
    run->scan = scan;
    run->state = state;
    run->stop = stop;
    while (!dest.empty() && (dest.back() == L'\\' || dest.back() == L' '))
        dest.pop_back();
    if (DestinationRefused(*run, dest)) {
        state->finished.store(true);
        return;
    }
    try {
        BuildChildren(*run);
        if (!keepFolder.empty())
            SetKeptFolder(*run, keepFolder);
        BuildWorkList(*run, rows);
    } catch (const std::bad_alloc&) {
        // A scan too large to plan a recovery of: nothing has been written yet.
        SetRecoverError(*state, L"메모리가 부족해 복구를 시작하지 못했습니다.");
        state->finished.store(true);
        return;
    }
    uint64_t total = 0;
    for (const RecoverItem& item : run->work)
        total += scan->entries[item.entryIndex].size;
    state->bytesTotal.store(total);
    state->filesTotal.store(static_cast<int32_t>(run->work.size()));
    run->root = dest + L"\\";
    SetupPool(*run);
    try {
        CreateDestinationFolders(*run, dest);
        CopyAll(*run);
    } catch (const std::bad_alloc&) {
        // Each file's copy handles its own failures; this is memory running out between them.
        // The files saved so far stay, with their Results.
        SetRecoverError(*state, L"메모리가 부족해 복구를 끝까지 하지 못했습니다.");
    } catch (...) {
        SetRecoverError(*state, L"복구 중 예상하지 못한 오류가 났습니다.");
    }
    // Checks still running add their Results; the user interface may read them once finished.
    run->pool.JoinAll();
    state->finished.store(true);
}

} // namespace Ntfs
