// The source scan: the dispatch by kind of source and the NTFS structure walk.
#include <algorithm>
#include <limits>
#include <new>
#include <unordered_set>

#include "engine/carving.h"
#include "engine/fat_scan.h"
#include "engine/format_scan.h"
#include "engine/ntfs_scan.h"
#include "engine/recycle_bins.h"
#include "engine/scan.h"
#include "storage/byte_order.h"

namespace Ntfs {
namespace {

constexpr uint64_t kMftRecord = 0;
constexpr uint64_t kBitmapRecord = 6;
constexpr uint64_t kMaxBitmapBytes = 1073741824;
// The table's own attribute list is read whole; a real one is a few KiB.
constexpr uint64_t kMaxAttributeListBytes = 16777216;
constexpr uint32_t kAttributeListEntryMin = 26;

void SetLabel(ScanState& state, const std::wstring& label) {
    ExclusiveLock hold(state.lock);
    state.sourceLabel = label;
}

uint64_t FirstExtentSize(const std::vector<DataExtent>& extents) {
    uint64_t size = 0;
    for (const DataExtent& extent : extents)
        if (extent.firstVcn == 0)
            size = extent.dataSize;
    return size;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return b > ~0ull - a ? ~0ull : a + b;
}

uint64_t RunBytes(const Run& run, uint32_t clusterSize) {
    uint64_t bytes = 0;
    return __builtin_mul_overflow(run.length, clusterSize, &bytes) ? ~0ull : bytes;
}

// Clusters the runs of extents hold, counted once per run.
uint64_t CoveredClusters(const std::vector<DataExtent>& extents) {
    uint64_t clusters = 0;
    for (const DataExtent& extent : extents)
        for (const Run& run : extent.runs)
            clusters = SaturatingAdd(clusters, run.length);
    return clusters;
}

// A large, fragmented MFT keeps the rest of its run list in extension records named by its
// attribute list.
void AddMftExtensionExtents(NtfsScan& scan, RecordInfo& first) {
    std::vector<uint8_t> list = AttributeListBytes(scan, first);
    Volume& volume = scan.volume;
    uint64_t wanted = scan.mftDataSize / volume.clusterSize + (scan.mftDataSize % volume.clusterSize != 0);
    AddListedMftExtents(list, std::min(wanted, volume.clusterCount), scan.mftExtents,
                        [&scan](uint64_t record, std::vector<uint8_t>& buffer) {
                            return ReadMftRecord(scan.volume, scan.mftRuns, record, buffer);
                        });
    scan.mftRuns = JoinExtents(scan.mftExtents);
}

// The table's runs as far as they stay on the volume: a run reaching past the last cluster is cut
// there and nothing after it is kept, since no record can lie outside the volume.
std::vector<Run> ClipToVolume(std::vector<Run> runs, uint64_t clusterCount) {
    for (size_t i = 0; i < runs.size(); ++i) {
        Run& run = runs[i];
        if (run.start < 0)
            continue;
        uint64_t start = static_cast<uint64_t>(run.start);
        if (start < clusterCount && run.length <= clusterCount - start)
            continue;
        if (start < clusterCount) {
            run.length = clusterCount - start;
            ++i;
        }
        runs.resize(i);
        break;
    }
    return runs;
}

// Records the table can have: its data size bounds it, and so do the bytes its runs cover and the
// volume's and the device's own sizes. A data size read off the disk alone could name 2^40 records.
uint64_t BoundedRecordCount(const NtfsScan& scan) {
    const Volume& volume = scan.volume;
    uint64_t covered = 0;
    for (const Run& run : scan.mftRuns)
        covered = SaturatingAdd(covered, RunBytes(run, volume.clusterSize));
    uint64_t volumeBytes = 0;
    if (__builtin_mul_overflow(volume.clusterCount, volume.clusterSize, &volumeBytes))
        volumeBytes = ~0ull;
    // A boot sector can claim a volume far larger than the device behind it.
    if (volume.deviceSize != 0)
        volumeBytes = std::min(volumeBytes, volume.deviceSize);
    return std::min({scan.mftDataSize, covered, volumeBytes}) / volume.recordSize;
}

bool ReadMftLayout(NtfsScan& scan) {
    Volume& volume = scan.volume;
    std::vector<uint8_t> first(volume.recordSize);
    uint64_t firstAt = 0;
    if (volume.mftCluster >= volume.clusterCount ||
        __builtin_mul_overflow(volume.mftCluster, volume.clusterSize, &firstAt) ||
        !volume.ReadAt(firstAt, first.data(), volume.recordSize) ||
        !ApplyFileFixup(first.data(), volume.recordSize, nullptr)) {
        SetScanError(*scan.state, L"MFT 를 읽을 수 없습니다.");
        return false;
    }
    RecordInfo record;
    ParseFileRecord(first.data(), volume.recordSize, record);
    if (record.dataExtents.empty()) {
        SetScanError(*scan.state, L"MFT 위치 정보를 찾을 수 없습니다.");
        return false;
    }
    scan.mftHasAttributeList = record.hasAttributeList;
    scan.mftExtents = std::move(record.dataExtents);
    scan.mftDataSize = FirstExtentSize(scan.mftExtents);
    scan.mftRuns = ClipToVolume(JoinExtents(scan.mftExtents), volume.clusterCount);
    if (record.hasAttributeList) {
        AddMftExtensionExtents(scan, record);
        scan.mftRuns = ClipToVolume(std::move(scan.mftRuns), volume.clusterCount);
    }
    scan.recordCount = BoundedRecordCount(scan);
    scan.state->scanTotal.store(scan.recordCount);
    return true;
}

// Bytes of the non-sparse runs, which alone hold bitmap bytes.
uint64_t AllocatedBytes(const std::vector<Run>& runs, uint32_t clusterSize) {
    uint64_t bytes = 0;
    for (const Run& run : runs)
        if (run.start >= 0)
            bytes = SaturatingAdd(bytes, RunBytes(run, clusterSize));
    return bytes;
}

void LoadClusterBitmap(NtfsScan& scan) {
    std::vector<uint8_t> buffer;
    if (!ReadMftRecord(scan.volume, scan.mftRuns, kBitmapRecord, buffer))
        return;
    RecordInfo record;
    ParseFileRecord(buffer.data(), static_cast<uint32_t>(buffer.size()), record);
    const Volume& volume = scan.volume;
    // One bit per cluster is all the ratings read; a data size off the disk could ask for far more.
    uint64_t needed = volume.clusterCount / 8 + (volume.clusterCount % 8 != 0);
    uint64_t size = FirstExtentSize(record.dataExtents);
    std::vector<Run> runs = JoinExtents(record.dataExtents);
    // Bits the bitmap does not hold would read as free clusters and make overwritten files look
    // intact: a bitmap shorter than the volume needs is as unusable as one that cannot be read.
    if (needed == 0 || size < needed || AllocatedBytes(runs, volume.clusterSize) < needed)
        return;
    uint64_t wholeClusters = (needed + volume.clusterSize - 1) / volume.clusterSize * volume.clusterSize;
    size = std::min(size, wholeClusters);
    if (size > kMaxBitmapBytes)
        return;
    uint64_t failedBefore = scan.volume.failedReads.load();
    if (!ReadRuns(scan.volume, runs, size, scan.clusterBitmap, scan.stop) ||
        scan.volume.failedReads.load() != failedBefore)
        scan.clusterBitmap = {};
}

void CreateRecordTables(NtfsScan& scan) {
    // The count is bounded by the volume, yet a large volume can still name more records than a
    // 32-bit process can index.
    if (scan.recordCount > std::numeric_limits<size_t>::max())
        return;
    try {
        scan.tables.recordSequence.assign(static_cast<size_t>(scan.recordCount), 0);
        scan.tables.recordState.assign(static_cast<size_t>(scan.recordCount), 2);
    } catch (const std::exception&) {
        // Without them the walk still finds entries; only the extra sources are skipped.
        scan.tables.recordSequence = {};
        scan.tables.recordState = {};
    }
}

void WalkMft(NtfsScan& scan) {
    ScanState& state = *scan.state;
    Volume& volume = scan.volume;
    RecordSinkContext sink{volume.recordSize,  scan.stats, scan.tables, scan.clusterBitmap, volume,
                           volume.clusterSize, state};
    MftReader reader{volume.clusterSize,
                     volume.recordSize,
                     scan.mftRuns,
                     scan.recordCount,
                     scan.stop,
                     volume,
                     scan.stats,
                     sink,
                     state};
    reader.Run();
}

void ScanNtfs(NtfsScan& scan) {
    if (!ReadMftLayout(scan))
        return;
    LoadClusterBitmap(scan);
    CreateRecordTables(scan);
    WalkMft(scan);
    if (scan.stop.Stopped())
        scan.state->stopped.store(true);
    if (!scan.stop.Stopped() && !scan.tables.recordState.empty())
        ScanExtraSources(scan);
    FinishNtfsScan(scan);
}

// A FAT12/16/32 or exFAT drive: the folder walk, then the recycle-bin link and, in a deep scan, the
// carving of the clusters the walk found free. The bitmap stays with the state in both kinds.
void ScanFatVolume(Volume& volume, ScanState& state, const StopToken& stop) {
    std::vector<uint8_t> bitmap;
    FatScanner scanner(volume, state, stop);
    ScanFat(scanner, bitmap);
    if (stop.Stopped())
        state.stopped.store(true);
    state.phase.store(2);
    {
        ExclusiveLock hold(state.lock);
        for (const auto& [index, folder] : LinkRecycleEntries(volume, state.entries, {}))
            if (index < state.entries.size())
                state.entries[index].folder.Assign(folder);
    }
    if (state.deep && !stop.Stopped() && !bitmap.empty()) {
        state.phase.store(1);
        CarveFreeSpace(volume, bitmap, state, stop);
        if (stop.Stopped())
            state.stopped.store(true);
    }
    state.clusterBitmap = std::move(bitmap);
    state.readFailures.store(volume.failedReads.load());
    state.phase.store(2);
}

// A drive root as the user interface passes it: a letter, a colon and an optional backslash.
bool IsDriveRoot(const std::wstring& path) {
    return (path.size() == 2 || (path.size() == 3 && path[2] == L'\\')) && path[1] == L':';
}

} // namespace

std::vector<uint8_t> AttributeListBytes(NtfsScan& scan, RecordInfo& record) {
    if (record.attributeListResident)
        return std::move(record.attributeList);
    std::vector<uint8_t> bytes;
    if (record.attributeListSize > kMaxAttributeListBytes ||
        !ReadRuns(scan.volume, record.attributeListRuns, record.attributeListSize, bytes, scan.stop))
        bytes.clear();
    return bytes;
}

void AddListedMftExtents(const std::vector<uint8_t>& list, uint64_t wantedClusters,
                         std::vector<DataExtent>& extents, const MftRecordReader& readRecord) {
    // A crafted list can name one extension record thousands of times; each is read once, and the
    // walk ends once the pieces hold every cluster the table needs.
    std::unordered_set<uint64_t> seen;
    uint64_t covered = CoveredClusters(extents);
    std::vector<uint8_t> buffer;
    for (size_t pos = 0; pos + kAttributeListEntryMin <= list.size() && covered < wantedClusters;) {
        const uint8_t* entry = list.data() + pos;
        uint16_t length = LoadLE16(entry + 4);
        if (length < kAttributeListEntryMin || length > list.size() - pos)
            break;
        pos += length;
        uint64_t record = LoadLE32(entry + 16) | static_cast<uint64_t>(LoadLE16(entry + 20)) << 32;
        if (LoadLE32(entry) != 0x80 || entry[6] != 0 || record == kMftRecord || !seen.insert(record).second ||
            !readRecord(record, buffer))
            continue;
        RecordInfo extension;
        ParseFileRecord(buffer.data(), static_cast<uint32_t>(buffer.size()), extension);
        for (DataExtent& extent : extension.dataExtents) {
            if (extent.firstVcn == 0)
                continue;
            for (const Run& run : extent.runs)
                covered = SaturatingAdd(covered, run.length);
            extents.push_back(std::move(extent));
        }
    }
}

void ScanImpl(std::shared_ptr<ScanState> state, StopToken stop) {
    // The recycle-bin view reads the live bins through the file system, no raw sector.
    if (state->sourcePath == L"::RECYCLE") {
        SetLabel(*state, L"휴지통");
        ScanRecycleBins(*state, stop);
        if (stop.Stopped())
            state->stopped.store(true);
        state->phase.store(2);
        return;
    }
    // Format recovery reads the whole disk or image for the traces of old file systems.
    if (!state->diskPath.empty()) {
        FormatScan(*state, stop);
        if (stop.Stopped())
            state->stopped.store(true);
        return;
    }
    if (!IsDriveRoot(state->sourcePath)) {
        SetScanError(*state,
                     L"드라이브를 열 수 없습니다. (오류 " + std::to_wstring(ERROR_INVALID_NAME) + L")");
        return;
    }
    // The scan's tables can be large; they live on the heap for the length of the run.
    auto scan = std::make_unique<NtfsScan>();
    scan->state = state;
    scan->stop = stop;
    std::wstring error;
    if (!scan->volume.OpenVolume(state->sourcePath, error)) {
        SetScanError(*state, error);
        return;
    }
    state->clusterSize = static_cast<int32_t>(scan->volume.clusterSize);
    SetLabel(*state, scan->volume.FileSystemName());
    if (scan->volume.fsKind != FsKind::Ntfs) {
        ScanFatVolume(scan->volume, *state, stop);
        return;
    }
    ScanNtfs(*scan);
}

} // namespace Ntfs
