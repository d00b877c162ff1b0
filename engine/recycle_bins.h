// The recycle bins: the live bins of every drive listed as found items, and recycle-bin files found
// by a scan linked to the names and folders they had before they were deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "storage/entry.h"
#include "storage/run_states.h"
#include "storage/threads.h"
#include "storage/volume.h"

namespace Ntfs {

// Reads a $I record (version 1 or 2) from size bytes at data. True when it names a former path
// with a folder and a name; then formerPath, deletedAt (FILETIME, UTC) and itemSize are set.
bool ParseRecycleInfo(const uint8_t* data, size_t size, std::wstring& formerPath, uint64_t& deletedAt,
                      uint64_t& itemSize);

// Splits a former path that ParseRecycleInfo accepted at its last backslash: the folder before it
// (a bare "X:" gets its backslash) and the name after it.
void SplitFormerPath(const std::wstring& formerPath, std::wstring& folder, std::wstring& name);

// The key that pairs a found $R item with its $I record: the parent number, '|', and the name
// without its first two characters, upper-cased.
std::wstring RecycleKey(const Entry& entry);

// The first min(size, 64 KiB) bytes of a found item into bytes: its resident data, or its runs read
// with one ReadAt per step. True only when all of them were read.
bool ReadSmallEntry(Volume& volume, const Entry& entry, std::vector<uint8_t>& bytes);

// Gives recycle-bin files among entries back their former names, changing them in place, and
// returns (entry index, former folder text) for each; folderRenamed (may be empty) is called for
// every linked folder after its name changed. The caller holds the scan state's lock.
std::vector<std::pair<uint32_t, std::wstring>>
LinkRecycleEntries(Volume& volume, std::vector<Entry>& entries,
                   const std::function<void(const Entry&)>& folderRenamed);

// Appends one entry for each item the recycle bins of the fixed and removable drives hold now,
// under the state's lock; scanTotal is the number of drives and scanDone counts them. Job thread.
void ScanRecycleBins(ScanState& state, const StopToken& stop);

} // namespace Ntfs
