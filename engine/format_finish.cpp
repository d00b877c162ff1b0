// The last stages of the format run: the names old folder index blocks still hold, the check of each
// old file's first bytes against its extension, and the hand-over of entries and log to the state.
#include <algorithm>
#include <atomic>
#include <cwctype>
#include <memory>
#include <set>

#include "engine/fat_scan.h"
#include "engine/format_scan.h"

namespace Ntfs {
namespace {

constexpr uint32_t kHeadBytes = 16;
constexpr uint64_t kWindowReach = 1u << 20;
constexpr size_t kManyItems = 2048;
constexpr int kExtraReaders = 3;
constexpr uint64_t kNamedTag = 0x7F03ull << 48;

struct HeadItem {
    uint64_t offset = 0;
    size_t entry = 0;
};

std::wstring ExtensionOf(const std::wstring& name) {
    size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

// The family of an extension, lower case without its dot: the names of one container format
// (ZIP-based office files, ISO media, compound files) are one family, since the header says only
// the container.
std::wstring ExtensionFamily(const std::wstring& name) {
    size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos)
        return {};
    std::wstring e = name.substr(dot + 1);
    for (wchar_t& c : e)
        c = static_cast<wchar_t>(towlower(c));
    static const wchar_t* const kZip[] = {L"docx", L"xlsx", L"pptx", L"hwpx", L"zip",
                                          L"jar",  L"apk",  L"odt",  L"ods",  L"odp",
                                          L"epub", L"xps",  L"docm", L"xlsm", L"pptm"};
    static const wchar_t* const kIso[] = {L"mp4",  L"mov",  L"m4a",  L"m4v", L"3gp",
                                          L"heic", L"heif", L"avif", L"cr3"};
    static const wchar_t* const kOle[] = {L"doc", L"xls", L"ppt", L"msg", L"hwp"};
    if (e == L"jpeg" || e == L"jpe")
        return L"jpg";
    if (e == L"tiff")
        return L"tif";
    for (const wchar_t* z : kZip)
        if (e == z)
            return L"zip";
    for (const wchar_t* i : kIso)
        if (e == i)
            return L"iso";
    for (const wchar_t* o : kOle)
        if (e == o)
            return L"ole";
    return e;
}

// The folder maps of the partitions and, by family and partition, the sizes of the files that old
// index blocks name, for naming the files found by their headers.
void GatherIndexNames(FormatRun& run) {
    const auto& partitions = run.traces.partitions;
    run.partitionFolders.assign(partitions.size(), {});
    for (size_t i = 0; i < run.traces.records.size(); ++i) {
        const OldRecord& r = run.traces.records[i];
        int32_t p = i < run.recordPartition.size() ? run.recordPartition[i] : -1;
        if (r.isFolder && p >= 0)
            run.partitionFolders[p][r.recordNumber] =
                IndexName{ReferenceRecord(r.parent), 0, 0, false, r.name};
    }
    std::set<std::pair<uint64_t, std::wstring>> seen;
    for (size_t i = 0; i < run.traces.indexEntries.size(); ++i) {
        const OldIndexEntry& e = run.traces.indexEntries[i];
        int32_t p = PartitionOf(partitions, e.position);
        if (p < 0 || !seen.emplace(ReferenceRecord(e.fileReference) | uint64_t(p) << 48, e.name).second)
            continue;
        if (e.isFolder)
            run.partitionFolders[p].emplace(ReferenceRecord(e.fileReference),
                                            IndexName{e.parent, 0, 0, false, e.name});
        else if (e.size > 0)
            run.indexNames[ExtensionFamily(e.name) + L"|" + std::to_wstring(p)].emplace_back(e.size, i);
    }
    for (auto& [key, list] : run.indexNames)
        std::sort(list.begin(), list.end());
    run.usedIndexEntries.assign(run.traces.indexEntries.size(), false);
    run.log += L"NTFS 옛 폴더 색인 이름 " + std::to_wstring(run.traces.indexEntries.size()) + L"개\r\n";
    MarkStage(run, L"폴더 색인 이름 모으기");
}

// The unused index name of the entry's family in partition p whose size is closest to the
// entry's, within a fiftieth of it and 4 KiB; SIZE_MAX when none.
size_t MatchIndexName(FormatRun& run, const Entry& e, int32_t p) {
    auto list = run.indexNames.find(ExtensionFamily(e.name) + L"|" + std::to_wstring(p));
    if (list == run.indexNames.end())
        return SIZE_MAX;
    const uint64_t tolerance = e.size / 50 + 4096;
    const uint64_t low = e.size > tolerance ? e.size - tolerance : 0;
    size_t best = SIZE_MAX;
    uint64_t bestDiff = ~0ull;
    auto it = std::lower_bound(list->second.begin(), list->second.end(), std::make_pair(low, size_t{0}));
    for (; it != list->second.end() && it->first <= e.size + tolerance; ++it) {
        if (run.usedIndexEntries[it->second])
            continue;
        uint64_t diff = it->first > e.size ? it->first - e.size : e.size - it->first;
        if (diff < bestDiff) {
            bestDiff = diff;
            best = it->second;
            if (diff == 0)
                break;
        }
    }
    return best;
}

bool WantsHeadCheck(const Entry& e) {
    if (e.isFolder || e.resident || e.runs.empty() || e.runs.front().start < 0 || e.size < kHeadBytes ||
        e.rating > Rating::Medium)
        return false;
    std::wstring extension = ExtensionOf(e.name);
    static const uint8_t kZeros[kHeadBytes] = {};
    return !extension.empty() && HeaderMatchesExtension(kZeros, extension) != -1;
}

// Checks items [first, last) with its own volume; lowers the rating of those whose first bytes no
// longer fit their extension.
void CheckHeads(FormatRun& run, Volume& volume, const std::vector<HeadItem>& items, size_t first, size_t last,
                std::atomic<uint64_t>& changed) {
    std::vector<uint8_t> window;
    uint64_t windowStart = 0;
    const uint64_t sector = run.sectorSize;
    for (size_t i = first; i < last && !run.stop.Stopped(); ++i) {
        const HeadItem& item = items[i];
        uint64_t at = item.offset - item.offset % sector;
        if (window.empty() || at < windowStart || item.offset + kHeadBytes > windowStart + window.size()) {
            windowStart = at;
            uint64_t end = item.offset + kHeadBytes;
            for (size_t j = i + 1; j < last && items[j].offset + kHeadBytes - windowStart <= kWindowReach;
                 ++j)
                end = items[j].offset + kHeadBytes;
            uint64_t length = (end - windowStart + sector - 1) / sector * sector;
            uint64_t left = (run.diskSize - windowStart) / sector * sector;
            length = std::min(length, left);
            window.resize(length);
            if (length == 0 || !volume.ReadAt(windowStart, window.data(), static_cast<uint32_t>(length))) {
                window.clear();
                run.state.stepDone.fetch_add(1);
                continue;
            }
        }
        run.state.stepDone.fetch_add(1);
        if (item.offset + kHeadBytes > windowStart + window.size())
            continue;
        Entry& e = run.entries[item.entry];
        if (HeaderMatchesExtension(window.data() + (item.offset - windowStart), ExtensionOf(e.name)) == 0) {
            e.rating = Rating::Bad;
            changed.fetch_add(1);
        }
    }
}

void HeadCheck(FormatRun& run) {
    std::vector<HeadItem> items;
    for (size_t j = 0; j < run.entries.size(); ++j) {
        const Entry& e = run.entries[j];
        if (!WantsHeadCheck(e))
            continue;
        uint64_t cs = e.clusterSize != 0 ? e.clusterSize : 4096;
        uint64_t start = static_cast<uint64_t>(e.runs.front().start);
        if (start > (~0ull - e.partitionOffset) / cs)
            continue;
        uint64_t offset = e.partitionOffset + start * cs;
        if (offset > run.diskSize || run.diskSize - offset < run.sectorSize)
            continue;
        items.push_back({offset, j});
    }
    std::sort(items.begin(), items.end(),
              [](const HeadItem& a, const HeadItem& b) { return a.offset < b.offset; });
    run.state.stepTotal.store(items.size());
    run.state.stepDone.store(0);
    std::atomic<uint64_t> changed{0};
    std::vector<std::unique_ptr<Volume>> readers;
    if (items.size() >= kManyItems) {
        for (int i = 0; i < kExtraReaders; ++i) {
            auto reader = std::make_unique<Volume>();
            std::wstring error;
            if (!reader->OpenDisk(run.state.diskPath, error))
                break;
            readers.push_back(std::move(reader));
        }
    }
    const size_t k = readers.size() + 1;
    const size_t n = items.size();
    std::vector<std::unique_ptr<BackgroundTask>> tasks;
    for (size_t j = 1; j < k; ++j) {
        auto task = std::make_unique<BackgroundTask>();
        Volume* volume = readers[j - 1].get();
        size_t from = j * n / k, to = (j + 1) * n / k;
        task->Start([&run, volume, &items, from, to, &changed] {
            CheckHeads(run, *volume, items, from, to, changed);
            return true;
        });
        tasks.push_back(std::move(task));
    }
    CheckHeads(run, run.volume, items, 0, n / k, changed);
    for (auto& task : tasks)
        task->Join();
    run.log += L"첫머리 검사 " + std::to_wstring(n) + L"개 중 다른 내용으로 바뀐 것 " +
               std::to_wstring(changed.load()) + L"개 (" + std::to_wstring(k) + L"곳 동시에 읽음)\r\n";
    MarkStage(run, L"첫머리 검사");
}

// Whether offset lies in one of the ranges sorted by start: from the latest start at or before it
// backwards, up to the first range that misses it and starts more than 64 MiB before it.
bool InsideRanges(const ByteRanges& ranges, uint64_t offset) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(offset, ~0ull));
    while (it != ranges.begin()) {
        --it;
        if (offset < it->second)
            return true;
        if (offset - it->first > (64u << 20))
            return false;
    }
    return false;
}

} // namespace

