// The recovery job: saves chosen found items to a destination on another drive, one Result per
// saved or failed file. The user interface starts it on its job thread and polls the state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/run_states.h"
#include "storage/threads.h"

namespace Ntfs {

// Saves the entries of scan named by rows (indexes; chosen folders bring everything in them) into
// dest. keepFolder, when not empty, is a folder text whose structure below it is reproduced.
// Every outcome is in state; finished is set last.
void Recover(std::shared_ptr<ScanState> scan, std::vector<uint32_t> rows, std::wstring dest,
             std::shared_ptr<RecoverState> state, StopToken stop, std::wstring keepFolder);

// Marks the whole run as refused with text (under the state's lock).
void SetRecoverError(RecoverState& state, const std::wstring& text);

// Appends one Result (under the state's lock); a Result that cannot be stored is dropped.
void AddResult(RecoverState& state, const std::wstring& path, uint64_t size, uint8_t status,
               const std::wstring& note);

// Counts entry as not saved: its size as done, a WontOpen Result and a failure line with message.
void RecordFailure(RecoverState& state, const Entry& entry, const std::wstring& message);

} // namespace Ntfs
