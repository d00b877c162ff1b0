// The walk over a live volume's master file table: reading it in large chunks, recording each
// record's sequence and state, collecting folders and extension-record pieces, and turning every
// deleted record that still has a name into a found item.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/entry.h"
#include "storage/ntfs_records.h"
#include "storage/run_states.h"
#include "storage/threads.h"
#include "storage/volume.h"

namespace Ntfs {

// Outcome counts of a walk; the first six are counted by the reader, the rest by ProcessMftRecord.
struct MftReadStats {
    uint64_t chunkReadFailures = 0; // chunks whose one-piece read failed
    uint64_t unreadableRecords = 0; // records whose own read failed too
    uint64_t badRecords = 0;        // no valid FILE header and update sequence, not all zero
    uint64_t emptyRecords = 0;      // all-zero records
    uint64_t tornRecords = 0;       // valid records with a torn stride (repaired)
    uint64_t fileRecords = 0;       // valid records handed to the sink
    uint64_t inUseRecords = 0;
    uint64_t freeRecords = 0;
    uint64_t freeExtensionRecords = 0; // extension records not in use
    uint64_t namelessRecords = 0;      // deleted base records without a $FILE_NAME
};

// A $DATA piece of a deleted extension record, with the sequence its base reference names.
struct ExtensionExtent {
    uint16_t baseSequence = 0;
    DataExtent extent;
};

// A folder with index-allocation pieces or an attribute list.
struct FolderIndex {
    uint64_t recordNumber = 0;
    uint16_t sequence = 0;
    bool inUse = false;
    uint32_t indexBlockSize = 0; // 0 when no index root was read; otherwise a power of two, 512-65536
    std::vector<DataExtent> indexExtents;
};

// A deleted file with an attribute list: its entry and the pieces its base record holds, completed
// from extension records after the walk.
struct ListedEntry {
    uint32_t entryIndex = 0;
    std::vector<DataExtent> extents;
};

// The working tables of one NTFS scan that ProcessMftRecord fills. Record numbers are 48 bits.
struct MftTables {
    std::vector<uint16_t> recordSequence; // per record: the sequence read
    std::vector<uint8_t> recordState;     // per record: 1 in use, 0 free, 2 not read
    std::unordered_map<uint64_t, std::vector<ExtensionExtent>> extensionData; // by base record
    std::unordered_map<uint64_t, std::vector<DataExtent>> extensionIndex;     // by base record
    std::vector<FolderIndex> folderIndexes;
    FolderMap folderTable;
    uint64_t usnJournalRecord = 0; // 0 = none
    std::unordered_set<uint64_t> deletedRecords;
    std::unordered_map<uint64_t, ListedEntry> listedEntries;
};

// What ProcessMftRecord works with: the tables, the counters, the volume's bitmap for ratings, and
// the scan state the entries go into.
struct RecordSinkContext {
    uint32_t recordSize;
    MftReadStats& stats;
    MftTables& tables;
    const std::vector<uint8_t>& clusterBitmap; // possibly empty
    Volume& volume;
    uint32_t clusterSize;
    ScanState& state;
};

// Reads the whole table in chunks of at least 1 MiB and hands each valid record to the sink.
// Chunks that fail are read again record by record. Job thread only.
struct MftReader {
    uint32_t clusterSize;
    uint32_t recordSize;
    const std::vector<Run>& mftRuns;
    uint64_t recordCount;
    const StopToken& stop;
    Volume& volume;
    MftReadStats& stats;
    RecordSinkContext& sink;
    ScanState& state;

    // Returns when every record below recordCount was handed over, or at once when stopped.
    void Run();

private:
    void TakeRecord(uint64_t index, uint8_t* record);
    // Reads piece bytes (whole records, the first numbered firstIndex) at runStart into data and
    // takes each; a piece that cannot be read in one go is read record by record.
    void ReadRecords(uint64_t runStart, uint32_t piece, uint64_t firstIndex, uint8_t* data);
};

// An entry made from a parsed record: names, times, size and runs. Moves the resident bytes out of
// record and sorts its data pieces in place.
Entry MakeEntryFromRecord(uint64_t recordNumber, RecordInfo& record);

// Files one valid, fixed-up record into the tables; a deleted named base record becomes an entry.
void ProcessMftRecord(RecordSinkContext& context, uint64_t recordNumber, const uint8_t* record);

// Whether the reference (recordNumber, sequence) names a record the walk already represents: an
// in-use record of that sequence, or a deleted record that became an entry.
bool IsLiveReference(const std::vector<uint8_t>& recordState, const std::vector<uint16_t>& recordSequence,
                     const std::unordered_set<uint64_t>& deletedRecords, uint64_t recordNumber,
                     uint16_t sequence);

// Marks the run as failed with text (under the state's lock).
void SetScanError(ScanState& state, const std::wstring& text);

} // namespace Ntfs
