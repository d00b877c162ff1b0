// The shell's file dialogs: made, shown and read for the one path the user chose.
#pragma once

#include <windows.h>

#include <shobjidl.h>

#include <memory>
#include <string>

struct ComRelease {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <typename T> using ComOwner = std::unique_ptr<T, ComRelease>;

// A new file-open or file-save dialog (CLSID_FileOpenDialog, CLSID_FileSaveDialog); null when the
// system gives none.
ComOwner<IFileDialog> NewFileDialog(const CLSID& kind);
// Shows dialog and returns the file-system path chosen; empty on cancel or failure.
std::wstring ShowForPath(IFileDialog& dialog, HWND owner);
