// Stage 3 of the format run: for each partition that got old NTFS records, one copy of each record
// number, without what the new file system made after a reformat, linked into folders through the
// old folder records and the names left in old index blocks, and rated by how much of each file's
// data is still there.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "engine/format_scan.h"
#include "storage/text_utils.h"

namespace Ntfs {
namespace {

// Turns the old records assigned to each partition into listed entries with a folder path and a
// rating. BuildOldNtfsTrees runs BuildOne for each partition that holds records; it picks one
// record per number, fills the folder map from records, index entries and journal folders, and
// then makes the entries. All folder sources must be in the map before the first path is built.
// Rating a file also adds its disk ranges to run.dataRanges, which is sorted once at the end.
// Paths whose parent chain breaks get a numbered placeholder, which is renamed after the
// partition's last entry is made.
constexpr uint64_t kRootRecord = 5;
// NTFS keeps the lowest record numbers for its own files. Records below this number are not listed
// as entries, but their folders still serve as links in paths.
constexpr uint32_t kFirstUserRecord = 24;
// Leftover parent links can form a loop, such as 40 to 41 and back to 40. A walk that takes this
// many steps ends as a broken chain instead of running forever.
constexpr int kMaxChainSteps = 512;

// Working state for one partition, created afresh by BuildOne. It holds references into run, so
// the partition list must not grow or be reordered while it lives.
struct TreeContext {
    TreeContext(FormatRun& run, const PartitionCandidate& partition) : run(run), partition(partition) {}
    FormatRun& run;
    const PartitionCandidate& partition;
    // Partition index plus one, in the bits above the 48-bit record number. Record 40 of
    // partitions 0 and 1 thus becomes two different entry numbers.
    uint64_t tag = 0;
    uint32_t clusterSize = 4096;
    uint64_t clusters = 0;
    // Parent and name by record number, without the tag. It must not change while FolderText runs,
    // which keeps pointers to the names in it.
    FolderMap folders;
    uint64_t brokenEntries = 0;
    std::unordered_map<uint64_t, uint64_t> brokenFolders; // chain's last number -> entries
};

// The folder text of an item whose parent is parentNumber (48 bits).
std::wstring FolderText(TreeContext& c, uint64_t parentNumber) {
    std::vector<const std::wstring*> names;
    uint64_t number = parentNumber;
    bool broken = false;
    int steps = 0;
    for (;; ++steps) {
        // Tested before the lookup because the NTFS root folder is its own parent; the self-parent
        // test below would otherwise report every complete chain as broken.
        if (number == kRootRecord)
            break;
        if (steps == kMaxChainSteps) {
            broken = true;
            break;
        }
        auto found = c.folders.find(number);
        // The chain ends at a folder nothing is known of, or at one that names itself as parent.
        // number then holds the folder to put in the placeholder.
        if (found == c.folders.end() || found->second.parentRecord == number) {
            broken = true;
            break;
        }
        names.push_back(&found->second.name);
        number = found->second.parentRecord;
    }
    // With folder 40 named A, its parent 30 and nothing known of 30, an item in 40 gets the label,
    // then the placeholder with #30, then A.
    std::wstring text = c.partition.label;
    if (broken) {
        text += L"(이름 모를 폴더 #" + std::to_wstring(number) + L")\\";
        ++c.brokenEntries;
        ++c.brokenFolders[number];
    }
    // The names were gathered from the item upwards, so they are written in reverse to start at
    // the top.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        text += **it + L"\\";
    if (text.size() > 3 && text.back() == L'\\')
        text.pop_back();
    return text;
}

// Half or more of the covered bytes in use makes a file Bad: 4 of 8 is Bad, 3 of 8 is Medium, and
// none is Good.
int32_t RateFromUse(uint64_t used, uint64_t covered) {
    if (used == 0)
        return Rating::Good;
    return used * 2 >= covered ? Rating::Bad : Rating::Medium;
}

// Rates one entry by the first rule that fits, so the order of the tests matters. The entry's
// runs, size and flags must be filled in before the call. For files with runs it also records
// their disk ranges, which later tell whether a found header lies inside a known file.
int32_t RateOldFile(TreeContext& c, const Entry& entry) {
    if (entry.isFolder)
        return Rating::Good;
    if (entry.encrypted)
        return Rating::Encrypted;
    if (entry.size == 0)
        return Rating::Good;
    // The content sits in the record itself, so no disk range is checked; it only has to be as
    // long as the stated size.
    if (entry.resident)
        return entry.size >= (1ull << 32) || entry.residentData.size() < entry.size ? Rating::Bad
                                                                                    : Rating::Good;
    if (entry.runs.empty())
        return Rating::NoLocation;
    uint64_t total = 0, used = 0, covered = 0, zero = 0, blocks = 0;
    // The sum stops at the largest 64-bit value, since damaged run lengths could otherwise wrap
    // round to a small total.
    for (const Run& run : entry.runs)
        total = run.length > ~0ull - total ? ~0ull : total + run.length;
    for (const Run& run : entry.runs) {
        // A run with a negative start has no place on the disk to check, but its length still
        // counts in total.
        if (run.start < 0)
            continue;
        uint64_t start = static_cast<uint64_t>(run.start);
        // The length is tested first so that the subtraction cannot wrap. A run that passes this
        // test lies wholly within the partition's clusters.
        if (run.length > c.clusters || start > c.clusters - run.length)
            return Rating::Bad;
        uint64_t from = c.partition.start + start * c.clusterSize;
        uint64_t bytes = run.length * c.clusterSize;
        CountUsedBytes(c.run.liveVolumes, from, bytes, used, covered);
        CountZeroBlocks(c.run.zeroBlocks, from, from + bytes, zero, blocks);
        c.run.dataRanges.emplace_back(from, from + bytes);
    }
    // The runs must cover the size rounded up to whole clusters: 10000 bytes in 4096-byte clusters
    // need 2 + 1 = 3, so a total of 2 is Bad.
    if (total < entry.size / c.clusterSize + (entry.size % c.clusterSize != 0))
        return Rating::Bad;
    // blocks is 0 when no whole 4096-byte block could be counted; the zero tests then decide
    // nothing and the rating comes from the used bytes.
    if (blocks > 0 && zero == blocks)
        return Rating::Bad;
    if (zero * 2 > blocks)
        return Rating::Medium;
    return RateFromUse(used, covered);
}

// The number in a folder text that begins with prefix "(이름 모를 폴더 #", and where its ')' is.
bool UnknownFolderNumber(const std::wstring& text, const std::wstring& prefix, uint64_t& number,
                         size_t& close) {
    // The prefix includes the partition label, so placeholders of other partitions do not match. A
    // placeholder that has been renamed no longer matches either, because its number is followed
    // by a space and not by the closing bracket.
    if (text.compare(0, prefix.size(), prefix) != 0)
        return false;
    close = text.find(L')', prefix.size());
    if (close == std::wstring::npos || close == prefix.size())
        return false;
    number = 0;
    for (size_t i = prefix.size(); i < close; ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return false;
        number = number * 10 + (text[i] - L'0');
    }
    return true;
}

// Unknown folders without subfolders give their files to "(원래 위치 모름)"; the others are named
// for what they hold: the two largest kinds of file and the years.
void NameUnknownFolders(TreeContext& c, std::vector<Entry>& entries, size_t first) {
    const std::wstring& label = c.partition.label;
    const std::wstring prefix = label + L"(이름 모를 폴더 #";
    // First pass: a number is kept as a folder if a folder entry lies in it or if any path goes on
    // past its closing bracket. This needs all entries of the partition, so nothing can be renamed
    // yet.
    std::unordered_map<uint64_t, bool> withSubfolders;
    for (size_t i = first; i < entries.size(); ++i) {
        uint64_t number = 0;
        size_t close = 0;
        const std::wstring& text = entries[i].folder.Text();
        if (UnknownFolderNumber(text, prefix, number, close) &&
            (entries[i].isFolder || close + 1 < text.size()))
            withSubfolders[number] = true;
    }
    struct Counts {
        // Indexed like kWords below. The year fields start out of range, so lastYear stays 0 when
        // no file has a usable year.
        uint64_t kinds[5] = {};
        uint16_t firstYear = 9999;
        uint16_t lastYear = 0;
    };
    std::map<uint64_t, Counts> counted;
    for (size_t i = first; i < entries.size(); ++i) {
        uint64_t number = 0;
        size_t close = 0;
        Entry& entry = entries[i];
        if (!UnknownFolderNumber(entry.folder.Text(), prefix, number, close))
            continue;
        // Moving these files out here also keeps them out of the counts, and the last pass no
        // longer recognises their text.
        if (!withSubfolders.count(number)) {
            entry.folder.Assign(label + L"(원래 위치 모름)");
            continue;
        }
        if (entry.isFolder)
            continue;
        Counts& counts = counted[number];
        int32_t kind = std::clamp(FileCategory(entry.name), 0, 4);
        ++counts.kinds[kind];
        // The creation time stands in when there is no modification time. Years outside 1990 to
        // 2100 are ignored so that one damaged time does not stretch the range shown.
        uint16_t year = FileTimeYear(entry.modified != 0 ? entry.modified : entry.created);
        if (year >= 1990 && year <= 2100) {
            counts.firstYear = std::min(counts.firstYear, year);
            counts.lastYear = std::max(counts.lastYear, year);
        }
    }
    static const wchar_t* const kWords[5] = {L"사진", L"동영상", L"문서", L"음악", L"파일"};
    std::map<uint64_t, std::wstring> names;
    for (const auto& [number, counts] : counted) {
        std::wstring name = L"(이름 모를 폴더 #" + std::to_wstring(number);
        bool taken[5] = {};
        // Two rounds pick the two largest kinds; taken keeps the second from repeating the first.
        // On a tie the kind that comes first in kWords wins, and a folder with one kind gets one.
        for (int round = 0; round < 2; ++round) {
            int best = -1;
            for (int k = 0; k < 5; ++k)
                if (!taken[k] && counts.kinds[k] > 0 && (best < 0 || counts.kinds[k] > counts.kinds[best]))
                    best = k;
            if (best < 0)
                break;
            taken[best] = true;
            name += std::wstring(L" · ") + kWords[best] + L" " + GroupDigits(counts.kinds[best]) + L"개";
        }
        if (counts.lastYear != 0) {
            name += L" · " + std::to_wstring(counts.firstYear);
            if (counts.lastYear != counts.firstYear)
                name += L"~" + std::to_wstring(counts.lastYear);
        }
        names[number] = label + name + L")";
    }
    for (size_t i = first; i < entries.size(); ++i) {
        uint64_t number = 0;
        size_t close = 0;
        // Only the placeholder is replaced. The rest of the path after the bracket is put back, so
        // all items below the same folder keep a common parent text.
        const std::wstring text = entries[i].folder.Text();
        if (!UnknownFolderNumber(text, prefix, number, close))
            continue;
        // A number under which only folders were listed has no counts and keeps its plain
        // placeholder.
        auto found = names.find(number);
        if (found != names.end())
            entries[i].folder.Assign(found->second + text.substr(close + 1));
    }
}

// The eight folders that broke the most chains, with what is known of each.
void ListBrokenFolders(TreeContext& c, const std::unordered_map<uint32_t, size_t>& chosen,
                       const std::vector<OldRecord>& records) {
    std::vector<std::pair<uint64_t, uint64_t>> broken(c.brokenFolders.begin(), c.brokenFolders.end());
    // The number settles equal counts, so the log order does not depend on the order of the hash
    // map.
    std::sort(broken.begin(), broken.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first > b.first;
    });
    if (broken.size() > 8)
        broken.resize(8);
    for (const auto& [number, count] : broken) {
        std::wstring reason = L"레코드 없음";
        // chosen has 32-bit keys. Without this test 0x100000005 would be cut to 5 and show an
        // unrelated record.
        auto found = number <= 0xFFFFFFFFu ? chosen.find(static_cast<uint32_t>(number)) : chosen.end();
        if (found != chosen.end()) {
            // A folder record that exists here was in the folder map too, so its chain broke on a
            // link to itself or on the step limit.
            const OldRecord& r = records[found->second];
            reason = r.isFolder
                         ? L"레코드 있음(부모 #" + std::to_wstring(ReferenceRecord(r.parent)) + L") " + r.name
                         : L"폴더 아닌 레코드";
        }
        c.run.log += L"  끊긴 폴더 #" + std::to_wstring(number) + L": 항목 " + std::to_wstring(count) +
                     L"개, " + reason + L"\r\n";
    }
}

// Fills one entry from a chosen record. The path and rating come last: the rating reads the fields
// set above, and each FolderText call counts a broken chain, so it is made once per entry.
Entry MakeEntry(TreeContext& c, uint32_t number, const OldRecord& r,
                std::unordered_map<uint64_t, std::vector<DataExtent>>& extensions) {
    Entry entry;
    entry.recordNumber = number | c.tag;
    entry.sequence = r.sequence;
    entry.parentRecord = ReferenceRecord(r.parent) | c.tag;
    entry.parentSequence = ReferenceSequence(r.parent);
    entry.name = r.name;
    entry.isFolder = r.isFolder;
    entry.size = r.isFolder ? 0 : r.size;
    entry.created = r.created;
    entry.modified = r.modified;
    entry.recordChanged = r.changed;
    entry.accessed = r.accessed;
    entry.attributes = r.attributes;
    entry.hasData = r.hasData;
    entry.resident = r.resident;
    entry.compressed = r.compressed;
    entry.encrypted = r.encrypted;
    entry.compressionUnit = r.compressionUnit;
    entry.residentData = r.residentData;
    entry.partitionOffset = c.partition.start;
    entry.clusterSize = c.clusterSize;
    if (!r.isFolder && !r.resident) {
        // A file with many extents continues in extension records. Their extents are added to a
        // copy of the record's own before joining, since the record list stays unchanged.
        std::vector<DataExtent> extents = r.extents;
        auto more = extensions.find(number);
        if (more != extensions.end())
            extents.insert(extents.end(), more->second.begin(), more->second.end());
        entry.runs = JoinExtents(extents);
    }
    entry.folder.Assign(FolderText(c, ReferenceRecord(r.parent)));
    entry.rating = RateOldFile(c, entry);
    return entry;
}

// Builds the entries of one partition. It relies on recordPartition running parallel to the
// records, so the records must not be reordered after the partitions were fitted.
void BuildOne(FormatRun& run, size_t index) {
    const PartitionCandidate& partition = run.traces.partitions[index];
    TreeContext c(run, partition);
    c.tag = uint64_t(index + 1) << 48;
    c.clusterSize = partition.clusterSize != 0 ? partition.clusterSize : 4096;
    c.clusters = partition.length / c.clusterSize;
    const auto& records = run.traces.records;

    std::unordered_map<uint32_t, size_t> chosen;
    uint64_t formatTime = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        if (run.recordPartition[i] != static_cast<int32_t>(index))
            continue;
        const OldRecord& r = records[i];
        // The newest creation time among all copies of the root record, not just the chosen one,
        // is taken as the time of the format.
        if (r.recordNumber == kRootRecord)
            formatTime = std::max(formatTime, r.created);
        auto [it, added] = chosen.emplace(r.recordNumber, i);
        // The copy changed last wins; with equal times the one seen first stays.
        if (!added && r.changed > records[it->second].changed)
            it->second = i;
    }
    std::unordered_map<uint64_t, std::vector<DataExtent>> extensions;
    for (const OldExtension& extension : run.traces.extensions)
        if (PartitionOf(run.traces.partitions, extension.position) == static_cast<int32_t>(index))
            extensions[extension.baseRecord].insert(extensions[extension.baseRecord].end(),
                                                    extension.extents.begin(), extension.extents.end());
    // Records go in first. The two sources below use emplace, which leaves an existing folder
    // alone, so a record beats an index entry and an index entry beats the journal.
    for (const auto& [number, i] : chosen) {
        const OldRecord& r = records[i];
        if (r.isFolder)
            c.folders[number] = IndexName{ReferenceRecord(r.parent), 0, 0, false, r.name};
    }
    uint64_t fromIndex = 0;
    for (const OldIndexEntry& e : run.traces.indexEntries) {
        if (!e.isFolder || PartitionOf(run.traces.partitions, e.position) != static_cast<int32_t>(index))
            continue;
        if (c.folders.emplace(ReferenceRecord(e.fileReference), IndexName{e.parent, 0, 0, false, e.name})
                .second)
            ++fromIndex;
    }

