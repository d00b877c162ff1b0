// Content verification after a scan: found files of the checkable types are read back in disk
// order, judged by their format on the work pool, and their ratings corrected by what the bytes
// say. A FAT or exFAT file taken as contiguous gets a second chance when its clusters, read again
// around the ones in use now, check intact.
#include <algorithm>
#include <memory>
#include <new>

#include "engine/scan.h"
#include "formats/file_check.h"
#include "storage/entry_stream.h"

namespace Ntfs {
namespace {

constexpr uint64_t kLargestFile = 134217728;
constexpr uint64_t kCandidateBytes = 34359738368ull;
constexpr uint64_t kStageMs = 180000;
constexpr uint64_t kPoolCostLimit = 167772160;
constexpr uint64_t kRejoinSlack = 4096;
constexpr size_t kMaxRejoinRuns = 64;
constexpr int kIntact = static_cast<int>(FileCheck::Verdict::Intact);
constexpr int kDamaged = static_cast<int>(FileCheck::Verdict::Damaged);
constexpr int kUnknown = static_cast<int>(FileCheck::Verdict::Unknown);

struct CheckCandidate {
    uint32_t index = 0;
    uint64_t size = 0;
    int64_t firstCluster = -1;
    uint32_t priority = 0;
};

std::wstring ExtensionOf(const std::wstring& name) {
    size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

bool IsCandidate(const Entry& e) {
    if (e.isFolder || e.liveRecycleItem || e.restorePointCopy || e.contentCheck != 0 || e.videoIndexMissing)
        return false;
    if (e.size < 1 || e.size > kLargestFile || e.encrypted || e.compressed)
        return false;
    if (e.rating == Rating::Encrypted || e.rating == Rating::NoLocation || (!e.resident && e.runs.empty()))
        return false;
    std::wstring extension = ExtensionOf(e.name);
    return !extension.empty() && FileCheck::IsCheckable(extension);
}

int64_t FirstCluster(const Entry& e) {
    for (const Run& run : e.runs)
        if (run.start >= 0)
            return run.start;
    return -1;
}

// The candidates in reading order: files rated good that were not carved last (they gain least),
// the cap on their total size dropping those first, and disk order within each class.
std::vector<CheckCandidate> SelectCandidates(ScanState& state) {
    std::vector<CheckCandidate> chosen;
    {
        ExclusiveLock hold(state.lock);
        for (size_t i = 0; i < state.entries.size(); ++i) {
            const Entry& e = state.entries[i];
            if (IsCandidate(e))
                chosen.push_back({static_cast<uint32_t>(i), e.size, FirstCluster(e),
                                  e.rating == Rating::Good && !e.carved ? 1u : 0u});
        }
    }
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const CheckCandidate& a, const CheckCandidate& b) { return a.priority < b.priority; });
    uint64_t total = 0;
    size_t kept = 0;
    while (kept < chosen.size() && chosen[kept].size <= kCandidateBytes - total)
        total += chosen[kept++].size;
    chosen.resize(kept);
    std::stable_sort(chosen.begin(), chosen.end(), [](const CheckCandidate& a, const CheckCandidate& b) {
        if (a.priority != b.priority)
            return a.priority < b.priority;
        return static_cast<uint64_t>(a.firstCluster) < static_cast<uint64_t>(b.firstCluster);
    });
    return chosen;
}

// One file's bytes and what the check said of them, shared by the read and its completion.
struct CheckedFile {
    Entry copy;
    std::wstring extension;
    std::vector<uint8_t> bytes;
    int verdict = kUnknown;
};

class Verifier {
public:
    Verifier(ScanState& state, const StopToken& stop, const std::vector<uint8_t>* bitmap)
        : state(state), stop(stop), bitmap(bitmap) {}

    void VerifyAll();

private:
    bool OpenSource();
    bool TimeUp() const { return GetTickCount64() > deadline; }
    int32_t ReadInto(const Entry& entry, std::vector<uint8_t>& bytes);
    void CheckOne(const CheckCandidate& candidate);
    bool Rejoin(uint32_t index, const CheckedFile& file);
    void SettleVerdict(uint32_t index, const CheckedFile& file, bool allZero, int verdict);

