// The old FAT folder trees of the format run: the disk read kept the first cluster of every old
// FAT folder it met (its "." and ".." entries); this stage finds where the old data area began and
// how large its clusters were by letting those folders vote, reads each folder's entries, links the
// folders into trees and makes an entry for every old folder and file.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "engine/fat_scan.h"
#include "engine/format_scan.h"
#include "storage/byte_order.h"

namespace Ntfs {
namespace {

constexpr uint32_t kClusterSizes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072};
constexpr size_t kMaxVoters = 400;
constexpr uint64_t kMaxFolderRead = 1u << 20;
constexpr int kMaxFolderDepth = 64;
constexpr uint64_t kFatTag = 0x7F01ull << 48;
constexpr uint64_t kExfatTag = 0x7F02ull << 48;
constexpr size_t kMaxExfatVoters = 200;
constexpr uint64_t kExfatRead = 256u << 10;
constexpr uint32_t kClusterMask = 0x0FFFFFFF;

// One directory entry of an old folder.
struct OldItem {
    uint64_t position = 0;
    uint32_t parentCluster = 0;
    std::wstring name;
    bool isFolder = false;
    uint32_t firstCluster = 0;
    uint64_t size = 0;
    uint64_t created = 0;
    uint64_t modified = 0;
    uint64_t accessed = 0;
};

using Layout = std::pair<uint64_t, uint32_t>; // data-area offset, cluster size

uint32_t FatEntryCluster(const uint8_t* entry) {
    return uint32_t(LoadLE16(entry + 20)) << 16 | LoadLE16(entry + 26);
}

// The 8.3 name: 8 name bytes and 3 extension bytes, each up to a space; byte 12's bits 0x08 and
// 0x10 ask for lower case; a first byte 0x05 stands for 0xE5. OEM code page.
std::wstring DecodeShortName(const uint8_t* entry) {
    char text[16];
    int n = 0;
    for (int i = 0; i < 8 && entry[i] != ' '; ++i) {
        char c = static_cast<char>(i == 0 && entry[0] == 0x05 ? 0xE5 : entry[i]);
        text[n++] = (entry[12] & 0x08) && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    if (entry[8] != ' ') {
        text[n++] = '.';
        for (int i = 8; i < 11 && entry[i] != ' '; ++i) {
            char c = static_cast<char>(entry[i]);
            text[n++] = (entry[12] & 0x10) && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        }
    }
    wchar_t wide[16];
    int length = MultiByteToWideChar(CP_OEMCP, 0, text, n, wide, 15);
    return std::wstring(wide, wide + std::max(length, 0));
}

// Reads the entries after "." and ".." of one old folder's first clusters.
void ReadFolderItems(const uint8_t* bytes, size_t length, const DirStart& start,
                     std::vector<OldItem>& items) {
    std::wstring longName;
    for (size_t pos = 64; pos < length && length - pos >= 32; pos += 32) {
        const uint8_t* e = bytes + pos;
        if (e[0] == 0)
            return;
        if (e[0] == 0xE5) {
            longName.clear();
            continue;
        }
        uint8_t attributes = e[11];
        if (attributes == 0x0F) {
            if (e[12] != 0 || LoadLE16(e + 26) != 0)
                return;
            static const int kUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            std::wstring piece;
            for (int at : kUnits) {
                uint16_t unit = LoadLE16(e + at);
                if (unit == 0x0000 || unit == 0xFFFF)
                    break;
                piece += static_cast<wchar_t>(unit);
            }
            longName = (e[0] & 0x40) ? piece : piece + longName;
            continue;
        }
        if (attributes > 63 || (e[0] < 32 && e[0] != 5))
            return;
        if (attributes & 0x08) {
            longName.clear();
            continue;
        }
        std::wstring name = longName.empty() ? DecodeShortName(e) : longName;
        longName.clear();
        if (name.empty() || name == L"." || name == L"..")
            continue;
        OldItem item;
        item.position = start.position;
        item.parentCluster = start.cluster;
        item.name = std::move(name);
        item.isFolder = (attributes & 0x10) != 0;
        item.firstCluster = FatEntryCluster(e) & kClusterMask;
        item.size = item.isFolder ? 0 : LoadLE32(e + 28);
        item.created = FatTimeToFileTime(LoadLE16(e + 16), LoadLE16(e + 14), e[13], -1);
        item.modified = FatTimeToFileTime(LoadLE16(e + 24), LoadLE16(e + 22), 0, -1);
        item.accessed = FatTimeToFileTime(LoadLE16(e + 18), 0, 0, -1);
        items.push_back(std::move(item));
    }
}

// Whether [start, end) overlaps one of the sorted ranges: from the first range starting at or
// after end, back over at most 64 ranges.
bool OverlapsRanges(const ByteRanges& ranges, uint64_t start, uint64_t end) {
    auto it = std::lower_bound(ranges.begin(), ranges.end(), std::make_pair(end, uint64_t{0}));
    for (int back = 0; back < 64 && it != ranges.begin(); ++back) {
        --it;
        if (it->second > start && it->first < end)
            return true;
    }
    return false;
}

// Adds a range where it keeps the list sorted, so the searches over it stay right.
void AddSortedRange(ByteRanges& ranges, uint64_t start, uint64_t end) {
    auto at = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(start, end));
    ranges.insert(at, {start, end});
}

struct TreeBuilder {
    FormatRun& run;
    std::unordered_map<uint32_t, uint32_t>& parents;
    std::unordered_map<uint32_t, std::wstring> names;
    std::unordered_map<uint32_t, std::wstring> paths;
    std::wstring prefix;

