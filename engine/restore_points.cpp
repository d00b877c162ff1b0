#include "engine/scan.h"

namespace Ntfs {

// Restore-point matching is not part of this build yet.
void MatchShadowCopies(ScanState&, const StopToken&) {}

} // namespace Ntfs
