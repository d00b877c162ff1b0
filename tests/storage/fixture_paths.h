// Where the test images built by tests/fixtures/setup.sh and the golden texts live, in the form
// Windows programs see.
#pragma once

#include <cstdlib>
#include <string>

namespace testfixtures {

// Windows form of a Unix path (Wine maps Z: to the Unix root).
inline std::wstring UnixToWindows(const std::string& unixPath) {
    std::wstring path = L"Z:";
    for (char c : unixPath)
        path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return path;
}

// A file under the fixture folder.
inline std::wstring FixturePath(const char* name) {
    const char* dir = std::getenv("KV_FIXTURES");
    return UnixToWindows(std::string(dir ? dir : "") + "/" + name);
}

// A file of the source tree (golden texts).
inline std::wstring SourcePath(const char* name) {
    const char* dir = std::getenv("KV_SOURCE");
    return UnixToWindows(std::string(dir ? dir : "") + "/" + name);
}

} // namespace testfixtures
