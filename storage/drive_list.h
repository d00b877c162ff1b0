// The drive letters and physical disks the user can choose, the facts shown on their cards, and the
// disk queries the engine uses: which disk a drive lives on, and which areas of a disk belong to
// mounted volumes and which of their clusters are in use.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Posted by DriveInfoThread: wParam = the request's generation, lParam = a DiskList* that the
// receiver owns (and deletes) from then on.
constexpr UINT MsgDiskList = WM_APP + 57;

// One physical disk, \\.\PhysicalDrive<number>.
struct PhysicalDiskInfo {
    int32_t number = 0;
    uint64_t size = 0;  // bytes
    std::wstring bus;   // caption such as "SATA SSD"; may be empty
    std::wstring model; // vendor and product; may be empty
    std::wstring path;  // what to open: empty for \\.\PhysicalDrive<number>, else a stand-in's image file
};

// The physical disks and the drive roots ("X:\") that live on each.
struct DiskList {
    std::vector<PhysicalDiskInfo> disks;                      // in disk-number order
    std::map<int32_t, std::vector<std::wstring>> rootsByDisk; // each root at most once per disk
};

// The heap object handed to DriveInfoThread, which deletes it.
struct DriveInfoRequest {
    HWND window = nullptr;
    uint32_t generation = 0;
};

// One extent of a volume on a physical disk, as IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS reports it.
struct DiskExtent {
    uint32_t diskNumber = 0;
    uint64_t startingOffset = 0; // bytes from the start of the disk
    uint64_t extentLength = 0;   // bytes
};

// The card caption of a GetDriveTypeW value; "드라이브" for a type without one.
std::wstring DriveTypeCaption(UINT driveType);

// The caption of a STORAGE_BUS_TYPE value; empty for a bus without one.
std::wstring BusTypeCaption(uint32_t busType);

// The roots "X:\" of all logical drives in letter order; empty when GetLogicalDriveStringsW fails or
// needs more than 511 characters.
std::vector<std::wstring> LogicalDriveRoots();

// Fills bus ("SATA SSD", "USB", ...) and model of the disk or volume at path ("C:" or a device path
// such as "\\.\PhysicalDrive0"). Leaves both untouched when the device cannot be opened; leaves each
// untouched when its query gives nothing. Slow on some devices: call it off the UI thread.
void DescribeDisk(const std::wstring& path, std::wstring& bus, std::wstring& model);

// The ANSI string at offset inside the first returned bytes of a STORAGE_DEVICE_DESCRIPTOR, up to
// its terminator or the end of the data, trimmed; empty for offset 0 or one at or past returned.
std::wstring DescriptorString(const uint8_t* descriptor, uint32_t returned, uint32_t offset);

// Sets model (vendor and product) and, for a bus that has a caption, bus from the returned bytes of a
// STORAGE_DEVICE_DESCRIPTOR. True when the bus is one whose drive kind is not asked (USB, SD, MMC).
// A descriptor too short to hold its bus type changes nothing and gives false.
bool ApplyDeviceDescriptor(const uint8_t* descriptor, uint32_t returned, std::wstring& bus,
                           std::wstring& model);

// Appends " HDD" or " SSD" (without the space when bus is empty) from the returned bytes of a
// DEVICE_SEEK_PENALTY_DESCRIPTOR; nothing when fewer than 12 bytes came back.
void AppendDriveKind(const uint8_t* seekPenalty, uint32_t returned, std::wstring& bus);

// The extents in the returned bytes of a VOLUME_DISK_EXTENTS; only those the bytes hold in full.
std::vector<DiskExtent> ParseDiskExtents(const uint8_t* bytes, uint32_t returned);

// Adds root to rootsByDisk of every disk an extent lies on, unless that disk lists it already.
void AddRootByExtents(DiskList& list, const std::wstring& root, const std::vector<DiskExtent>& extents);

// The DiskSize of the returned bytes of a DISK_GEOMETRY_EX; 0 when they are too few to hold it.
uint64_t GeometryDiskSize(const uint8_t* bytes, uint32_t returned);

// Fills list with the disks \\.\PhysicalDrive0 to 31 of non-zero size and the fixed and removable
// drives on each, then the stand-in disks of KV_STAND_IN_DISKS (AddStandInDisks). Opens devices,
// which can be slow: runs on DriveInfoThread.
void EnumerateDisks(DiskList& list);

// Wine has no physical disks, so the tests and the run command list image files as disks through
// the environment variable KV_STAND_IN_DISKS: entries "PATH" or "PATH*X:Y:" (the drive letters the
// image backs) separated by "|", characters no Windows path holds. Each existing file is appended
// as disk number 100, 101, ... with its size, path and the bus caption "이미지 파일", its letters
// as roots "X:\". Nothing is read when the variable is not set, as in every normal start.
void AddStandInDisks(DiskList& list);

// Thread procedure: builds a DiskList and posts MsgDiskList with the request's generation to the
// request's window, deleting the list when the post fails. param is a DriveInfoRequest* made with
// new; the thread deletes it. Touches no window but posts.
DWORD WINAPI DriveInfoThread(LPVOID param);

namespace Ntfs {

// A mounted volume's data area on a disk and its in-use cluster bitmap.
struct LiveVolume {
    uint64_t offset = 0;         // disk byte offset of cluster 0 of the data area
    uint64_t length = 0;         // bytes the bitmap covers: clusters in it × clusterSize
    uint32_t clusterSize = 0;    // bytes
    std::vector<uint8_t> bitmap; // bit i of byte i / 8 set = cluster i in use
};

// The value of the longest run of decimal digits ending text ("\\.\PhysicalDrive12" gives 12),
// INT32_MAX when that value does not fit; -1 when text does not end in a digit.
int32_t TrailingNumber(const std::wstring& text);

// True when the drive ("X:" or "X:\...") has an extent on physical disk number disk; false when the
// drive's disk cannot be learnt (no such drive, a network drive, a failed query).
bool DriveOnDisk(const std::wstring& drive, int32_t disk);

// Sets bitmap and length from the returned bytes of a VOLUME_BITMAP_BUFFER read from cluster 0.
// False when they hold no header or the bitmap's size cannot be a volume's.
bool ParseVolumeBitmap(const uint8_t* bytes, uint32_t returned, uint32_t clusterSize, LiveVolume& volume);

// The fixed and removable volumes mounted from physical disk number disk whose in-use bitmap could
// be read, with one line appended to log for each. Opens devices on the calling thread.
std::vector<LiveVolume> VolumesInUse(int32_t disk, std::wstring& log);

// Adds to usedBytes the in-use bytes and to coveredBytes all bytes of the clusters of the volumes
// that the disk range [start, start + length) touches, in whole clusters. Clusters past the end of a
// bitmap count as in use. Neither output is reset.
void CountUsedBytes(const std::vector<LiveVolume>& volumes, uint64_t start, uint64_t length,
                    uint64_t& usedBytes, uint64_t& coveredBytes);

// True when the disk byte at offset lies in an in-use cluster of one of the volumes.
bool IsOffsetInUse(const std::vector<LiveVolume>& volumes, uint64_t offset);

} // namespace Ntfs
