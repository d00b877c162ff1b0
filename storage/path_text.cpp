// Folder paths as the result list and the folder trees hold them: drive roots, folder keys, joining
// and splitting.
#include <algorithm>
#include <utility>

#include "storage/text_utils.h"

uint32_t RootLength(const std::wstring& path) {
    const size_t colon = path.find(L':');
    if (colon == std::wstring::npos || colon == 0)
        return 0;
    if (path.find(L'\\') < colon)
        return 0;
    return static_cast<uint32_t>(colon + 2);
}

std::wstring FolderKey(std::wstring path) {
    const size_t root = RootLength(path);
    while (path.size() > std::max<size_t>(root, 3) && path.back() == L'\\')
        path.pop_back();
    // A bare "C:" names the drive's root, whose key keeps its backslash.
    if (root != 0 && path.size() == root - 1)
        path += L'\\';
    return LowerCopy(std::move(path));
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() == L'\\')
        return folder + name;
    return folder + L'\\' + name;
}

std::vector<std::wstring> SplitPath(const std::wstring& path) {
    const size_t root = RootLength(path);
    if (root == 0)
        return {};
    // The root length counts the backslash after the colon, which a bare "C:" lacks.
    std::wstring first = path.substr(0, root);
    if (first.back() != L'\\')
        first += L'\\';
    if (root == 3)
        CharUpperBuffW(first.data(), 1);
    std::vector<std::wstring> parts = {first};
    size_t pos = std::min(root, path.size());
    while (pos < path.size()) {
        size_t end = path.find(L'\\', pos);
        if (end == std::wstring::npos)
            end = path.size();
        if (end > pos)
            parts.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}