    std::wstring OldFolderPath(uint32_t cluster, int depth) {
        if (cluster <= 1)
            return prefix.substr(0, prefix.size() - 1);
        auto cached = paths.find(cluster);
        if (cached != paths.end())
            return cached->second;
        std::wstring parentText;
        auto parent = parents.find(cluster);
        if (parent != parents.end() && parent->second != cluster && depth <= kMaxFolderDepth)
            parentText = OldFolderPath(parent->second, depth + 1);
        else
            parentText = prefix + L"(원래 위치 모름)";
        auto name = names.find(cluster);
        std::wstring text =
            parentText + L"\\" + (name != names.end() ? name->second : L"폴더_" + std::to_wstring(cluster));
        paths[cluster] = text;
        return text;
    }
};

int32_t RateFromUse(uint64_t used, uint64_t covered) {
    if (used == 0)
        return Rating::Good;
    return used * 2 >= covered ? Rating::Bad : Rating::Medium;
}

int32_t ApplyZeroRule(int32_t rating, uint64_t zero, uint64_t blocks) {
    if (blocks > 0 && zero == blocks)
        return Rating::Bad;
    if (rating == Rating::Good && zero * 2 > blocks)
        return Rating::Medium;
    return rating;
}

// The runs of a chain through an old FAT32 table; false when the chain breaks before count
// clusters.
using ChainRuns = std::function<bool(uint32_t first, uint64_t count, std::vector<Run>& runs)>;

void RebuildOldFolders(FormatRun& run, const std::vector<OldItem>& items,
                       std::unordered_map<uint32_t, uint32_t>& parents, uint64_t offset, uint32_t clusterSize,
                       uint64_t tag, const wchar_t* kind, const ChainRuns& chain = {}) {
    TreeBuilder tree{run, parents, {}, {}, L"디스크:\\"};
    std::set<uint32_t> folders;
    for (const auto& [cluster, parent] : parents)
        folders.insert(cluster);
    for (const OldItem& item : items) {
        folders.insert(item.parentCluster);
        if (item.isFolder && item.firstCluster >= 2) {
            folders.insert(item.firstCluster);
            tree.names.emplace(item.firstCluster, item.name);
            parents.emplace(item.firstCluster, item.parentCluster);
        }
    }
    for (const PartitionCandidate& p : run.traces.partitions)
        if (!p.label.empty() && offset >= p.start && offset - p.start < p.length) {
            tree.prefix = p.label;
            break;
        }
    uint64_t folderCount = 0;
    for (uint32_t c : folders) {
        if (c < 2)
            continue;
        std::wstring path = tree.OldFolderPath(c, 0);
        size_t cut = path.rfind(L'\\');
        Entry entry;
        entry.recordNumber = c | tag;
        entry.isFolder = true;
        auto parent = parents.find(c);
        entry.parentRecord = (parent != parents.end() && parent->second >= 2 ? parent->second : 0) | tag;
        entry.name = path.substr(cut + 1);
        entry.folder.Assign(path.substr(0, cut));
        entry.partitionOffset = offset;
        entry.clusterSize = clusterSize;
        run.entries.push_back(std::move(entry));
        ++folderCount;
    }
    uint64_t files = 0, covered = 0, joined = 0;
    for (const OldItem& item : items) {
        if (item.isFolder || item.size == 0)
            continue;
        Entry entry;
        entry.recordNumber = tag | 1ull << 47 | ++files;
        entry.parentRecord = item.parentCluster | tag;
        entry.name = item.name;
        entry.folder.Assign(tree.OldFolderPath(item.parentCluster, 0));
        entry.size = item.size;
        entry.created = item.created;
        entry.modified = item.modified;
        entry.recordChanged = item.modified;
        entry.accessed = item.accessed;
        entry.hasData = true;
        entry.partitionOffset = offset;
        entry.clusterSize = clusterSize;
        uint64_t clusters = item.size / clusterSize + (item.size % clusterSize != 0);
        uint64_t start = offset + uint64_t(item.firstCluster - 2) * clusterSize;
        if (item.firstCluster < 2) {
            entry.rating = Rating::NoLocation;
        } else if (start > run.diskSize || item.size > run.diskSize - start) {
            entry.rating = Rating::Bad;
        } else {
            std::vector<Run> chained;
            if (chain && chain(item.firstCluster, clusters, chained) && !chained.empty())
                entry.runs = std::move(chained);
            else
                entry.runs.push_back({int64_t(item.firstCluster - 2), clusters});
            if (entry.runs.size() >= 2) {
                // Joined through the table: each piece is rated where it lies.
                uint64_t used = 0, all = 0, zero = 0, blocks = 0;
                for (const Run& piece : entry.runs) {
                    uint64_t from = offset + uint64_t(piece.start) * clusterSize;
                    uint64_t to = std::min(run.diskSize, from + piece.length * clusterSize);
                    if (from >= to)
                        continue;
                    CountUsedBytes(run.liveVolumes, from, to - from, used, all);
                    CountZeroBlocks(run.zeroBlocks, from, to, zero, blocks);
                    if (OverlapsRanges(run.dataRanges, from, to))
                        used = all;
                    else
                        AddSortedRange(run.dataRanges, from, to);
                }
                entry.rating = ApplyZeroRule(RateFromUse(used, all), zero, blocks);
                ++joined;
            } else {
                uint64_t end = std::min(run.diskSize, start + clusters * clusterSize);
                uint64_t used = 0, all = 0, zero = 0, blocks = 0;
                CountUsedBytes(run.liveVolumes, start, end - start, used, all);
                CountZeroBlocks(run.zeroBlocks, start, end, zero, blocks);
                entry.rating = ApplyZeroRule(RateFromUse(used, all), zero, blocks);
                if (OverlapsRanges(run.dataRanges, start, end)) {
                    entry.rating = Rating::Bad;
                    ++covered;
                } else {
                    AddSortedRange(run.dataRanges, start, end);
                }
            }
        }
        run.entries.push_back(std::move(entry));
    }
    run.log += std::wstring(kind) + L" 옛 폴더 " + std::to_wstring(folderCount) + L"개, 파일 " +
               std::to_wstring(files) + L"개 (FAT 표로 조각을 이은 것 " + std::to_wstring(joined) +
               L"개, 뒤에 NTFS 파일로 덮인 것 " + std::to_wstring(covered) + L"개, 클러스터 " +
               std::to_wstring(clusterSize) + L", 데이터 시작 " + std::to_wstring(offset) + L")\r\n";
}

// The live FAT volumes of the current table, as layouts that vote for themselves.
std::vector<Layout> LiveFatLayouts(FormatRun& run) {
    std::vector<Layout> layouts;
    alignas(4096) static thread_local uint8_t boot[4096];
    for (const PartitionCandidate& p : run.traces.partitions) {
        if (!p.inTable || p.start > run.diskSize || run.diskSize - p.start < 4096 ||
            !run.volume.ReadAt(p.start, boot, 4096))
            continue;
        uint8_t spc = boot[13];
        uint8_t fats = boot[16];
        if (boot[510] != 0x55 || boot[511] != 0xAA || std::memcmp(boot + 3, "NTFS", 4) == 0 ||
            std::memcmp(boot + 3, "EXFAT   ", 8) == 0 || LoadLE16(boot + 11) == 0 || spc == 0 ||
            (spc & (spc - 1)) != 0 || LoadLE16(boot + 14) == 0 || (fats != 1 && fats != 2))
            continue;
        Volume parsed;
        std::wstring error;
        if (parsed.ParseFatBoot(boot, error))
            layouts.emplace_back(p.start + parsed.dataOffset, parsed.clusterSize);
    }
    return layouts;
}

// Follows a chain of the old table for count clusters; false when it ends early (a free entry, an
// end mark, a cluster outside the table).
bool OldFat32ChainRuns(const std::vector<uint32_t>& table, uint32_t first, uint64_t count,
                       std::vector<Run>& runs) {
    uint64_t a = first;
    for (uint64_t taken = 0; taken < count; ++taken) {
        if (a <= 1 || a >= table.size())
            return false;
        if (!runs.empty() && uint64_t(runs.back().start) + runs.back().length == a - 2)
            ++runs.back().length;
        else
            runs.push_back({int64_t(a - 2), 1});
        if (taken + 1 == count)
            return true;
        uint32_t next = table[a] & kClusterMask;
        if ((table[a] & 0x0FFFFFFE) == 0 || next > 0x0FFFFFF7 || next >= table.size())
            return false;
        a = next;
    }
    return true;
}

// Reads the old table that starts at candidate (entries up to the data area, at most 2^26); empty
// when it cannot be read or its memory cannot be had (the candidate is then dropped like a failed
// read).
std::vector<uint32_t> ReadFat32Table(FormatRun& run, uint64_t candidate, uint64_t entries) {
    constexpr uint64_t kPiece = 4u << 20;
    uint64_t bytes = entries * 4;
    bytes -= bytes % run.sectorSize;
    std::vector<uint32_t> table;
    std::vector<uint8_t> raw;
    try {
        table.resize(bytes / 4);
        raw.resize(static_cast<size_t>(std::min(bytes, kPiece)));
    } catch (const std::bad_alloc&) {
        return {};
    }
    for (uint64_t done = 0; done < bytes;) {
        uint32_t n = static_cast<uint32_t>(std::min(bytes - done, kPiece));
        if (run.stop.Stopped() || !run.volume.ReadAt(candidate + done, raw.data(), n))
            return {};
        for (uint32_t i = 0; i + 4 <= n; i += 4)
            table[(done + i) / 4] = LoadLE32(raw.data() + i);
        done += n;
    }
    return table;
}

// The old FAT32 table that agrees with at least four fifths of the old folders: each folder's
// first cluster must be the end of its chain or point at another cluster of the table.
std::vector<uint32_t> ChooseFat32Table(FormatRun& run, uint64_t offset, uint32_t clusterSize) {
    std::vector<uint32_t> chosen;
    uint64_t bestGood = 0;
    const uint64_t maxCluster = (run.diskSize - std::min(offset, run.diskSize)) / clusterSize + 2;
    for (uint64_t candidate : run.traces.fat32Tables) {
        if (candidate >= offset)
            continue;
        uint64_t n = std::min<uint64_t>({maxCluster, (offset - candidate) / 4, 0x4000000});
        if (n <= 2)
            continue;
        std::vector<uint32_t> table = ReadFat32Table(run, candidate, n);
        if (table.empty())
            continue;
        uint64_t checked = 0, good = 0;
        for (const DirStart& s : run.traces.dirStarts) {
            if (s.cluster <= 1 || s.cluster >= table.size() ||
                s.position != offset + uint64_t(s.cluster - 2) * clusterSize)
                continue;
            ++checked;
            uint32_t e = table[s.cluster];
            if ((e & kClusterMask) > 0x0FFFFFF7 ||
                ((e & 0x0FFFFFFE) != 0 && (e & kClusterMask) < table.size()))
                ++good;
        }
        if (checked > 0 && good * 5 >= checked * 4 && good > bestGood) {
            bestGood = good;
            chosen = std::move(table);
        }
    }
    return chosen;
}

void BuildOldFat(FormatRun& run) {
    const auto& starts = run.traces.dirStarts;
    std::map<Layout, uint64_t> votes;
    size_t k = std::min(starts.size(), kMaxVoters);
    for (size_t j = 0; j < k; ++j) {
        const DirStart& s = starts[j * starts.size() / k];
        if (s.cluster <= 1)
            continue;
        for (uint32_t c : kClusterSizes) {
            uint64_t back = uint64_t(s.cluster - 2) * c;
            if (s.position >= back)
                ++votes[{s.position - back, c}];
        }
    }
    std::vector<Layout> live = LiveFatLayouts(run);
    for (const Layout& layout : live)
        ++votes[layout];
    Layout best{0, 0};
    uint64_t bestVotes = 0;
    for (const auto& [layout, count] : votes)
        if (count > bestVotes) {
            best = layout;
            bestVotes = count;
        }
    if (bestVotes <= 1) {
        uint32_t size = live.empty() ? 4096 : live.back().second;
        uint64_t back = starts.front().cluster >= 2 ? uint64_t(starts.front().cluster - 2) * size : 0;
        best = {starts.front().position >= back ? starts.front().position - back : 0, size};
    }
    const auto [offset, clusterSize] = best;
    std::unordered_map<uint32_t, uint32_t> parents;
    std::unordered_set<uint32_t> seen;
    std::vector<OldItem> items;
    std::vector<uint8_t> bytes;
    for (const DirStart& s : starts) {
        if (s.cluster <= 1 || s.position != offset + uint64_t(s.cluster - 2) * clusterSize ||
            !seen.insert(s.cluster).second)
            continue;
        parents[s.cluster] = s.parentCluster;
        uint64_t length =
            std::min<uint64_t>({16ull * clusterSize, kMaxFolderRead, run.diskSize - s.position});
        length -= length % run.sectorSize;
        if (length == 0)
            continue;
        bytes.resize(length);
        if (!run.volume.ReadAt(s.position, bytes.data(), static_cast<uint32_t>(length)))
            continue;
        ReadFolderItems(bytes.data(), bytes.size(), s, items);
    }
    std::vector<uint32_t> table = ChooseFat32Table(run, offset, clusterSize);
    run.log += table.empty() ? L"옛 FAT32 표 못 찾음\r\n" : L"옛 FAT32 표 찾음\r\n";
    ChainRuns chain;
    if (!table.empty())
        chain = [&table](uint32_t first, uint64_t count, std::vector<Run>& runs) {
            return OldFat32ChainRuns(table, first, count, runs);
        };
    RebuildOldFolders(run, items, parents, offset, clusterSize, kFatTag, L"FAT", chain);
}

// The time of an exFAT entry set: u32 with the time in its low and the date in its high half.
uint64_t ExfatStamp(const uint8_t* set, int at, int tenMs, int offset) {
    uint32_t stamp = LoadLE32(set + at);
    return FatTimeToFileTime(static_cast<uint16_t>(stamp >> 16), static_cast<uint16_t>(stamp),
                             tenMs >= 0 ? set[tenMs] : 0, offset >= 0 ? set[offset] : -1);
}

// The File entry sets of one stretch of an old exFAT folder (0x85 with its stream and name
// entries): 4 u16 attributes (0x10 folder), 8/12/16 created/modified/accessed, 20/21 10-ms bytes,
// 22/23/24 UTC offsets, 35 name length, 52 u32 first cluster, 56 u64 size; names in 0xC1 entries,
// 15 UTF-16 units from byte 2 of each.
void ReadExfatItems(const uint8_t* bytes, size_t length, uint64_t position, std::vector<OldItem>& items,
                    std::set<std::pair<uint64_t, std::wstring>>& seen) {
    for (size_t pos = 0; pos < length && length - pos >= 32;) {
        const uint8_t* e = bytes + pos;
        if (e[0] == 0)
            return;
        if (e[0] != 0x85 || !ExfatSetValid(e, length - pos)) {
            pos += 32;
            continue;
        }
        const uint8_t* stream = e + 32;
        OldItem item;
        item.position = position + pos;
        item.isFolder = (LoadLE16(e + 4) & 0x10) != 0;
        item.firstCluster = LoadLE32(stream + 20);
        item.size = item.isFolder ? 0 : LoadLE64(stream + 24);
        uint32_t nameLength = stream[3];
        uint32_t secondaries = e[1];
        for (uint32_t k = 2; k <= secondaries && item.name.size() < nameLength; ++k) {
            const uint8_t* part = e + 32 * k;
            if (part[0] != 0xC1)
                break;
            for (int u = 0; u < 15 && item.name.size() < nameLength; ++u)
                item.name += static_cast<wchar_t>(LoadLE16(part + 2 + 2 * u));
        }
        item.created = ExfatStamp(e, 8, 20, 22);
        item.modified = ExfatStamp(e, 12, 21, 23);
        item.accessed = ExfatStamp(e, 16, -1, 24);
        pos += 32 * (secondaries + 1);
        if (item.name.empty() || !seen.emplace(item.position, item.name).second)
            continue;
        items.push_back(std::move(item));
    }
}

void BuildOldExfat(FormatRun& run) {
    const auto& positions = run.traces.exfatSets;
    std::vector<OldItem> items;
    std::set<std::pair<uint64_t, std::wstring>> seen;
    std::vector<uint8_t> bytes;
    for (uint64_t position : positions) {
        if (position >= run.diskSize)
            continue;
        uint64_t length = std::min(kExfatRead, run.diskSize - position);
        length -= length % run.sectorSize;
        if (length == 0)
            continue;
        bytes.resize(length);
        if (!run.volume.ReadAt(position, bytes.data(), static_cast<uint32_t>(length)))
            continue;
        ReadExfatItems(bytes.data(), bytes.size(), position, items, seen);
    }
    std::map<Layout, uint64_t> votes;
    std::vector<uint32_t> clusters;
    for (const OldItem& item : items)
        if (item.isFolder && item.firstCluster > 1 && clusters.size() < kMaxExfatVoters)
            clusters.push_back(item.firstCluster);
    size_t k = std::min(positions.size(), kMaxExfatVoters);
    // A folder's first cluster holds entry sets of its own, so some set position p lies at
    // offset + (cluster - 2) x size for the real layout.
    for (uint32_t cluster : clusters)
        for (size_t j = 0; j < k; ++j) {
            uint64_t p = positions[j * positions.size() / k];
            for (uint32_t c : kClusterSizes) {
                uint64_t back = uint64_t(cluster - 2) * c;
                if (p >= back)
                    ++votes[{p - back, c}];
            }
        }
    Layout best{0, 0};
    uint64_t bestVotes = 0;
    for (const auto& [layout, count] : votes)
        if (count > bestVotes) {
            best = layout;
            bestVotes = count;
        }
    if (bestVotes <= 1 || best.second == 0) {
        run.log +=
            L"exFAT 폴더 흔적 " + std::to_wstring(items.size()) + L"개: 배치를 알 수 없어 쓰지 못함\r\n";
        return;
    }
    const auto [offset, clusterSize] = best;
    std::vector<OldItem> placed;
    std::set<std::tuple<uint32_t, uint32_t, std::wstring>> repeats;
    for (OldItem& item : items) {
        if (item.position < offset)
            continue;
        uint64_t parent = (item.position - offset) / clusterSize + 2;
        if (parent > 0xFFFFFFFFu)
            continue;
        item.parentCluster = static_cast<uint32_t>(parent);
        if (repeats.emplace(item.parentCluster, item.firstCluster, item.name).second)
            placed.push_back(std::move(item));
    }
    std::unordered_map<uint32_t, uint32_t> parents;
    RebuildOldFolders(run, placed, parents, offset, clusterSize, kExfatTag, L"exFAT");
}
} // namespace

