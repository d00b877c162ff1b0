// The recycle bins: linking recycle-bin files found by a scan to the names and folders they had
// before they were deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "storage/entry.h"
#include "storage/volume.h"

namespace Ntfs {

// Gives recycle-bin files among entries back their former names, changing them in place, and
// returns (entry index, former folder text) for each; folderRenamed (may be empty) is called for
// every linked folder after its name changed. The caller holds the scan state's lock.
std::vector<std::pair<uint32_t, std::wstring>>
LinkRecycleEntries(Volume& volume, std::vector<Entry>& entries,
                   const std::function<void(const Entry&)>& folderRenamed);

} // namespace Ntfs
