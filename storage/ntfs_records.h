// NTFS file records: update-sequence repair of FILE and INDX blocks, data-run lists, the parse of
// one master-file-table record, and reading a record or a run list from a volume. Stateless; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/entry.h"
#include "storage/threads.h"
#include "storage/volume.h"

namespace Ntfs {

// One non-resident attribute record's piece of a stream.
struct DataExtent {
    uint64_t firstVcn = 0;
    uint64_t dataSize = 0; // the attribute header's data size; 0 where a producer does not fill it
    std::vector<Run> runs;
    // The attribute header's flags and unit. Only the piece with first VCN 0 says how the whole
    // stream is stored, and that piece may sit in an extension record.
    uint16_t compressionUnit = 0;
    bool compressed = false;
    bool encrypted = false;
};

// What one file record says, as far as it could be read.
struct RecordInfo {
    bool inUse = false;
    bool isDirectory = false;
    uint16_t sequence = 0;
    uint64_t baseRecord = 0; // raw base reference; 0 = this is a base record
    bool hasStandardInfo = false;
    uint64_t siCreated = 0;
    uint64_t siModified = 0;
    uint64_t siChanged = 0;
    uint64_t siAccessed = 0;
    uint32_t siAttributes = 0;
    bool hasFileName = false;
    int32_t nameSpace = 0; // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
    uint64_t parentReference = 0;
    std::wstring name;
    uint64_t fnCreated = 0;
    uint64_t fnModified = 0;
    uint64_t fnChanged = 0;
    uint64_t fnAccessed = 0;
    uint64_t fnSize = 0;
    bool hasData = false; // an unnamed $DATA attribute was seen
    bool dataResident = false;
    std::vector<uint8_t> residentData;
    std::vector<DataExtent> dataExtents; // non-resident pieces, in record order
    uint16_t compressionUnit = 0;        // of the piece with first VCN 0
    bool compressed = false;
    bool encrypted = false;
    std::vector<DataExtent> indexExtents; // $I30 index-allocation pieces
    uint32_t indexBlockSize = 0;          // from the $I30 index root
    bool hasAttributeList = false;
    bool attributeListResident = false;
    std::vector<uint8_t> attributeList;
    std::vector<Run> attributeListRuns;
    uint64_t attributeListSize = 0;
};

// File references: record number in bits 0-47, sequence in bits 48-63.
inline uint64_t ReferenceRecord(uint64_t reference) {
    return reference & 0xFFFFFFFFFFFFull;
}
inline uint16_t ReferenceSequence(uint64_t reference) {
    return static_cast<uint16_t>(reference >> 48);
}

// Checks a block's magic and update sequence and puts the saved words back at the end of each
// 512-byte stride. Sets *torn (when given) if a stride did not end in the sequence number.
bool ApplyFixup(uint8_t* block, uint32_t len, const char magic[4], bool* torn);
inline bool ApplyFileFixup(uint8_t* block, uint32_t len, bool* torn) {
    return ApplyFixup(block, len, "FILE", torn);
}

// Appends the runs of a mapping-pairs list to out. False on a malformed entry or a cluster number
// that leaves the volume's range; the runs decoded before it stay appended.
bool DecodeRuns(const uint8_t* begin, const uint8_t* end, std::vector<Run>& out);

// Parses one fixed-up record of len bytes into out (reset first). Never fails; fills what it can.
void ParseFileRecord(const uint8_t* record, uint32_t len, RecordInfo& out);

// Sorts the pieces by first VCN and joins them into one run list; a missing piece becomes a
// kMissingRun of its length, an overlapping one is passed over, and the list ends where its VCNs
// would pass the 64-bit range.
std::vector<Run> JoinExtents(std::vector<DataExtent>& extents);

// Largest stream ReadRuns will hold in memory (the volume bitmap of a 32 TiB volume with 4 KiB
// clusters). Sizes come off the disk, so anything larger is refused rather than allocated.
constexpr uint64_t kMaxRunsRead = 1073741824;

// Reads size bytes of a stream through its runs into out; unreadable parts and bytes past the runs
// are zeros. False when stopped or when size is above kMaxRunsRead (out is then empty).
bool ReadRuns(Volume& volume, const std::vector<Run>& runs, uint64_t size, std::vector<uint8_t>& out,
              const StopToken& stop);

// Reads record number of the master file table into buf (one attempt) and repairs it. False when
// the record lies in no run, in a sparse run, or cannot be read or repaired.
bool ReadMftRecord(Volume& volume, const std::vector<Run>& mftRuns, uint64_t number,
                   std::vector<uint8_t>& buf);

} // namespace Ntfs
