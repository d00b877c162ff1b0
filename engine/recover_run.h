// What one recovery run holds while it copies: the work list, the source volume, the lock around
// output names and the pool of post-save checks. Engine-internal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/output_names.h"
#include "storage/run_states.h"
#include "storage/threads.h"
#include "storage/volume.h"

namespace Ntfs {

// One file to save: the entry and its folder relative to the destination root ("" or ending in
// a backslash).
struct RecoverItem {
    uint32_t entryIndex = 0;
    std::wstring subFolder;
};

struct RecoverRun {
    std::shared_ptr<ScanState> scan;
    std::shared_ptr<RecoverState> state;
    StopToken stop;
    std::wstring root; // the destination folder with a final backslash
    std::vector<RecoverItem> work;

    // The source, opened the first time an item needs its clusters.
    Volume volume;
    bool openAttempted = false;
    bool openSucceeded = false;
    std::wstring openError;

    std::unordered_map<uint64_t, std::vector<uint32_t>> children; // by parent record
    std::unordered_set<uint32_t> added;
    std::vector<std::wstring> folders; // relative folders to create, in the order found
    std::unordered_set<std::wstring> createdFolders;
    std::wstring keptFolderLower;
    std::wstring keptBaseName;

    // Held while a free output name is chosen and the file is created or replaced.
    SRWLOCK nameLock = SRWLOCK_INIT;
    // The copy numbers handed out to output names so far; only the job thread chooses them.
    CopyNumbers copyNumbers;

    std::vector<std::wstring> shadowRoots;
    bool shadowRootsLoaded = false;

    // Intact videos of the scan whose settings an index rebuild takes; loaded at most once a run.
    std::vector<std::vector<uint8_t>> videoRefs;
    bool videoRefsLoaded = false;

    WorkPool pool;
};

// Saves one work item (Result, counters, failure line). False when the run was stopped.
bool CopyItem(RecoverRun& run, const RecoverItem& item);

// Rates a streamed, saved file, repairs what can be repaired and adds its Result; counts it as
// saved. copyResult is Complete or Partial; content holds the file's bytes or is empty.
void CheckSavedFileGuarded(RecoverRun& run, const std::wstring& path, const Entry& entry, int32_t copyResult,
                           std::shared_ptr<std::vector<uint8_t>> content);

} // namespace Ntfs
