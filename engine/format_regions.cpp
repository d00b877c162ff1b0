// The regions a quick format scan reads: a sparse sample of the disk for old file records, grown
// into every stretch around a sample that holds one, plus the disk's and the partitions' ends and
// the neighbourhood of each master file table a boot sector names. A deep scan reads everything.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "engine/format_scan.h"
#include "storage/byte_order.h"

namespace Ntfs {
namespace {

constexpr uint64_t kMiB = 1u << 20;
constexpr uint32_t kSample = 4096;
// Caps the sampling reads on large disks: up to 16 GiB the samples lie 1 MiB apart, beyond that
// the spacing grows instead of the count.
constexpr uint64_t kMaxSamples = 16384;
constexpr int kMaxMisses = 4;

// Collects regions that may overlap and come in any order; FindQuickRegions sorts and merges them
// at the end. The one sample buffer is overwritten by every read, so a pointer into it holds only
// until the next ReadSample.
struct Sampler {
    FormatRun& run;
    ByteRanges regions;
    alignas(4096) uint8_t sample[kSample];

    explicit Sampler(FormatRun& run) : run(run) {}

    bool ReadSample(uint64_t offset) {
        // The first test keeps the subtraction from wrapping when offset lies past the disk's end.
        if (offset > run.diskSize || run.diskSize - offset < kSample)
            return false;
        return run.volume.ReadAt(offset, sample, kSample);
    }

    // Tests the four 1 KiB steps of one sample for a record signature. A failed read counts as no
    // record, so unreadable places end a stretch like empty ones.
    bool SampleHasRecord(uint64_t offset) {
        if (!ReadSample(offset))
            return false;
        for (uint32_t slot = 0; slot < kSample; slot += 1024)
            if (std::memcmp(sample + slot, "FILE", 4) == 0)
                return true;
        return false;
    }

    void AddRegion(uint64_t start, uint64_t end) {
        start -= start % kMiB;
        // Rounds outward to whole MiB: 1.5 to 2.5 MiB becomes 1 to 3 MiB. An end within the last
        // MiB of the 64-bit range stays as it is, since rounding up could wrap to 0.
        end = end % kMiB == 0 || end > ~0ull - kMiB ? end : end + (kMiB - end % kMiB);
        end = std::min(end, run.diskSize);
        if (start < end)
            regions.emplace_back(start, end);
    }

    bool InsideRegion(uint64_t offset) const {
        for (const auto& region : regions)
            if (region.first <= offset && offset < region.second)
                return true;
        return false;
    }

