// Saving one work item of a recovery: from the intact restore-point copy the scan found, from the
// live recycle bin, from a restore point found now by path, or by streaming its clusters.
#include <new>

#include "engine/recover.h"
#include "engine/recover_run.h"
#include "engine/restore_points.h"
#include "engine/video_hook.h"
#include "formats/file_check.h"
#include "formats/text_extract.h"
#include "storage/entry_stream.h"
#include "storage/output_names.h"

namespace Ntfs {
namespace {

constexpr uint64_t kPreallocateAbove = 65536;
// The largest file whose bytes stay in memory for its check, sparing the read back.
constexpr uint64_t kLargestKept = 48ull << 20;

const wchar_t kRestorePointNote[] = L"Windows 복원 지점의 원본을 그대로 복사";
const wchar_t kRecycleNote[] = L"휴지통의 원본을 그대로 복사";

std::wstring OutputPath(RecoverRun& run, const RecoverItem& item, const Entry& entry) {
    return UniquePath(run.root + item.subFolder + SafeFileName(entry.name), run.copyNumbers);
}

std::wstring ExtensionOf(const std::wstring& name) {
    size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

// Room for the file's bytes, once the pool's budget has room for them; none when memory is short,
// and the check then reads the file back.
std::shared_ptr<std::vector<uint8_t>> KeptBytes(RecoverRun& run, uint64_t size) {
    run.pool.WaitForSlot(size);
    try {
        auto kept = std::make_shared<std::vector<uint8_t>>();
        kept->reserve(static_cast<size_t>(size));
        return kept;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool HasNoLocation(const Entry& entry) {
    return !entry.resident && entry.runs.empty() && entry.size > 0;
}

void CountRestorePointCopy(RecoverRun& run, const Entry& entry, const std::wstring& path, uint64_t before) {
    RecoverState& state = *run.state;
    // The copy reports less than the whole file where the system gives no progress.
    uint64_t added = state.bytesDone.load() - before;
    if (added < entry.size)
        state.bytesDone += entry.size - added;
    ++state.recovered;
    ++state.fromRestorePoint;
    AddResult(state, path, entry.size, ResultStatus::Intact, kRestorePointNote);
}

enum class Served { Done, NotServed, Stopped };

// Copies source (a file in a restore point) to the item's output path.
Served CopyFromRestorePoint(RecoverRun& run, const RecoverItem& item, const Entry& entry,
                            const std::wstring& source) {
    run.pool.JoinAll();
    std::wstring path = OutputPath(run, item, entry);
    uint64_t before = run.state->bytesDone.load();
    int result = CopyExistingFile(source, path, *run.state, run.stop);
    if (result < 0)
        return Served::Stopped;
    if (result == 0) {
        CountRestorePointCopy(run, entry, path, before);
        return Served::Done;
    }
    // A failed copy has removed what it created and never touches a file that was there before.
    return Served::NotServed;
}

Served CopyFromRecycleBin(RecoverRun& run, const RecoverItem& item, const Entry& entry) {
    run.pool.JoinAll();
    std::wstring path = OutputPath(run, item, entry);
    int result = entry.isFolder ? CopyExistingFolder(entry.copyPath, path, *run.state, run.stop, 0)
                                : CopyExistingFile(entry.copyPath, path, *run.state, run.stop);
    if (result < 0)
        return Served::Stopped;
    if (result > 0) {
        RecordFailure(*run.state, entry,
                      L"휴지통 파일을 복사하지 못했습니다 (오류 " + std::to_wstring(result) + L")");
        return Served::Done;
    }
    ++run.state->recovered;
    if (!entry.isFolder)
        AddResult(*run.state, path, entry.size, ResultStatus::Intact, kRecycleNote);
    return Served::Done;
}

// A damaged or location-less file may still exist whole at its path in a restore point.
Served CopyFromRestorePointByPath(RecoverRun& run, const RecoverItem& item, const Entry& entry) {
    const std::wstring& folder = entry.folder.Text();
    if (entry.carved || entry.isFolder || (entry.rating == Rating::Good && !HasNoLocation(entry)) ||
        folder.size() < 3 || folder[1] != L':')
        return Served::NotServed;
    if (!run.shadowRootsLoaded) {
        run.shadowRootsLoaded = true;
        run.shadowRoots = ListShadowCopies(run.scan->sourcePath, run.stop);
    }
    // The path comes off the scanned disk: one that could climb out of a snapshot is not looked up.
    std::wstring relative = PathBelowRoot(folder, entry.name);
    if (relative.empty())
        return Served::NotServed;
    for (const std::wstring& root : run.shadowRoots) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        std::wstring source = root + relative;
        if (!GetFileAttributesExW(LongPath(source).c_str(), GetFileExInfoStandard, &data) ||
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        Served served = CopyFromRestorePoint(run, item, entry, source);
        if (served != Served::NotServed)
            return served;
    }
    return Served::NotServed;
}

bool OpenSource(RecoverRun& run) {
    if (!run.openAttempted) {
        run.openAttempted = true;
        const ScanState& scan = *run.scan;
        run.openSucceeded = scan.diskPath.empty() ? run.volume.OpenVolume(scan.sourcePath, run.openError)
                                                  : run.volume.OpenDisk(scan.diskPath, run.openError);
        // A failing disk often gives a sector up on a later attempt.
        run.volume.sectorRetries = 3;
    }
    return run.openSucceeded;
}

HANDLE CreateOutput(RecoverRun& run, const RecoverItem& item, const Entry& entry, std::wstring& path) {
    ExclusiveLock hold(run.nameLock);
    path = OutputPath(run, item, entry);
    return CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Sets the file's length up front so that a large file is laid out in one piece when possible.
void Preallocate(HANDLE file, uint64_t size) {
    if (size <= kPreallocateAbove)
        return;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    if (SetFilePointerEx(file, end, nullptr, FILE_BEGIN))
        SetEndOfFile(file);
    LARGE_INTEGER start{};
    SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
}

void SetTimes(HANDLE file, const Entry& entry) {
    auto time = [](uint64_t value, FILETIME& ft) -> const FILETIME* {
        if (value == 0)
            return nullptr;
        ft.dwLowDateTime = static_cast<DWORD>(value);
        ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
        return &ft;
    };
    FILETIME created, accessed, modified;
    SetFileTime(file, time(entry.created, created), time(entry.accessed, accessed),
                time(entry.modified, modified));
}

// Streams the entry into the open, empty file. Returns a CopyResult.
int32_t CopyEntry(Volume& volume, const Entry& entry, HANDLE file, RecoverState& state, const StopToken& stop,
                  std::vector<uint8_t>* kept) {
    OverlapWriter writer(file);
    int32_t result = StreamEntry(volume, entry, CopyEntrySink(kept, writer), state, stop, ~0ull);
    if (!writer.Finish() && result != CopyResult::Stopped)
        result = CopyResult::WriteFailed;
    if (result == CopyResult::Complete || result == CopyResult::Partial || result == CopyResult::AllZero)
        SetTimes(file, entry);
    return result;
}

// Streams the item's clusters to a new file. False when the run was stopped.
bool StreamItem(RecoverRun& run, const RecoverItem& item, const Entry& entry) {
    RecoverState& state = *run.state;
    std::wstring path;
    HANDLE file = CreateOutput(run, item, entry, path);
    if (file == INVALID_HANDLE_VALUE) {
        RecordFailure(state, entry,
                      L"파일을 만들 수 없습니다 (오류 " + std::to_wstring(GetLastError()) + L")");
        return true;
    }
    Preallocate(file, entry.size);
    const std::wstring ext = ExtensionOf(entry.name);
    const bool checkable = FileCheck::IsCheckable(ext) || FileCheck::IsTextExtractable(ext);
    const bool keep = checkable && entry.size <= kLargestKept;
    std::shared_ptr<std::vector<uint8_t>> kept = keep ? KeptBytes(run, entry.size) : nullptr;
    int32_t result;
    try {
        result = CopyEntry(run.volume, entry, file, state, run.stop, kept.get());
    } catch (...) {
        CloseHandle(file);
        DeleteFileW(LongPath(path).c_str());
        RecordFailure(state, entry, L"위치 정보가 망가져 읽을 수 없습니다");
        return true;
    }
    CloseHandle(file);
    if (result == CopyResult::Stopped) {
        DeleteFileW(LongPath(path).c_str());
        return false;
    }
    if (result == CopyResult::WriteFailed || result == CopyResult::AllZero) {
        DeleteFileW(LongPath(path).c_str());
        RecordFailure(state, entry,
                      result == CopyResult::WriteFailed
                          ? L"저장 실패 (복구 위치의 여유 공간을 확인하세요)"
                          : L"내용이 이미 비워져 있습니다 (그 자리가 0 으로 채워짐)");
        return true;
    }
    if (result == CopyResult::Partial)
        ++state.partial;
    if (RebuildSavedVideo(run, path, entry, kept.get()))
        return true;
    std::shared_ptr<std::vector<uint8_t>> bytes = kept ? kept : std::make_shared<std::vector<uint8_t>>();
    if (keep) {
        // The entries outlive the run and the run outlives its pool, which it joins before it ends.
        run.pool.Run(
            entry.size,
            [&run, path, &entry, result, bytes] { CheckSavedFileGuarded(run, path, entry, result, bytes); },
            nullptr);
        return true;
    }
    // A large file is read back for its check; the checks of the kept files go first, so that the
    // memory they hold is free again.
    if (checkable)
        run.pool.JoinAll();
    CheckSavedFileGuarded(run, path, entry, result, std::move(bytes));
    return true;
}

} // namespace

bool CopyItem(RecoverRun& run, const RecoverItem& item) {
    const Entry& entry = run.scan->entries[item.entryIndex];
    if (entry.restorePointCopy && !entry.isFolder && !entry.copyPath.empty()) {
        Served served = CopyFromRestorePoint(run, item, entry, entry.copyPath);
        if (served != Served::NotServed)
            return served == Served::Done;
    }
    if (entry.liveRecycleItem)
        return CopyFromRecycleBin(run, item, entry) == Served::Done;
    Served served = CopyFromRestorePointByPath(run, item, entry);
    if (served != Served::NotServed)
        return served == Served::Done;
    // Resident and empty files are already in memory: a source that went away since the scan
    // must not cost the user them.
    bool needsSource = !entry.resident && entry.size > 0;
    if (needsSource && !OpenSource(run)) {
        RecordFailure(*run.state, entry, run.openError);
        return true;
    }
    if (entry.encrypted) {
        RecordFailure(*run.state, entry, L"암호화(EFS) 파일은 복구할 수 없습니다");
        return true;
    }
    if (HasNoLocation(entry)) {
        RecordFailure(*run.state, entry, L"데이터 위치 정보가 남아 있지 않습니다");
        return true;
    }
    return StreamItem(run, item, entry);
}

} // namespace Ntfs
