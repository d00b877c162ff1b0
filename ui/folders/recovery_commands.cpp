/*
 * Turns a choice of found items, either the visible rows, the selected rows or all files below one
 * folder, into a list of entry indexes and starts their recovery. Both commands refuse while a job
 * runs, add up the file sizes, have the destination checked and compare the total with the free
 * room there. Only then is the destination remembered and StartRecover called, so a refusal or a
 * cancelled question leaves no trace. Rows are addressed by their index in the App's rows, which
 * must not change while a choice is being gathered.
 */
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/app/keep_alive.h"
#include "ui/folders/destination.h"

namespace {

// What the recovery receives (entry indexes) and what its size is counted from (row indexes).
struct Chosen {
    // The two lists grow together, so the same position in both means the same row. The entries
    // are moved into StartRecover, while the rows serve only ChosenSize.
    std::vector<uint32_t> entries;
    std::vector<uint32_t> rows;
};

void WarnJobRuns(App& owner) {
    owner.ShowMessage(widgets::kSeverityWarning, L"작업 중입니다",
                      L"스캔이 끝나거나 멈춘 뒤에 복구할 수 있습니다.", L"");
}

// Called straight after CheckDestination has returned false; the reason shown is the text held in
// destStatus.
void RefuseDestination(App& owner) {
    owner.ShowMessage(widgets::kSeverityError, L"복구 위치를 확인하세요", owner.destStatus, L"");
}

// The destination box's text as every destination check reads it.
std::wstring DestinationText(HWND edit) {
    // Takes up to 519 characters and the terminator; a longer text is cut.
    wchar_t buffer[520] = {};
    GetWindowTextW(edit, buffer, 520);
    return TrimSpaces(buffer);
}

// True when the destination's drive reports less free room than size; a destination without a
// drive letter, or a failed query, is not tested.
bool LacksRoom(const std::wstring& destination, uint64_t size, uint64_t& free) {
    // "D:\Out" is tested through its root "D:\", while "\\server\share" has no colon in second
    // place and passes untested with free left as it was.
    if (destination.size() < 2 || destination[1] != L':')
        return false;
    std::wstring root = destination.substr(0, 2) + L"\\";
    ULARGE_INTEGER available = {};
    UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    // This value is the room open to the current user, which a disk quota can make smaller than
    // the drive's total free space.
    BOOL queried = GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr);
    SetErrorMode(oldMode);
    free = available.QuadPart;
    return queried && free < size;
}

// True means the message has been shown and the caller has to stop.
bool RefuseWithoutRoom(App& owner, const std::wstring& destination, uint64_t size, const std::wstring& lead) {
    uint64_t free = 0;
    if (!LacksRoom(destination, size, free))
        return false;
    owner.ShowMessage(widgets::kSeverityError, L"복구파일 저장위치의 여유 공간이 부족합니다",
                      lead + FormatByteSize(size) + L" / 여유 공간 " + FormatByteSize(free), L"");
    return true;
}

bool Confirms(HWND owner, const std::wstring& text, const wchar_t* caption) {
    return MessageBoxW(owner, text.c_str(), caption, MB_ICONQUESTION | MB_OKCANCEL) == IDOK;
}

Chosen VisibleRows(const App& owner) {
    Chosen chosen;
    for (uint32_t row : owner.visibleRows) {
        KeepAlive();
        chosen.entries.push_back(owner.rows[row].entryIndex);
        chosen.rows.push_back(row);
    }
    return chosen;
}

Chosen SelectedRows(const App& owner) {
    Chosen chosen;
    for (int item = ListView_GetNextItem(owner.resultList, -1, LVNI_SELECTED); item >= 0;
         item = ListView_GetNextItem(owner.resultList, item, LVNI_SELECTED)) {
        // A list item's number is its position in visibleRows; the test keeps a number beyond the
        // end from reading past the vector.
        if (static_cast<size_t>(item) >= owner.visibleRows.size())
            break;
        uint32_t row = owner.visibleRows[item];
        chosen.entries.push_back(owner.rows[row].entryIndex);
        chosen.rows.push_back(row);
    }
    return chosen;
}

bool AsksToRecoverAll(const App& owner, size_t count, uint64_t size) {
    std::wstring text =
        L"목록에 보이는 항목 " + GroupDigits(count) + L"개(" + FormatByteSize(size) + L")를 모두 복구할까요?";
    if (owner.FiltersActive())
        text += L"\n(지금 걸린 필터에 맞는 항목만 복구합니다)";
    return Confirms(owner.hwnd, text, L"전체 복구");
}

// Whether key, or one of its ancestors down to its drive root, is in keys.
bool UnderChosenFolder(std::wstring key, const std::unordered_set<std::wstring>& keys) {
    // The shortest key tried is the drive root, at least the 3 characters of "c:\". From "c:\a\b"
    // the loop goes to "c:\a" and then to "c:\", where the larger of cut 2 and root 3 keeps the
    // backslash.
    size_t root = std::max<size_t>(RootLength(key), 3);
    for (;;) {
        if (keys.count(key))
            return true;
        size_t cut = key.rfind(L'\\');
        if (key.size() <= root || cut == std::wstring::npos)
            return false;
        key.resize(std::max(cut, root));
    }
}

