// Stage 2 of the format run: an old record names clusters, not disk offsets, so each partition gets
// the cluster size under which its old folders' index blocks lie where their records say; then every
// old record goes to one partition, and the partitions that hold any are named.
#include <algorithm>
#include <cstring>

#include "engine/format_scan.h"

namespace Ntfs {
namespace {

// Finds each partition's cluster size by trial and assigns every old record to a partition.
// FitPartitions first sorts partitions and records by disk position, then lets FitOne test the
// cluster sizes by looking for index blocks on the disk. The number of blocks found becomes
// fitCount, which PartitionOf uses to choose between overlapping partitions, so all fits must be
// done before any record is assigned. The later stages index into both sorted lists and call
// PartitionOf themselves.
constexpr uint32_t kMaxProbedFolders = 32;
// 4096 comes first because an earlier size wins a tie.
constexpr uint32_t kSizesToTry[] = {4096, 512, 1024, 2048, 8192, 16384, 32768, 65536};

bool InPartition(const PartitionCandidate& candidate, uint64_t offset) {
    // Subtracting after the first test avoids start + length, which could pass 64 bits.
    return offset >= candidate.start && offset - candidate.start < candidate.length;
}

// Whether an "INDX" block begins at offset; a read that fails counts as none.
bool IndexBlockAt(FormatRun& run, uint64_t offset, std::vector<uint8_t>& sector) {
    if (offset > run.diskSize || run.diskSize - offset < 4096)
        return false;
    // Raw disk reads need whole sectors. For offset 4608 on a disk with 4096-byte sectors, the
    // sector at 4096 is read and the mark is looked for 512 bytes into it.
    uint64_t at = offset - offset % run.sectorSize;
    if (!run.volume.ReadAt(at, sector.data(), run.sectorSize))
        return false;
    return std::memcmp(sector.data() + (offset - at), "INDX", 4) == 0;
}

// The disk offset of cluster lcn of a partition; false when it passes 64 bits.
bool ClusterOffset(uint64_t start, uint64_t lcn, uint32_t size, uint64_t& offset) {
    if (lcn > (~0ull - start) / size)
        return false;
    offset = start + lcn * size;
    return true;
}

// Tries each cluster size on up to 32 folders and keeps the one that finds the most index blocks.
void FitOne(FormatRun& run, PartitionCandidate& candidate, std::vector<uint8_t>& sector) {
    std::vector<uint64_t> folders;
    for (const OldRecord& record : run.traces.records)
        if (record.isFolder && record.indexLcn > 0 && InPartition(candidate, record.position))
            folders.push_back(static_cast<uint64_t>(record.indexLcn));
    if (folders.size() > kMaxProbedFolders) {
        std::vector<uint64_t> kept;
        // Takes samples evenly over the whole list: of 100 folders it keeps numbers 0, 3, 6 and so
        // on up to 96. The list follows disk order, so the samples are spread over the partition.
        for (uint32_t i = 0; i < kMaxProbedFolders; ++i)
            kept.push_back(folders[uint64_t(i) * folders.size() / kMaxProbedFolders]);
        folders.swap(kept);
    }
    std::vector<uint32_t> sizes;
    if (candidate.bootClusterSize != 0)
        sizes.push_back(candidate.bootClusterSize);
    for (uint32_t size : kSizesToTry)
        if (size != candidate.bootClusterSize)
            sizes.push_back(size);
    // With no index block found, the boot sector's size or 4096 stays and fitCount is 0.
    uint32_t bestSize = candidate.bootClusterSize != 0 ? candidate.bootClusterSize : 4096;
    uint32_t bestCount = 0;
    for (uint32_t size : sizes) {
        uint32_t count = 0;
        for (uint64_t lcn : folders) {
            uint64_t offset = 0;
            if (ClusterOffset(candidate.start, lcn, size, offset) && IndexBlockAt(run, offset, sector))
                ++count;
        }
        // Only a strictly higher count replaces the best, so the boot sector's size, tried first,
        // wins a tie.
        if (count > bestCount) {
            bestCount = count;
            bestSize = size;
        }
    }
    candidate.clusterSize = bestSize;
    candidate.fitCount = bestCount;
    run.log += L"파티션 후보 시작 " + std::to_wstring(candidate.start) + L" 길이 " +
               std::to_wstring(candidate.length) + (candidate.inTable ? L" (지금 표)" : L" (흔적)") +
               L": 폴더 " + std::to_wstring(folders.size()) + L"개 중 " + std::to_wstring(bestCount) +
               L"개가 클러스터 " + std::to_wstring(bestSize) + L" 에 맞음\r\n";
}

} // namespace

// Returns the index of the partition that holds offset, or -1. Where candidates overlap, the
// higher fitCount wins, then the one in the current table, then the lower index. A trace with 30
// matches thus beats a table entry with 2.
int32_t PartitionOf(const std::vector<PartitionCandidate>& partitions, uint64_t offset) {
    int32_t best = -1;
    for (size_t i = 0; i < partitions.size(); ++i) {
        const PartitionCandidate& c = partitions[i];
        if (!InPartition(c, offset))
            continue;
        if (best < 0 || c.fitCount > partitions[best].fitCount ||
            (c.fitCount == partitions[best].fitCount && c.inTable && !partitions[best].inTable))
            best = static_cast<int32_t>(i);
    }
    return best;
}

void FitPartitions(FormatRun& run) {
    auto& partitions = run.traces.partitions;
    std::stable_sort(
        partitions.begin(), partitions.end(),
        [](const PartitionCandidate& a, const PartitionCandidate& b) { return a.start < b.start; });
    // Done before recordPartition is filled, since that list is matched to the records by index.
    std::stable_sort(run.traces.records.begin(), run.traces.records.end(),
                     [](const OldRecord& a, const OldRecord& b) { return a.position < b.position; });
    std::vector<uint8_t> sector(std::max<uint32_t>(4096, run.sectorSize));
    for (PartitionCandidate& candidate : partitions)
        FitOne(run, candidate, sector);
    run.recordPartition.assign(run.traces.records.size(), -1);
    for (size_t i = 0; i < run.traces.records.size(); ++i) {
        int32_t p = PartitionOf(partitions, run.traces.records[i].position);
        run.recordPartition[i] = p;
        if (p >= 0)
            ++partitions[p].recordCount;
    }
    // Labels are numbered in disk order and only for partitions that hold records or are in the
    // table; the others keep no number, so the labels have no gaps.
    uint32_t k = 0;
    for (PartitionCandidate& candidate : partitions)
        if (candidate.recordCount > 0 || candidate.inTable)
            candidate.label = L"파티션 " + std::to_wstring(++k) + L":\\";
    MarkStage(run, L"2단계 파티션·클러스터 맞추기");
}

} // namespace Ntfs
