// Naming carved files: a file carved out of free space has contents but no name, a name left in a
// folder index's slack has a name and a size but no contents. Pairs of the same extension and
// size (or a slightly larger indexed size) are joined, the carved entry taking the name.
#include <algorithm>
#include <cwctype>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "engine/carving.h"
#include "formats/length_probes.h"

namespace Ntfs {
namespace {

// Differences between time zones are whole quarter hours, so TimesMatch measures the gap between
// two times in this unit.
constexpr int64_t kQuarterHour = 9000000000;      // 15 minutes in FILETIME units
constexpr int64_t kMaxZoneDifference = 504000000000; // 14 hours
constexpr int64_t kSlack = 20000000;             // 2 seconds
// The most bytes by which an indexed size may exceed a carved file's own for LargerSizePhase to
// consider the pair.
constexpr uint64_t kMaxSizeDifference = 1048576;

using GroupKey = std::pair<std::wstring, uint64_t>;
using Groups = std::map<GroupKey, std::vector<size_t>>;

bool IsNameOnly(const Entry& entry) {
    return entry.origin == EntryOrigin::IndexName && !entry.isFolder && entry.size > 0;
}

// Index names are shut out here, so no entry can count as both a name and a carved file. Empty
// files are left out too, since size is half of the key that pairs them.
bool IsCarvedFile(const Entry& entry) {
    return entry.carved && entry.origin != EntryOrigin::IndexName && !entry.isFolder && entry.size > 0;
}

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

// The state both phases share. The two flag vectors run parallel to entries, so no entry may be
// added, removed or moved until both phases are done.
struct Merge {
    std::vector<Entry>& entries;
    std::vector<bool> carvedNamed;
    std::vector<bool> nameUsed;
    uint64_t given = 0;     // M
    uint64_t bySize = 0;    // K

