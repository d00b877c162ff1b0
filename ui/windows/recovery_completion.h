// The texts the main window shows when a recovery run ends: the summary of what was saved where,
// and the outcome of the check of the saved files. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/run_states.h"

namespace RecoveryCompletion {

// Counts of results by status, Intact to Unchecked.
using StatusCounts = std::array<uint64_t, 5>;

// The summary of a run that was not refused as a whole: saved files and destination, restore
// points, repairs, damage, the first failure lines and the stop note. Reads the state's counters.
std::wstring Summary(const Ntfs::RecoverState& state, const std::wstring& destination,
                     const std::vector<std::wstring>& failureLines, bool stopped);

// Results by status; a status above Unchecked is not counted.
StatusCounts CountByStatus(const std::vector<Ntfs::RecoverState::Result>& results);

// The paragraph appended to the summary when the saved files were checked.
std::wstring CheckText(const StatusCounts& counts);

} // namespace RecoveryCompletion
