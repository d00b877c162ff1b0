// The FAT12/16/32 and exFAT scan: the allocation table, cluster chains and runs, the folder walk
// from the root, and the folder-entry parsers that turn deleted entries into found items.
// Engine-internal; job thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "storage/entry.h"
#include "storage/run_states.h"
#include "storage/threads.h"
#include "storage/volume.h"

namespace Ntfs {

// 1 when the first bytes (at least 16 of them) fit the signature of extension (with its dot, any
// case), 0 when the extension has a signature they do not fit, -1 when it has none.
int HeaderMatchesExtension(const uint8_t* head, const std::wstring& extension);

// A FAT or exFAT date and time as a UTC FILETIME; 0 for a date of 0 or an impossible one. utcOffset
// is exFAT's offset byte (used when bit 0x80 marks it valid), or negative where there is none, and
// the time is then taken as the machine's local time.
uint64_t FatTimeToFileTime(uint16_t date, uint16_t time, uint32_t tenMs, int utcOffset);

// One scan of a FAT or exFAT volume.
struct FatScanner {
    // One folder waiting to be read.
    struct FolderItem {
        uint64_t id = 0;
        std::wstring path; // the root's is the scan's source path
        bool deleted = false; // deleted, or inside a deleted folder
        bool isRoot = false;
        uint32_t firstCluster = 0; // 0 for the fixed root of FAT12/16
        uint64_t dataLength = 0;   // exFAT only
        bool noFatChain = false;   // exFAT only
        int32_t depth = 0;
        // The first cluster a ".." entry inside names: 0 for a folder of the root. A deleted folder
        // whose ".." names another has had its clusters given to another folder.
        uint32_t parentCluster = 0;
    };

    FatScanner(Volume& volume, ScanState& state, const StopToken& stop)
        : volume(volume), state(state), stop(stop) {}

    Volume& volume;
    ScanState& state;
    const StopToken& stop;
    std::vector<uint32_t> fat;          // decoded table, cluster count + 2 entries
    std::vector<uint8_t> exfatBitmap;   // exFAT's allocation bitmap as stored; empty on FAT
    std::vector<uint8_t> usedClusters;  // bit (c - 2) for cluster c, least significant bit first
    std::unordered_set<uint32_t> visitedFolders;
    uint64_t nextId = 1;
    std::vector<uint8_t> chainMarks; // clusters on the chain being walked, to end circular chains

    // Reads and decodes one copy of the table; false when stopped while reading it.
    bool LoadFat();
    // exFAT: finds the allocation bitmap through the root folder and reads it.
    void LoadExfatBitmap();
    // Fills usedClusters from the exFAT bitmap, or from the non-zero table entries.
    void BuildUsedClusters();
    // Whether cluster c is in use; clusters outside the data area count as in use.
    bool InUse(uint64_t cluster) const;
    // The table chain from first, at most limit clusters, ending at an end mark, a cluster outside
    // the data area or a cluster already on the chain; count receives the clusters taken.
    std::vector<Run> ChainRuns(uint32_t first, uint64_t limit, uint64_t& count);
    // One run of clusters clusters from first, cut at the volume's last cluster; nothing when first
    // lies outside the data area.
    std::vector<Run> ContiguousRun(uint32_t first, uint64_t clusters) const;
    // Reads the runs' clusters up to limit bytes (whole clusters) into out; false only when a read
    // failed while stopped.
    bool ReadRunBytes(const std::vector<Run>& runs, uint64_t limit, std::vector<uint8_t>& out);
    // Reads a folder's bytes; false for a folder out of range or read before.
    bool ReadDirectory(const FolderItem& item, std::vector<uint8_t>& out);
    // The start cluster of a deleted FAT32 file whose high cluster word was cleared.
    uint32_t ResolveStartCluster(uint32_t low, const std::wstring& extension);
    // The runs of a deleted file's data, or of a file inside a deleted folder.
    std::vector<Run> FileRuns(uint32_t first, uint64_t size, bool chained);
    // Clusters needed for size bytes.
    uint64_t ClustersFor(uint64_t size) const;
    uint64_t ClusterLimit() const { return volume.clusterCount + 2; }
};

// The whole FAT or exFAT scan: table, bitmap, walk. Found items go into the state's entries; the
// used-cluster bitmap replaces bitmap. False (bitmap untouched) when stopped while the table was
// read.
bool ScanFat(FatScanner& scanner, std::vector<uint8_t>& bitmap);

// Decode one folder's entries: deleted ones become found items, subfolders are queued.
void ParseFatDirectory(FatScanner& scanner, const FatScanner::FolderItem& folder,
                       const std::vector<uint8_t>& bytes, std::vector<FatScanner::FolderItem>& queue);
void ParseExFatDirectory(FatScanner& scanner, const FatScanner::FolderItem& folder,
                         const std::vector<uint8_t>& bytes, std::vector<FatScanner::FolderItem>& queue);

} // namespace Ntfs
