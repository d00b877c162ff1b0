// storage/drive_list.cpp asks the system's storage and volume queries (device descriptors, disk
// extents, drive strings, window messages), which the stand-in does not serve, so it is not part of
// the fuzz build. The recovery refers to these two only to keep a format recovery's destination off
// the scanned physical disk, and no target scans a disk: reaching them is a finding.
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

} // namespace Ntfs
