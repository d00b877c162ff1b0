#include "ui/folders/destination.h"

#include <windows.h>

#include <shobjidl.h>

#include <cwctype>
#include <memory>

#include "storage/drive_list.h"
#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/app/scanned_drive_mask.h"
#include "ui/folders/settings.h"
#include "ui/widgets/button.h"
#include "ui/widgets/file_dialog.h"

namespace {

constexpr UINT kFirstDriveItem = 300;

wchar_t Upper(wchar_t c) {
    return static_cast<wchar_t>(towupper(c));
}

bool HasDriveColon(const std::wstring& text) {
    return text.size() >= 2 && text[1] == L':';
}

// The source card of the tab: the scanned card once a scan was started here, else the selected
// card (or none).
const DriveInfo* SourceCard(App& window) {
    return window.hasResults ? &window.source : window.SelectedDrive();
}

// The drive the source card reads, upper-cased; 0 for none, the recycle bins and whole disks
// (whose volumes IsOnSourceDisk covers).
wchar_t SourceLetter(const DriveInfo* card) {
    if (!card || card->recycleBin || card->wholeDisk)
        return 0;
    return DriveLetterOf(card->path);
}

// Whether the drive of a path ("X:...") is a volume of the whole disk being recovered.
bool IsOnSourceDisk(const DriveInfo* card, const std::wstring& path) {
    if (!card || !card->wholeDisk || path.size() < 2)
        return false;
    wchar_t letter = Upper(path[0]);
    for (const std::wstring& volume : card->volumes)
        if (!volume.empty() && Upper(volume[0]) == letter)
            return true;
    return false;
}

// Whether a path ("X:...", device prefix already taken off) lies on a drive being recovered from.
bool IsOnRecoveredDrive(const DriveInfo* card, const std::wstring& path) {
    if (path.empty())
        return false;
    wchar_t letter = SourceLetter(card);
    if (letter != 0 && Upper(path[0]) == letter)
        return true;
    return IsOnSourceDisk(card, path) || (HasDriveColon(path) && IsScannedDrive(path[0]));
}

std::wstring DestinationText(HWND edit) {
    wchar_t buffer[520] = {};
    GetWindowTextW(edit, buffer, 520);
    return TrimSpaces(buffer);
}

void SetDestinationText(App& window, const std::wstring& text, bool guarded) {
    window.settingDestGuard = guarded;
    SetWindowTextW(window.destEdit, text.c_str());
    window.settingDestGuard = false;
}

// The remembered last destination when its drive is still a candidate, else empty.
std::wstring LastDestination(const std::vector<std::wstring>& candidates) {
    std::wstring last = ReadSettingString(L"DestLast");
    if (last.size() < 3 || last[1] != L':')
        return {};
    for (const std::wstring& root : candidates)
        if (Upper(root[0]) == Upper(last[0]))
            return last;
    return {};
}

struct Verdict {
    bool ok = false;
    std::wstring text;
};

// Rows 4 to 7 of the check: a text that starts with a letter and a colon.
Verdict CheckDrivePath(App& window, const std::wstring& path) {
    wchar_t letter = Upper(path[0]);
    std::wstring drive(1, letter);
    if (IsOnRecoveredDrive(SourceCard(window), path))
        return {false, L"복구 위치는 스캔하는 드라이브(" + drive +
                           L":)가 아닌 다른 드라이브여야 합니다. 같은 드라이브에 저장하면 아직 복구하지 않은 "
                           L"데이터를 덮어쓸 수 있습니다."};
    std::wstring root = drive + L":\\";
    UINT type = GetDriveTypeW(root.c_str());
    if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR)
        return {false, drive + L": 드라이브가 없습니다."};
    if (type == DRIVE_CDROM)
        return {false, L"CD/DVD 드라이브에는 저장할 수 없습니다."};
    // A removable drive without a medium must not bring up the system's "insert a disk" box.
    UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    ULARGE_INTEGER available = {}, total = {};
    bool known = GetDiskFreeSpaceExW(root.c_str(), &available, &total, nullptr) && total.QuadPart != 0;
    SetErrorMode(previousMode);
    if (!known)
        return {true, L"여유 공간 알 수 없음"};
    window.destFree = available.QuadPart;
    window.destTotal = total.QuadPart;
    return {true, L"여유 공간 " + FormatByteSize(available.QuadPart)};
}

Verdict CheckText(App& window, const std::wstring& text) {
    if (window.destDrives.empty())
        return {false, L"복구 위치로 쓸 다른 드라이브가 없습니다. USB 메모리나 외장 디스크를 연결한 뒤 새로 "
                       L"고침을 누르세요."};
    if (text.empty())
        return {false, L"복구한 파일을 저장할 위치를 지정하세요."};
    if (Destination::IsNetworkPath(text))
        return {true, L"복구 위치: " + text};
    std::wstring path = Destination::DrivePathOf(text);
    if (HasDriveColon(path) && iswalpha(path[0]))
        return CheckDrivePath(window, path);
    // Also every device path that names no drive letter ("\\.\PhysicalDrive0", "\\?\Volume{...}"):
    // nothing tells which disk it writes to.
    return {false, L"드라이브 문자로 시작하는 경로를 입력하세요. (예: E:\\Kelvora 복구)"};
}

