// NTFS record layer.
//
// FILE record header (the first 8 bytes also open an INDX block):
//
// | offset | size | meaning                                                      |
// |--------|------|--------------------------------------------------------------|
// | 0      | 4    | magic "FILE" (or "INDX")                                     |
// | 4      | 2    | offset of the update sequence array                          |
// | 6      | 2    | u16 entries in that array (1 + number of 512-byte strides)   |
// | 16     | 2    | sequence number                                              |
// | 20     | 2    | offset of the first attribute                                |
// | 22     | 2    | flags: bit 0 in use, bit 1 directory                         |
// | 24     | 4    | bytes in use                                                 |
// | 32     | 8    | base record reference (0 for a base record)                  |
// | 44     | 4    | this record's number                                         |
//
// Attribute header: 0 u32 type (0xFFFFFFFF ends the list), 4 u32 length, 8 non-resident flag,
// 9 name length in characters, 10 u16 name offset, 12 u16 flags (low byte: compressed, 0x4000:
// encrypted). Resident: 16 u32 value length, 20 u16 value offset. Non-resident: 16 u64 first VCN,
// 24 u64 last VCN, 32 u16 run-list offset, 34 u16 compression unit (log2 clusters), 40 u64
// allocated size, 48 u64 data size.
//
// Values read: $STANDARD_INFORMATION (0x10): four FILETIMEs at 0/8/16/24 (created, modified,
// record changed, accessed), u32 attributes at 32. $FILE_NAME (0x30): 0 parent reference, four
// FILETIMEs at 8..32, 48 data size, 64 name length, 65 name space, 66 UTF-16 name.
// $INDEX_ROOT (0x90): u32 bytes per index block at 8.
#include "storage/ntfs_records.h"

#include <algorithm>
#include <cstring>

#include "storage/byte_order.h"

