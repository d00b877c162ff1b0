// Unix paths of the test run (the build, the fixtures, the program) as the Windows paths the
// interface tests' prefix shows them under. That prefix has no drive for the host's root, so that
// the program's drive list stays the same on every machine; the source tree (with the build inside)
// is drive Y: instead. Without KV_HOST_ROOT the host root Z: is assumed.
#pragma once

#include <cstdlib>
#include <string>

namespace testui {

inline std::wstring WindowsPathOf(const std::string& unixPath) {
    std::string rest = unixPath;
    std::wstring drive = L"Z:";
    const char* root = std::getenv("KV_HOST_ROOT");
    std::string prefix = root ? root : "";
    if (!prefix.empty() && rest.compare(0, prefix.size(), prefix) == 0 &&
        (rest.size() == prefix.size() || rest[prefix.size()] == '/')) {
        rest.erase(0, prefix.size());
        drive = L"Y:";
    }
    std::wstring path = drive;
    for (char c : rest)
        path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    if (path.size() == 2)
        path += L'\\';
    return path;
}

// The Windows path of a Unix path held in an environment variable; empty when it is not set.
inline std::wstring WindowsPathFromEnv(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? WindowsPathOf(value) : std::wstring();
}

} // namespace testui
