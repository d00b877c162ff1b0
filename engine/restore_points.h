// Restore points (volume shadow copies) of a scanned drive, and the copies of ready files (a file in
// a restore point, an item of a live recycle bin) that a recovery takes instead of reading clusters.
// Everything here runs on the job thread.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "storage/run_states.h"
#include "storage/threads.h"

namespace Ntfs {

// The roots ("...\HarddiskVolumeShadowCopyN\") of the shadow copies of the volume that path lies on,
// newest first. Empty when path does not start with a drive letter and a colon, when the volume's
// serial number cannot be read, or when it has none. A stop ends the probing early.
std::vector<std::wstring> ListShadowCopies(const std::wstring& path, const StopToken& stop);

// The path of a file below its volume's root ("Docs\report.doc" for C:\Docs and report.doc), or
// empty when the folder text or name read off the disk could not name a place inside a snapshot
// ("." or ".." parts, "/", ":", a control character U+0000-U+001F or U+007F, or a backslash in the
// name). folder has at least 3 characters.
std::wstring PathBelowRoot(const std::wstring& folder, const std::wstring& name);

// Makes ListShadowCopies return roots (newest first, each ending in a backslash) in place of the
// shadow-copy devices it finds; std::nullopt goes back to the devices. The path and volume checks
// still apply. For tests, which have plain folders but no shadow copies; call while no job runs.
void ReplaceShadowCopyDevices(std::optional<std::vector<std::wstring>> roots);

// Copies the file source to destination, which must not exist yet: an existing destination is
// neither overwritten nor removed. Returns 0 when copied, -1 when stopped, else the system error
// code (1 when it gave none). A failed or stopped copy leaves nothing of its own behind. Bytes
// copied go to state.bytesDone as the system reports them.
int CopyExistingFile(const std::wstring& source, const std::wstring& destination, RecoverState& state,
                     const StopToken& stop);

// Copies the folder tree source into destination (created with every missing folder above it);
// the caller passes depth 0. Returns 0 when everything was copied, -1 when stopped, else the first
// error met (the copy goes on past it), 1 when depth is above 128. Links inside the tree are not
// followed (IsLink).
int CopyExistingFolder(const std::wstring& source, const std::wstring& destination, RecoverState& state,
                       const StopToken& stop, int depth);

// Whether a folder entry with these attributes and reparse tag (WIN32_FIND_DATAW::dwReserved0) is a
// symbolic link, junction or mount point: it names another place, so a folder copy skips it.
bool IsLink(DWORD attributes, DWORD reparseTag);

} // namespace Ntfs
