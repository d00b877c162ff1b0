#include "storage/mft_walk.h"

#include <algorithm>
#include <bit>

namespace Ntfs {
namespace {

constexpr uint64_t kChunkBytes = 1048576;
constexpr uint32_t kAlign = 4096;

// Where the source's bytes end: the device's own size when the system told it (a boot sector can
// claim far more), else the size the geometry gives; 0 when neither is known.
uint64_t SourceEnd(const Volume& volume) {
    return volume.deviceSize != 0 ? volume.deviceSize : volume.Size();
}

bool AllZero(const uint8_t* bytes, uint32_t len) {
    return std::all_of(bytes, bytes + len, [](uint8_t b) { return b == 0; });
}

// The chunk buffer, 4 KiB aligned so that the volume reads into it directly.
class ChunkBuffer {
public:
    explicit ChunkBuffer(size_t size) : storage(size + kAlign) {
        uintptr_t at = reinterpret_cast<uintptr_t>(storage.data());
        data = storage.data() + (kAlign - at % kAlign) % kAlign;
    }
    uint8_t* data;

private:
    std::vector<uint8_t> storage;
};

void FileExtensionRecord(RecordSinkContext& context, RecordInfo& info) {
    uint64_t base = ReferenceRecord(info.baseRecord);
    if (!info.inUse) {
        ++context.stats.freeExtensionRecords;
        // A deleted file's later data pieces live on in its freed extension records.
        auto& list = context.tables.extensionData[base];
        for (DataExtent& extent : info.dataExtents)
            list.push_back({ReferenceSequence(info.baseRecord), std::move(extent)});
        return;
    }
    if (info.indexExtents.empty())
        return;
    auto& list = context.tables.extensionIndex[base];
    for (DataExtent& extent : info.indexExtents)
        list.push_back(std::move(extent));
}

// An index block size as the index root states it, when the readers of index blocks can use it:
// a power of two from 512 to 65536. Anything else off the disk becomes the usual 4096.
uint32_t UsableIndexBlockSize(uint32_t size) {
    if (size == 0)
        return 0;
    return size >= 512 && size <= 65536 && std::has_single_bit(size) ? size : 4096;
}

void FileFolder(RecordSinkContext& context, uint64_t number, RecordInfo& info) {
    if (!info.indexExtents.empty() || info.hasAttributeList)
        context.tables.folderIndexes.push_back({number, info.sequence, info.inUse,
                                                UsableIndexBlockSize(info.indexBlockSize),
                                                std::move(info.indexExtents)});
    if (!info.hasFileName)
        return;
    IndexName& folder = context.tables.folderTable[number];
    folder.parentRecord = ReferenceRecord(info.parentReference);
    folder.parentSequence = ReferenceSequence(info.parentReference);
    folder.sequence = info.sequence;
    folder.inUse = info.inUse;
    folder.name = info.name;
}

void AddDeletedEntry(RecordSinkContext& context, uint64_t number, RecordInfo& info) {
    context.tables.deletedRecords.insert(number);
    bool listed = info.hasAttributeList && !info.isDirectory && !info.dataResident;
    std::vector<DataExtent> ownExtents;
    if (listed)
        ownExtents = info.dataExtents;
    Entry entry = MakeEntryFromRecord(number, info);
    entry.rating =
        OverwriteRating(entry, context.clusterBitmap, context.volume.clusterCount, context.clusterSize);
    // Interned before the lock: the pool has a lock of its own.
    entry.folder.Assign(EntryPath(context.tables.folderTable, context.state.sourcePath, entry.parentRecord,
                                  entry.parentSequence, nullptr));
    ExclusiveLock hold(context.state.lock);
    if (listed)
        context.tables.listedEntries[number] = {static_cast<uint32_t>(context.state.entries.size()),
                                                std::move(ownExtents)};
    context.state.entries.push_back(std::move(entry));
}

} // namespace

Entry MakeEntryFromRecord(uint64_t recordNumber, RecordInfo& record) {
    Entry entry;
    entry.recordNumber = recordNumber;
    entry.sequence = record.sequence;
    entry.parentRecord = ReferenceRecord(record.parentReference);
    entry.parentSequence = ReferenceSequence(record.parentReference);
    entry.name = record.name;
    entry.isFolder = record.isDirectory;
    if (record.hasStandardInfo) {
        entry.created = record.siCreated;
        entry.modified = record.siModified;
        entry.recordChanged = record.siChanged;
        entry.accessed = record.siAccessed;
    } else {
        entry.created = record.fnCreated;
        entry.modified = record.fnModified;
        entry.recordChanged = record.fnChanged;
        entry.accessed = record.fnAccessed;
    }
    entry.attributes = record.siAttributes;
    entry.hasAttributeList = record.hasAttributeList;
    if (entry.isFolder)
        return entry;
    entry.hasData = record.hasData;
    entry.resident = record.dataResident;
    entry.compressed = record.compressed;
    entry.encrypted = record.encrypted;
    entry.compressionUnit = record.compressionUnit;
    if (entry.resident) {
        entry.residentData = std::move(record.residentData);
        entry.size = entry.residentData.size();
        return entry;
    }
    if (!record.hasData)
        entry.size = record.fnSize;
    for (const DataExtent& extent : record.dataExtents)
        if (extent.firstVcn == 0)
            entry.size = extent.dataSize;
    entry.runs = JoinExtents(record.dataExtents);
    return entry;
}

void ProcessMftRecord(RecordSinkContext& context, uint64_t recordNumber, const uint8_t* record) {
    RecordInfo info;
    ParseFileRecord(record, context.recordSize, info);
    ++(info.inUse ? context.stats.inUseRecords : context.stats.freeRecords);
    MftTables& tables = context.tables;
    if (recordNumber < (1ull << 32) && recordNumber < tables.recordSequence.size()) {
        tables.recordSequence[recordNumber] = info.sequence;
        tables.recordState[recordNumber] = info.inUse ? 1 : 0;
    }
    if (ReferenceRecord(info.baseRecord) != 0) {
        FileExtensionRecord(context, info);
        return;
    }
    if (info.isDirectory)
        FileFolder(context, recordNumber, info);
    if (info.inUse) {
        if (info.name == L"$UsnJrnl")
            tables.usnJournalRecord = recordNumber;
        return;
    }
    if (!info.hasFileName) {
        ++context.stats.namelessRecords;
        return;
    }
    AddDeletedEntry(context, recordNumber, info);
}

void MftReader::TakeRecord(uint64_t index, uint8_t* record) {
    bool torn = false;
    if (ApplyFileFixup(record, recordSize, &torn)) {
        if (torn)
            ++stats.tornRecords;
        ++stats.fileRecords;
        ProcessMftRecord(sink, index, record);
        return;
    }
    ++(AllZero(record, recordSize) ? stats.emptyRecords : stats.badRecords);
}

void MftReader::ReadRecords(uint64_t runStart, uint32_t piece, uint64_t firstIndex, uint8_t* data) {
    bool pieceRead = volume.ReadAt(runStart, data, piece);
    if (!pieceRead)
        ++stats.chunkReadFailures;
    // Past the end of the source every retry fails as well; a damaged run list can point there
    // for millions of records.
    if (uint64_t size = SourceEnd(volume); !pieceRead && size != 0 && runStart >= size) {
        stats.unreadableRecords += piece / recordSize;
        return;
    }
    for (uint32_t at = 0; at < piece; at += recordSize) {
        uint8_t* record = data + at;
        if (!pieceRead) {
            if (stop.Stopped())
                return;
            bool read = volume.ReadRetry(runStart + at, record, recordSize, stop);
            if (stop.Stopped())
                return; // a stop leaves the record half-read
            if (!read && AllZero(record, recordSize)) {
                ++stats.unreadableRecords;
                continue;
            }
        }
        TakeRecord(firstIndex + at / recordSize, record);
    }
}

// The table is one stream laid over its runs. With clusters smaller than a record a run can end
// inside a record: its first bytes are carried over and joined with the start of the next run, so
// that every later record keeps its number.
void MftReader::Run() {
    const uint64_t chunk = std::max<uint64_t>({kChunkBytes, clusterSize, recordSize});
    ChunkBuffer buffer(static_cast<size_t>(chunk));
    std::vector<uint8_t> carry(recordSize);
    uint32_t carried = 0; // bytes of the record in progress held in carry
    uint64_t pos = 0;     // bytes of the stream passed
    const uint64_t end = recordCount * recordSize;
    for (const Ntfs::Run& run : mftRuns) {
        if (pos >= end)
            break;
        uint64_t runBytes = 0;
        if (__builtin_mul_overflow(run.length, clusterSize, &runBytes))
            runBytes = ~0ull; // the record count ends the walk long before
        if (run.start < 0) {
            // A sparse stretch holds no records to read; one it cuts into is dropped.
            pos = runBytes > ~0ull - pos ? ~0ull : pos + runBytes;
            carried = 0;
            continue;
        }
        uint64_t runStart = 0;
        if (__builtin_mul_overflow(static_cast<uint64_t>(run.start), clusterSize, &runStart))
            break; // no disk reaches that far
        uint64_t offset = 0;
        if (uint32_t into = static_cast<uint32_t>(pos % recordSize); into != 0) {
            uint32_t rest = static_cast<uint32_t>(std::min<uint64_t>(recordSize - into, runBytes));
            if (carried == into) {
                if (stop.Stopped())
                    return;
                volume.ReadRetry(runStart, carry.data() + carried, rest, stop);
                if (stop.Stopped())
                    return;
                carried += rest;
            }
            offset = rest;
            pos += rest;
            if (carried == recordSize)
                TakeRecord(pos / recordSize - 1, carry.data());
            if (pos % recordSize == 0)
                carried = 0;
        }
        while (runBytes - offset >= recordSize && pos < end) {
            if (stop.Stopped())
                return;
            uint64_t whole = (runBytes - offset) / recordSize * recordSize;
            uint32_t piece = static_cast<uint32_t>(std::min({chunk, whole, end - pos}));
            ReadRecords(runStart + offset, piece, pos / recordSize, buffer.data);
            if (stop.Stopped())
                return;
            offset += piece;
            pos += piece;
            state.scanDone.store(pos / recordSize);
        }
        if (offset < runBytes && pos < end) {
            uint32_t tail = static_cast<uint32_t>(runBytes - offset);
            if (stop.Stopped())
                return;
            volume.ReadRetry(runStart + offset, carry.data(), tail, stop);
            carried = tail;
            pos += tail;
        }
    }
}

bool IsLiveReference(const std::vector<uint8_t>& recordState, const std::vector<uint16_t>& recordSequence,
                     const std::unordered_set<uint64_t>& deletedRecords, uint64_t recordNumber,
                     uint16_t sequence) {
    if (recordNumber >= (1ull << 32) || recordNumber >= recordState.size() || recordState[recordNumber] == 2)
        return false;
    uint16_t stored = recordSequence[recordNumber];
    if (recordState[recordNumber] == 1)
        return stored == sequence;
    return deletedRecords.count(recordNumber) &&
           (stored == sequence || stored == static_cast<uint16_t>(sequence + 1) || sequence == 0);
}

void SetScanError(ScanState& state, const std::wstring& text) {
    ExclusiveLock hold(state.lock);
    state.message = text;
}

} // namespace Ntfs