    // Copies what the index knew and leaves the carved entry's size, runs and rating alone. The
    // source stays intact, which lets SameSizePhase give one name to several copies. Callers count
    // the pair themselves.
    void Give(size_t c, size_t n) {
        Entry& to = entries[c];
        const Entry& from = entries[n];
        to.name = from.name;
        to.folder = from.folder;
        to.parentRecord = from.parentRecord;
        to.parentSequence = from.parentSequence;
        to.created = from.created;
        to.modified = from.modified;
        to.recordChanged = from.recordChanged;
        to.accessed = from.accessed;
        to.attributes = from.attributes;
        carvedNamed[c] = true;
        nameUsed[n] = true;
    }
};

// For each carved entry, the name-only entries that may be its name; a name wanted by two carved
// entries goes to neither.
using Candidates = std::vector<std::pair<size_t, std::vector<size_t>>>;

// Counts how often each name is wanted before giving any, so the result does not depend on order.
// If carved file A may be name 1 and B may be name 1 or 2, name 1 is wanted twice and B has two
// choices, so neither gets a name.
void GiveUniqueCandidates(Merge& merge, const Candidates& candidates, uint64_t* counter,
                          const std::function<void(size_t, size_t)>& before) {
    std::map<size_t, int> wanted;
    for (const auto& [c, names] : candidates)
        for (size_t n : names)
            ++wanted[n];
    for (const auto& [c, names] : candidates) {
        if (names.size() != 1 || wanted[names[0]] != 1 || merge.nameUsed[names[0]])
            continue;
        // SameSizePhase passes an empty function, and calling that would throw.
        if (before)
            before(c, names[0]);
        merge.Give(c, names[0]);
        ++merge.given;
        if (counter)
            ++*counter;
    }
}

void SameSizePhase(Merge& merge, const Groups& named, const Groups& carved) {
    for (const auto& [key, carvedList] : carved) {
        auto found = named.find(key);
        if (found == named.end())
            continue;
        const std::vector<size_t>& namedList = found->second;
        // A lone pair of equal extension and size is joined without looking at the times.
        if (carvedList.size() == 1 && namedList.size() == 1) {
            merge.Give(carvedList[0], namedList[0]);
            ++merge.given;
            continue;
        }
        bool allEqual = true;
        for (size_t n : namedList)
            allEqual = allEqual && SameIgnoringCase(merge.entries[n].name, merge.entries[namedList[0]].name);
        if (allEqual) {
            // Copies of one file under one name: which copy is which does not matter.
            for (size_t k = 0; k < carvedList.size(); ++k) {
                // With more carved copies than names the last name is repeated: three copies and
                // two names take names 0, 1 and 1.
                merge.Give(carvedList[k], namedList[std::min(k, namedList.size() - 1)]);
                ++merge.given;
            }
            // Names left over when there are fewer carved copies are spent as well, so
            // LargerSizePhase cannot offer them to another file and the final compaction drops
            // them.
            for (size_t n : namedList)
                merge.nameUsed[n] = true;
            continue;
        }
        // Different names share this size, so only the times can tell them apart. A carved entry
        // whose modified time is zero matches nothing and keeps its own name.
        Candidates candidates;
        for (size_t c : carvedList) {
            std::vector<size_t> names;
            for (size_t n : namedList)
                if (TimesMatch(merge.entries[n].modified, merge.entries[c].modified) ||
                    TimesMatch(merge.entries[n].created, merge.entries[c].modified))
                    names.push_back(n);
            candidates.push_back({c, std::move(names)});
        }
        GiveUniqueCandidates(merge, candidates, nullptr, {});
    }
}

// A carved file a little shorter than an indexed name of its kind: the probe stopped early (a file
// it measured by a structure that ends before the data does). The file is given the indexed size
// when it is one piece on the volume; a bridged file keeps its pieces, since lengthening its first
// piece would take in the foreign gap.
void LargerSizePhase(Merge& merge, const Groups& carved, Volume& volume, const std::vector<uint8_t>& bitmap) {
    // Only names the same-size phase left unused are gathered, so that phase must run first.
    std::map<std::wstring, std::vector<size_t>> namedByExtension;
    for (size_t n = 0; n < merge.entries.size(); ++n)
        if (IsNameOnly(merge.entries[n]) && !merge.nameUsed[n])
            namedByExtension[NormalExtension(merge.entries[n].name)].push_back(n);
    std::map<std::wstring, Candidates> byExtension;
    for (const auto& [key, carvedList] : carved) {
        auto found = namedByExtension.find(key.first);
        if (found == namedByExtension.end())
            continue;
        for (size_t c : carvedList) {
            if (merge.carvedNamed[c])
                continue;
            std::vector<size_t> names;
            for (size_t n : found->second) {
                uint64_t size = merge.entries[n].size, own = merge.entries[c].size;
                // The first test also keeps the unsigned subtraction from wrapping round.
                if (size > own && size - own <= kMaxSizeDifference)
                    names.push_back(n);
            }
            byExtension[key.first].push_back({c, std::move(names)});
        }
    }
    const uint64_t cs = volume.clusterSize;
    auto resize = [&](size_t c, size_t n) {
        Entry& entry = merge.entries[c];
        const uint64_t size = merge.entries[n].size;
        // Returning early, here or below, only keeps the carved size and runs; the name is still
        // given and counted.
        if (cs == 0 || entry.runs.size() != 1 || entry.runs[0].start < 0)
            return;
        // Rounds up to whole clusters: 10,000 bytes in clusters of 4,096 need 3.
        const uint64_t clusters = size / cs + (size % cs != 0);
        const uint64_t start = uint64_t(entry.runs[0].start);
        // Comparing with the room left after start avoids an overflow in start + clusters.
        if (start > volume.clusterCount || clusters > volume.clusterCount - start)
            return;
        entry.runs[0].length = clusters;
        entry.size = size;
        // The added tail was never checked by the recogniser, and its clusters may be in use, so
        // the proof is withdrawn and the rating worked out again.
        entry.contentProven = false;
        entry.rating = OverwriteRating(entry, bitmap, volume.clusterCount, volume.clusterSize);
    };
    for (auto& [extension, candidates] : byExtension) {
        std::sort(candidates.begin(), candidates.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        GiveUniqueCandidates(merge, candidates, &merge.bySize, resize);
    }
}

} // namespace

// True when two FILETIMEs differ by a multiple of 15 minutes, give or take 2 seconds, and by no
// more than 14 hours. Zero means an unknown time and matches nothing, not even another zero.
bool TimesMatch(uint64_t a, uint64_t b) {
    if (a == 0 || b == 0)
        return false;
    const int64_t d = static_cast<int64_t>(a - b);
    if (d > kMaxZoneDifference || d < -kMaxZoneDifference)
        return false;
    const int64_t half = kQuarterHour / 2;
    // Rounds to the nearest quarter hour, negative differences mirrored because division truncates
    // toward zero. For 3 hours and 1 second k is 12 and the rest 1 second, a match; for 3 hours
    // and 5 minutes k is 12 again, but the rest of 5 minutes is refused.
    const int64_t k = d >= 0 ? (d + half) / kQuarterHour : -((-d + half) / kQuarterHour);
    const int64_t rest = d - k * kQuarterHour;
    return rest >= -kSlack && rest <= kSlack;
}

// Returns the last extension with its dot in lower case, so "A.JPEG" and "b.jpg" both give ".jpg".
// Names without a dot give an empty string and so form a group of their own.
std::wstring NormalExtension(const std::wstring& name) {
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos)
        return {};
    std::wstring extension = name.substr(dot);
    for (wchar_t& c : extension)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return extension == L".jpeg" ? L".jpg" : extension;
}

void MergeCarvedNames(Volume& volume, const std::vector<uint8_t>& bitmap, ScanState& state) {
    // Held to the end, because the groups and flags refer to entries by index and another thread's
    // append or removal would upset them.
    ExclusiveLock hold(state.lock);
    std::vector<Entry>& entries = state.entries;
    Groups named, carved;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (IsNameOnly(entries[i]))
            named[{NormalExtension(entries[i].name), entries[i].size}].push_back(i);
        else if (IsCarvedFile(entries[i]))
            carved[{NormalExtension(entries[i].name), entries[i].size}].push_back(i);
    }
    Merge merge{entries, std::vector<bool>(entries.size()), std::vector<bool>(entries.size())};
    SameSizePhase(merge, named, carved);
    LargerSizePhase(merge, carved, volume, bitmap);
    if (merge.given > 0) {
        size_t kept = 0;
        for (size_t i = 0; i < entries.size(); ++i)
            if (!merge.nameUsed[i]) {
                // Moving an entry onto itself could leave it empty. The compaction keeps the order
                // but shifts later entries down, so indices taken before this call no longer hold.
                if (kept != i)
                    entries[kept] = std::move(entries[i]);
                ++kept;
            }
        entries.erase(entries.begin() + static_cast<ptrdiff_t>(kept), entries.end());
    }
    state.log += L"정밀 스캔: 빈 공간에서 찾은 파일 " + std::to_wstring(state.carvedCount.load()) +
                 L", 그중 원래 이름·폴더를 붙인 것 " + std::to_wstring(merge.given) + L" (크기 차이로 맞춘 것 " +
                 std::to_wstring(merge.bySize) + L")\r\n";
}

// Reads through the probe's window, which the caller must already have set to the photo's start.
// Without a capture date the entry stays unchanged.
void NameByCaptureDate(Probe& probe, uint64_t length, Entry& entry) {
    FILETIME capture{};
    std::wstring date = ExifDate(probe, length, &capture);
    if (date.empty())
        return;
    entry.name = date + L".jpg";
    uint64_t time = uint64_t(capture.dwHighDateTime) << 32 | capture.dwLowDateTime;
    // SameSizePhase later compares this modified time with the times of the indexed names.
    entry.created = entry.modified = entry.recordChanged = time;
}

} // namespace Ntfs
