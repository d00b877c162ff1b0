// Format recovery: one read of a whole disk or image for the traces of old file systems (records,
// index blocks, boot sectors), then stages that turn those traces into found items. Engine-internal;
// job thread only unless a function says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/drive_list.h"
#include "storage/entry.h"
#include "storage/ntfs_records.h"
#include "storage/run_states.h"
#include "storage/threads.h"
#include "storage/volume.h"

namespace Ntfs {
class Probe;
}

namespace Ntfs {

// One partition known so far: from the current table (inTable) or from a boot-sector trace.
struct PartitionCandidate {
    uint64_t start = 0;           // disk byte offset
    uint64_t length = 0;          // bytes
    uint32_t bootClusterSize = 0; // from an NTFS boot sector; 0 = unknown
    bool inTable = false;
    uint32_t clusterSize = 0; // chosen by the cluster fit
    uint32_t fitCount = 0;    // folders whose index block lay where that size puts it
    uint32_t recordCount = 0; // old NTFS records given to this partition
    std::wstring label;       // "파티션 N:\"; empty = none
};

// One old NTFS file record that is not an extension record.
struct OldRecord {
    uint64_t position = 0; // disk offset of the record
    uint32_t recordNumber = 0;
    uint16_t sequence = 0;
    bool isFolder = false;
    bool inUse = false;
    std::wstring name;
    uint64_t parent = 0; // reference: number in bits 0-47, sequence in 48-63
    uint64_t created = 0;
    uint64_t modified = 0;
    uint64_t changed = 0;
    uint64_t accessed = 0;
    uint32_t attributes = 0;
    uint64_t size = 0;
    bool hasData = false;
    bool resident = false;
    bool compressed = false;
    bool encrypted = false;
    uint16_t compressionUnit = 0;
    std::vector<uint8_t> residentData;
    std::vector<DataExtent> extents;
    int64_t indexLcn = -1; // first cluster of the folder's index allocation; -1 = none
};

// An extension record holding part of a file's data.
struct OldExtension {
    uint64_t position = 0;
    uint64_t baseRecord = 0; // 48-bit number
    std::vector<DataExtent> extents;
};

// One file name left in an old folder index block.
struct OldIndexEntry {
    uint64_t position = 0;      // disk offset of the index block
    uint64_t fileReference = 0; // with the sequence in the top 16 bits
    uint64_t parent = 0;        // 48-bit record number
    uint64_t size = 0;
    std::wstring name;
    bool isFolder = false;
    uint64_t created = 0;
    uint64_t modified = 0;
    uint64_t changed = 0;
};

// The first cluster of an old FAT folder: its "." and ".." entries.
struct DirStart {
    uint64_t position = 0;      // disk offset
    uint32_t cluster = 0;       // first cluster in the "." entry
    uint32_t parentCluster = 0; // first cluster in the ".." entry (0 for a folder of the root)
};

// A folder named by an old change-journal record.
struct UsnFolder {
    uint64_t parent = 0; // 48-bit record number
    std::wstring name;
    uint64_t timestamp = 0;
    uint64_t position = 0; // the slot where the journal page walk began
};

// What the slot detectors of the disk read collect.
struct FormatTraces {
    std::vector<OldRecord> records;
    std::vector<DirStart> dirStarts;
    std::vector<uint64_t> exfatSets;                    // disk offsets of old exFAT File entry sets
    std::vector<uint64_t> fat32Tables;                  // disk offsets of FAT32 table starts, at most 16
    std::unordered_map<uint64_t, UsnFolder> usnFolders; // by 48-bit record number
    uint64_t usnRecords = 0;
    uint64_t usnPageEnd = 0; // end of the last journal page walked
    std::vector<OldExtension> extensions;
    std::vector<OldIndexEntry> indexEntries;
    std::vector<PartitionCandidate> partitions;
    uint64_t bootSectors = 0;
};

// Disk byte ranges [first, second).
using ByteRanges = std::vector<std::pair<uint64_t, uint64_t>>;

// Everything one format run holds between its stages.
struct FormatRun {
    FormatRun(ScanState& state, const StopToken& stop, Volume& volume)
        : state(state), stop(stop), volume(volume) {}
    ScanState& state;
    const StopToken& stop;
    Volume& volume;
    uint64_t diskSize = 0;
    uint32_t sectorSize = 512;
    std::vector<LiveVolume> liveVolumes;
    FormatTraces traces;
    std::vector<uint64_t> zeroBlocks;     // bit per 4 KiB block read and found all zero
    std::vector<int32_t> recordPartition; // per traces.records element; -1 = none
    ByteRanges dataRanges;                // runs of the old files, sorted by start
    std::vector<Entry> entries;           // made by the stages, handed over at the end
    std::wstring log;
    uint64_t markTick = 0;
    // Header carving of a deep scan.
    Probe* probe = nullptr;
    uint32_t carveCounter = 1;
    uint64_t nextCarve = 0;   // no file is looked for below it (inside a measured one)
    uint64_t previousEnd = 0; // end of the last found file that may hold others
    size_t previousIndex = SIZE_MAX;
    std::vector<size_t> headerFound; // indexes into state.entries
    // Old index names for the header-found files.
    std::vector<FolderMap> partitionFolders; // per partition candidate
    std::unordered_map<std::wstring, std::vector<std::pair<uint64_t, size_t>>> indexNames; // "family|p"
    std::vector<bool> usedIndexEntries;
};

// Where the system cannot answer for an image file (a partition layout, live volumes), tests put
// their own answers. Null members take the system's: IOCTL_DISK_GET_DRIVE_LAYOUT_EX and
// VolumesInUse (only for a physical disk's number). Set before a scan starts, not during one.
struct FormatScanSources {
    // The current table's partitions (inTable set); false when the disk has no layout to give.
    std::function<bool(Volume& disk, std::vector<PartitionCandidate>& out)> partitions;
    std::function<std::vector<LiveVolume>(int32_t disk, std::wstring& log)> liveVolumes;
};
void SetFormatScanSources(FormatScanSources sources);

// The run over state.diskPath: reports into the state and returns nothing.
void FormatScan(ScanState& state, const StopToken& stop);

// The disk number a disk path names: the trailing number of a "\\.\PhysicalDriveN" path, -1 for
// anything else (an image called disk.001 names no disk).
int32_t FormatDiskNumber(const std::wstring& path);

// Appends "[시간] NAME S초" with the seconds since the previous mark and restarts the clock.
void MarkStage(FormatRun& run, const wchar_t* name);

// The detectors over one 512-byte slot at disk offset abs with available bytes up to the chunk's
// end. Each takes only what passes its checks; none reads the disk.
void TakeFileRecord(const uint8_t* slot, uint64_t abs, uint64_t available, FormatTraces& traces);
void TakeIndexBlock(const uint8_t* slot, uint64_t abs, uint64_t available, FormatTraces& traces);
void TakeBootSector(const uint8_t* slot, uint64_t abs, uint64_t diskSize, FormatTraces& traces);
// True when the slot starts an old FAT folder outside the live volumes' used clusters (taken).
bool TakeDirStart(const uint8_t* slot, uint64_t abs, const std::vector<LiveVolume>& live,
                  FormatTraces& traces);
// Walks the change-journal records (version 2.0) from a slot to the end of its 4 KiB page, counting
// them and keeping the newest name of each folder; false when the slot holds no such record.
bool TakeUsnPage(const uint8_t* slot, uint64_t abs, uint64_t available, const std::vector<LiveVolume>& live,
                 FormatTraces& traces);
// Keeps the offset of a slot that starts a FAT32 table (while fewer than 16 are kept).
void TakeFat32Table(const uint8_t* slot, uint64_t abs, FormatTraces& traces);
// Whether the bytes hold a whole, checksummed exFAT File entry set.
bool ExfatSetValid(const uint8_t* set, uint64_t available);
// Keeps the offset of a valid entry set outside the live volumes' used clusters; true when valid.
bool TakeExfatSet(const uint8_t* slot, uint64_t abs, uint64_t available, const std::vector<LiveVolume>& live,
                  FormatTraces& traces);
// A partition at start of the boot sector's volume, unless one with that start is known.
void AddPartitionCandidate(FormatTraces& traces, uint64_t start, uint64_t volumeBytes, uint32_t clusterSize,
                           uint64_t diskSize, uint32_t bytesPerSector);

// A quick scan's regions: sorted, merged [start, end) ranges, from samples of the disk and the
// table's partitions; sets the state's sampling progress and logs its line.
ByteRanges FindQuickRegions(FormatRun& run, const std::vector<PartitionCandidate>& table);

// Header carving at a 4 KiB-aligned slot of a deep scan; false when the run was stopped during it
// (the rest of the chunk is then not scanned).
bool CarveAt(FormatRun& run, const uint8_t* slot, uint64_t abs);

// Stage 2: sorts the candidates and records, fits cluster sizes, gives records partitions and labels.
void FitPartitions(FormatRun& run);
// The candidate holding offset with the highest fit count (a table one on a tie); -1 = none.
int32_t PartitionOf(const std::vector<PartitionCandidate>& partitions, uint64_t offset);

// Stage 3: the old NTFS trees of the partitions that got records.
void BuildOldNtfsTrees(FormatRun& run);
// Counts the whole 4 KiB blocks inside [start, end) and, of them, those marked zero.
void CountZeroBlocks(const std::vector<uint64_t>& zeroBlocks, uint64_t start, uint64_t end, uint64_t& zero,
                     uint64_t& blocks);

// The old FAT and exFAT trees from the folder starts and entry sets (data area and cluster size by
// the folders' votes).
void BuildOldFatTrees(FormatRun& run);

// The last stages: old index names, the head check, and the hand-over of entries and log.
void FinishFormatScan(FormatRun& run);

} // namespace Ntfs