void SetDriveButtonCaption(App& window, const std::wstring& text) {
    widgets::ButtonData* button = widgets::ButtonDataOf(window.destDriveButton);
    if (!button)
        return;
    std::wstring path = Destination::DrivePathOf(text);
    button->text =
        HasDriveColon(path) ? std::wstring(1, Upper(path[0])) + L" 드라이브 ▼" : L"다른 드라이브 선택 ▼";
    InvalidateRect(window.destDriveButton, nullptr, FALSE);
}

// The folder the user chose in the shell's folder picker; empty on cancel or failure.
std::wstring PickFolder(HWND owner) {
    ComOwner<IFileDialog> dialog = NewFileDialog(CLSID_FileOpenDialog);
    if (!dialog)
        return {};
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(L"복구한 파일을 저장할 폴더 선택 (스캔하는 드라이브가 아닌 곳)");
    return ShowForPath(*dialog, owner);
}

} // namespace

namespace Destination {

std::wstring DrivePathOf(const std::wstring& text) {
    size_t prefix = DevicePrefixLength(text);
    if (prefix != 0 && text.size() >= prefix + 2 && text[prefix + 1] == L':')
        return text.substr(prefix);
    return text;
}

bool IsNetworkPath(const std::wstring& text) {
    size_t prefix = DevicePrefixLength(text);
    if (prefix == 0)
        return text.size() >= 2 && text[0] == L'\\' && text[1] == L'\\';
    return text.size() > prefix + 4 &&
           CompareStringOrdinal(text.c_str() + prefix, 4, L"UNC\\", 4, TRUE) == CSTR_EQUAL;
}

std::wstring PickedFolderWarning(const DriveInfo* source, const std::wstring& folder) {
    std::wstring path = DrivePathOf(folder);
    if (path.empty())
        return {};
    wchar_t letter = SourceLetter(source);
    bool onSource = letter != 0 && Upper(path[0]) == letter;
    if (!onSource && !(HasDriveColon(path) && IsScannedDrive(path[0])))
        return {};
    return L"스캔한 드라이브 이외 드라이브의 폴더를 지정해야 합니다.\n\n" + path.substr(0, 2) +
           L" 드라이브는 스캔한 드라이브라, 여기에 저장하면 아직 복구하지 않은 데이터를 덮어쓸 수 있습니다.";
}

} // namespace Destination

void RememberDestination(const std::wstring& folder) {
    if (folder.size() <= 2 || folder[1] != L':' || !iswalpha(folder[0]))
        return;
    DWORD bytes = static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t));
    WriteSetting(DestValueName(folder[0]).c_str(), REG_SZ, folder.c_str(), bytes);
    WriteSetting(L"DestLast", REG_SZ, folder.c_str(), bytes);
}

void App::RefreshDestinations() {
    const DriveInfo* card = SourceCard(*this);
    destDrives.clear();
    for (const std::wstring& root : LogicalDriveRoots()) {
        UINT type = GetDriveTypeW(root.c_str());
        if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR || type == DRIVE_CDROM)
            continue;
        if (!IsOnRecoveredDrive(card, root))
            destDrives.push_back(root);
    }
    std::wstring text = DestinationText(destEdit);
    bool forbidden = IsOnRecoveredDrive(card, Destination::DrivePathOf(text));
    if (!destDrives.empty() && (text.empty() || forbidden)) {
        std::wstring chosen = text.empty() ? LastDestination(destDrives) : std::wstring();
        if (chosen.empty())
            chosen = DefaultDestination(destDrives.front());
        SetDestinationText(*this, chosen, true);
    }
    CheckDestination();
}

bool App::CheckDestination() {
    destFree = 0;
    destTotal = 0;
    destOk = false;
    std::wstring text = DestinationText(destEdit);
    Verdict verdict = CheckText(*this, text);
    SetDriveButtonCaption(*this, text);
    destOk = verdict.ok;
    destStatus = verdict.text;
    InvalidateRect(hwnd, &destStatusRect, FALSE);
    return destOk;
}

void App::ShowDestinationMenu() {
    RefreshDestinations();
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    for (size_t i = 0; i < destDrives.size(); ++i)
        AppendMenuW(menu, MF_STRING, kFirstDriveItem + i,
                    (std::wstring(1, Upper(destDrives[i][0])) + L" 드라이브").c_str());
    if (destDrives.empty())
        AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, L"쓸 수 있는 다른 드라이브가 없습니다");
    RECT button = {};
    GetWindowRect(destDriveButton, &button);
    UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_LEFTALIGN,
                                                   button.left, button.top, 0, hwnd, nullptr));
    DestroyMenu(menu);
    if (chosen < kFirstDriveItem || chosen - kFirstDriveItem >= destDrives.size())
        return;
    // Unguarded: the box's change notification checks the new text.
    SetDestinationText(*this, DefaultDestination(destDrives[chosen - kFirstDriveItem]), false);
}

void App::BrowseDestination() {
    std::wstring folder = PickFolder(hwnd);
    if (folder.empty())
        return;
    std::wstring warning = Destination::PickedFolderWarning(SourceCard(*this), folder);
    if (!warning.empty()) {
        MessageBoxW(hwnd, warning.c_str(), L"복구파일 저장위치", MB_ICONWARNING);
        return;
    }
    SetDestinationText(*this, folder, false);
    RememberDestination(folder);
}

void App::OnDestEditCommand(int code) {
    if (code == EN_CHANGE && !settingDestGuard)
        CheckDestination();
    else if (code == EN_SETFOCUS || code == EN_KILLFOCUS)
        InvalidateRect(hwnd, &destEditFrame, FALSE);
}
