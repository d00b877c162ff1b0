// Carving files by their signatures out of a volume's unallocated clusters.
#pragma once

#include <vector>

#include "storage/run_states.h"
#include "storage/volume.h"

namespace Ntfs {

// Finds files by their headers in the clusters the bitmap marks free and adds them as entries.
void CarveFreeSpace(Volume& volume, const std::vector<uint8_t>& bitmap, ScanState& state,
                    const StopToken& stop);

// Gives carved files the names, folders and times of deleted names found without data.
void MergeCarvedNames(Volume& volume, const std::vector<uint8_t>& bitmap, ScanState& state);

} // namespace Ntfs