void FinishFormatScan(FormatRun& run) {
    GatherIndexNames(run);
    HeadCheck(run);
    ExclusiveLock hold(run.state.lock);
    uint64_t removed = 0, named = 0;
    for (size_t index : run.headerFound) {
        if (index >= run.state.entries.size() || run.state.entries[index].runs.empty())
            continue;
        Entry& e = run.state.entries[index];
        uint64_t offset = uint64_t(e.runs.front().start) * 4096;
        // A header inside a named old file is a copy of part of it (an embedded picture, say).
        if (InsideRanges(run.dataRanges, offset)) {
            e.size = 0;
            ++removed;
            continue;
        }
        for (const PartitionCandidate& p : run.traces.partitions)
            if (!p.label.empty() && offset >= p.start && offset - p.start < p.length) {
                e.folder.Assign(p.label + L"(빈 공간에서 찾은 파일)");
                break;
            }
        int32_t p = PartitionOf(run.traces.partitions, offset);
        if (p < 0 || e.name.find(L'.') == std::wstring::npos)
            continue;
        size_t match = MatchIndexName(run, e, p);
        if (match == SIZE_MAX)
            continue;
        run.usedIndexEntries[match] = true;
        const OldIndexEntry& m = run.traces.indexEntries[match];
        e.name = m.name;
        e.size = m.size;
        if (e.runs.size() == 1)
            e.runs.front().length = m.size / 4096 + (m.size % 4096 != 0);
        e.folder.Assign(
            EntryPath(run.partitionFolders[p], run.traces.partitions[p].label, m.parent, 0, nullptr));
        e.created = m.created;
        e.modified = m.modified;
        e.recordChanged = m.changed;
        e.recordNumber = ++named | 1ull << 47 | kNamedTag;
        e.carved = false;
        e.parentRecord = m.parent | kNamedTag;
    }
    run.log += L"이름 있는 파일과 겹쳐 뺀 머리글 파일 " + std::to_wstring(removed) +
               L"개, 폴더 색인 이름을 붙인 파일 " + std::to_wstring(named) + L"개\r\n";
    // Room first, so that no entry is moved before the hand-over can fail.
    run.state.entries.reserve(run.state.entries.size() + run.entries.size());
    for (Entry& entry : run.entries)
        run.state.entries.push_back(std::move(entry));
    run.entries.clear();
    MarkStage(run, L"머리글 파일 이름 붙이기·합치기");
    run.state.log += run.log;
    run.log.clear();
}

} // namespace Ntfs
