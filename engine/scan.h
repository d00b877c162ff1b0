// The scan job and the source scan it runs. The user interface fills the state's inputs
// (sourcePath, diskPath, deep), starts Scan on its job thread and polls the state.
#pragma once

#include <memory>
#include <vector>

#include "storage/run_states.h"
#include "storage/threads.h"

namespace Ntfs {

// The whole scan run: the source scan, then (unless stopped or failed) the restore-point match and
// the content verification. Always ends with phase 2 and finished set, also after an exception.
void Scan(std::shared_ptr<ScanState> state, StopToken stop);

// The deep part of a finished quick scan of a drive on the same state: carving of the free clusters
// its kept bitmap shows (consumed), naming of the carved files on NTFS and the content check. The
// caller has cleared finished, stopped and the carving counters and set phase 1. Never throws;
// always ends with phase 2 and finished set.
void DeepContinue(std::shared_ptr<ScanState> state, StopToken stop);

// The source scan: picks the kind of source and finds its deleted items. Failures are reported in
// the state's message.
void ScanImpl(std::shared_ptr<ScanState> state, StopToken stop);

// Marks deleted files with an intact same-size copy in a restore point.
void MatchShadowCopies(ScanState& state, const StopToken& stop);

// Rates found files by their contents; bitmap is the volume's cluster bitmap (possibly empty).
void VerifyContents(ScanState& state, const StopToken& stop, const std::vector<uint8_t>* bitmap);

} // namespace Ntfs