    ScanState& state;
    const StopToken& stop;
    const std::vector<uint8_t>* bitmap;
    Volume volume;
    WorkPool pool;
    uint64_t deadline = 0;
    uint64_t settled = 0, intact = 0, raised = 0, lowered = 0, rejoined = 0;
};

bool Verifier::OpenSource() {
    std::wstring error;
    return state.diskPath.empty() ? volume.OpenVolume(state.sourcePath, error) : volume.OpenDisk(state.diskPath, error);
}

int32_t Verifier::ReadInto(const Entry& entry, std::vector<uint8_t>& bytes) {
    bytes.clear();
    bytes.reserve(static_cast<size_t>(entry.size));
    RecoverState counter;
    EntrySink sink = [this, &bytes](const uint8_t* data, uint32_t length) {
        if (stop.Stopped() || TimeUp())
            return false;
        bytes.insert(bytes.end(), data, data + length);
        return true;
    };
    return StreamEntry(volume, entry, sink, counter, stop, ~0ull);
}

void Verifier::CheckOne(const CheckCandidate& candidate) {
    auto file = std::make_shared<CheckedFile>();
    {
        ExclusiveLock hold(state.lock);
        file->copy = state.entries[candidate.index];
    }
    // The carving ran the same check on these very bytes: reading and judging them again would
    // only repeat its verdict.
    if (file->copy.contentProven) {
        SettleVerdict(candidate.index, *file, false, kIntact);
        state.stepDone.fetch_add(1);
        return;
    }
    pool.WaitForSlot(candidate.size);
    file->extension = ExtensionOf(file->copy.name);
    int32_t result = ReadInto(file->copy, file->bytes);
    if (result == CopyResult::Stopped)
        return;
    if (result == CopyResult::AllZero) {
        SettleVerdict(candidate.index, *file, true, kDamaged);
        state.stepDone.fetch_add(1);
        return;
    }
    if (result != CopyResult::Complete && result != CopyResult::Partial) {
        state.stepDone.fetch_add(1);
        return;
    }
    const uint32_t index = candidate.index;
    pool.Run(
        candidate.size,
        [file] {
            file->verdict = FileCheck::Check(file->bytes.data(), static_cast<uint32_t>(file->bytes.size()),
                                             file->extension);
            file->bytes = {}; // the buffer's budget is free once the verdict is in
        },
        [this, file, index] {
            SettleVerdict(index, *file, false, file->verdict);
            state.stepDone.fetch_add(1);
        });
}

// A FAT or exFAT file was taken as contiguous because its chain is gone. When its clusters are
// collected again from its start, passing over those in use now, and the result checks intact,
// the file was split around another one and is whole again.
bool Verifier::Rejoin(uint32_t index, const CheckedFile& file) {
    const Entry& e = file.copy;
    const uint32_t cs = volume.clusterSize;
    if (stop.Stopped() || TimeUp() || !bitmap || bitmap->empty() ||
        (volume.fsKind != FsKind::Fat && volume.fsKind != FsKind::Exfat) || e.carved || e.runs.size() != 1 ||
        e.runs[0].start < 0 || cs == 0)
        return false;
    const uint64_t start = static_cast<uint64_t>(e.runs[0].start);
    const uint64_t needed = e.size / cs + (e.size % cs != 0);
    const uint64_t bits = static_cast<uint64_t>(bitmap->size()) * 8;
    const uint64_t windowEnd = std::min(start + 4 * needed + kRejoinSlack, volume.clusterCount);
    auto inUse = [&](uint64_t c) { return c >= bits || ((*bitmap)[c / 8] >> (c % 8) & 1); };
    if (start >= windowEnd || inUse(start))
        return false;
    std::vector<Run> runs;
    uint64_t collected = 0;
    bool skipped = false;
    for (uint64_t c = start; collected < needed && c < windowEnd; ++c) {
        if (inUse(c)) {
            skipped = true;
            continue;
        }
        if (!runs.empty() && static_cast<uint64_t>(runs.back().start) + runs.back().length == c)
            ++runs.back().length;
        else
            runs.push_back({static_cast<int64_t>(c), 1});
        ++collected;
    }
    if (!skipped || collected != needed || runs.size() > kMaxRejoinRuns)
        return false;
    Entry joined = e;
    joined.runs = runs;
    std::vector<uint8_t> bytes;
    if (ReadInto(joined, bytes) != CopyResult::Complete ||
        FileCheck::Check(bytes.data(), static_cast<uint32_t>(bytes.size()), file.extension) !=
            kIntact)
        return false;
    ExclusiveLock hold(state.lock);
    state.entries[index].runs = std::move(runs);
    ++rejoined;
    return true;
}

void Verifier::SettleVerdict(uint32_t index, const CheckedFile& file, bool allZero, int verdict) {
    if (verdict == kDamaged) {
        try {
            if (Rejoin(index, file))
                verdict = kIntact;
        } catch (const std::bad_alloc&) {
            // The first verdict stands.
        }
    }
    if (verdict != kIntact && verdict != kDamaged)
        return;
    ++settled;
    ExclusiveLock hold(state.lock);
    Entry& entry = state.entries[index];
    entry.contentCheck = verdict == kIntact ? 1 : 2;
    if (verdict == kIntact) {
        ++intact;
        if (entry.rating != Rating::Good) {
            entry.rating = Rating::Good;
            ++raised;
        }
    } else if (entry.rating == Rating::Good) {
        entry.rating = allZero ? Rating::Bad : Rating::Medium;
        ++lowered;
    }
}

void Verifier::VerifyAll() {
    std::vector<CheckCandidate> candidates = SelectCandidates(state);
    if (candidates.empty() || !OpenSource())
        return;
    state.stepTotal.store(candidates.size());
    state.stepDone.store(0);
    state.phase.store(ScanPhase::Verifying);
    deadline = GetTickCount64() + kStageMs;
    volume.deadline = deadline;
    pool.count = std::clamp(ProcessorCount() - 1, 1, 6);
    pool.costLimit = kPoolCostLimit;
    for (const CheckCandidate& candidate : candidates) {
        if (stop.Stopped() || TimeUp())
            break;
        try {
            CheckOne(candidate);
        } catch (const std::bad_alloc&) {
            state.stepDone.fetch_add(1);
        }
    }
    pool.JoinAll();
    ExclusiveLock hold(state.lock);
    state.raisedToGood = static_cast<int32_t>(raised);
    state.log += L"내용 검증 " + std::to_wstring(settled) + L"개(대상 " + std::to_wstring(candidates.size()) +
                 L"개): 온전함 확인 " + std::to_wstring(intact) + L"개 (좋음으로 올림 " + std::to_wstring(raised) +
                 L"개), 내용이 어긋나 내림 " + std::to_wstring(lowered) + L"개";
    if (rejoined > 0)
        state.log += L", 조각을 다시 이어 살림 " + std::to_wstring(rejoined) + L"개";
    state.log += L"\r\n";
}

} // namespace

void VerifyContents(ScanState& state, const StopToken& stop, const std::vector<uint8_t>* bitmap) {
    Verifier(state, stop, bitmap).VerifyAll();
}

} // namespace Ntfs
