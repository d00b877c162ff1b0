// The working tables of one NTFS scan, shared by its steps: the structure walk, the extra
// sources, the finishing steps and the report. Engine-internal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/index_slack.h"
#include "storage/log_file.h"
#include "storage/mft_walk.h"
#include "storage/ntfs_records.h"
#include "storage/run_states.h"
#include "storage/usn_journal.h"
#include "storage/volume.h"

namespace Ntfs {

// What the extra sources ($LogFile copies, folder-index slack, the change journal) add.
struct ExtraSourceResults {
    FolderMap lostFolderNames;                            // folders gone from the MFT, by reference key
    std::unordered_map<uint64_t, UsnName> recycleRenames; // journal renames into the recycle bin, by key
    uint64_t logPages = 0;
    uint64_t logCopies = 0;
    uint64_t logCopiesLive = 0;
    uint64_t logCopiesKnown = 0;
    uint64_t logNewFiles = 0;
    uint64_t logNewFolders = 0;
    uint64_t indexBlocks = 0;
    uint64_t slackNames = 0;
    uint64_t slackNewFiles = 0;
    uint64_t slackNewFolders = 0;
    uint64_t journalRecords = 0;
    uint64_t journalFolderNames = 0;
    uint64_t journalRecycleNames = 0;
};

struct NtfsScan {
    std::shared_ptr<ScanState> state;
    StopToken stop;
    Volume volume;
    std::vector<DataExtent> mftExtents;
    std::vector<Run> mftRuns;
    uint64_t mftDataSize = 0;
    bool mftHasAttributeList = false;
    uint64_t recordCount = 0;
    std::vector<uint8_t> clusterBitmap; // $Bitmap; empty when not loaded
    MftTables tables;
    MftReadStats stats;
    ExtraSourceResults extra;
};

// A record's attribute list: moved out of the record when resident, else read through its runs
// (at most 16 MiB; empty when larger, stopped or unreadable).
std::vector<uint8_t> AttributeListBytes(NtfsScan& scan, RecordInfo& record);

// Reads one record of the table into the buffer and repairs it; false when it cannot.
using MftRecordReader = std::function<bool(uint64_t record, std::vector<uint8_t>& buffer)>;

// Appends to extents the pieces (first VCN above 0) of the $MFT's own data that the extension
// records named by its attribute list hold, reading each record once and stopping once the pieces
// hold wantedClusters clusters.
void AddListedMftExtents(const std::vector<uint8_t>& list, uint64_t wantedClusters,
                         std::vector<DataExtent>& extents, const MftRecordReader& readRecord);

// Reads the names that the MFT no longer holds from $LogFile, index slack and the change journal.
void ScanExtraSources(NtfsScan& scan);

// The last step of each extra source, over what its parsers found. A reference the walk already
// represents (IsLiveReference) or that addedKeys holds yields nothing; any other becomes one entry,
// appended under the state's lock, and its key joins addedKeys. Folders also go into
// lostFolderNames, where a name already there stays. Each counts what it adds in scan.extra.
void AddLogCopies(NtfsScan& scan, std::unordered_map<uint64_t, LogCopy>& copies,
                  std::unordered_set<uint64_t>& addedKeys);
void AddSlackNames(NtfsScan& scan, const std::unordered_map<uint64_t, SlackName>& names,
                   std::unordered_set<uint64_t>& addedKeys);
// Journal folders make no entries: they only name folders gone from the MFT.
void AddJournalFolders(NtfsScan& scan, const UsnContext& context);

// One stretch of a stream on the volume: clusters [start, start + length), the first of them at
// cluster vcn of the stream.
struct StreamStretch {
    uint64_t start = 0;
    uint64_t length = 0;
    uint64_t vcn = 0;
    bool operator==(const StreamStretch&) const = default;
};

// The stretches of a joined run list that lie on the volume, in stream order: runs without
// clusters, empty runs and runs reaching the volume's last cluster or past it are left out (their
// clusters still count in the VCNs of what follows).
std::vector<StreamStretch> StretchesOnVolume(const std::vector<Run>& runs, uint64_t clusterCount);

// Keeps only the last budget clusters of the stretches (the newest part of a journal): the
// stretch at the cut loses its front. Returns the clusters kept.
uint64_t KeepNewestClusters(std::vector<StreamStretch>& stretches, uint64_t budget);

// Gives recycle-bin files ("$R...") whose name the $I link did not restore the name, folder and
// time of their journal rename into the bin; returns how many it restored. The caller holds the
// state's lock.
uint64_t RestoreJournalRecycleNames(std::vector<Entry>& entries,
                                    const std::unordered_map<uint64_t, UsnName>& recycleRenames,
                                    FolderMap& folderTable);

// Gives deleted files with an attribute list the data pieces their freed extension records still
// hold (those naming the file's own sequence), and the size and storage flags of the piece that
// starts the stream. Takes the state's lock for each file it changes; returns early when stopped.
void CompleteListedEntries(const MftTables& tables, ScanState& state, const StopToken& stop);

// Completes run lists, sets every entry's rating and folder, writes the report and keeps the
// bitmap for a deep continuation (quick scan) or carves (deep scan).
void FinishNtfsScan(NtfsScan& scan);

} // namespace Ntfs
