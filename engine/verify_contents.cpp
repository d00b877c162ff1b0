#include "engine/scan.h"

namespace Ntfs {

// Content verification is not part of this build yet: ratings stay those of the allocation.
void VerifyContents(ScanState&, const StopToken&, const std::vector<uint8_t>*) {}

} // namespace Ntfs