// Whether a file's folder key lies in the folder key, or below it.
bool InFolder(const std::wstring& folderKey, const std::wstring& key) {
    if (folderKey == key)
        return true;
    if (folderKey.size() <= key.size() || folderKey.compare(0, key.size(), key) != 0)
        return false;
    // A shared beginning is not enough: "c:\ab" starts with "c:\a" but goes on with a letter, not
    // a backslash. A root key already ends in its backslash and needs no such test.
    return key.size() == RootLength(key) || folderKey[key.size()] == L'\\';
}

} // namespace

// Goes through all rows and counts a file when it was chosen itself or lies anywhere below a
// chosen folder. As each row is visited once, a file chosen together with its folder is not
// counted twice.
uint64_t App::ChosenSize(const std::vector<uint32_t>& rowIndexes) {
    std::unordered_set<std::wstring> folderKeys;
    std::unordered_set<uint32_t> files;
    for (uint32_t index : rowIndexes) {
        if (rows[index].isFolder)
            folderKeys.insert(*rows[index].folderKey);
        else
            files.insert(index);
    }
    uint64_t total = 0;
    for (uint32_t index = 0; index < rows.size(); ++index) {
        KeepAlive();
        const ResultRow& row = rows[index];
        if (row.isFolder)
            continue;
        bool counted = files.count(index) != 0 || (!folderKeys.empty() && !row.folderKey->empty() &&
                                                   UnderChosenFolder(*row.folderKey, folderKeys));
        if (counted)
            total += row.size;
    }
    return total;
}

void App::RecoverChosen(bool all) {
    if (job != None) {
        WarnJobRuns(*this);
        return;
    }
    Chosen chosen = all ? VisibleRows(*this) : SelectedRows(*this);
    if (!scan || chosen.entries.empty()) {
        if (all)
            ShowMessage(widgets::kSeverityWarning, L"복구할 항목이 없습니다",
                        L"목록에 보이는 항목이 없습니다. 필터를 확인하세요.", L"");
        else
            ShowMessage(
                widgets::kSeverityWarning, L"복구할 항목을 고르세요",
                L"목록에서 복구할 파일이나 폴더를 선택한 뒤 다시 누르세요. (Ctrl·Shift 로 여러 개 선택, "
                L"Ctrl+A 로 전체 선택)",
                L"");
        return;
    }
    uint64_t size = ChosenSize(chosen.rows);
    if (all && !AsksToRecoverAll(*this, chosen.entries.size(), size))
        return;
    // Checked before the text is read and the room is tested, so neither deals with a refused
    // destination.
    if (!CheckDestination()) {
        RefuseDestination(*this);
        return;
    }
    std::wstring destination = DestinationText(destEdit);
    if (RefuseWithoutRoom(*this, destination, size, L"복구할 파일(고른 폴더 안 파일 포함) "))
        return;
    RememberDestination(destination);
    StartRecover(std::move(chosen.entries), destination, L"");
}

void App::RecoverFolder(std::wstring folder) {
    if (job != None || !scan) {
        WarnJobRuns(*this);
        return;
    }
    std::wstring key = FolderKey(folder);
    std::vector<uint32_t> entries;
    uint64_t total = 0;
    // Holds the chosen folder in the spelling of the found paths. The key "c:\photos" has 9
    // characters, so the found folder "C:\Photos\2020" yields "C:\Photos"; this relies on a key
    // being as long as the text it was made from.
    std::wstring keepFolder;
    // Rows share interned folder texts, so each folder's key is made once.
    std::unordered_map<const std::wstring*, bool> belongs;
    for (const ResultRow& row : rows) {
        KeepAlive();
        if (row.isFolder)
            continue;
        // The map is keyed by the address of the shared text, not by its content, so the folder
        // test runs once per text and later rows only look up the answer.
        auto [known, added] = belongs.try_emplace(row.folder, false);
        if (added)
            known->second = InFolder(FolderKey(*row.folder), key);
        if (!known->second)
            continue;
        entries.push_back(row.entryIndex);
        total += row.size;
        // The found paths' own letter case names the folder that is reproduced.
        if (keepFolder.empty() && row.folder->size() >= key.size())
            keepFolder = row.folder->substr(0, key.size());
    }
    if (entries.empty()) {
        ShowMessage(widgets::kSeverityWarning, L"복구할 파일이 없습니다",
                    L"이 폴더와 그 하위 폴더에서 찾은 파일이 없습니다.", L"");
        return;
    }
    if (keepFolder.empty())
        keepFolder = folder;
    if (!CheckDestination()) {
        RefuseDestination(*this);
        return;
    }
    std::wstring destination = DestinationText(destEdit);
    std::wstring question = L"\"" + keepFolder + L"\" 폴더의 파일 " + GroupDigits(entries.size()) + L"개(" +
                            FormatByteSize(total) +
                            L", 하위 폴더 포함)를 원래 폴더 구조대로 복구할까요?\n\n저장 위치: " +
                            destination;
    // Asked after the destination check because the question names the place; the room is tested
    // only once the user has agreed.
    if (!Confirms(hwnd, question, L"이 폴더 복구"))
        return;
    if (RefuseWithoutRoom(*this, destination, total, L"복구할 파일 "))
        return;
    RememberDestination(destination);
    // Unlike RecoverChosen, which passes an empty text here, this hands over the folder whose
    // structure is to be reproduced.
    StartRecover(std::move(entries), destination, std::move(keepFolder));
}