    // Probes the start of each MiB around the hit. Backward it ends at the first miss; forward it
    // bears gaps of up to three. The hit's own MiB is kept even without a record in its sample,
    // which matters for boot-sector candidates.
    void GrowRegion(uint64_t hit) {
        uint64_t h = hit - hit % kMiB;
        if (InsideRegion(h))
            return;
        uint64_t first = h;
        while (first > 0 && !run.stop.Stopped() && SampleHasRecord(first - kMiB))
            first -= kMiB;
        uint64_t last = h;
        if (h < run.diskSize) {
            int misses = 0;
            // Only a hit moves last, so trailing misses are not kept. From 100 MiB with hits at
            // 100, 101 and 104, the misses at 105 to 108 end the walk and the region is 100 to 105
            // MiB.
            for (uint64_t j = h; misses < kMaxMisses && !run.stop.Stopped();) {
                if (SampleHasRecord(j)) {
                    last = j;
                    misses = 0;
                } else {
                    ++misses;
                }
                j += kMiB;
                if (j >= run.diskSize)
                    break;
            }
        }
        uint64_t end = std::min(last + kMiB, run.diskSize);
        if (first < end)
            regions.emplace_back(first, end);
    }
};

// The master file table a boot sector at the given place names, by offset: 3 "NTFS    ",
// 11 u16 bytes per sector, 13 sectors per cluster (above 128: 2^(256 - value)), 40 u64 total
// sectors, 48 u64 the MFT's cluster. False when a field is zero or the offset passes 64 bits.
bool BootFields(const uint8_t* sector, uint64_t& bytesPerSector, uint64_t& sectorsPerCluster, uint64_t& total,
                uint64_t& mftCluster) {
    if (std::memcmp(sector + 3, "NTFS    ", 8) != 0)
        return false;
    bytesPerSector = LoadLE16(sector + 11);
    uint8_t spc = sector[13];
    if (spc > 128) {
        // Bounds the shift: 244 gives 2^12 = 4096 sectors per cluster, while 129 would ask for
        // 2^127.
        if (256 - spc > 21)
            return false;
        sectorsPerCluster = 1ull << (256 - spc);
    } else {
        sectorsPerCluster = spc;
    }
    total = LoadLE64(sector + 40);
    mftCluster = LoadLE64(sector + 48);
    // Callers divide by these two, so zero is refused here; total is left for the caller to test.
    return bytesPerSector != 0 && sectorsPerCluster != 0;
}

// clusterBytes must not be zero. Dividing first shows whether the sum fits 64 bits: cluster 786432
// of 4096 bytes in a volume at 1 MiB gives 3073 MiB.
bool MftOffset(uint64_t volumeStart, uint64_t mftCluster, uint64_t clusterBytes, uint64_t& offset) {
    if (mftCluster > (~0ull - volumeStart) / clusterBytes)
        return false;
    offset = volumeStart + mftCluster * clusterBytes;
    return true;
}

void AddCandidates(Sampler& s, const std::vector<PartitionCandidate>& table,
                   std::vector<uint64_t>& candidates) {
    const uint64_t disk = s.run.diskSize;
    std::vector<uint64_t> primary;
    for (const PartitionCandidate& p : table) {
        if (p.start >= disk)
            continue;
        s.AddRegion(p.start, p.start + kMiB);
        if (p.length > kMiB && p.length <= ~0ull - p.start)
            s.AddRegion(p.start + p.length - kMiB, p.start + p.length);
        uint64_t bps = 0, spc = 0, total = 0, mft = 0, offset = 0;
        // The backup boot sector in the partition's last sector.
        if (p.length >= s.run.sectorSize && p.length <= ~0ull - p.start && disk >= kSample) {
            uint64_t t = p.start + p.length - s.run.sectorSize;
            // Reads the aligned 4 KiB around the sector: for a partition from 1 to 101 MiB with
            // 512-byte sectors, t is 101 MiB - 512 and the sector sits 3584 bytes into the sample.
            if (t <= disk - kSample && s.ReadSample(t - t % kSample)) {
                const uint8_t* sector = s.sample + t % kSample;
                // The volume's start is counted back from its backup sector, so it need not equal
                // p.start. The total <= t / bps test keeps that subtraction from going below zero.
                if (t % kSample + 512 <= kSample && BootFields(sector, bps, spc, total, mft) && total != 0 &&
                    total <= t / bps && MftOffset(t - total * bps, mft, spc * bps, offset))
                    candidates.push_back(offset);
            }
        }
        if (s.ReadSample(p.start) && BootFields(s.sample, bps, spc, total, mft) &&
            MftOffset(p.start, mft, spc * bps, offset))
            primary.push_back(offset);
    }
    candidates.insert(candidates.end(), primary.begin(), primary.end());
}

} // namespace

ByteRanges FindQuickRegions(FormatRun& run, const std::vector<PartitionCandidate>& table) {
    ScanState& state = run.state;
    state.sampleStep.store(1);
    Sampler s(run);
    s.AddRegion(0, kMiB);
    std::vector<uint64_t> candidates;
    AddCandidates(s, table, candidates);
    // Rounds the spacing up to whole MiB: a 1 TiB disk gives 64 MiB and 16384 samples.
    uint64_t step = std::max<uint64_t>(kMiB, (run.diskSize / kMaxSamples + kMiB - 1) / kMiB * kMiB);
    uint64_t samples = run.diskSize / step;
    state.scanTotal.store(samples + candidates.size());
    state.scanDone.store(0);
    // Candidates go first, so the sampling loop can skip what they already cover. Duplicates cost
    // little, as GrowRegion returns at once inside a known region.
    for (uint64_t candidate : candidates) {
        if (run.stop.Stopped())
            break;
        if (candidate < run.diskSize)
            s.GrowRegion(candidate);
        state.scanDone.fetch_add(1);
    }
    for (uint64_t i = 0; i < samples; ++i) {
        if (run.stop.Stopped())
            break;
        while (state.paused.load() && !run.stop.Stopped())
            Sleep(100);
        if (run.stop.Stopped())
            break;
        uint64_t offset = i * step;
        if (!s.InsideRegion(offset) && s.SampleHasRecord(offset))
            s.GrowRegion(offset);
        state.scanDone.fetch_add(1);
    }
    // Merging needs the order by start. Without it ReadRegion would read overlaps twice and the
    // detectors would take the same records again.
    std::sort(s.regions.begin(), s.regions.end());
    ByteRanges merged;
    for (const auto& region : s.regions) {
        // Touching regions join too, and max keeps a contained region from shortening the one
        // around it: 0-4, 1-2 and 4-6 become 0-6.
        if (!merged.empty() && region.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, region.second);
        else
            merged.push_back(region);
    }
    uint64_t total = 0;
    for (const auto& region : merged)
        total += region.second - region.first;
    run.log += L"빠른 스캔: 옛 MFT 자리 후보 " + std::to_wstring(candidates.size()) + L"곳, 표본 " +
               std::to_wstring(samples) + L"곳(" + std::to_wstring(step / kMiB) + L"MB 간격), 읽을 구간 " +
               std::to_wstring(merged.size()) + L"개 " + std::to_wstring(total / kMiB) + L"MB\r\n";
    MarkStage(run, L"빠른 스캔 자리 찾기");
    state.sampleStep.store(2);
    // Progress now counts MiB, the unit ReadRegion stores in scanDone; the floor of 1 keeps the
    // total from being zero.
    state.scanTotal.store(std::max<uint64_t>(1, total / kMiB));
    state.scanDone.store(0);
    return merged;
}

} // namespace Ntfs
