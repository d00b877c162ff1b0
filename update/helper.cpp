// The update helper: a copy of the new build started from the temporary folder, which swaps the
// new build in once the old process ended, starts it with a flag file it must create, and rolls
// back when it does not. Also the program's side of starting it.
#include <windows.h>

#include <cstdio>

#include "storage/text_utils.h"
#include "ui/app/scanned_drive_mask.h"
#include "update/updater.h"

namespace Update {
namespace {

// 60 attempts with 500 ms after each give a locked file about 30 seconds.
constexpr int kAttempts = 60;
constexpr DWORD kPauseMs = 500;
constexpr ULONGLONG kConfirmMs = 90000;

struct HelperContext {
    std::wstring target; // the program's executable being replaced
};

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring Tick() {
    return std::to_wstring(GetTickCount64());
}

// The first call measures the bytes and the second fills them; a failed measurement gives an empty
// string.
std::string ToUtf8(const std::wstring& text) {
    if (text.empty())
        return {};
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string bytes(length > 0 ? length : 0, '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr,
                            nullptr);
    return bytes;
}

// Appends to a log in the target's own folder. A log that cannot be opened is skipped, so logging
// does not stop an update.
void HelperLog(const HelperContext& context, const std::wstring& message) {
    OutputDebugStringW((L"Kelvora helper: " + message + L"\n").c_str());
    if (message.size() >= 1000000)
        return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t stamp[32];
    swprintf(stamp, 32, L"%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
             now.wSecond);
    std::string line = ToUtf8(stamp + (L"도우미 v" + std::wstring(Version) + L" ") + message + L"\r\n");
    size_t slash = context.target.rfind(L'\\');
    std::wstring folder = slash == std::wstring::npos ? context.target : context.target.substr(0, slash);
    std::wstring logPath = folder + L"\\Kelvora 업데이트 기록.txt";
    HANDLE file = CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    LARGE_INTEGER size = {};
    DWORD written = 0;
    // Size 0 means the log was just created: the UTF-8 byte order mark goes in once, before the
    // first line.
    if (GetFileSizeEx(file, &size) && size.QuadPart == 0)
        WriteFile(file, "\xEF\xBB\xBF", 3, &written, nullptr);
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

void ShowApplyFailure(const std::wstring& detail) {
    std::wstring text = L"Kelvora 를 새 버전으로 바꾸지 못했습니다.\n" + detail +
                        L"\n\n지금 버전은 그대로 쓸 수 있고, 다음에 실행할 때 다시 시도합니다.\n계속 안 되면 " +
                        BaseUrl + L" 에서 새로 받아 주세요.";
    MessageBoxW(nullptr, text.c_str(), L"Kelvora 업데이트", MB_ICONWARNING | MB_SETFOREGROUND);
}

// Starts the target with arguments; when waiting, gives it 90 seconds to create a fresh flag file
// (or to end having created it) and ends it otherwise. True: started, and when waiting, confirmed.
bool RunAndConfirm(const HelperContext& context, const std::wstring& arguments, bool wait) {
    std::wstring temp = TempFolder();
    std::wstring flag = temp + L"kelvora_started_" + Tick() + L".flag";
    std::wstring command = L"\"" + context.target + L"\"";
    if (!arguments.empty())
        command += L" " + arguments;
    // The flag path comes last because ParseCommandLine reads it as the value after "--updated" or
    // "--update-verify".
    if (wait)
        command += L" \"" + flag + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(context.target.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        HelperLog(context, L"실행 실패: " + SystemErrorText(GetLastError()));
        return false;
    }
    CloseHandle(process.hThread);
    if (!wait) {
        CloseHandle(process.hProcess);
        return true;
    }
    ULONGLONG deadline = GetTickCount64() + kConfirmMs;
    bool confirmed = false;
    for (;;) {
        if (Exists(flag)) {
            confirmed = true;
            break;
        }
        // This wait is also the 200 ms pause between two looks at the flag. A process can create
        // the flag and end after the look above, as a "--update-verify" run does, so its end calls
        // for one more look.
        if (WaitForSingleObject(process.hProcess, 200) == WAIT_OBJECT_0) {
            confirmed = Exists(flag);
            break;
        }
        if (GetTickCount64() >= deadline)
            break;
    }
    // An unconfirmed build must not keep running, since it would hold the target that the rollback
    // replaces. Termination completes asynchronously, so the file can stay locked for a moment
    // after this call.
    if (!confirmed)
        TerminateProcess(process.hProcess, 1);
    DeleteFileW(flag.c_str());
    CloseHandle(process.hProcess);
    return confirmed;
}

void StartOldBuild(const HelperContext& context, bool restart) {
    if (restart)
        RunAndConfirm(context, L"", false);
}

// Copies source over destination, retried; the last error when every attempt failed, else 0.
DWORD CopyRetried(const std::wstring& source, const std::wstring& destination) {
    DWORD error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (CopyFileW(source.c_str(), destination.c_str(), FALSE))
            return 0;
        error = GetLastError();
        Sleep(kPauseMs);
    }
    // A failure with error code 0 would read as success to the callers, so it becomes a general
    // error.
    return error ? error : ERROR_GEN_FAILURE;
}

// Moves source over destination (or copies it when the move fails), retried; the last error when
// every attempt failed, else 0.
DWORD ReplaceRetried(const std::wstring& source, const std::wstring& destination, DWORD moveFlags,
                     int attempts = kAttempts) {
    DWORD error = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (MoveFileExW(source.c_str(), destination.c_str(), moveFlags))
            return 0;
        error = GetLastError();
        // A copy can succeed where the move is refused, but it leaves the source in place; the
        // caller has to delete that if it is no longer wanted.
        if (CopyFileW(source.c_str(), destination.c_str(), FALSE))
            return 0;
        error = GetLastError();
        Sleep(kPauseMs);
    }
    return error ? error : ERROR_GEN_FAILURE;
}

} // namespace

