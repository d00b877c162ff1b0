// The source scan: the dispatch by kind of source and the NTFS structure walk.
#include <new>

#include "engine/ntfs_scan.h"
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

// The attribute list's bytes: resident in the record, or read through its runs.
std::vector<uint8_t> AttributeListBytes(NtfsScan& scan, RecordInfo& record) {
    if (record.attributeListResident)
        return std::move(record.attributeList);
    std::vector<uint8_t> bytes;
    if (record.attributeListSize > kMaxAttributeListBytes ||
        !ReadRuns(scan.volume, record.attributeListRuns, record.attributeListSize, bytes, scan.stop))
        bytes.clear();
    return bytes;
}

// A large, fragmented MFT keeps the rest of its run list in extension records named by its
// attribute list.
void AddMftExtensionExtents(NtfsScan& scan, RecordInfo& first) {
    std::vector<uint8_t> list = AttributeListBytes(scan, first);
    std::vector<uint8_t> buffer;
    for (size_t pos = 0; pos + kAttributeListEntryMin <= list.size();) {
        const uint8_t* entry = list.data() + pos;
        uint16_t length = LoadLE16(entry + 4);
        if (length < kAttributeListEntryMin || length > list.size() - pos)
            break;
        uint64_t record = LoadLE32(entry + 16) | static_cast<uint64_t>(LoadLE16(entry + 20)) << 32;
        if (LoadLE32(entry) == 0x80 && entry[6] == 0 && record != kMftRecord &&
            ReadMftRecord(scan.volume, scan.mftRuns, record, buffer)) {
            RecordInfo extension;
            ParseFileRecord(buffer.data(), static_cast<uint32_t>(buffer.size()), extension);
            for (DataExtent& extent : extension.dataExtents)
                if (extent.firstVcn != 0)
                    scan.mftExtents.push_back(std::move(extent));
        }
        pos += length;
    }
    scan.mftRuns = JoinExtents(scan.mftExtents);
}

bool ReadMftLayout(NtfsScan& scan) {
    Volume& volume = scan.volume;
    std::vector<uint8_t> first(volume.recordSize);
    if (!volume.ReadAt(volume.mftCluster * volume.clusterSize, first.data(), volume.recordSize) ||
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
    scan.mftRuns = JoinExtents(scan.mftExtents);
    if (record.hasAttributeList)
        AddMftExtensionExtents(scan, record);
    scan.recordCount = scan.mftDataSize / volume.recordSize;
    scan.state->scanTotal.store(scan.recordCount);
    return true;
}

void LoadClusterBitmap(NtfsScan& scan) {
    std::vector<uint8_t> buffer;
    if (!ReadMftRecord(scan.volume, scan.mftRuns, kBitmapRecord, buffer))
        return;
    RecordInfo record;
    ParseFileRecord(buffer.data(), static_cast<uint32_t>(buffer.size()), record);
    uint64_t size = FirstExtentSize(record.dataExtents);
    if (size == 0 || size > kMaxBitmapBytes)
        return;
    // Unreadable parts would read as free clusters and make overwritten files look intact: a
    // bitmap that was not read whole is not used (ratings then say the allocation is unknown).
    uint64_t failedBefore = scan.volume.failedReads.load();
    if (!ReadRuns(scan.volume, JoinExtents(record.dataExtents), size, scan.clusterBitmap, scan.stop) ||
        scan.volume.failedReads.load() != failedBefore)
        scan.clusterBitmap = {};
}

void CreateRecordTables(NtfsScan& scan) {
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

// A drive root as the user interface passes it: a letter, a colon and an optional backslash.
bool IsDriveRoot(const std::wstring& path) {
    return (path.size() == 2 || (path.size() == 3 && path[2] == L'\\')) && path[1] == L':';
}

} // namespace

void ScanImpl(std::shared_ptr<ScanState> state, StopToken stop) {
    // The recycle-bin view and format recovery of a disk or image are not part of this build yet:
    // they end with nothing found, never by reading some other source.
    if (state->sourcePath == L"::RECYCLE" || !state->diskPath.empty()) {
        SetLabel(*state, state->diskPath.empty() ? L"휴지통" : L"디스크");
        SetScanError(*state, L"이 스캔은 아직 지원하지 않습니다.");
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
        SetScanError(*state, L"FAT 와 exFAT 드라이브의 스캔은 아직 지원하지 않습니다.");
        return;
    }
    ScanNtfs(*scan);
}

} // namespace Ntfs
