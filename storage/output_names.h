// Names and paths of everything the program writes: Windows-safe file names that stay inside their
// folder, names that never overwrite an existing file, long-path forms beyond MAX_PATH, and the
// progress routine of CopyFileExW copies.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "storage/run_states.h"
#include "storage/threads.h"

namespace Ntfs {

// What CopyFileProgress reads and updates during one CopyFileExW copy (reported starts at 0 for
// each copy). Lives on the copying thread for the duration of the call.
struct CopyProgress {
    RecoverState& state;   // bytesDone receives the bytes copied
    const StopToken& stop; // a stop cancels the copy
    uint64_t reported = 0; // bytes of this copy already added to bytesDone
};

// The path with the long-path prefix: "\\?\" in front, "\\?\UNC\" for a network path "\\server\...";
// a path that already has "\\?\" is returned as it is.
std::wstring LongPath(const std::wstring& path);

// Creates every folder along path, outermost first, and path itself. Failures (mostly folders that
// exist already) are ignored; the caller finds out when it writes.
void CreateFolders(const std::wstring& path);

// A file or folder name Windows accepts and that names an item inside its folder: control
// characters, path separators and < > : " | ? * become "_", trailing spaces and dots go (so "." and
// ".." cannot survive), an empty name becomes "이름없음", and a name that opens a device gets "_" in
// front: the part before its first dot, less trailing spaces, is CON, PRN, AUX, NUL, CONIN$, CONOUT$
// or COM or LPT with one digit 0-9, ¹, ² or ³, in any case.
std::wstring SafeFileName(std::wstring name);

// The copy numbers UniquePath has handed out, so that many same-named files in one folder do not
// probe the taken numbers again each time. One per run of saves; the caller serializes the
// UniquePath calls that share one.
struct CopyNumbers {
    std::unordered_map<std::wstring, int> next; // by upper-cased path: the first number not yet tried
};

// path when nothing exists there, else the first free "stem (n)extension" for n = 2 .. 99,999 (from
// the number after the last one numbers handed out for path); path itself when all of those exist.
// The stem is shortened so that the name stays within 255 UTF-16 units; an extension too long to
// leave room for the number counts as part of the stem.
std::wstring UniquePath(const std::wstring& path, CopyNumbers& numbers);

// UniquePath with numbers of its own, for a single name.
std::wstring UniquePath(const std::wstring& path);

// CopyFileExW progress routine; data points to a CopyProgress. Adds the bytes copied since the last
// call to bytesDone and cancels the copy once the run is stopped.
DWORD CALLBACK CopyFileProgress(LARGE_INTEGER totalSize, LARGE_INTEGER totalTransferred,
                                LARGE_INTEGER streamSize, LARGE_INTEGER streamTransferred, DWORD streamNumber,
                                DWORD reason, HANDLE source, HANDLE destination, LPVOID data);

} // namespace Ntfs
