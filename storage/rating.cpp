// Rating an entry by how much of its data the volume has given to other files since.
#include <algorithm>
#include <bit>

#include "storage/byte_order.h"
#include "storage/entry.h"

namespace Ntfs {

uint64_t CountSetBits(const std::vector<uint8_t>& bitmap, uint64_t first, uint64_t count) {
    uint64_t bits = static_cast<uint64_t>(bitmap.size()) * 8;
    if (first >= bits)
        return count;
    // Clusters past the end of the bitmap count as in use: nothing says they are free.
    uint64_t result = 0;
    if (count > bits - first) {
        result = count - (bits - first);
        count = bits - first;
    }
    uint64_t bit = first;
    uint64_t end = first + count;
    const uint8_t* bytes = bitmap.data();
    for (; bit < end && bit % 8 != 0; ++bit)
        result += bytes[bit / 8] >> (bit % 8) & 1;
    for (; end - bit >= 64; bit += 64)
        result += std::popcount(LoadLE64(bytes + bit / 8));
    for (; end - bit >= 8; bit += 8)
        result += std::popcount(bytes[bit / 8]);
    for (; bit < end; ++bit)
        result += bytes[bit / 8] >> (bit % 8) & 1;
    return result;
}

namespace {

// Clusters [first, first + count) of the volume.
struct ClusterRange {
    uint64_t first;
    uint64_t count;
};

// How many VCNs of an entry's runs are rated: those its size needs. Compressed data is stored in
// whole compression units with fewer clusters allocated than the size needs, so its runs are
// rated over the units the size spans (all ones when that passes 64 bits).
uint64_t ClustersToRate(const Entry& entry, uint64_t needed) {
    if (!entry.compressed)
        return needed;
    if (entry.compressionUnit >= 64)
        return ~0ull;
    uint64_t unit = 1ull << entry.compressionUnit;
    uint64_t rounded = 0;
    if (__builtin_add_overflow(needed, (unit - needed % unit) % unit, &rounded))
        return ~0ull;
    return rounded;
}

// Clusters in use among the ranges, each cluster counted once however many runs name it (runs
// crafted to repeat the whole volume would otherwise cost a pass over the bitmap each). Sorts the
// ranges; sets covered to the clusters they span together.
uint64_t CountUsedOnce(std::vector<ClusterRange>& ranges, const std::vector<uint8_t>& bitmap,
                       uint64_t& covered) {
    std::sort(ranges.begin(), ranges.end(),
              [](const ClusterRange& a, const ClusterRange& b) { return a.first < b.first; });
    uint64_t used = 0;
    uint64_t countedTo = 0; // clusters below this were counted already
    covered = 0;
    for (const ClusterRange& range : ranges) {
        uint64_t first = std::max(range.first, countedTo);
        uint64_t end = range.first + range.count; // within the volume, so it does not wrap
        if (end <= first)
            continue;
        used += CountSetBits(bitmap, first, end - first);
        covered += end - first;
        countedTo = end;
    }
    return used;
}

} // namespace

int32_t OverwriteRating(const Entry& entry, const std::vector<uint8_t>& bitmap, uint64_t clusterCount,
                        uint32_t clusterSize) {
    if (entry.isFolder)
        return Rating::Good;
    if (entry.origin == EntryOrigin::IndexName && !entry.carved)
        return Rating::NoLocation;
    if (!entry.resident && entry.runs.empty() && entry.size > 0)
        return Rating::NoLocation;
    if (entry.encrypted)
        return Rating::Encrypted;
    if (entry.size == 0)
        return Rating::Good;
    if (entry.resident)
        return entry.residentData.size() >= entry.size ? Rating::Good : Rating::Bad;
    if (clusterSize == 0)
        return Rating::Bad;
    uint64_t needed = entry.size / clusterSize + (entry.size % clusterSize != 0);
    // Every count below stays within limit, so none of them can wrap.
    const uint64_t limit = ClustersToRate(entry, needed);
    uint64_t counted = 0;
    uint64_t missing = 0;
    std::vector<ClusterRange> ranges;
    for (const Run& run : entry.runs) {
        if (counted >= limit)
            break;
        uint64_t take = std::min(run.length, limit - counted);
        if (run.start == kMissingRun) {
            missing += take;
        } else if (run.start >= 0) {
            uint64_t start = static_cast<uint64_t>(run.start);
            if (take > clusterCount || start > clusterCount - take)
                return Rating::Bad; // the run leaves the volume
            if (take > 0)
                ranges.push_back({start, take});
        }
        counted += take;
    }
    if (!entry.compressed && counted < needed)
        return Rating::Bad; // the runs are too short for the size
    if (bitmap.empty())
        return Rating::Medium;
    uint64_t allocated = 0;
    uint64_t used = CountUsedOnce(ranges, bitmap, allocated);
    // A piece whose location was lost counts as overwritten: its data cannot come back.
    used += missing;
    uint64_t nonSparse = allocated + missing;
    if (used == 0)
        return Rating::Good;
    return used >= nonSparse - used ? Rating::Bad : Rating::Medium;
}

} // namespace Ntfs
