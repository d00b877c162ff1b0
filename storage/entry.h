// Found items: the record every scan produces for a file or folder, its data runs, its rating and
// the shared pool of folder texts.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ntfs {

// One extent of an entry's data: clusters [start, start + length) of the entry's data area.
// A negative start is a run without clusters, read as zeros: a sparse run (-1), or kMissingRun.
struct Run {
    int64_t start = 0;
    uint64_t length = 0;
    bool operator==(const Run&) const = default;
};

// The start of a run standing for a piece of the data whose location was lost (an extension
// record that is gone): zeros like a sparse run, but the data there is missing, not empty.
constexpr int64_t kMissingRun = -2;

// Recoverability of an entry (values of Entry::rating).
namespace Rating {
constexpr int32_t Good = 0;
constexpr int32_t Medium = 1;
constexpr int32_t Bad = 2;
constexpr int32_t Encrypted = 3;
constexpr int32_t NoLocation = 4; // only the name is known
} // namespace Rating

// Where an entry was found (values of Entry::origin).
namespace EntryOrigin {
constexpr uint8_t Structure = 0;   // a live structure: MFT record, FAT/exFAT entry, recycle bin, carved file
constexpr uint8_t LogFileCopy = 1; // a FILE record copy inside $LogFile
constexpr uint8_t IndexName = 2;   // a name left in folder-index slack, without a data location
} // namespace EntryOrigin

// The process-wide empty folder text; valid for the life of the process.
const std::wstring* EmptyInternedPath();

// Returns the pool's stored copy of text (inserting it when absent). Thread-safe; the pointer stays
// valid for the life of the process because the pool never frees or moves its texts.
const std::wstring* InternPath(const std::wstring& text);

// An entry's folder text: one pointer into the folder-text pool, so the entries of one folder share
// one string. Never null.
class InternedPath {
public:
    InternedPath() : text(EmptyInternedPath()) {}
    void Assign(std::wstring value) { text = InternPath(value); }
    void AssignText(const wchar_t* value) { text = InternPath(value); }
    const std::wstring& Text() const { return *text; }

private:
    const std::wstring* text;
};

// One found file or folder. Producers build it locally and move it into ScanState::entries under
// the state's lock; the index in that vector is the item's handle.
struct Entry {
    uint64_t recordNumber = 0; // NTFS record number; format scan: source tag in bits 48-63
    uint16_t sequence = 0;
    uint64_t parentRecord = 0;
    uint16_t parentSequence = 0;
    std::wstring name;
    bool isFolder = false;
    uint64_t size = 0;
    uint64_t created = 0; // FILETIME values (UTC)
    uint64_t modified = 0;
    uint64_t recordChanged = 0; // recycle-bin items: the deletion time
    uint64_t accessed = 0;
    uint32_t attributes = 0;
    bool hasData = false;
    bool resident = false;
    bool compressed = false;
    bool encrypted = false;
    bool hasAttributeList = false;
    uint8_t origin = EntryOrigin::Structure;
    bool carved = false;
    bool recycleNameRestored = false;
    bool liveRecycleItem = false;
    std::wstring copyPath; // ready copy to take instead of the clusters (recycle bin, restore point)
    bool restorePointCopy = false;
    uint8_t contentCheck = 0; // 0 not tested, 1 passed, 2 content did not match its type
    bool contentProven = false; // a carved file's bytes passed their type's check while carving
    bool videoIndexMissing = false;
    uint16_t compressionUnit = 0; // log2 of the compression unit in clusters
    std::vector<uint8_t> residentData;
    std::vector<Run> runs;
    int32_t rating = Rating::Good;
    InternedPath folder;
    uint64_t partitionOffset = 0; // the entry's own data area; used only when clusterSize != 0
    uint32_t clusterSize = 0;     // 0 = the Volume's
};

// A folder's name and place: the value of the NTFS scan's folder table and of its map of names of
// deleted folders.
struct IndexName {
    uint64_t parentRecord = 0; // 48-bit record number of the parent
    uint16_t parentSequence = 0;
    uint16_t sequence = 0; // the folder record's own sequence
    bool inUse = false;
    std::wstring name;
};

// Folder table keyed by record number, or (for deleted folders) by (record << 16) | sequence.
using FolderMap = std::unordered_map<uint64_t, IndexName>;

// Clusters in use among [first, first + count) of a cluster bitmap (LSB first); clusters past the
// end of the bitmap count as in use.
uint64_t CountSetBits(const std::vector<uint8_t>& bitmap, uint64_t first, uint64_t count);

// Rates an entry by how much of its data the volume has reused (a Rating value). An empty bitmap
// means the allocation is unknown.
int32_t OverwriteRating(const Entry& entry, const std::vector<uint8_t>& bitmap, uint64_t clusterCount,
                        uint32_t clusterSize);

// Whether a record with recordSequence is the one a reference with referenceSequence names: the
// same sequence, a deleted record one past it, or a reference that carries no sequence (0).
bool SequenceMatches(uint16_t recordSequence, bool recordInUse, uint16_t referenceSequence);

// The folder path of an item whose parent reference is (parentRecord, parentSequence), starting
// with rootText. A chain that breaks or loops gets "(알 수 없는 위치)\" after the root.
// lostFolders (names of deleted folders, by reference key) may be null.
std::wstring EntryPath(const FolderMap& folders, const std::wstring& rootText, uint64_t parentRecord,
                       uint16_t parentSequence, const FolderMap* lostFolders);

} // namespace Ntfs