namespace Ntfs {
namespace {

constexpr uint32_t kStride = 512;
constexpr uint32_t kHeaderBytes = 48;
constexpr uint32_t kEndMarker = 0xFFFFFFFF;
constexpr uint32_t kStandardInformation = 0x10;
constexpr uint32_t kAttributeList = 0x20;
constexpr uint32_t kFileName = 0x30;
constexpr uint32_t kData = 0x80;
constexpr uint32_t kIndexRoot = 0x90;
constexpr uint32_t kIndexAllocation = 0xA0;
constexpr int32_t kDosNameSpace = 2;

// One attribute of a record, its bounds already checked against the record.
struct Attribute {
    const uint8_t* at;
    uint32_t length;
    uint32_t type;
    bool nonResident;
    uint8_t nameLength;
    uint16_t flags;
    const uint8_t* value; // resident value (null for a non-resident attribute)
    uint32_t valueLength;
};

bool IsI30(const Attribute& a) {
    uint16_t nameOffset = LoadLE16(a.at + 10);
    if (a.nameLength != 4 || a.length < 8u || nameOffset > a.length - 8u)
        return false;
    static const uint8_t kI30[8] = {'$', 0, 'I', 0, '3', 0, '0', 0};
    return std::memcmp(a.at + nameOffset, kI30, 8) == 0;
}

// The piece of a stream a non-resident attribute maps.
DataExtent ReadExtent(const Attribute& a) {
    DataExtent extent;
    extent.firstVcn = LoadLE64(a.at + 16);
    extent.dataSize = LoadLE64(a.at + 48);
    extent.compressionUnit = LoadLE16(a.at + 34);
    extent.compressed = (a.flags & 0xFF) != 0;
    extent.encrypted = (a.flags & 0x4000) != 0;
    uint16_t runsOffset = LoadLE16(a.at + 32);
    if (runsOffset < a.length)
        DecodeRuns(a.at + runsOffset, a.at + a.length, extent.runs);
    return extent;
}

void TakeStandardInformation(const Attribute& a, RecordInfo& out) {
    if (a.nonResident || a.valueLength < 36)
        return;
    out.siCreated = LoadLE64(a.value);
    out.siModified = LoadLE64(a.value + 8);
    out.siChanged = LoadLE64(a.value + 16);
    out.siAccessed = LoadLE64(a.value + 24);
    out.siAttributes = LoadLE32(a.value + 32);
    out.hasStandardInfo = true;
}

void TakeAttributeList(const Attribute& a, RecordInfo& out) {
    out.hasAttributeList = true;
    if (!a.nonResident) {
        out.attributeListResident = true;
        out.attributeList.assign(a.value, a.value + a.valueLength);
        return;
    }
    out.attributeListSize = LoadLE64(a.at + 48);
    uint16_t runsOffset = LoadLE16(a.at + 32);
    if (runsOffset < a.length)
        DecodeRuns(a.at + runsOffset, a.at + a.length, out.attributeListRuns);
}

void TakeFileName(const Attribute& a, RecordInfo& out) {
    if (a.nonResident || a.valueLength < 66)
        return;
    uint8_t nameLength = a.value[64];
    if (nameLength < 1 || a.valueLength < 66u + 2u * nameLength)
        return;
    int32_t nameSpace = a.value[65];
    // The short DOS name is kept only until a long name turns up.
    if (out.hasFileName && (out.nameSpace != kDosNameSpace || nameSpace == kDosNameSpace))
        return;
    out.hasFileName = true;
    out.nameSpace = nameSpace;
    out.parentReference = LoadLE64(a.value);
    out.fnCreated = LoadLE64(a.value + 8);
    out.fnModified = LoadLE64(a.value + 16);
    out.fnChanged = LoadLE64(a.value + 24);
    out.fnAccessed = LoadLE64(a.value + 32);
    out.fnSize = LoadLE64(a.value + 48);
    out.name.resize(nameLength);
    for (uint32_t i = 0; i < nameLength; ++i)
        out.name[i] = static_cast<wchar_t>(LoadLE16(a.value + 66 + 2 * i));
}

void TakeData(const Attribute& a, RecordInfo& out) {
    if (a.nameLength != 0)
        return; // named streams are not the file's data
    out.hasData = true;
    if (!a.nonResident) {
        out.dataResident = true;
        out.residentData.assign(a.value, a.value + a.valueLength);
        return;
    }
    DataExtent extent = ReadExtent(a);
    if (extent.firstVcn == 0) {
        out.compressionUnit = extent.compressionUnit;
        out.compressed = extent.compressed;
        out.encrypted = extent.encrypted;
    }
    out.dataExtents.push_back(std::move(extent));
}

void TakeIndex(const Attribute& a, RecordInfo& out) {
    if (!IsI30(a))
        return;
    if (a.type == kIndexAllocation && a.nonResident)
        out.indexExtents.push_back(ReadExtent(a));
    else if (a.type == kIndexRoot && !a.nonResident && a.valueLength >= 16)
        out.indexBlockSize = LoadLE32(a.value + 8);
}

// Reads the attribute header at pos; false when it is too short for its kind or its value does
// not fit inside it (such an attribute is passed over).
bool ReadAttribute(const uint8_t* at, uint32_t length, Attribute& a) {
    a.at = at;
    a.length = length;
    a.type = LoadLE32(at);
    a.nonResident = at[8] != 0;
    a.nameLength = at[9];
    a.flags = LoadLE16(at + 12);
    a.value = nullptr;
    a.valueLength = 0;
    if (a.nonResident)
        return length >= 64;
    if (length < 24)
        return false;
    uint32_t valueLength = LoadLE32(at + 16);
    uint16_t valueOffset = LoadLE16(at + 20);
    if (valueOffset > length || valueLength > length - valueOffset)
        return false;
    a.value = at + valueOffset;
    a.valueLength = valueLength;
    return true;
}

} // namespace

bool ApplyFixup(uint8_t* block, uint32_t len, const char magic[4], bool* torn) {
    if (len < 8 || std::memcmp(block, magic, 4) != 0)
        return false;
    uint32_t offset = LoadLE16(block + 4);
    uint32_t count = LoadLE16(block + 6);
    if (count <= 1 || offset < 8 || len < offset + 2 * count)
        return false;
    uint16_t usn = LoadLE16(block + offset);
    for (uint32_t i = 1; i < count; ++i) {
        if (len < i * kStride)
            break;
        uint8_t* end = block + i * kStride - 2;
        if (LoadLE16(end) != usn && torn)
            *torn = true;
        // With an odd array offset the saved word can overlap the word it replaces, so it is read
        // whole before it is written.
        uint16_t saved = 0;
        std::memcpy(&saved, block + offset + 2 * i, 2);
        std::memcpy(end, &saved, 2);
    }
    return true;
}

bool DecodeRuns(const uint8_t* begin, const uint8_t* end, std::vector<Run>& out) {
    int64_t lcn = 0;
    for (const uint8_t* p = begin; p < end;) {
        uint8_t header = *p;
        if (header == 0)
            return true;
        uint32_t lengthSize = header & 15;
        uint32_t offsetSize = header >> 4;
        if (lengthSize == 0 || lengthSize > 8 || header >= 0x90)
            return false;
        if (1 + lengthSize + offsetSize > static_cast<size_t>(end - p))
            return false;
        uint64_t length = 0;
        for (uint32_t i = 0; i < lengthSize; ++i)
            length |= static_cast<uint64_t>(p[1 + i]) << (8 * i);
        if (offsetSize == 0) {
            out.push_back({-1, length});
        } else {
            uint64_t raw = 0;
            for (uint32_t i = 0; i < offsetSize; ++i)
                raw |= static_cast<uint64_t>(p[1 + lengthSize + i]) << (8 * i);
            if (offsetSize < 8 && (raw >> (8 * offsetSize - 1) & 1))
                raw |= ~0ull << (8 * offsetSize); // sign-extend
            // A crafted delta must not wrap the cluster number around into the volume.
            if (__builtin_add_overflow(lcn, static_cast<int64_t>(raw), &lcn) || lcn < 0)
                return false;
            out.push_back({lcn, length});
        }
        p += 1 + lengthSize + offsetSize;
    }
    return true;
}

void ParseFileRecord(const uint8_t* record, uint32_t len, RecordInfo& out) {
    out = RecordInfo();
    if (len < kHeaderBytes)
        return;
    uint16_t flags = LoadLE16(record + 22);
    out.inUse = flags & 1;
    out.isDirectory = flags & 2;
    out.sequence = LoadLE16(record + 16);
    out.baseRecord = LoadLE64(record + 32);
    len = std::min(len, LoadLE32(record + 24));
    uint32_t pos = LoadLE16(record + 20);
    if (len < pos + 16)
        return;
    while (len - pos >= 16) {
        const uint8_t* at = record + pos;
        uint32_t type = LoadLE32(at);
        uint32_t length = LoadLE32(at + 4);
        if (type == kEndMarker || length < 16 || length > len - pos)
            break;
        Attribute a;
        if (ReadAttribute(at, length, a)) {
            switch (type) {
            case kStandardInformation:
                TakeStandardInformation(a, out);
                break;
            case kAttributeList:
                TakeAttributeList(a, out);
                break;
            case kFileName:
                TakeFileName(a, out);
                break;
            case kData:
                TakeData(a, out);
                break;
            case kIndexRoot:
            case kIndexAllocation:
                TakeIndex(a, out);
                break;
            default:
                break;
            }
        }
        pos += length;
    }
}

std::vector<Run> JoinExtents(std::vector<DataExtent>& extents) {
    std::stable_sort(extents.begin(), extents.end(),
                     [](const DataExtent& a, const DataExtent& b) { return a.firstVcn < b.firstVcn; });
    std::vector<Run> runs;
    uint64_t covered = 0;
    for (const DataExtent& extent : extents) {
        if (extent.firstVcn < covered)
            continue; // overlaps a piece already taken
        if (extent.firstVcn > covered) {
            runs.push_back({kMissingRun, extent.firstVcn - covered});
            covered = extent.firstVcn;
        }
        for (Run run : extent.runs) {
            // No stream has a VCN past the 64-bit range: a run reaching there is cut at its end and
            // nothing after it can be placed.
            if (covered == ~0ull)
                break;
            run.length = std::min(run.length, ~0ull - covered);
            runs.push_back(run);
            covered += run.length;
        }
    }
    return runs;
}

bool ReadRuns(Volume& volume, const std::vector<Run>& runs, uint64_t size, std::vector<uint8_t>& out,
              const StopToken& stop) {
    out.clear();
    if (size > kMaxRunsRead)
        return false;
    out.resize(static_cast<size_t>(size));
    const uint64_t cluster = volume.clusterSize;
    std::vector<uint8_t> buffer(std::max<uint64_t>(1048576, cluster));
    uint64_t pos = 0;
    for (const Run& run : runs) {
        if (pos >= size)
            break;
        uint64_t runBytes = 0;
        if (__builtin_mul_overflow(run.length, cluster, &runBytes))
            runBytes = ~0ull; // only the part up to size is read anyway
        for (uint64_t offset = 0; offset < runBytes && pos < size;) {
            if (stop.Stopped())
                return false;
            uint64_t piece = std::min<uint64_t>(buffer.size(), runBytes - offset);
            uint64_t take = std::min(size - pos, piece);
            if (run.start >= 0) {
                uint64_t at = 0;
                bool inRange = !__builtin_mul_overflow(static_cast<uint64_t>(run.start), cluster, &at) &&
                               !__builtin_add_overflow(at, volume.dataOffset + offset, &at);
                // A location past the 64-bit range cannot exist on any disk: it stays zeros.
                if (inRange) {
                    volume.ReadRetry(at, buffer.data(), static_cast<uint32_t>(piece), stop);
                    std::memcpy(out.data() + pos, buffer.data(), static_cast<size_t>(take));
                }
            }
            pos += take;
            offset += piece;
        }
    }
    return true;
}

bool ReadMftRecord(Volume& volume, const std::vector<Run>& mftRuns, uint64_t number,
                   std::vector<uint8_t>& buf) {
    const uint64_t recordSize = volume.recordSize;
    const uint64_t cluster = volume.clusterSize;
    buf.assign(recordSize, 0);
    uint64_t at = 0; // the record's byte position in the table's stream
    if (__builtin_mul_overflow(number, recordSize, &at))
        return false;
    // With clusters smaller than a record, a record can go on in the next run.
    uint64_t runFirst = 0;
    uint32_t filled = 0;
    for (const Run& run : mftRuns) {
        uint64_t runBytes = 0;
        if (__builtin_mul_overflow(run.length, cluster, &runBytes))
            runBytes = ~0ull;
        if (at - runFirst >= runBytes) {
            runFirst += runBytes;
            continue;
        }
        if (run.start < 0)
            return false;
        uint64_t within = at - runFirst;
        uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(recordSize - filled, runBytes - within));
        // A wrapped position would read another place of the disk (its start) as this record.
        uint64_t position = 0;
        if (__builtin_mul_overflow(static_cast<uint64_t>(run.start), cluster, &position) ||
            __builtin_add_overflow(position, within, &position))
            return false;
        if (!volume.ReadAt(position, buf.data() + filled, take))
            return false;
        filled += take;
        at += take;
        runFirst += runBytes;
        if (filled == recordSize)
            return ApplyFileFixup(buf.data(), static_cast<uint32_t>(recordSize), nullptr);
    }
    return false;
}

} // namespace Ntfs
