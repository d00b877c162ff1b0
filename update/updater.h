// The updater's process-wide state and the entry points the main window calls. The check thread,
// the download and the helper's swap are the updater's own work; the window only starts them and
// reads this state.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Update {

// Fixed by the build (update/build_settings.cpp): the program's version as numbers and texts, the
// address of the update folder ("version.txt" and the builds lie below it) and the organisation
// whose certificate must sign a downloaded build (its O and CN).
extern const int VersionParts[3];
extern const char VersionAscii[];
extern const wchar_t Version[];
extern const wchar_t BaseUrl[];
extern const wchar_t ExpectedSigner[];

// Posted by a check thread to its window: wParam is a CheckState, lParam 0.
constexpr UINT MsgUpdaterState = WM_APP + 54;

// What a check thread reports (wParam of MsgUpdaterState, and LastState of check-only runs).
enum CheckState : int { Started = 1, Ready = 2, Failed = 3, NewerExists = 4, UpToDate = 5 };

// Guards FetchingVersion, LastFailure, ApplyAtExit and ReadySha256: writers exclusive, the window
// shared.
inline SRWLOCK Lock = SRWLOCK_INIT;
inline std::wstring FetchingVersion; // version of the build being downloaded; empty: none started
inline std::wstring LastFailure;
inline bool ApplyAtExit = false; // a verified build waits as the executable's path + ".new"
inline std::wstring ReadySha256; // the manifest's digest of that build, checked again on the helper copy
inline std::atomic<int> LastState{0};

// The window's reads of the values above, each under the lock.
inline std::wstring SharedFetchingVersion() {
    AcquireSRWLockShared(&Lock);
    std::wstring version = FetchingVersion;
    ReleaseSRWLockShared(&Lock);
    return version;
}

inline std::wstring SharedLastFailure() {
    AcquireSRWLockShared(&Lock);
    std::wstring failure = LastFailure;
    ReleaseSRWLockShared(&Lock);
    return failure;
}

// Whether a verified build waits to be swapped in at exit; clears the request.
inline bool TakeApplyAtExit() {
    AcquireSRWLockExclusive(&Lock);
    bool apply = ApplyAtExit;
    ApplyAtExit = false;
    ReleaseSRWLockExclusive(&Lock);
    return apply;
}

// The flag file named after "--updated": the new build writes its version there once its window
// shows. Empty on every other start. UI thread.
inline std::wstring StartFlagPath;

// The heap record a check thread is started with; the thread frees it.
struct CheckRequest {
    HWND hwnd = nullptr; // window that receives MsgUpdaterState; null for none
    UINT message = 0;    // MsgUpdaterState or 0
    DWORD delayMs = 0;
    bool checkOnly = true;
};

// The running executable's full path.
std::wstring ModulePath();

// The temporary folder ending in a backslash; empty when the system gives none that fits.
std::wstring TempFolder();

// Handles the command-line modes of an update before any window exists. Returns true when the
// process has done its work and must end now; sets updated for a start after an update.
bool ParseCommandLine(bool& updated);

// Thread procedure of one update check (the argument is a CheckRequest, which it frees).
DWORD WINAPI CheckThread(void* request);

// Starts the update helper on the waiting build; true when it runs and the caller must end.
bool LaunchHelper(bool restart);

// Thread procedure that removes what an earlier swap left behind; the argument is not used.
DWORD WINAPI CleanupThread(void* unused);

// HTTP GET of url (status 200 only) into body, at most 65,535 bytes; false on any failure.
bool HttpGetToMemory(const std::wstring& url, std::string& body);

// HTTP GET of url written into file; received counts the bytes written. Fails as soon as more than
// expected arrive; ending short is not a failure here (the caller compares).
bool HttpGetToFile(const std::wstring& url, HANDLE file, uint64_t& received, uint64_t expected);

// The SHA-256 of a file as 64 lower-case hexadecimal digits; empty on any failure.
std::wstring FileSha256(const std::wstring& path);

// The system's text for an error code, then " (오류 N)".
std::wstring SystemErrorText(DWORD code);

// Debug output "Kelvora update: " + text; nothing goes to a file.
void Log(const std::wstring& text);

// Logs "실패: " + text and keeps text in LastFailure for the window.
void LogFailure(const std::wstring& text);

// The structural check of a build's signature area; on false, reason says why.
bool CheckSignatureArea(const std::wstring& path, std::wstring& reason);

// The structural check, the system's trust verdict and the signer's names; on false, reason says
// why (on true it is left as it was).
bool VerifySignature(const std::wstring& path, std::wstring& reason);

// The verdict of WinVerifyTrust with the signing certificate's O and CN turned into acceptance and
// the reason text; the part of VerifySignature that needs no file.
bool JudgeTrust(LONG verdict, const std::wstring& organisation, const std::wstring& commonName,
                std::wstring& reason);

// The version a helper rolled back or could not swap in ("" for none): the window's checks do not
// fetch it again. Registry value RejectedVersion under Software\Kelvora.
std::wstring RejectedVersion();

// What the helper records after a failed swap or a roll-back: UpdateAvailable = 0 and this
// build's version as rejected.
void RememberRejectedBuild();

// Puts the backup back over the target (moved, or copied when the move fails; attempts tries half a
// second apart) and checks that the target then holds the bytes of oldDigest. On failure the helper
// log gets its most severe line, naming the backup for the user to rename; false.
bool RestoreBackup(const std::wstring& target, const std::wstring& backup, const std::wstring& oldDigest,
                   int attempts = 60);

// The helper's whole run (the process of "--apply-update"): waits for process id to end, checks the
// new file, backs the target up, swaps, starts the new build and rolls back when it does not
// confirm its start.
void ApplyInHelper(const std::wstring& target, const std::wstring& newFile, DWORD processId, bool restart);

} // namespace Update
