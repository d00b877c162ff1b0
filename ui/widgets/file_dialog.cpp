/*
 * Creates a shell file dialog through COM and reads back one path, turning failure or cancel into
 * null or an empty string; COM must already be initialised on the calling thread.
 */
#include "ui/widgets/file_dialog.h"

ComOwner<IFileDialog> NewFileDialog(const CLSID& kind) {
    IFileDialog* created = nullptr;
    if (FAILED(CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                                reinterpret_cast<void**>(&created))))
        return nullptr;
    return ComOwner<IFileDialog>(created);
}

std::wstring ShowForPath(IFileDialog& dialog, HWND owner) {
    if (FAILED(dialog.Show(owner)))
        return {};
    IShellItem* item = nullptr;
    if (FAILED(dialog.GetResult(&item)))
        return {};
    // Owns the item from here on, so each later return releases it.
    ComOwner<IShellItem> result(item);
    wchar_t* path = nullptr;
    if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path)
        return {};
    // Copied first, because the shell's string must be freed with CoTaskMemFree.
    std::wstring chosen = path;
    CoTaskMemFree(path);
    return chosen;
}