// FAT folder start: bytes 0-10 "." and ten spaces with attribute bit 0x10 at 11, bytes 32-42 ".."
// and nine spaces with bit 0x10 at 43; the clusters are (u16 at 20) << 16 | (u16 at 26).
// FAT32 table start: a media descriptor (0xF0 and above), 0xFF 0xFF 0x0F, then the end mark of
// cluster 1 (low 28 bits all set). At most 16 are kept.
void TakeFat32Table(const uint8_t* slot, uint64_t abs, FormatTraces& traces) {
    if (slot[0] < 0xF0 || slot[1] != 0xFF || slot[2] != 0xFF || slot[3] != 0x0F ||
        (LoadLE32(slot + 4) & kClusterMask) != kClusterMask || traces.fat32Tables.size() >= 16)
        return;
    traces.fat32Tables.push_back(abs);
}

bool TakeDirStart(const uint8_t* slot, uint64_t abs, const std::vector<LiveVolume>& live,
                  FormatTraces& traces) {
    if (std::memcmp(slot, ".          ", 11) != 0 || (slot[11] & 0x10) == 0 ||
        std::memcmp(slot + 32, "..         ", 11) != 0 || (slot[43] & 0x10) == 0)
        return false;
    // A folder of a live volume is not old: it goes to the other detectors.
    if (IsOffsetInUse(live, abs))
        return false;
    traces.dirStarts.push_back({abs, FatEntryCluster(slot), FatEntryCluster(slot + 32)});
    return true;
}

