// Finishing an NTFS scan: complete run lists from extension records, rate every entry and give it
// its folder path from the complete folder tables, write the report, and hand the cluster bitmap
// to a deep continuation or carve at once.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "engine/carving.h"
#include "engine/ntfs_scan.h"
#include "engine/recycle_bins.h"

namespace Ntfs {
namespace {

struct FoundCounts {
    uint64_t folders = 0;
    uint64_t files = 0;
    uint64_t good = 0;
    uint64_t medium = 0;
    uint64_t bad = 0;
    uint64_t noLocation = 0;
    uint64_t recycleLinks = 0;
};

std::wstring N(uint64_t value) {
    return std::to_wstring(value);
}

// Files moved into a recycle bin get back their former names; a folder among them is renamed in
// the folder table too, so that what lies inside it gets paths under its former name.
std::vector<std::pair<uint32_t, std::wstring>> LinkRecycleBin(NtfsScan& scan) {
    FolderMap& folders = scan.tables.folderTable;
    return LinkRecycleEntries(scan.volume, scan.state->entries, [&folders](const Entry& entry) {
        auto found = folders.find(entry.recordNumber);
        if (found != folders.end())
            found->second.name = entry.name;
    });
}

// Entries a finishing step changes between two holds of the lock: the window takes the lock for
// each batch of rows it lists, and a hold across a million entries would hold it off for seconds.
constexpr size_t kEntriesPerHold = 4096;

// Rates every entry and gives it its folder path. The work is done outside the lock (only this
// thread writes entries), and the results go in a batch per hold.
void RateAndPlace(NtfsScan& scan) {
    const Volume& volume = scan.volume;
    std::vector<Entry>& entries = scan.state->entries;
    struct Placed {
        int32_t rating;
        InternedPath folder;
    };
    std::vector<Placed> batch;
    batch.reserve(kEntriesPerHold);
    for (size_t first = 0; first < entries.size(); first += kEntriesPerHold) {
        size_t end = std::min(entries.size(), first + kEntriesPerHold);
        batch.clear();
        for (size_t i = first; i < end; ++i) {
            const Entry& entry = entries[i];
            Placed placed{OverwriteRating(entry, scan.clusterBitmap, volume.clusterCount, volume.clusterSize), {}};
            placed.folder.Assign(EntryPath(scan.tables.folderTable, scan.state->sourcePath, entry.parentRecord,
                                           entry.parentSequence, &scan.extra.lostFolderNames));
            batch.push_back(placed);
        }
        ExclusiveLock hold(scan.state->lock);
        for (size_t i = first; i < end; ++i) {
            entries[i].rating = batch[i - first].rating;
            entries[i].folder = batch[i - first].folder;
        }
    }
}

FoundCounts CountFound(const std::vector<Entry>& entries) {
    FoundCounts counts;
    for (const Entry& entry : entries) {
        if (entry.isFolder) {
            ++counts.folders;
            continue;
        }
        ++counts.files;
        if (entry.rating == Rating::Good)
            ++counts.good;
        else if (entry.rating == Rating::Medium)
            ++counts.medium;
        else
            ++counts.bad;
        if (!entry.resident && entry.runs.empty() && entry.size > 0)
            ++counts.noLocation;
    }
    return counts;
}

void WriteReport(NtfsScan& scan, const FoundCounts& found) {
    const Volume& v = scan.volume;
    const MftReadStats& s = scan.stats;
    const ExtraSourceResults& x = scan.extra;
    ScanState& state = *scan.state;
    std::wstring& log = state.log;
    log += L"[NTFS 볼륨]\r\n";
    log += L"섹터 " + N(v.bytesPerSector) + L" B, 클러스터 " + N(v.clusterSize) + L" B, MFT 레코드 " +
           N(v.recordSize) + L" B\r\n";
    log += L"전체 클러스터 " + N(v.clusterCount) + L", MFT 시작 LCN " + N(v.mftCluster) + L"\r\n";
    log += L"MFT 크기 " + N(scan.mftDataSize) + L" B, 레코드 " + N(scan.recordCount) + L"개, 조각(run) " +
           N(scan.mftRuns.size()) + L"개, 속성 목록 " + (scan.mftHasAttributeList ? L"있음" : L"없음") +
           L"\r\n";
    log += L"$Bitmap " + N(scan.clusterBitmap.size()) + L" B\r\n\r\n[MFT 읽기]\r\n";
    log += L"검사한 레코드 " + N(state.scanDone.load()) + L" / " + N(scan.recordCount) + L"\r\n";
    log += L"해석 " + N(s.fileRecords) + L", 빈 레코드 " + N(s.emptyRecords) + L", FILE 표식 없음 " +
           N(s.badRecords) + L", 끝 표식 불일치(살림) " + N(s.tornRecords) + L"\r\n";
    log += L"큰 덩어리 읽기 실패 " + N(s.chunkReadFailures) + L", 레코드 읽기 실패 " +
           N(s.unreadableRecords) + L", 전체 읽기 실패 " + N(v.failedReads.load()) + L"\r\n";
    log += L"사용 중 " + N(s.inUseRecords) + L", 비어 있음(지워짐) " + N(s.freeRecords) +
           L" (그중 확장 레코드 " + N(s.freeExtensionRecords) + L", 이름 없음 " + N(s.namelessRecords) +
           L")\r\n\r\n[찾은 항목]\r\n";
    log += L"파일 " + N(found.files) + L" (좋음 " + N(found.good) + L", 중간 " + N(found.medium) +
           L", 나쁨 " + N(found.bad) + L", 위치 정보 없음 " + N(found.noLocation) + L"), 폴더 " +
           N(found.folders) + L", 휴지통 비움 복원 " + N(found.recycleLinks) + L"\r\n";
    log += L"\r\n[추가 원천: MFT 가 다시 쓰여 사라진 항목]\r\n";
    log += L"$LogFile 쪽 " + N(x.logPages) + L", 레코드 사본 " + N(x.logCopies) +
           L" (서로 다른 레코드 기준 지금 살아 있는 파일 " + N(x.logCopiesLive) +
           L", MFT 에서 이미 찾은 것 " + N(x.logCopiesKnown) + L") → 새로 찾은 파일 " + N(x.logNewFiles) +
           L", 폴더 " + N(x.logNewFolders) + L"\r\n";
    log += L"폴더 색인 블록 " + N(x.indexBlocks) + L", 남은 이름 " + N(x.slackNames) + L" → 새로 찾은 파일 " +
           N(x.slackNewFiles) + L" (데이터 위치 없음), 폴더 " + N(x.slackNewFolders) + L"\r\n";
    log += L"변경 기록($UsnJrnl) " + N(x.journalRecords) + L"개 → 옛 폴더 이름 " + N(x.journalFolderNames) +
           L"개, 휴지통 파일의 원래 이름 " + N(x.journalRecycleNames) + L"개\r\n";
    if (state.stopped.load())
        log += L"(사용자가 중간에 멈춤)\r\n";
}

// A quick scan keeps the bitmap so that a deep continuation need not read the volume's structures
// again; a deep scan carves now and keeps nothing.
void HandOff(NtfsScan& scan) {
    ScanState& state = *scan.state;
    if (state.deep) {
        if (!scan.stop.Stopped() && !scan.clusterBitmap.empty()) {
            state.phase.store(1);
            CarveFreeSpace(scan.volume, scan.clusterBitmap, state, scan.stop);
            if (scan.stop.Stopped())
                state.stopped.store(true);
            MergeCarvedNames(scan.volume, scan.clusterBitmap, state);
        }
    } else {
        // Moved, not copied: the bitmap of a large volume is hundreds of MiB in a 32-bit process.
        state.clusterBitmap = std::move(scan.clusterBitmap);
    }
    state.phase.store(2);
}

} // namespace

// A deleted file whose attribute list sent its later pieces to extension records gets them back
// from the freed extension records that still name it. Each file's pieces are indexed by first VCN,
// so the work is linear in the pieces; the lock is held only while a file's new runs go in.
void CompleteListedEntries(const MftTables& tables, ScanState& state, const StopToken& stop) {
    std::vector<Entry>& entries = state.entries;
    for (const auto& [record, listed] : tables.listedEntries) {
        if (stop.Stopped())
            return;
        auto found = tables.extensionData.find(record);
        if (found == tables.extensionData.end() || listed.entryIndex >= entries.size())
            continue;
        const Entry& entry = entries[listed.entryIndex];
        std::vector<DataExtent> collected = listed.extents;
        std::unordered_set<uint64_t> vcns;
        for (const DataExtent& extent : collected)
            vcns.insert(extent.firstVcn);
        for (const ExtensionExtent& piece : found->second)
            if (SequenceMatches(entry.sequence, false, piece.baseSequence) && vcns.insert(piece.extent.firstVcn).second)
                collected.push_back(piece.extent);
        std::vector<Run> runs = JoinExtents(collected);
        // The piece that starts the stream says how all of it is stored, wherever it was found.
        const DataExtent* head = nullptr;
        for (const DataExtent& extent : collected)
            if (extent.firstVcn == 0)
                head = &extent;
        ExclusiveLock hold(state.lock);
        Entry& target = entries[listed.entryIndex];
        target.runs = std::move(runs);
        if (head) {
            if (head->dataSize != 0)
                target.size = head->dataSize;
            target.compressed = head->compressed;
            target.encrypted = head->encrypted;
            target.compressionUnit = head->compressionUnit;
        }
        target.hasData = target.hasData || !target.runs.empty();
    }
}

void FinishNtfsScan(NtfsScan& scan) {
    ScanState& state = *scan.state;
    state.phase.store(2);
    CompleteListedEntries(scan.tables, state, scan.stop);
    std::vector<std::pair<uint32_t, std::wstring>> recycleLinks;
    {
        ExclusiveLock hold(state.lock);
        recycleLinks = LinkRecycleBin(scan);
    }
    {
        ExclusiveLock hold(state.lock);
        scan.extra.journalRecycleNames =
            RestoreJournalRecycleNames(state.entries, scan.extra.recycleRenames, scan.tables.folderTable);
    }
    RateAndPlace(scan);
    {
        ExclusiveLock hold(state.lock);
        // A recycle-bin link's former folder wins over the path the folder tables give.
        for (const auto& [index, folder] : recycleLinks)
            if (index < state.entries.size())
                state.entries[index].folder.Assign(folder);
        FoundCounts found = CountFound(state.entries);
        found.recycleLinks = recycleLinks.size();
        WriteReport(scan, found);
    }
    state.readFailures.store(scan.volume.failedReads.load());
    HandOff(scan);
}

} // namespace Ntfs
