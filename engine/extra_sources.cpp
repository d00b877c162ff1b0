// The extra NTFS sources: names the MFT no longer holds, because the file's record was reused, read
// from FILE record copies in $LogFile, from folder-index slack and from the change journal. Each
// reference yields at most one entry, and never one the walk already represents.
#include <windows.h>

#include <algorithm>
#include <new>
#include <unordered_set>

#include "engine/ntfs_scan.h"
#include "storage/byte_order.h"
#include "storage/index_slack.h"
#include "storage/log_file.h"
#include "storage/reference_keys.h"

namespace Ntfs {
namespace {

constexpr uint64_t kLogFileRecord = 2;
constexpr uint64_t kLargestLog = 268435456;
constexpr uint64_t kSmallestLog = 8192;
constexpr uint64_t kProgressPages = 256;
constexpr uint32_t kReadChunk = 1048576;
constexpr uint64_t kJournalBytes = 134217728;
constexpr uint32_t kAttributeListEntryMin = 26;

bool IsKnown(const NtfsScan& scan, uint64_t record, uint16_t sequence) {
    const MftTables& tables = scan.tables;
    return IsLiveReference(tables.recordState, tables.recordSequence, tables.deletedRecords, record,
                           sequence);
}

void Append(ScanState& state, Entry entry) {
    ExclusiveLock hold(state.lock);
    state.entries.push_back(std::move(entry));
}

uint64_t FirstExtentSize(const std::vector<DataExtent>& extents) {
    uint64_t size = 0;
    for (const DataExtent& extent : extents)
        if (extent.firstVcn == 0)
            size = extent.dataSize;
    return size;
}

bool ByteOffset(uint64_t cluster, uint32_t clusterSize, uint64_t within, uint64_t base, uint64_t& out) {
    return !__builtin_mul_overflow(cluster, uint64_t{clusterSize}, &out) &&
           !__builtin_add_overflow(out, within, &out) && !__builtin_add_overflow(out, base, &out);
}

// --- $LogFile ---------------------------------------------------------------------------------

// The log's bytes, at most kLargestLog of them; empty when record 2 cannot be read, the log is too
// small to hold record pages, or its buffer cannot be had.
std::vector<uint8_t> ReadLogBytes(NtfsScan& scan) {
    std::vector<uint8_t> record;
    if (!ReadMftRecord(scan.volume, scan.mftRuns, kLogFileRecord, record))
        return {};
    RecordInfo info;
    ParseFileRecord(record.data(), static_cast<uint32_t>(record.size()), info);
    const uint64_t size = std::min(FirstExtentSize(info.dataExtents), kLargestLog);
    if (size < kSmallestLog || info.dataExtents.empty())
        return {};
    std::vector<uint8_t> bytes;
    try {
        if (!ReadRuns(scan.volume, JoinExtents(info.dataExtents), size, bytes, scan.stop))
            bytes.clear();
    } catch (const std::exception&) {
        // 256 MiB in a 32-bit process may not be there to have: only this source is lost.
        return {};
    }
    return bytes;
}

void FindCopies(NtfsScan& scan, LogScanContext& context) {
    std::vector<uint8_t> bytes = ReadLogBytes(scan);
    if (bytes.empty())
        return;
    LogPages pages = PrepareLogPages(bytes.data(), bytes.size());
    ScanState& state = *scan.state;
    state.stepTotal.store(pages.pageCount);
    for (uint64_t page = 2; page < pages.pageCount; ++page) {
        if (page % kProgressPages == 0) {
            state.stepDone.store(page);
            if (scan.stop.Stopped())
                break;
        }
        FindLogCopies(context, pages, page);
    }
}

void ReadLogFile(NtfsScan& scan, std::unordered_set<uint64_t>& addedKeys) {
    LogScanContext context;
    context.recordSize = scan.volume.recordSize;
    context.tableRecords = scan.tables.recordState.size();
    try {
        FindCopies(scan, context);
    } catch (const std::bad_alloc&) {
        // Out of memory while the pages are searched: the log is dropped as a whole, and the scan
        // goes on with the other sources.
        return;
    }
    scan.extra.logPages = context.pagesWithRecords;
    scan.extra.logCopies = context.copiesFound;
    AddLogCopies(scan, context.copies, addedKeys);
}

// --- folder-index slack -------------------------------------------------------------------------

struct IndexWork {
    StreamStretch stretch;
    uint32_t folder = 0; // index into folderIndexes
};

uint32_t UsableBlockSize(uint32_t size) {
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0 ? size : 4096;
}

std::vector<IndexWork> IndexWorkItems(NtfsScan& scan, uint64_t& totalClusters) {
    std::vector<FolderIndex>& folders = scan.tables.folderIndexes;
    std::vector<IndexWork> work;
    totalClusters = 0;
    for (size_t i = 0; i < folders.size(); ++i) {
        FolderIndex& folder = folders[i];
        if (folder.inUse) {
            auto listed = scan.tables.extensionIndex.find(folder.recordNumber);
            if (listed != scan.tables.extensionIndex.end())
                folder.indexExtents.insert(folder.indexExtents.end(), listed->second.begin(),
                                           listed->second.end());
        }
        folder.indexBlockSize = UsableBlockSize(folder.indexBlockSize);
        for (const StreamStretch& stretch :
             StretchesOnVolume(JoinExtents(folder.indexExtents), scan.volume.clusterCount)) {
            work.push_back({stretch, static_cast<uint32_t>(i)});
            // Only the progress total: a crafted table may name the volume's clusters many times.
            if (__builtin_add_overflow(totalClusters, stretch.length, &totalClusters))
                totalClusters = ~0ull;
        }
    }
    // Disk order keeps the reads moving one way over the volume.
    std::stable_sort(work.begin(), work.end(), [](const IndexWork& a, const IndexWork& b) {
        return a.stretch.start < b.stretch.start;
    });
    return work;
}

// Reads the whole index blocks of one stretch and offers each to the block parser.
void ScanStretchBlocks(NtfsScan& scan, IndexScanContext& context, const IndexWork& item,
                       std::vector<uint8_t>& buffer) {
    const FolderIndex& folder = scan.tables.folderIndexes[item.folder];
    const uint64_t block = folder.indexBlockSize;
    const uint32_t clusterSize = scan.volume.clusterSize;
    uint64_t streamAt = 0;
    uint64_t length = 0;
    if (__builtin_mul_overflow(item.stretch.vcn, uint64_t{clusterSize}, &streamAt) ||
        __builtin_mul_overflow(item.stretch.length, uint64_t{clusterSize}, &length))
        return;
    // Blocks lie at multiples of the block size in the folder's index stream, which need not be
    // where a run begins.
    const uint64_t chunk = std::max<uint64_t>(block, kReadChunk - kReadChunk % block);
    for (uint64_t from = (block - streamAt % block) % block; from <= length && length - from >= block;) {
        uint64_t n = std::min(chunk, (length - from) / block * block);
        uint64_t at = 0;
        if (!ByteOffset(item.stretch.start, clusterSize, from, scan.volume.dataOffset, at))
            return;
        scan.volume.ReadRetry(at, buffer.data(), static_cast<uint32_t>(n), scan.stop);
        if (scan.stop.Stopped())
            return;
        for (uint64_t i = 0; i < n; i += block)
            ScanIndexBlock(context, buffer.data() + i, static_cast<uint32_t>(block), !folder.inUse);
        from += n;
    }
}

void ReadIndexSlack(NtfsScan& scan, std::unordered_set<uint64_t>& addedKeys) {
    ScanState& state = *scan.state;
    uint64_t total = 0;
    std::vector<IndexWork> work = IndexWorkItems(scan, total);
    state.stepDone.store(0);
    state.stepTotal.store(total);
    IndexScanContext context;
    context.recordCount = scan.tables.recordState.size();
    std::vector<uint8_t> buffer(kReadChunk);
    for (const IndexWork& item : work) {
        if (scan.stop.Stopped())
            break;
        ScanStretchBlocks(scan, context, item, buffer);
        state.stepDone.fetch_add(item.stretch.length);
    }
    scan.extra.indexBlocks = context.validBlocks;
    scan.extra.slackNames = context.acceptedNames;
    AddSlackNames(scan, context.slackNames, addedKeys);
}

// --- the change journal ---------------------------------------------------------------------------

// The pieces of $J: in the journal file's own record and in the extension records its attribute
// list names (each read once).
std::vector<DataExtent> JournalExtents(NtfsScan& scan) {
    std::vector<DataExtent> extents;
    const uint64_t journal = scan.tables.usnJournalRecord;
    std::vector<uint8_t> buffer;
    if (!ReadMftRecord(scan.volume, scan.mftRuns, journal, buffer))
        return extents;
    const uint32_t size = static_cast<uint32_t>(buffer.size());
    FindUsnStream(buffer.data(), size, extents);
    RecordInfo info;
    ParseFileRecord(buffer.data(), size, info);
    if (!info.hasAttributeList)
        return extents;
    std::vector<uint8_t> list = AttributeListBytes(scan, info);
    std::unordered_set<uint64_t> seen;
    for (size_t pos = 0; pos <= list.size() && list.size() - pos >= kAttributeListEntryMin;) {
        if (scan.stop.Stopped())
            break;
        const uint8_t* entry = list.data() + pos;
        const uint16_t length = LoadLE16(entry + 4);
        if (length < kAttributeListEntryMin || length > list.size() - pos)
            break;
        pos += length;
        const uint64_t reference = LoadLE64(entry + 16);
        if (LoadLE32(entry) != 0x80 || reference == 0 || ReferenceRecord(reference) == journal ||
            !seen.insert(reference).second ||
            !ReadMftRecord(scan.volume, scan.mftRuns, ReferenceRecord(reference), buffer))
            continue;
        FindUsnStream(buffer.data(), static_cast<uint32_t>(buffer.size()), extents);
    }
    return extents;
}

void ReadJournalPages(NtfsScan& scan, UsnContext& context, const std::vector<StreamStretch>& kept) {
    ScanState& state = *scan.state;
    const uint32_t clusterSize = scan.volume.clusterSize;
    std::vector<uint8_t> buffer(kReadChunk);
    uint64_t doneClusters = 0;
    for (const StreamStretch& stretch : kept) {
        if (scan.stop.Stopped())
            return;
        uint64_t streamAt = 0;
        uint64_t length = 0;
        if (__builtin_mul_overflow(stretch.vcn, uint64_t{clusterSize}, &streamAt) ||
            __builtin_mul_overflow(stretch.length, uint64_t{clusterSize}, &length))
            continue;
        // Pages lie at multiples of the page size in the stream.
        for (uint64_t from = (kUsnPageSize - streamAt % kUsnPageSize) % kUsnPageSize;
             from <= length && length - from >= kUsnPageSize && !scan.stop.Stopped();) {
            const uint64_t n = std::min<uint64_t>(kReadChunk, (length - from) / kUsnPageSize * kUsnPageSize);
            uint64_t at = 0;
            if (!ByteOffset(stretch.start, clusterSize, from, scan.volume.dataOffset, at))
                break;
            scan.volume.ReadRetry(at, buffer.data(), static_cast<uint32_t>(n), scan.stop);
            if (scan.stop.Stopped())
                return;
            for (uint64_t i = 0; i < n; i += kUsnPageSize)
                ParseUsnPage(context, buffer.data() + i);
            from += n;
            state.stepDone.store(doneClusters + from / clusterSize);
        }
        doneClusters += stretch.length;
    }
}

bool SameNameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

void ReadJournal(NtfsScan& scan) {
    ScanState& state = *scan.state;
    state.stepDone.store(0);
    state.stepTotal.store(0);
    UsnContext context;
    try {
        std::vector<DataExtent> extents = JournalExtents(scan);
        std::vector<StreamStretch> stretches =
            StretchesOnVolume(JoinExtents(extents), scan.volume.clusterCount);
        const uint64_t kept = KeepNewestClusters(stretches, kJournalBytes / scan.volume.clusterSize);
        state.stepTotal.store(kept);
        ReadJournalPages(scan, context, stretches);
        scan.extra.journalRecords = context.records;
        AddJournalFolders(scan, context);
        scan.extra.recycleRenames = std::move(context.recycleRenames);
    } catch (const std::bad_alloc&) {
        // The journal only adds names; without memory for it the scan goes on without them.
        scan.extra.journalRecords = context.records;
        scan.extra.recycleRenames.clear();
    }
}

} // namespace

void AddLogCopies(NtfsScan& scan, std::unordered_map<uint64_t, LogCopy>& copies,
                  std::unordered_set<uint64_t>& addedKeys) {
    ExtraSourceResults& results = scan.extra;
    const std::vector<uint8_t>& recordState = scan.tables.recordState;
    for (auto& [key, copy] : copies) {
        if (IsKnown(scan, copy.recordNumber, KeySequence(key))) {
            bool inUse = copy.recordNumber < recordState.size() && recordState[copy.recordNumber] == 1;
            ++(inUse ? results.logCopiesLive : results.logCopiesKnown);
            continue;
        }
        if (!addedKeys.insert(key).second)
            continue;
        const RecordInfo& record = copy.record;
        if (record.isDirectory) {
            results.lostFolderNames.try_emplace(key, IndexName{ReferenceRecord(record.parentReference),
                                                               ReferenceSequence(record.parentReference),
                                                               record.sequence, false, record.name});
            ++results.logNewFolders;
        } else {
            ++results.logNewFiles;
        }
        Entry entry = MakeEntryFromRecord(copy.recordNumber, copy.record);
        entry.origin = EntryOrigin::LogFileCopy;
        Append(*scan.state, std::move(entry));
    }
}

void AddSlackNames(NtfsScan& scan, const std::unordered_map<uint64_t, SlackName>& names,
                   std::unordered_set<uint64_t>& addedKeys) {
    ExtraSourceResults& results = scan.extra;
    // Folders first, so that the folder names are all in place before any file's path is built.
    for (bool folders : {true, false}) {
        for (const auto& [key, found] : names) {
            if (found.isFolder != folders || IsKnown(scan, KeyRecord(key), KeySequence(key)) ||
                !addedKeys.insert(key).second)
                continue;
            if (found.isFolder) {
                results.lostFolderNames.try_emplace(key, IndexName{found.parentRecord, found.parentSequence,
                                                                   KeySequence(key), false, found.name});
                ++results.slackNewFolders;
            } else {
                ++results.slackNewFiles;
            }
            Entry entry;
            entry.recordNumber = KeyRecord(key);
            entry.sequence = KeySequence(key);
            entry.parentRecord = found.parentRecord;
            entry.parentSequence = found.parentSequence;
            entry.name = found.name;
            entry.isFolder = found.isFolder;
            entry.size = found.isFolder ? 0 : found.size;
            entry.created = found.created;
            entry.modified = found.modified;
            entry.recordChanged = found.recordChanged;
            entry.accessed = found.accessed;
            entry.attributes = found.attributes;
            entry.origin = EntryOrigin::IndexName;
            Append(*scan.state, std::move(entry));
        }
    }
}

void AddJournalFolders(NtfsScan& scan, const UsnContext& context) {
    ExtraSourceResults& results = scan.extra;
    for (const auto& [key, folder] : context.usnFolders) {
        const UsnName* name = &folder;
        // A folder moved into the recycle bin gets back the name and place it had before.
        auto renamed = context.recycleRenames.find(key);
        if (renamed != context.recycleRenames.end() &&
            SameNameIgnoringCase(renamed->second.newName, folder.name))
            name = &renamed->second;
        if (IsKnown(scan, KeyRecord(key), KeySequence(key)))
            continue;
        // A name from $LogFile or the index slack came from the folder's own record or index entry.
        if (results.lostFolderNames
                .try_emplace(key, IndexName{ReferenceRecord(name->parentReference),
                                            ReferenceSequence(name->parentReference), KeySequence(key), false,
                                            name->name})
                .second)
            ++results.journalFolderNames;
    }
}

std::vector<StreamStretch> StretchesOnVolume(const std::vector<Run>& runs, uint64_t clusterCount) {
    std::vector<StreamStretch> stretches;
    uint64_t vcn = 0;
    for (const Run& run : runs) {
        if (run.start >= 0 && run.length > 0 && run.length < clusterCount &&
            static_cast<uint64_t>(run.start) < clusterCount - run.length)
            stretches.push_back({static_cast<uint64_t>(run.start), run.length, vcn});
        if (__builtin_add_overflow(vcn, run.length, &vcn))
            break; // no stream reaches past the 64-bit range; JoinExtents already cuts there
    }
    return stretches;
}

uint64_t KeepNewestClusters(std::vector<StreamStretch>& stretches, uint64_t budget) {
    const uint64_t whole = budget;
    size_t first = stretches.size();
    while (first > 0 && budget != 0) {
        StreamStretch& stretch = stretches[--first];
        if (stretch.length > budget) {
            const uint64_t cut = stretch.length - budget;
            stretch.start += cut;
            stretch.vcn += cut;
            stretch.length = budget;
        }
        budget -= stretch.length;
    }
    stretches.erase(stretches.begin(), stretches.begin() + static_cast<ptrdiff_t>(first));
    return whole - budget;
}

uint64_t RestoreJournalRecycleNames(std::vector<Entry>& entries,
                                    const std::unordered_map<uint64_t, UsnName>& recycleRenames,
                                    FolderMap& folderTable) {
    if (recycleRenames.empty())
        return 0;
    auto renameOf = [&recycleRenames](const Entry& entry, uint16_t sequence) -> const UsnName* {
        auto found = recycleRenames.find(ReferenceKey(entry.recordNumber, sequence));
        if (found == recycleRenames.end() || !SameNameIgnoringCase(found->second.newName, entry.name))
            return nullptr;
        return &found->second;
    };
    uint64_t restored = 0;
    for (Entry& entry : entries) {
        if (entry.recycleNameRestored || !IsRecycleDataName(entry.name))
            continue;
        // Deleting the file from the bin bumped its record's sequence past the one the journal saw.
        const UsnName* rename = renameOf(entry, entry.sequence);
        if (!rename)
            rename = renameOf(entry, static_cast<uint16_t>(entry.sequence - 1));
        if (!rename)
            continue;
        entry.name = rename->name;
        entry.parentRecord = ReferenceRecord(rename->parentReference);
        entry.parentSequence = ReferenceSequence(rename->parentReference);
        entry.recordChanged = rename->time; // when it went into the bin
        entry.recycleNameRestored = true;
        if (entry.isFolder) {
            // What lay inside the folder gets paths under its former name and place.
            auto folder = folderTable.find(entry.recordNumber);
            if (folder != folderTable.end() && folder->second.sequence == entry.sequence) {
                folder->second.name = entry.name;
                folder->second.parentRecord = entry.parentRecord;
                folder->second.parentSequence = entry.parentSequence;
            }
        }
        ++restored;
    }
    return restored;
}

void ScanExtraSources(NtfsScan& scan) {
    ScanState& state = *scan.state;
    state.phase.store(ScanPhase::ExtraSources);
    // Each reference yields one entry at most, whichever source has it; $LogFile goes first since a
    // copy of the record itself says more than a name in an index.
    std::unordered_set<uint64_t> addedKeys;
    ReadLogFile(scan, addedKeys);
    ReadIndexSlack(scan, addedKeys);
    if (scan.tables.usnJournalRecord != 0 && !scan.stop.Stopped())
        ReadJournal(scan);
    if (scan.stop.Stopped())
        state.stopped.store(true);
}

} // namespace Ntfs
