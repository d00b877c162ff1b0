// Disk imaging from the format tab: the rules a destination must pass before a run starts, and
// the image file picker. UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "ui/app/drive_info.h"

namespace DiskImaging {

// The file name offered for an image of the disk card named cardName, made on the local day
// today: the name up to its first " · ", "_" and the date as YYYYMMDD, ".img", every space turned
// into "_". A long name is cut so that the whole stays within 95 characters.
std::wstring DefaultFileName(const std::wstring& cardName, const SYSTEMTIME& today);

// The root ("X:\") of the volume of disk on which destination lies, compared case-insensitively
// on the drive letter; empty when it lies on none of them.
std::wstring SourceVolumeRoot(const DriveInfo& disk, const std::wstring& destination);

// What the destination's drive offers an image: its free bytes (available to the caller) when
// known, and its file system's name ("" when unknown).
struct DestinationDrive {
    bool freeKnown = false;
    uint64_t freeBytes = 0;
    std::wstring fileSystem;
};

// The drive of destination as the system reports it.
DestinationDrive QueryDestinationDrive(const std::wstring& destination);

// The refusal text for an image of sourceSize bytes (0: unknown, which skips the space check) on
// the drive, or empty when it may be made there. reclaimable is what deleting the file the image
// replaces gives back; a resumed image needs no new room.
std::wstring SpaceRefusal(uint64_t sourceSize, bool resume, uint64_t reclaimable,
                          const DestinationDrive& drive);

// The size in bytes of the disk (or disk image file) at path: the disk's length query, else the
// file's size; 0 when neither can be had. Opens the source with no access rights.
uint64_t SourceSize(const std::wstring& path);

// Shows the shell's file dialog owned by owner: the save dialog with defaultName filled in when
// save is true, else the open dialog. The chosen file's path, or empty when cancelled or when no
// dialog can be made.
std::wstring ShowFileDialog(HWND owner, bool save, const std::wstring& defaultName);

// What App::PickImageFile shows. A variable only so that the tests can answer in its place; the
// program never replaces it.
using FilePicker = std::wstring (*)(HWND owner, bool save, const std::wstring& defaultName);
extern FilePicker pickFile;

} // namespace DiskImaging
