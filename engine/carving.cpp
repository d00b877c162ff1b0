#include "engine/carving.h"

namespace Ntfs {

// Signature carving is not part of this build yet: a deep scan finds what the structures hold.
void CarveFreeSpace(Volume&, const std::vector<uint8_t>&, ScanState&, const StopToken&) {}

void MergeCarvedNames(Volume&, const std::vector<uint8_t>&, ScanState&) {}

} // namespace Ntfs