// Puts the backup back and reports success only when the target's SHA-256 equals the digest taken
// before the swap; an empty digest counts as failure. ApplyInHelper starts the target again only
// on true, so true has to mean that the old build is back byte for byte.
bool RestoreBackup(const std::wstring& target, const std::wstring& backup, const std::wstring& oldDigest,
                   int attempts) {
    DWORD error = ReplaceRetried(backup, target, MOVEFILE_REPLACE_EXISTING, attempts);
    if (error == 0 && !oldDigest.empty() && FileSha256(target) == oldDigest)
        return true;
    std::wstring detail = error ? SystemErrorText(error) : L"되살린 파일이 이전 버전과 다릅니다.";
    HelperLog({target}, L"심각: 이전 버전을 되살리지 못함 (" + backup + L" 를 Kelvora.exe 로 바꿔 주세요) " + detail);
    return false;
}

std::wstring TempFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    // On success the length excludes the terminator; a larger value than the buffer holds is the
    // size needed. The path ends with a backslash, so callers append a file name directly.
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH)
        return {};
    return temp;
}

// Copies the downloaded ".new" file to the temporary folder, checks that copy and starts it as the
// helper. The helper must run from elsewhere because it replaces this program's own file. True
// means it is running and waiting for this process to end; on false nothing at the program's path
// has changed.
bool LaunchHelper(bool restart) {
    std::wstring exe = ModulePath();
    std::wstring newFile = exe + L".new";
    std::wstring temp = TempFolder();
    if (exe.empty() || temp.empty() || IsScannedPath(exe) || IsScannedPath(temp))
        return false;
    // The digest is copied out under the lock, so the slow copying and checking below run without
    // holding it.
    AcquireSRWLockShared(&Lock);
    std::wstring expected = ReadySha256;
    ReleaseSRWLockShared(&Lock);
    std::wstring helper = temp + L"Kelvora_update_" + Tick() + L".exe";
    if (!CopyFileW(newFile.c_str(), helper.c_str(), FALSE)) {
        LogFailure(L"업데이트 도우미를 임시 폴더에 만들지 못했습니다: " + SystemErrorText(GetLastError()));
        return false;
    }
    // The copy is the code that will run: held open without write or delete sharing from its check
    // until the process runs, so that nothing can change it in between.
    HANDLE held = CreateFileW(helper.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        LogFailure(L"업데이트 도우미를 임시 폴더에 만들지 못했습니다: " + SystemErrorText(GetLastError()));
        DeleteFileW(helper.c_str());
        return false;
    }
    // The window follows the failure text with ". ", so it ends without a period of its own.
    std::wstring reason;
    if (!VerifySignature(helper, reason))
        reason = L"업데이트 도우미의 서명 확인 실패: " + reason.substr(0, reason.find_last_not_of(L'.') + 1);
    else if (expected.empty() || FileSha256(helper) != expected)
        reason = L"업데이트 도우미가 받은 새 버전과 다릅니다";
    else
        reason.clear();
    if (!reason.empty()) {
        CloseHandle(held);
        LogFailure(reason);
        DeleteFileW(helper.c_str());
        return false;
    }
    // The order must match what ParseCommandLine reads: target, new file, process id, then
    // "restart" or "exit". The quotes keep paths with spaces whole, and a Windows path cannot
    // contain a quote itself.
    std::wstring command = L"\"" + helper + L"\" --apply-update \"" + exe + L"\" \"" + newFile + L"\" " +
                           std::to_wstring(GetCurrentProcessId()) + (restart ? L" restart" : L" exit");
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &process);
    // Read before CloseHandle, which may overwrite the thread's last error.
    DWORD error = GetLastError();
    CloseHandle(held);
    if (!started) {
        LogFailure(L"업데이트 도우미를 실행하지 못했습니다: " + SystemErrorText(error));
        DeleteFileW(helper.c_str());
        return false;
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    Log(std::wstring(L"도우미 실행: 이 프로세스가 끝나면 바꿔 끼움 (") + (restart ? L"다시 시작" : L"닫을 때") + L")");
    return true;
}

