// The check thread: fetches the manifest, reports whether a newer build exists, or downloads it
// beside the executable and keeps it as ".new" once its size, digest and signature all match.
#include <windows.h>

#include <array>
#include <memory>

#include "ui/app/scanned_drive_mask.h"
#include "update/manifest.h"
#include "update/updater.h"

namespace Update {
namespace {

std::array<int, 3> OwnVersion() {
    return {VersionParts[0], VersionParts[1], VersionParts[2]};
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    // Without MB_ERR_INVALID_CHARS invalid sequences become U+FFFD rather than failing.
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(length > 0 ? length : 0, L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
    return text;
}

// Whether the offered version is the one a helper of this machine rolled back or failed to swap
// in: fetching it again would only repeat that.
bool IsRejected(const std::string& offered) {
    std::wstring rejected = RejectedVersion();
    std::string ascii(rejected.begin(), rejected.end());
    std::array<int, 3> a{}, b{};
    return !rejected.empty() && ParseVersion(offered, a) && ParseVersion(ascii, b) && a == b;
}

// The state a check-only run reports for a manifest that offers nothing to fetch.
CheckState RefusedState(const Manifest& manifest) {
    std::array<int, 3> offered{};
    if (!manifest.version.empty() &&
        (!ParseVersion(manifest.version, offered) || !IsNewer(offered, OwnVersion())))
        return UpToDate;
    return Failed;
}

void Report(const CheckRequest& request, CheckState state) {
    if (request.checkOnly)
        LastState.exchange(state);
    if (request.hwnd && IsWindow(request.hwnd))
        PostMessageW(request.hwnd, request.message, state, 0);
}

// Moves the finished transfer to its ".new" name; a missing file or folder is not retried.
bool RenameDownload(const std::wstring& download, const std::wstring& ready) {
    DWORD error = 0;
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (MoveFileExW(download.c_str(), ready.c_str(), MOVEFILE_REPLACE_EXISTING))
            return true;
        error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            break;
        Sleep(250);
    }
    Log(L"받은 파일 이름 바꾸기 실패: " + SystemErrorText(error));
    return false;
}

CheckState StartDownload(const Manifest& manifest) {
    std::wstring version = Wide(manifest.version);
    AcquireSRWLockExclusive(&Lock);
    FetchingVersion = version;
    ReleaseSRWLockExclusive(&Lock);
    return Started;
}

CheckState FetchBuild(const Manifest& manifest) {
    std::wstring version = Wide(manifest.version);
    std::wstring exe = ModulePath();
    if (exe.empty() || IsScannedPath(exe))
        return Failed;
    std::wstring download = exe + L".download";
    HANDLE file = CreateFileW(download.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Failed;
    uint64_t received = 0;
    bool transferred = HttpGetToFile(BaseUrl + Wide(manifest.file), file, received, manifest.size);
    CloseHandle(file);
    std::wstring expected = Wide(manifest.sha256);
    bool whole = transferred && received == manifest.size && FileSha256(download) == expected;
    if (!whole) {
        Log(L"새 버전 " + version + L" 받기 실패 (받은 " + std::to_wstring(received) + L" / " +
            std::to_wstring(manifest.size) + L" 바이트)");
        DeleteFileW(download.c_str());
        return Failed;
    }
    std::wstring reason;
    if (!VerifySignature(download, reason)) {
        Log(L"새 버전 " + version + L" 서명 확인 실패: " + reason);
        DeleteFileW(download.c_str());
        return Failed;
    }
    if (!RenameDownload(download, exe + L".new")) {
        DeleteFileW(download.c_str());
        return Failed;
    }
    Log(L"새 버전 " + version + L" 받음 (크기·SHA-256·서명 확인)");
    AcquireSRWLockExclusive(&Lock);
    ApplyAtExit = true;
    ReadySha256 = expected;
    ReleaseSRWLockExclusive(&Lock);
    return Ready;
}

} // namespace

DWORD WINAPI CheckThread(void* parameter) {
    std::unique_ptr<CheckRequest> request(static_cast<CheckRequest*>(parameter));
    Sleep(request->delayMs);
    std::wstring url = BaseUrl + std::wstring(L"version.txt?t=") + std::to_wstring(GetTickCount64());
    std::string body;
    if (!HttpGetToMemory(url, body)) {
        Report(*request, Failed);
        return 0;
    }
    Manifest manifest = ParseManifest(body);
    if (!IsAcceptable(manifest, OwnVersion())) {
        Report(*request, request->checkOnly ? RefusedState(manifest) : Failed);
        return 0;
    }
    if (IsRejected(manifest.version)) {
        Log(L"새 버전 " + Wide(manifest.version) + L" 은 이 컴퓨터에서 되돌린 버전이라 받지 않음");
        Report(*request, request->checkOnly ? UpToDate : Failed);
        return 0;
    }
    if (request->checkOnly) {
        Log(L"새 버전 " + Wide(manifest.version) + L" 있음 (다음 실행 때 업데이트)");
        Report(*request, NewerExists);
        return 0;
    }
    Report(*request, StartDownload(manifest));
    Report(*request, FetchBuild(manifest));
    return 0;
}

} // namespace Update