// exFAT File entry set: 0 type 0x85, 1 secondary count (2-18), 2 u16 checksum over the set
// without bytes 2 and 3 (rotate right by one, add the byte), 32 the stream entry (0xC0), 64 the first
// name entry (0xC1).
bool ExfatSetValid(const uint8_t* set, uint64_t available) {
    uint32_t count = set[1];
    if (set[0] != 0x85 || count < 2 || count > 18 || available < 32ull * (count + 1) || set[32] != 0xC0 ||
        set[64] != 0xC1)
        return false;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < 32 * (count + 1); ++i) {
        if (i == 2 || i == 3)
            continue;
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum == LoadLE16(set + 2);
}

bool TakeExfatSet(const uint8_t* slot, uint64_t abs, uint64_t available, const std::vector<LiveVolume>& live,
                  FormatTraces& traces) {
    if (!ExfatSetValid(slot, available))
        return false;
    if (!IsOffsetInUse(live, abs))
        traces.exfatSets.push_back(abs);
    return true;
}

void BuildOldFatTrees(FormatRun& run) {
    if (!run.traces.dirStarts.empty())
        BuildOldFat(run);
    if (!run.traces.exfatSets.empty())
        BuildOldExfat(run);
    MarkStage(run, L"FAT·exFAT 폴더 구조");
}

} // namespace Ntfs