// Runs in the helper: wait for the old process, check the new file, back up the target, swap, then
// start the result to prove it works. Each step comes before the one that would need it for
// recovery, so up to the swap a failure leaves the target as it was.
void ApplyInHelper(const std::wstring& target, const std::wstring& newFile, DWORD processId, bool restart) {
    HelperContext context{target};
    // No handle means the process has already ended or cannot be opened; both cases go on. After a
    // 30-second timeout the work goes on too, and the retries below deal with a target that is
    // still locked.
    if (HANDLE old = OpenProcess(SYNCHRONIZE, FALSE, processId)) {
        WaitForSingleObject(old, 30000);
        CloseHandle(old);
    }
    std::wstring reason;
    // LaunchHelper checked the helper's copy, not this file, which is what will be installed, so
    // it gets its own check.
    if (!VerifySignature(newFile, reason)) {
        HelperLog(context, L"실패: 새 버전 서명 확인 실패, 바꾸지 않음: " + reason);
        DeleteFileW(newFile.c_str());
        StartOldBuild(context, restart);
        return;
    }
    std::wstring backup = target + L".old";
    // Taken before anything is written: the digest proves first that the backup is complete and
    // later that a rollback brought back the same bytes.
    std::wstring oldDigest = FileSha256(target);
    DWORD error = CopyRetried(target, backup);
    if (error == 0 && (oldDigest.empty() || FileSha256(backup) != oldDigest))
        error = ERROR_CRC;
    // The target is still untouched here, so the old build can start without a restore. The new
    // file stays and its version is not marked as rejected.
    if (error != 0) {
        std::wstring detail = SystemErrorText(error);
        HelperLog(context, L"실패: 지금 버전을 백업하지 못했습니다: " + detail);
        ShowApplyFailure(detail);
        StartOldBuild(context, restart);
        return;
    }
    error = ReplaceRetried(newFile, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH);
    if (error != 0) {
        std::wstring detail = SystemErrorText(error);
        HelperLog(context, L"실패: 새 버전으로 덮어쓰지 못했습니다: " + detail);
        // A failed copy may have left a partly written target, so the backup goes back even though
        // the swap reported failure.
        bool restored = RestoreBackup(target, backup, oldDigest);
        // The helper is itself the new build, so the version recorded here is the new one, not the
        // restored one.
        RememberRejectedBuild();
        ShowApplyFailure(detail);
        // What stands at the target when the backup could not be put back is no build to start.
        if (restored)
            StartOldBuild(context, restart);
        return;
    }
    // Needed when the swap fell back to copying; after a move the file is already gone and the
    // call does nothing.
    DeleteFileW(newFile.c_str());
    HelperLog(context, L"바꿔 끼우기 완료");
    // With a restart the new build stays open as the user's program; otherwise it only writes the
    // flag and ends. Both prove that it can start. The backup is left behind for CleanupThread to
    // delete.
    if (RunAndConfirm(context, restart ? L"--updated" : L"--update-verify", true)) {
        HelperLog(context, restart ? L"새 버전 실행 확인" : L"새 버전 확인 (닫을 때 바꿈)");
        return;
    }
    HelperLog(context, L"실패: 새 버전이 뜨지 않아 이전 버전으로 되돌림");
    bool restored = RestoreBackup(target, backup, oldDigest);
    RememberRejectedBuild();
    ShowApplyFailure(L"새 버전이 정상적으로 뜨지 않아 이전 버전으로 되돌렸습니다.");
    if (restored)
        StartOldBuild(context, restart);
}

} // namespace Update
