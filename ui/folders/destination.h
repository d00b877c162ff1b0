// The destination of a recovery apart from the main window: how a destination text is read, the
// picker's refusal of a folder on a scanned drive, and the folders remembered per drive.
// User-interface thread only.
#pragma once

#include <string>

#include "ui/app/drive_info.h"

namespace Destination {

// The text with a device prefix before a drive letter taken off ("\\?\Q:\x" and "\\.\Q:\x" are
// Q:\x to the system); any other text unchanged.
std::wstring DrivePathOf(const std::wstring& text);

// A network path: "\\server\share..." or the long form "\\?\UNC\server\share...".
bool IsNetworkPath(const std::wstring& text);

// The warning the folder picker shows for a folder on the source card's drive or on a drive
// scanned in this run; empty when the folder may be used. source may be null.
std::wstring PickedFolderWarning(const DriveInfo* source, const std::wstring& folder);

} // namespace Destination

// Remembers a folder that starts with a drive letter and a colon and names more than the bare
// drive: under the "Dest_" value of its letter and under "DestLast". Other folders are ignored.
void RememberDestination(const std::wstring& folder);
