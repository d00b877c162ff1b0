// What the update tests share: the local server's folder and request log, the signed builds of
// update_test.sh, manifests for them, and a check run on the calling thread with its states.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "update/updater.h"

namespace testupdate {

inline std::wstring WindowsPath(const char* unixPath) {
    std::wstring path = L"Z:";
    for (const char* p = unixPath ? unixPath : ""; *p; ++p)
        path += *p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return path;
}

inline std::string EnvOr(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The served update folder (.../m/kelvora) and the signed builds, as Windows paths.
inline std::wstring ServedPath(const std::wstring& name) {
    return WindowsPath(std::getenv("KV_UPDATE_SERVE")) + L"\\" + name;
}
inline std::wstring BuildPath(const std::wstring& name) {
    return WindowsPath(std::getenv("KV_UPDATE_BUILDS")) + L"\\" + name;
}

inline bool HaveServer() {
    return std::getenv("KV_UPDATE_SERVE") && std::getenv("KV_UPDATE_REQUESTS") && std::getenv("KV_UPDATE_BUILDS") &&
           std::wstring(Update::BaseUrl).starts_with(L"http://127.0.0.1:");
}

#define KV_NEED_SERVER()                                                                                          \
    ASSERT_TRUE(testupdate::HaveServer())                                                                         \
        << "run through tests/fixtures/update_test.sh in a build configured with a 127.0.0.1 KV_UPDATE_BASE_URL"

inline void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

inline void WriteManifest(const std::string& text) {
    WriteBytes(ServedPath(L"version.txt"), text);
}

inline uint64_t FileLength(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

inline std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// Serves a signed build under servedName and returns the manifest that describes it truly.
inline std::string ServeBuild(const std::wstring& build, const std::string& servedName,
                              const std::string& version = "1.8.0") {
    std::wstring served = ServedPath(std::wstring(servedName.begin(), servedName.end()));
    CopyFileW(BuildPath(build).c_str(), served.c_str(), FALSE);
    return "version=" + version + "\nfile=" + servedName + "\nsha256=" + Narrow(Update::FileSha256(served)) +
           "\nsize=" + std::to_string(FileLength(served)) + "\n";
}

// The request lines the server logged ("GET /m/kelvora/version.txt?t=..."), from the first.
inline std::vector<std::string> Requests() {
    std::ifstream log(EnvOr("KV_UPDATE_REQUESTS"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

// The requests logged since the count from an earlier Requests().
inline std::vector<std::string> RequestsSince(size_t before) {
    std::vector<std::string> all = Requests();
    return std::vector<std::string>(all.begin() + static_cast<ptrdiff_t>(std::min(before, all.size())), all.end());
}

// Runs one check thread's work on this thread and returns the states it posted, in order.
inline std::vector<int> RunCheck(bool checkOnly) {
    HWND sink = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    Update::CheckThread(new Update::CheckRequest{sink, Update::MsgUpdaterState, 0, checkOnly});
    std::vector<int> states;
    MSG message;
    while (PeekMessageW(&message, sink, Update::MsgUpdaterState, Update::MsgUpdaterState, PM_REMOVE))
        states.push_back(static_cast<int>(message.wParam));
    DestroyWindow(sink);
    return states;
}

// Clears what a check leaves in the process and beside the executable.
inline void ResetUpdaterState() {
    AcquireSRWLockExclusive(&Update::Lock);
    Update::FetchingVersion.clear();
    Update::LastFailure.clear();
    Update::ApplyAtExit = false;
    Update::ReadySha256.clear();
    ReleaseSRWLockExclusive(&Update::Lock);
    Update::LastState = 0;
    std::wstring exe = Update::ModulePath();
    DeleteFileW((exe + L".new").c_str());
    DeleteFileW((exe + L".download").c_str());
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Kelvora", L"RejectedVersion");
}

inline bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace testupdate
