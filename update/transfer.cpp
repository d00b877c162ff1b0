// The updater's small services: HTTP transfers through WinINet, the SHA-256 of a file through CNG,
// system error texts and the debug log.
#include <windows.h>

#include <bcrypt.h>
#include <wininet.h>

#include <cstdio>
#include <vector>

#include "storage/text_utils.h"
#include "update/manifest.h"
#include "update/updater.h"

namespace Update {
namespace {

// Both the buffer size and the most one InternetReadFile call may return, so a sink gets at most
// 262,144 bytes at a time.
constexpr DWORD kReadChunk = 262144;

// Closes a WinINet handle at the end of its scope.
class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
    ~InternetHandle() {
        if (handle_)
            InternetCloseHandle(handle_);
    }
    // A copy would close the same handle a second time, so the class can't be copied.
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET Get() const { return handle_; }

private:
    HINTERNET handle_;
};

// Opens the request of url and checks its status; each chunk read is handed to sink, which returns
// false to fail the transfer. The request is closed before the session on every path.
template <typename Sink> bool HttpGet(const std::wstring& url, Sink sink) {
    std::wstring agent = std::wstring(L"Kelvora/") + Version;
    InternetHandle session(InternetOpenW(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session.Get())
        return false;
    // Milliseconds, so 30 seconds. The options are set on the session before the request is opened
    // because the request inherits them from it.
    DWORD timeout = 30000;
    InternetSetOptionW(session.Get(), INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionW(session.Get(), INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    const wchar_t headers[] = L"Cache-Control: no-cache\r\n";
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                  INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE;
    // The length -1 lets WinINet measure the zero-terminated header text itself.
    InternetHandle request(InternetOpenUrlW(session.Get(), url.c_str(), headers, static_cast<DWORD>(-1L), flags, 0));
    if (!request.Get())
        return false;
    DWORD status = 0;
    DWORD statusSize = sizeof status;
    // InternetOpenUrlW also succeeds for an error page such as a 404, so the status has to be
    // checked before any byte reaches the sink. HTTP_QUERY_FLAG_NUMBER delivers it as a DWORD
    // instead of text.
    if (!HttpQueryInfoW(request.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize,
                        nullptr) ||
        status != 200)
        return false;
    std::vector<char> chunk(kReadChunk, 0);
    for (;;) {
        DWORD read = 0;
        if (!InternetReadFile(request.Get(), chunk.data(), kReadChunk, &read))
            return false;
        // A successful read of zero bytes marks the end of the response. An empty body therefore
        // succeeds without sink ever being called.
        if (read == 0)
            return true;
        if (!sink(chunk.data(), read))
            return false;
    }
}

} // namespace

bool HttpGetToMemory(const std::wstring& url, std::string& body) {
    body.clear();
    return HttpGet(url, [&](const char* data, DWORD length) {
        body.append(data, length);
        // The size is tested after the append: a body of exactly MaxManifestBytes passes, one byte
        // more fails. On false, body may still hold what arrived so far.
        return body.size() <= MaxManifestBytes;
    });
}

// Writes at the handle's current position and leaves the handle open for the caller.
bool HttpGetToFile(const std::wstring& url, HANDLE file, uint64_t& received, uint64_t expected) {
    received = 0;
    return HttpGet(url, [&](const char* data, DWORD length) {
        DWORD written = 0;
        if (!WriteFile(file, data, length, &written, nullptr) || written != length)
            return false;
        received += length;
        // With expected at 300,000, chunks of 262,144 and 37,856 bytes pass; one further byte
        // makes 300,001 and fails, though it is already in the file.
        return received <= expected;
    });
}

std::wstring FileSha256(const std::wstring& path) {
    // Sharing only reads makes the open fail while another handle has write access, so a caller
    // must close its own writing handle first.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32] = {};
    bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
              BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    if (ok) {
        std::vector<unsigned char> block(1048576);
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &read, nullptr) || read == 0)
                break;
            if (BCryptHashData(hash, block.data(), read, 0) != 0) {
                ok = false;
                break;
            }
        }
        ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    }
    // The hash object goes before the provider it was created from. Either handle is still null if
    // its creation was not reached.
    if (hash)
        BCryptDestroyHash(hash);
    if (algorithm)
        BCryptCloseAlgorithmProvider(algorithm, 0);
    CloseHandle(file);
    if (!ok)
        return {};
    std::wstring text;
    for (unsigned char byte : digest) {
        wchar_t pair[3];
        // Two digits and the terminator fill pair; the zero padding turns 10 into "0a", which
        // keeps the text at 64 digits.
        swprintf(pair, 3, L"%02x", byte);
        text += pair;
    }
    return text;
}

std::wstring SystemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores the address of its own buffer in the pointer, hence
    // the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
    // arguments are passed.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length && buffer)
        text = TrimSpaces(std::wstring(buffer, length));
    if (buffer)
        LocalFree(buffer);
    std::wstring number = L" (오류 " + std::to_wstring(code) + L")";
    // A code without a system text gives the number alone, with its leading space: " (오류 5)" for
    // 5.
    return text.empty() ? number : text + number;
}

void Log(const std::wstring& text) {
    OutputDebugStringW((L"Kelvora update: " + text + L"\n").c_str());
}

// The caller must not hold Lock, since an SRW lock can't be acquired recursively. Each failure
// replaces the previous text.
void LogFailure(const std::wstring& text) {
    Log(L"실패: " + text);
    AcquireSRWLockExclusive(&Lock);
    LastFailure = text;
    ReleaseSRWLockExclusive(&Lock);
}

} // namespace Update
