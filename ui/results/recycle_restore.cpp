#include "ui/results/recycle_restore.h"

#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <vector>

#include "storage/output_names.h"
#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/app/keep_alive.h"
#include "ui/app/scanned_drive_mask.h"
#include "ui/app/wait_cursor.h"

namespace RecycleRestore {
namespace {

constexpr int kLastNumber = 999;

bool IsLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

wchar_t Upper(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// A name the system keeps exactly as written and that stays inside its folder: SafeFileName leaves
// it unchanged only when it has no separator, ':' or other reserved character, does not end in a
// dot or a space (so "." and ".." are out) and names no device.
bool PlainName(const std::wstring& name) {
    return !name.empty() && Ntfs::SafeFileName(name) == name;
}

bool PlainFolders(const std::wstring& rest) {
    for (size_t start = 0; start <= rest.size();) {
        size_t end = rest.find(L'\\', start);
        if (end == std::wstring::npos)
            end = rest.size();
        if (!PlainName(rest.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The target, or the first free numbered name beside it (the one with the last number when all
// are taken, so that the move fails rather than replaces); numbered tells which.
std::wstring FreeTarget(const std::wstring& folder, const std::wstring& name, bool isFolder,
                        const std::wstring& target, bool& numbered) {
    numbered = false;
    if (!Exists(target))
        return target;
    numbered = true;
    std::wstring candidate;
    for (int n = 2; n <= kLastNumber; ++n) {
        candidate = JoinPath(folder, NumberedName(name, isFolder, n));
        if (!Exists(candidate))
            break;
    }
    return candidate;
}

struct Outcome {
    uint64_t noted = 0;
    uint64_t moved = 0;
    uint64_t numbered = 0;
    std::wstring failure;
};

void NoteFailure(Outcome& outcome, const std::wstring& name, DWORD error) {
    if (outcome.failure.empty())
        outcome.failure = FailureText(name, error);
}

void RestoreOne(const Ntfs::Entry& entry, Outcome& outcome) {
    DWORD error = ERROR_SUCCESS;
    std::wstring folder = entry.folder.Text();
    if (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    std::wstring target = TargetPath(folder, entry.name, entry.copyPath, error);
    if (target.empty()) {
        NoteFailure(outcome, entry.name, error);
        return;
    }
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    bool numbered = false;
    target = FreeTarget(folder, entry.name, entry.isFolder, target, numbered);
    outcome.numbered += numbered;
    // No MOVEFILE_COPY_ALLOWED: a move within one volume is a rename, so a folder on the way that
    // is a link or a mount point of another volume fails the move instead of sending the item
    // (and its contents) to another drive.
    if (!MoveFileExW(entry.copyPath.c_str(), target.c_str(), 0)) {
        NoteFailure(outcome, entry.name, GetLastError());
        return;
    }
    ++outcome.moved;
    std::wstring info = InfoFilePath(entry.copyPath);
    if (!info.empty())
        DeleteFileW(info.c_str());
}

// Entry indexes of the selected rows that are still items of a live recycle bin, in list order.
std::vector<uint32_t> ChosenLiveItems(const App& owner) {
    std::vector<uint32_t> chosen;
    const std::vector<Ntfs::Entry>& entries = owner.scan->entries;
    for (int item = ListView_GetNextItem(owner.resultList, -1, LVNI_SELECTED); item >= 0;
         item = ListView_GetNextItem(owner.resultList, item, LVNI_SELECTED)) {
        KeepAlive();
        if (static_cast<size_t>(item) >= owner.visibleRows.size())
            break;
        uint32_t index = owner.rows[owner.visibleRows[item]].entryIndex;
        if (index < entries.size() && entries[index].liveRecycleItem)
            chosen.push_back(index);
    }
    return chosen;
}

} // namespace

uint64_t CountLiveSelected(App& owner) {
    if (!owner.scan)
        return 0;
    // While a scan runs the engine appends entries under the lock.
    Ntfs::ExclusiveLock hold(owner.scan->lock);
    return ChosenLiveItems(owner).size();
}

std::wstring TargetPath(std::wstring folder, const std::wstring& name, const std::wstring& copyPath,
                        DWORD& error) {
    error = ERROR_INVALID_NAME;
    if (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    if (folder.size() < 3 || !IsLetter(folder[0]) || folder[1] != L':' || folder[2] != L'\\')
        return {};
    if (copyPath.size() < 3 || copyPath[1] != L':' || Upper(copyPath[0]) != Upper(folder[0])) {
        error = ERROR_NOT_SAME_DEVICE;
        return {};
    }
    if ((folder.size() > 3 && !PlainFolders(folder.substr(3))) || !PlainName(name))
        return {};
    error = ERROR_SUCCESS;
    return JoinPath(folder, name);
}

std::wstring NumberedName(const std::wstring& name, bool isFolder, int n) {
    size_t dot = name.rfind(L'.');
    bool split = !isFolder && dot != std::wstring::npos && dot != 0;
    std::wstring base = split ? name.substr(0, dot) : name;
    std::wstring suffix = split ? name.substr(dot) : std::wstring();
    return base + L" (" + std::to_wstring(n) + L")" + suffix;
}

std::wstring InfoFilePath(const std::wstring& copyPath) {
    size_t slash = copyPath.rfind(L'\\');
    if (slash == std::wstring::npos || copyPath.compare(slash + 1, 2, L"$R") != 0)
        return {};
    std::wstring info = copyPath;
    info[slash + 2] = L'I';
    return info;
}

std::wstring Summary(uint64_t noted, uint64_t moved, uint64_t numbered, const std::wstring& failure) {
    std::wstring text = GroupDigits(moved) + L"개를 원래 있던 폴더로 되돌렸습니다.";
    if (numbered > 0)
        text += L" (같은 이름이 있어 " + GroupDigits(numbered) + L"개는 이름 뒤에 번호를 붙임)";
    if (moved < noted)
        text += L" " + GroupDigits(noted - moved) + L"개는 옮기지 못했습니다. " + failure;
    return text;
}

std::wstring MenuCaption(uint64_t count) {
    return L"원래 있던 폴더로 복구 (" + GroupDigits(count) + L"개)";
}

std::wstring FailureText(const std::wstring& name, DWORD error) {
    wchar_t* words = nullptr;
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::wstring text = words ? TrimSpaces(words) : std::wstring();
    if (words)
        LocalFree(words);
    return name + L": " + text + L" (오류 " + std::to_wstring(error) + L")";
}

void MarkItemDrives(App& owner) {
    if (!owner.scan)
        return;
    {
        Ntfs::ExclusiveLock hold(owner.scan->lock);
        for (const Ntfs::Entry& entry : owner.scan->entries)
            if (entry.liveRecycleItem)
                MarkScannedPath(entry.copyPath);
    }
    owner.RefreshDestinations();
}

} // namespace RecycleRestore

void App::RestoreFromRecycleBin() {
    WaitCursor wait(*this);
    if (job != None || !scan || !hasResults || !source.recycleBin)
        return;
    // No job runs, so the engine writes no entry: they are read without the lock.
    std::vector<uint32_t> chosen = RecycleRestore::ChosenLiveItems(*this);
    if (chosen.empty())
        return;
    RecycleRestore::Outcome outcome;
    outcome.noted = chosen.size();
    for (uint32_t index : chosen) {
        KeepAlive();
        RecycleRestore::RestoreOne(scan->entries[index], outcome);
    }
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_FLUSH, nullptr, nullptr);
    carryText = RecycleRestore::Summary(outcome.noted, outcome.moved, outcome.numbered, outcome.failure);
    DriveInfo again = source;
    StartScan(again);
}
