// storage/drive_list.cpp asks the system's storage and volume queries (device descriptors, disk
// extents, drive strings, window messages), which the stand-in does not serve, so it is not part of
// the fuzz build. The recovery refers to the first two only to keep a format recovery's destination
// off the scanned physical disk, and no target scans a disk: reaching them is a finding. A format
// scan of an image has no disk number and so no live volumes: nothing there is in use.
#include <cstdio>
#include <cstdlib>

#include "storage/drive_list.h"

namespace Ntfs {

int32_t TrailingNumber(const std::wstring&) {
    std::fprintf(stderr, "==stand-in== TrailingNumber reached: no target scans a physical disk\n");
    std::abort();
}

bool DriveOnDisk(const std::wstring&, int32_t) {
    std::fprintf(stderr, "==stand-in== DriveOnDisk reached: no target scans a physical disk\n");
    std::abort();
}

std::vector<LiveVolume> VolumesInUse(int32_t, std::wstring&) {
    std::fprintf(stderr, "==stand-in== VolumesInUse reached: no target scans a physical disk\n");
    std::abort();
}

void CountUsedBytes(const std::vector<LiveVolume>&, uint64_t, uint64_t, uint64_t&, uint64_t&) {}

bool IsOffsetInUse(const std::vector<LiveVolume>&, uint64_t) {
    return false;
}

} // namespace Ntfs
