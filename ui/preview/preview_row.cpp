// The right panel's tabs and the preview of one result row, with the checks that keep temporary
// copies and shell previews off the drives scanned in this run.
#include <windows.h>

#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/app/scanned_drive_mask.h"
#include "ui/folders/settings.h"
#include "ui/preview/preview.h"

namespace {

constexpr DWORD kPathBuffer = 260;

std::wstring TextOf(const wchar_t* buffer, DWORD length) {
    return length > 0 && length < kPathBuffer ? std::wstring(buffer, length) : std::wstring();
}

std::wstring TempFolderText() {
    wchar_t buffer[kPathBuffer] = {};
    return TextOf(buffer, GetTempPathW(kPathBuffer, buffer));
}

std::wstring ProfileFolderText() {
    wchar_t buffer[kPathBuffer] = {};
    return TextOf(buffer, GetEnvironmentVariableW(L"USERPROFILE", buffer, kPathBuffer));
}

std::wstring WindowsFolderText() {
    wchar_t buffer[kPathBuffer] = {};
    return TextOf(buffer, GetWindowsDirectoryW(buffer, kPathBuffer));
}

// The refusal for previews that need a temporary copy, when a folder the shell's handler may write
// to (the temp folder, the profile, the system folder) lies on a scanned drive; empty otherwise.
std::wstring ScannedSystemFolderRefusal() {
    std::wstring refusal;
    for (const std::wstring& folder : {TempFolderText(), ProfileFolderText(), WindowsFolderText()})
        if (folder.size() > 1 && folder[1] == L':' && IsScannedDrive(folder[0]))
            refusal = L"스캔한 드라이브(" + folder.substr(0, 2) +
                      L")를 보호하려고 이 형식은 미리 보지 않습니다.\n복구한 뒤 열어 보세요.";
    return refusal;
}

// The preview without a row: the steps of preview::Clear with an empty message.
void ClearPreview(const App& window) {
    preview::Clear(window.previewPane, L"");
}

} // namespace

void App::SwitchRightTab(int newTab) {
    if (newTab == rightTab)
        return;
    rightTab = newTab;
    DWORD value = static_cast<DWORD>(newTab);
    WriteSetting(L"RightTab", REG_DWORD, &value, sizeof value);
    Layout();
    InvalidateRect(hwnd, &rightHeadRect, FALSE);
    if (shownRow >= 0 && static_cast<size_t>(shownRow) < rows.size()) {
        const ResultRow& shown = rows[shownRow];
        if (rightTab == 1)
            PreviewRow(shownRow);
        else
            SelectExplorerFolder(shown.isFolder ? JoinPath(*shown.folder, shown.name) : *shown.folder);
        return;
    }
    if (rightTab == 1)
        ClearPreview(*this);
}

void App::PreviewRow(size_t row) {
    if (row >= rows.size() || !scan) {
        ClearPreview(*this);
        return;
    }
    std::wstring refusal = ScannedSystemFolderRefusal();
    std::wstring tempFolder;
    if (refusal.empty()) {
        tempFolder = PreviewTempFolder();
        if (tempFolder.empty())
            refusal =
                L"미리보기용 임시 파일을 둘 곳이 없습니다.\n복구 위치를 스캔하지 않은 드라이브로 지정하세요.";
    }
    const ResultRow& shown = rows[row];
    preview::Start(previewPane, shown.entryIndex, shown.name, shown.size, shown.isFolder, tempFolder, refusal,
                   scan);
}

std::wstring App::PreviewTempFolder() {
    wchar_t buffer[kPathBuffer] = {};
    std::wstring folder = TextOf(buffer, GetModuleFileNameW(nullptr, buffer, kPathBuffer));
    size_t slash = folder.rfind(L'\\');
    folder.erase(slash == std::wstring::npos ? 0 : slash);
    // The program may have been started through a "\\?\" path: its drive is still the one named
    // after the prefix, and a scanned one is no place for copies.
    if (folder.size() >= 2 && !IsScannedPath(folder))
        return folder + L"\\Temp";

    wchar_t destination[kPathBuffer] = {};
    GetWindowTextW(destEdit, destination, kPathBuffer);
    std::wstring text = destination;
    if (text.size() < 2 || text[1] != L':' ||
        !((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z')))
        return {};
    std::wstring root = text.substr(0, 2) + L"\\";
    UINT type = GetDriveTypeW(root.c_str());
    if ((type == DRIVE_FIXED || type == DRIVE_REMOVABLE) && !IsScannedDrive(root[0]))
        return root + L"Kelvora_Temp";
    return {};
}
