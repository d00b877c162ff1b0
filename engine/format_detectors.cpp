// The slot detectors of the format run's disk read: old NTFS file records, old folder index blocks
// and NTFS boot sectors. Each rejects on its first bytes before any copy; nothing here reads the disk.
#include <algorithm>
#include <cstring>

#include "engine/format_scan.h"
#include "storage/byte_order.h"

namespace Ntfs {
namespace {

constexpr uint64_t kMaxClusterBytes = 2u << 20;

const DataExtent* ExtentAtVcnZero(const std::vector<DataExtent>& extents) {
    for (const DataExtent& extent : extents)
        if (extent.firstVcn == 0)
            return &extent;
    return nullptr;
}

OldRecord MakeOldRecord(RecordInfo& info, uint64_t abs, uint32_t number) {
    OldRecord r;
    r.position = abs;
    r.recordNumber = number;
    r.sequence = info.sequence;
    r.isFolder = info.isDirectory;
    r.inUse = info.inUse;
    r.name = std::move(info.name);
    r.parent = info.parentReference;
    if (info.hasStandardInfo) {
        r.created = info.siCreated;
        r.modified = info.siModified;
        r.changed = info.siChanged;
        r.accessed = info.siAccessed;
    } else {
        r.created = info.fnCreated;
        r.modified = info.fnModified;
        r.changed = info.fnChanged;
        r.accessed = info.fnAccessed;
    }
    r.attributes = info.siAttributes;
    r.size = info.fnSize;
    if (const DataExtent* first = ExtentAtVcnZero(info.dataExtents))
        r.size = first->dataSize;
    if (info.dataResident)
        r.size = info.residentData.size();
    r.hasData = info.hasData;
    r.resident = info.dataResident;
    r.compressed = info.compressed;
    r.encrypted = info.encrypted;
    r.compressionUnit = info.compressionUnit;
    r.residentData = std::move(info.residentData);
    r.extents = std::move(info.dataExtents);
    if (const DataExtent* index = ExtentAtVcnZero(info.indexExtents))
        if (!index->runs.empty() && index->runs.front().start > 0)
            r.indexLcn = index->runs.front().start;
    return r;
}

std::wstring Utf16At(const uint8_t* p, uint32_t units) {
    std::wstring text(units, L'\0');
    for (uint32_t i = 0; i < units; ++i)
        text[i] = static_cast<wchar_t>(LoadLE16(p + 2 * i));
    return text;
}

} // namespace

// FILE record header, by offset: 4 u16 update-sequence offset, 20 u16 first attribute,
// 24 u32 bytes in use, 28 u32 allocated size (1024 or 4096), 44 u32 the record's own number.
void TakeFileRecord(const uint8_t* slot, uint64_t abs, uint64_t available, FormatTraces& traces) {
    uint32_t allocated = LoadLE32(slot + 28);
    if ((allocated != 1024 && allocated != 4096) || available < allocated || LoadLE16(slot + 4) < 48)
        return;
    std::vector<uint8_t> record(slot, slot + allocated);
    if (!ApplyFixup(record.data(), allocated, "FILE", nullptr))
        return;
    uint32_t used = LoadLE32(record.data() + 24);
    if (used <= 55 || used > allocated || LoadLE16(record.data() + 20) >= used)
        return;
    RecordInfo info;
    ParseFileRecord(record.data(), allocated, info);
    uint64_t base = ReferenceRecord(info.baseRecord);
    if (base != 0) {
        if (info.dataExtents.empty())
            return;
        traces.extensions.push_back({abs, base, std::move(info.dataExtents)});
        return;
    }
    if (!info.hasFileName)
        return;
    traces.records.push_back(MakeOldRecord(info, abs, LoadLE32(record.data() + 44)));
}

// INDX block, by offset: 6 u16 update-sequence count (3-129; block = (count - 1) x 512),
// 24 u32 first entry (from 24), 28 u32 entries' end (from 24). Entry: 0 u64 file reference,
// 8 u16 length, 10 u16 key length, 12 flags (bit 2 last); key from 16: 16 u32+u16 parent,
// 24/32/40 u64 created/modified/changed, 64 u64 real size, 72 u32 attributes (bit 28 folder),
// 80 name length, 81 namespace (2 DOS), 82 the name in UTF-16.
void TakeIndexBlock(const uint8_t* slot, uint64_t abs, uint64_t available, FormatTraces& traces) {
    uint16_t count = LoadLE16(slot + 6);
    if (count < 3 || count > 129)
        return;
    uint32_t blockSize = (count - 1u) * 512u;
    if (available < blockSize)
        return;
    std::vector<uint8_t> block(slot, slot + blockSize);
    if (!ApplyFixup(block.data(), blockSize, "INDX", nullptr))
        return;
    uint64_t first = 24ull + LoadLE32(block.data() + 24);
    uint64_t end = std::min<uint64_t>(blockSize, 24ull + LoadLE32(block.data() + 28));
    for (uint64_t pos = first; pos < end && end - pos >= 16;) {
        const uint8_t* e = block.data() + pos;
        uint16_t length = LoadLE16(e + 8);
        uint16_t keyLength = LoadLE16(e + 10);
        if ((e[12] & 2) != 0 || length < 16 || length > end - pos)
            break;
        pos += length;
        if (keyLength <= 65 || length < keyLength + 16u)
            continue;
        uint8_t nameLength = e[80];
        if (nameLength == 0 || e[81] == 2 || keyLength < 2u * nameLength + 66u)
            continue;
        OldIndexEntry entry;
        entry.position = abs;
        entry.fileReference = LoadLE64(e);
        entry.parent = LoadLE32(e + 16) | uint64_t(LoadLE16(e + 20)) << 32;
        entry.created = LoadLE64(e + 24);
        entry.modified = LoadLE64(e + 32);
        entry.changed = LoadLE64(e + 40);
        entry.size = LoadLE64(e + 64);
        entry.isFolder = (LoadLE32(e + 72) & 0x10000000u) != 0;
        entry.name = Utf16At(e + 82, nameLength);
        if (entry.fileReference <= 23 || entry.name[0] == L'$')
            continue;
        traces.indexEntries.push_back(std::move(entry));
    }
}

// USN_RECORD_V2, by offset: 0 u32 length (64-1024, a multiple of 8), 4 u16 major 2, 6 u16 minor 0,
// 8 u32+u16 the file's record number, 16 u32+u16 the parent's, 32 u64 timestamp, 40 u32 reason
// (0x1000 the old name of a rename), 52 u32 attributes (0x10 folder), 56 u16 name length in bytes,
// 58 u16 name offset (60), 60 the name in UTF-16.
namespace {

bool UsnHeaderFits(const uint8_t* r, uint64_t room) {
    uint32_t length = LoadLE32(r);
    return length >= 64 && length <= 1024 && length % 8 == 0 && length <= room && LoadLE16(r + 4) == 2 &&
           LoadLE16(r + 6) == 0 && LoadLE16(r + 58) == 60;
}

} // namespace

bool TakeUsnPage(const uint8_t* slot, uint64_t abs, uint64_t available, const std::vector<LiveVolume>& live,
                 FormatTraces& traces) {
    if (abs < traces.usnPageEnd || !UsnHeaderFits(slot, 1024) || IsOffsetInUse(live, abs))
        return false;
    const uint64_t n = std::min<uint64_t>(4096 - abs % 4096, available);
    uint64_t pos = 0;
    while (pos < n && n - pos >= 64) {
        const uint8_t* r = slot + pos;
        uint32_t length = LoadLE32(r);
        uint16_t nameLength = LoadLE16(r + 56);
        if (!UsnHeaderFits(r, n - pos) || nameLength == 0 || nameLength % 2 != 0 || length < 60u + nameLength)
            break;
        ++traces.usnRecords;
        uint64_t timestamp = LoadLE64(r + 32);
        if ((LoadLE32(r + 52) & 0x10) != 0 && (LoadLE32(r + 40) & 0x1000) == 0 && timestamp > 0) {
            uint64_t number = LoadLE32(r + 8) | uint64_t(LoadLE16(r + 12)) << 32;
            UsnFolder& folder = traces.usnFolders[number];
            if (timestamp >= folder.timestamp) {
                folder.parent = LoadLE32(r + 16) | uint64_t(LoadLE16(r + 20)) << 32;
                folder.name = Utf16At(r + 60, nameLength / 2);
                folder.timestamp = timestamp;
                folder.position = abs;
            }
        }
        pos += length;
    }
    traces.usnPageEnd = abs + n;
    return true;
}

void AddPartitionCandidate(FormatTraces& traces, uint64_t start, uint64_t volumeBytes, uint32_t clusterSize,
                           uint64_t diskSize, uint32_t bytesPerSector) {
    if (start > diskSize || volumeBytes > diskSize - start + bytesPerSector)
        return;
    for (PartitionCandidate& known : traces.partitions) {
        if (known.start != start)
            continue;
        if (known.bootClusterSize == 0)
            known.bootClusterSize = clusterSize;
        return;
    }
    PartitionCandidate candidate;
    candidate.start = start;
    candidate.length = std::min(diskSize - start, volumeBytes);
    candidate.bootClusterSize = clusterSize;
    traces.partitions.push_back(std::move(candidate));
}

// NTFS boot sector, by offset: 3 "NTFS    ", 11 u16 bytes per sector, 13 sectors per cluster
// (above 128: 2^(256 - value)), 40 u64 total sectors, 510 0x55 0xAA.
void TakeBootSector(const uint8_t* slot, uint64_t abs, uint64_t diskSize, FormatTraces& traces) {
    if (std::memcmp(slot + 3, "NTFS    ", 8) != 0)
        return;
    uint32_t bytesPerSector = LoadLE16(slot + 11);
    if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096)
        return;
    uint8_t spc = slot[13];
    uint64_t sectorsPerCluster = spc;
    if (spc > 128) {
        // Bounded before the shift: 2^(256 - value) past 2 MiB clusters is no real volume.
        uint32_t exponent = 256u - spc;
        if (exponent > 21)
            return;
        sectorsPerCluster = 1ull << exponent;
    }
    uint64_t clusterSize = sectorsPerCluster * bytesPerSector;
    if (clusterSize == 0 || clusterSize > kMaxClusterBytes || (clusterSize & (clusterSize - 1)) != 0)
        return;
    uint64_t totalSectors = LoadLE64(slot + 40);
    if (totalSectors == 0 || totalSectors > diskSize / bytesPerSector)
        return;
    ++traces.bootSectors;
    uint64_t volumeBytes = (totalSectors + 1) * bytesPerSector;
    uint64_t sectorsBytes = totalSectors * bytesPerSector;
    AddPartitionCandidate(traces, abs, volumeBytes, static_cast<uint32_t>(clusterSize), diskSize,
                          bytesPerSector);
    // The sector may be the backup copy closing its volume.
    if (abs >= sectorsBytes)
        AddPartitionCandidate(traces, abs - sectorsBytes, volumeBytes, static_cast<uint32_t>(clusterSize),
                              diskSize, bytesPerSector);
}

} // namespace Ntfs
