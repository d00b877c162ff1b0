/*
 * Composes the text log of a scan and saves it as UTF-8 beside the program, or in the temporary
 * folder when the first place is unusable or the write fails. A folder on a scanned drive is
 * refused, because a new file there could overwrite the deleted data being looked for. Text comes
 * first, WriteBesideProgram takes its result and returns the path, and AppendStepTimes later adds
 * the timing line to that same file. An empty path means that no log was written and makes the
 * append do nothing.
 */
#include "ui/results/scan_log.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "storage/file_handle.h"
#include "storage/threads.h"
#include "ui/app/scanned_drive_mask.h"
#include "update/updater.h"

namespace ScanLog {
namespace {

// Starts with the backslash because ProgramFolder and TempFolder return paths without a trailing
// one.
constexpr wchar_t kFileName[] = L"\\Kelvora 스캔 기록.txt";

using Ntfs::FileHandle;

// The first conversion only measures, the second fills the buffer. The length is passed
// explicitly, so no terminating zero ends up in the file; "가" becomes three bytes and empty text
// an empty vector.
std::vector<char> Utf8(const std::wstring& text) {
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                     nullptr, nullptr);
    std::vector<char> bytes(length > 0 ? length : 0);
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length,
                            nullptr, nullptr);
    return bytes;
}

// A write that succeeds but stores fewer bytes than asked counts as a failure too.
bool WriteAll(HANDLE file, const std::vector<char>& bytes) {
    DWORD written = 0;
    return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

std::wstring LocalTimeText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The formatted time takes 19 characters and its terminator, well within 32.
    wchar_t text[32];
    swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond);
    return text;
}

// Looked up by name because the documented version query lies to programs without a manifest
// entry for the running Windows.
std::wstring WindowsVersionText() {
    RTL_OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    // ntdll is loaded in every Windows process, so a plain handle lookup is enough and nothing has
    // to be released.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto rtlGetVersion = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                                     reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                               : nullptr;
    // Any status other than 0 is treated as a failure and gives version 0.0 build 0, so the log is
    // still written.
    if (!rtlGetVersion || rtlGetVersion(&version) != 0)
        version.dwMajorVersion = version.dwMinorVersion = version.dwBuildNumber = 0;
    BOOL wow64 = FALSE;
    bool is64 = IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
    return L"Windows " + std::to_wstring(version.dwMajorVersion) + L"." +
           std::to_wstring(version.dwMinorVersion) + L" 빌드 " + std::to_wstring(version.dwBuildNumber) +
           (is64 ? L" (64비트)" : L" (32비트)");
}

// The folder of the running executable; empty when its path does not fit the buffer.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A path that was cut off is reported with the full buffer size, so this also catches
    // truncation.
    if (length == 0 || length >= MAX_PATH)
        return {};
    std::wstring folder(path, length);
    size_t slash = folder.rfind(L'\\');
    return slash == std::wstring::npos ? folder : folder.substr(0, slash);
}

std::wstring TempFolder() {
    wchar_t path[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, path);
    if (length == 0 || length >= MAX_PATH)
        return {};
    std::wstring folder(path, length);
    // GetTempPathW ends its path with a backslash, which kFileName brings itself: "C:\Temp\"
    // becomes "C:\Temp".
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

// An empty folder would make the path relative to the current drive's root, which may well be a
// scanned drive, so it is never a place for the log.
bool Usable(const std::wstring& folder) {
    return !folder.empty() && !OnScannedDrive(folder);
}

} // namespace

// Joins the heading, the row count, an error line if there is a failure, and the scan's own
// report.
std::wstring Text(Ntfs::ScanState& scan, const Header& header) {
    std::wstring report;
    bool deep = false;
    {
        // Held only while the two shared values are copied; the formatting below works on the
        // copies.
        Ntfs::ExclusiveLock hold(scan.lock);
        report = scan.log;
        deep = scan.deep;
    }
    std::wstring text = L"Kelvora v" + std::wstring(Update::Version) + L" 스캔 기록 " + LocalTimeText();
    text += L"\r\n" + WindowsVersionText();
    text += L"\r\n대상 " + header.sourceName + L" · " + header.sourceLabel +
            (deep ? L" · 정밀 스캔" : L" · 일반 스캔");
    text += L"\r\n찾은 항목 " + std::to_wstring(header.rowsMade) + L"\r\n";
    if (!header.failure.empty())
        text += L"오류: " + header.failure + L"\r\n";
    text += L"\r\n";
    text += report;
    return text;
}

// Replaces an earlier log in the same folder. logPath is set only after every byte was written, so
// on failure the caller's value is unchanged.
bool WriteScanLog(const std::wstring& text, const std::wstring& folder, std::wstring& logPath) {
    std::wstring path = folder + kFileName;
    FileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        return false;
    // The UTF-8 byte order mark belongs at the start of the file only, so the later append does
    // not write it.
    std::vector<char> bytes = {'\xEF', '\xBB', '\xBF'};
    std::vector<char> body = Utf8(text);
    bytes.insert(bytes.end(), body.begin(), body.end());
    if (!WriteAll(file.Get(), bytes))
        return false;
    logPath = path;
    return true;
}

std::wstring WriteBesideProgram(const std::wstring& text) {
    std::wstring logPath;
    std::wstring program = ProgramFolder();
    // A failed write, for example in a folder without write permission, falls through to the
    // temporary folder.
    if (Usable(program) && WriteScanLog(text, program, logPath))
        return logPath;
    std::wstring temp = TempFolder();
    // The result can be ignored because logPath stays empty on failure.
    if (Usable(temp))
        WriteScanLog(text, temp, logPath);
    return logPath;
}

bool OnScannedDrive(const std::wstring& folder) {
    return IsScannedPath(folder);
}

// Six durations need seven marks, at[0] to at[6], all set beforehand. Step n runs from at[n] to
// at[n + 1] in milliseconds: 5000 to 5300 prints as 0.3.
std::wstring StepTimesLine(const StepTimes& times) {
    auto seconds = [&](int step) {
        return static_cast<double>(times.at[step + 1] - times.at[step]) / 1000.0;
    };
    wchar_t line[256];
    swprintf(line, 256,
             L"\r\n[시간] 화면: 목록 줄 만들기 %.1f초, 기록 쓰기 %.1f초, 형식 세기 %.1f초, 거르기·정렬 "
             L"%.1f초, 폴더 "
             L"정리 %.1f초, 트리 %.1f초\r\n",
             seconds(0), seconds(1), seconds(2), seconds(3), seconds(4), seconds(5));
    return line;
}

void AppendStepTimes(const std::wstring& logPath, const StepTimes& times) {
    if (logPath.empty())
        return;
    // Append access puts the line at the end without seeking, and OPEN_EXISTING avoids creating a
    // file that holds nothing but this line. If opening fails, the log simply stays without the
    // times.
    FileHandle file(CreateFileW(logPath.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Valid())
        WriteAll(file.Get(), Utf8(StepTimesLine(times)));
}

} // namespace ScanLog
