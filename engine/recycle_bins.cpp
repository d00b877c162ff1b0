#include "engine/recycle_bins.h"

namespace Ntfs {

// Reading the recycle bins' $I records is not part of this build yet: nothing is linked.
std::vector<std::pair<uint32_t, std::wstring>> LinkRecycleEntries(Volume&, std::vector<Entry>&,
                                                                  const std::function<void(const Entry&)>&) {
    return {};
}

} // namespace Ntfs