    uint64_t fromJournal = 0;
    for (const auto& [number, folder] : run.traces.usnFolders) {
        if (folder.name.empty() || folder.name[0] == L'$' ||
            PartitionOf(run.traces.partitions, folder.position) != static_cast<int32_t>(index))
            continue;
        if (c.folders.emplace(number, IndexName{folder.parent, 0, 0, false, folder.name}).second)
            ++fromJournal;
    }

    // Names that begin with $ are left out only directly under the root. Such a folder stays in
    // the folder map, so files inside it are still listed with their full path.
    auto listed = [&](uint32_t number, const OldRecord& r) {
        if (number < kFirstUserRecord)
            return false;
        return !(ReferenceRecord(r.parent) == kRootRecord && !r.name.empty() && r.name[0] == L'$');
    };
    // Only a partition that was really reformatted has files the new file system made: one whose
    // root is older than some of its own user records. A partition that was deleted or lost keeps
    // every file whatever its root's time.
    bool reformatted = false;
    if (formatTime != 0)
        for (const auto& [number, i] : chosen)
            if (listed(number, records[i]) && records[i].created < formatTime) {
                reformatted = true;
                break;
            }
    uint64_t madeAfter = 0;
    // Entries before this index belong to partitions already built, and the renaming must start
    // here.
    size_t first = run.entries.size();
    for (const auto& [number, i] : chosen) {
        const OldRecord& r = records[i];
        if (!listed(number, r))
            continue;
        // Times equal to the format time count as made by the new file system.
        if (reformatted && r.created >= formatTime) {
            ++madeAfter;
            continue;
        }
        run.entries.push_back(MakeEntry(c, number, r, extensions));
    }
    run.log += partition.label + L" 레코드 " + std::to_wstring(chosen.size()) + L"개, 포맷 뒤 새로 만든 것 " +
               std::to_wstring(madeAfter) + L"개 뺌, 색인에서 얻은 폴더 " + std::to_wstring(fromIndex) +
               L"개, 변경 기록에서 얻은 폴더 " + std::to_wstring(fromJournal) + L"개, 위치 모름 " +
               std::to_wstring(c.brokenEntries) + L"개\r\n";
    ListBrokenFolders(c, chosen, records);
    NameUnknownFolders(c, run.entries, first);
}

} // namespace

// Adds to zero and blocks, so a caller can sum over several runs. Only whole 4096-byte blocks
// inside the range count: 5000 to 20000 covers blocks 2 and 3.
void CountZeroBlocks(const std::vector<uint64_t>& zeroBlocks, uint64_t start, uint64_t end, uint64_t& zero,
                     uint64_t& blocks) {
    // One bit stands for one block, 64 to a word; block 70 is bit 6 of word 1. Blocks past the end
    // of the map are not counted at all.
    const uint64_t covered = uint64_t(zeroBlocks.size()) * 64;
    uint64_t block = start / 4096 + (start % 4096 != 0);
    for (; block < covered && block < end / 4096; ++block) {
        ++blocks;
        if (zeroBlocks[block / 64] >> (block % 64) & 1)
            ++zero;
    }
}

void BuildOldNtfsTrees(FormatRun& run) {
    for (size_t i = 0; i < run.traces.partitions.size(); ++i)
        if (run.traces.partitions[i].recordCount > 0)
            BuildOne(run, i);
    // Later stages search these by binary search; keep them sorted from here on.
    std::sort(run.dataRanges.begin(), run.dataRanges.end());
    MarkStage(run, L"3단계 NTFS 폴더 구조");
}

} // namespace Ntfs
