// The recovery's video step: a saved MP4/MOV video that lacks its index gets a new one built from
// its own data, with the settings of intact videos of the same scan (the reference videos, loaded
// from the source at most once per run). Job thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/recover_run.h"

namespace Ntfs {

// Reads up to four intact videos of the scan (content check passed, 4 KiB to 64 MiB) from the
// run's open source into refs, in entry order. Silent on every failure.
void LoadVideoRefs(Volume& volume, ScanState& scan, std::vector<std::vector<uint8_t>>& refs,
                   const StopToken& stop);

// The step for a file saved at path (copy result Complete or Partial): true when its index was
// rebuilt and its Result recorded (the file then gets no post-save check); false sends it on to
// the check. Empties kept when it tries a rebuild, so that a failed one is read back from disk.
bool RebuildSavedVideo(RecoverRun& run, const std::wstring& path, const Entry& entry,
                       std::vector<uint8_t>* kept);

} // namespace Ntfs
