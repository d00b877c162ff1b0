// Restoring recycle-bin items to the folders they were deleted from (the one command that changes
// a scanned drive; the row menu offers it), and the drive marks of a recycle-bin view.
// User-interface thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class App;

namespace RecycleRestore {

// Where an item deleted from folder under name goes back: JoinPath of the folder (a trailing
// backslash dropped unless it is a drive root) and the name. The former path comes from a $I record
// that anyone may have written, and the program runs elevated over every user's bin, so it is taken
// only as "X:\..." on the drive of copyPath, each name in it one the system keeps as it is: no "."
// or ".." (nor any other name the system would shorten or treat as a device), no further ':', no
// '/', no empty name. Otherwise empty, with error set to ERROR_NOT_SAME_DEVICE (another drive) or
// ERROR_INVALID_NAME.
std::wstring TargetPath(std::wstring folder, const std::wstring& name, const std::wstring& copyPath,
                        DWORD& error);

// The name with " (n)" put before the extension of a file (after its last dot, when that is not
// its first character), or at the very end of a folder's or an extension-less name.
std::wstring NumberedName(const std::wstring& name, bool isFolder, int n);

// The $I record beside a $R item: the copy path with the "R" after its last backslash made "I";
// empty when the name there does not begin with "$R".
std::wstring InfoFilePath(const std::wstring& copyPath);

// The summary the next recycle-bin scan shows in front of its own. Counts get digit groups.
std::wstring Summary(uint64_t noted, uint64_t moved, uint64_t numbered, const std::wstring& failure);

// The row menu's caption of the restore command for count items.
std::wstring MenuCaption(uint64_t count);

// How many selected rows are items of a live recycle bin (the count of the restore command); holds
// the scan state's lock, under which a running scan appends entries.
uint64_t CountLiveSelected(App& owner);

// The text of a failed move: the item's name, the system's words for the error and its number.
std::wstring FailureText(const std::wstring& name, DWORD error);

// Adds the drive of every item of a finished recycle-bin view to the scanned-drive mask, so that
// nothing is recovered onto the drive an item is copied from, and checks the destination again.
void MarkItemDrives(App& owner);

} // namespace RecycleRestore
