#include "engine/ntfs_scan.h"

namespace Ntfs {

// The $LogFile, index-slack and change-journal readers are not part of this build yet; their
// counters stay 0 in the report.
void ScanExtraSources(NtfsScan&) {}

} // namespace Ntfs
