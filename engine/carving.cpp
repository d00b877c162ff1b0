// Carving of a drive's free clusters: each free run is read once in chunks of up to 32 MiB with the
// next run read ahead on a second thread, every cluster start outside the found items' runs is
// tested by the signature recogniser (the costly ones measured ahead on threads of their own), and
// each file found becomes an entry at once.
#include "engine/carving.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <utility>

#include "engine/measure_ahead.h"
#include "engine/signature.h"
#include "formats/length_probes.h"
#include "formats/probe_reader.h"

namespace Ntfs {
namespace {

// Large enough that the starts queued from the chunk read ahead keep the measuring threads busy.
constexpr uint64_t kChunkBytes = 33554432;
constexpr uint64_t kSmallestChunkBytes = 1048576;
// The recogniser reads 192 bytes from a cluster start; with clusters smaller than that the last
// start of a run would read past the run, so each buffer ends in zeroed slack.
constexpr uint64_t kHeadSlack = 4096;
// Threads measuring costly starts ahead, beside the carving's own and its read-ahead. Each may hold
// up to about 100 MiB while it bridges a photo (of a large-address-aware 32-bit process's 4 GiB).
constexpr int32_t kMostMeasuringThreads = 8;

// Committed page memory for one read buffer; null when the system has none to give.
struct PageBuffer {
    uint8_t* data = nullptr;
    explicit PageBuffer(uint64_t size) {
        if (size <= SIZE_MAX)
            data = static_cast<uint8_t*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(size),
                                                      MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    ~PageBuffer() {
        if (data)
            VirtualFree(data, 0, MEM_RELEASE);
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
};

// Clusters [start, end).
struct ClusterSpan {
    uint64_t start = 0;
    uint64_t end = 0;
};

// Merged, sorted cluster ranges of every found entry's runs: clusters a found item already claims
// are never carved again.
std::vector<ClusterSpan> UsedRanges(ScanState& state) {
    std::vector<ClusterSpan> ranges;
    {
        ExclusiveLock hold(state.lock);
        for (const Entry& entry : state.entries)
            for (const Run& run : entry.runs)
                if (run.start >= 0 && run.length > 0)
                    ranges.push_back({uint64_t(run.start), uint64_t(run.start) + run.length});
    }
    std::sort(ranges.begin(), ranges.end(), [](const ClusterSpan& a, const ClusterSpan& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::vector<ClusterSpan> merged;
    for (const ClusterSpan& range : ranges) {
        if (!merged.empty() && range.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, range.end);
        else
            merged.push_back(range);
    }
    return merged;
}

// The used range holding cluster c, or null.
const ClusterSpan* UsedRangeAt(const std::vector<ClusterSpan>& ranges, uint64_t c) {
    auto after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                  [](uint64_t value, const ClusterSpan& range) { return value < range.start; });
    if (after == ranges.begin())
        return nullptr;
    const ClusterSpan& range = *(after - 1);
    return range.end > c ? &range : nullptr;
}

// The run being read ahead, in up to four pieces at once, each by a kept thread with a second
// reader of its own (one thread copies an image from the cache about half as fast as four). The
// job thread touches the spare buffer only after Wait.
struct ReadAhead {
    static constexpr uint32_t kReaders = 4;
    static constexpr uint64_t kSmallestPiece = 1048576;
    Volume readers[kReaders];
    uint32_t opened = 0;
    ReusableTask tasks[kReaders];
    std::optional<ClusterSpan> range;
    bool ok = false;
    bool joined = true;

    void Open(const Volume& source) {
        for (Volume& reader : readers) {
            if (!reader.OpenSecondReader(source))
                return;
            ++opened;
        }
    }

    bool Wait() {
        if (!joined) {
            ok = JoinEach(tasks, kReaders);
            joined = true;
        }
        return ok;
    }
};

struct Carver {
    Volume& volume;
    const std::vector<uint8_t>& bitmap;
    ScanState& state;
    const StopToken& stop;
    MeasureAhead& measurer;
    uint64_t cs = 0;
    uint64_t total = 0;
    uint64_t chunk = 0;
    std::vector<ClusterSpan> used;
    // The parts after the gap of the joined files carved so far, sorted: a start inside one is not
    // a file of its own.
    std::vector<ClusterSpan> continuations;
    uint64_t skipTarget = 0;
    std::optional<std::pair<uint64_t, size_t>> lastUnconfirmed; // end of its first part, entry index
    uint32_t counter = 0;
    std::wstring folder;

    uint64_t ByteOffset(uint64_t cluster) const { return volume.dataOffset + cluster * cs; }
};

bool BitSet(const std::vector<uint8_t>& bitmap, uint64_t bit) {
    return (bitmap[bit / 8] >> (bit % 8) & 1) != 0;
}

bool AllOnes(const std::vector<uint8_t>& bitmap, uint64_t bit) {
    for (uint64_t i = bit / 8; i < bit / 8 + 8; ++i)
        if (bitmap[i] != 0xFF)
            return false;
    return true;
}

uint64_t CeilDiv(uint64_t a, uint64_t b) {
    return a / b + (a % b != 0);
}

} // namespace

bool NextFreeRun(const std::vector<uint8_t>& bitmap, uint64_t from, uint64_t total, uint64_t chunk,
                 uint64_t& start, uint64_t& end) {
    total = std::min<uint64_t>(total, uint64_t(bitmap.size()) * 8);
    uint64_t c = from;
    while (c < total) {
        if (c % 64 == 0 && total - c >= 64 && AllOnes(bitmap, c)) {
            c += 64;
            continue;
        }
        if (!BitSet(bitmap, c))
            break;
        ++c;
    }
    if (c >= total)
        return false;
    const uint64_t limit = c + std::min(chunk, total - c);
    end = c + 1;
    while (end < limit && !BitSet(bitmap, end))
        ++end;
    start = c;
    return true;
}

namespace {

// The entry of a hit at cluster c; used is the count of allocated clusters of its first part.
Entry CarvedEntry(Carver& carver, const SignatureHit& hit, uint64_t c, uint64_t clusters, uint64_t first,
                  uint64_t used, Probe& probe) {
    Entry entry;
    wchar_t number[32];
    swprintf(number, 32, L"찾은파일_%06u", carver.counter + 1);
    entry.name = number + hit.extension;
    entry.size = hit.length;
    entry.hasData = true;
    entry.carved = true;
    if (hit.gapLength == 0) {
        entry.runs.push_back({int64_t(c), clusters});
    } else {
        entry.runs.push_back({int64_t(c), first});
        entry.runs.push_back({int64_t(c + (hit.gapOffset + hit.gapLength) / carver.cs), clusters - first});
    }
    entry.folder.Assign(carver.folder);
    entry.contentProven = hit.checkedWhole;
    if (hit.extension == L".jpg")
        NameByCaptureDate(probe, hit.length, entry);
    if (used == 0)
        entry.rating = hit.gapLength == 0 ? Rating::Good : Rating::Medium;
    else
        entry.rating = 2 * used >= clusters ? Rating::Bad : Rating::Medium;
    if (hit.moovMissing) {
        entry.videoIndexMissing = true;
        if (entry.rating == Rating::Good)
            entry.rating = Rating::Medium;
    }
    return entry;
}

// Appends the entry of a hit; returns false when memory ran out for it, and then the state is as
// it was (the candidate is dropped, the carving goes on).
bool AppendHit(Carver& carver, const SignatureHit& hit, uint64_t c, uint64_t clusters, uint64_t first,
               uint64_t used, Probe& probe, size_t& index) {
    try {
        Entry entry = CarvedEntry(carver, hit, c, clusters, first, used, probe);
        ExclusiveLock hold(carver.state.lock);
        std::vector<Entry>& entries = carver.state.entries;
        entries.push_back(std::move(entry));
        index = entries.size() - 1;
        // A file begins inside the previous unconfirmed one: that one is not whole as measured.
        if (carver.lastUnconfirmed && c < carver.lastUnconfirmed->first &&
            carver.lastUnconfirmed->second < index && entries[carver.lastUnconfirmed->second].rating == Rating::Good)
            entries[carver.lastUnconfirmed->second].rating = Rating::Medium;
    } catch (const std::bad_alloc&) {
        return false;
    }
    ++carver.counter;
    carver.state.carvedCount.fetch_add(1);
    return true;
}

void AddContinuation(Carver& carver, uint64_t start, uint64_t length) {
    const ClusterSpan span{start, start + length};
    auto at = std::upper_bound(carver.continuations.begin(), carver.continuations.end(), span,
                               [](const ClusterSpan& a, const ClusterSpan& b) { return a.start < b.start; });
    carver.continuations.insert(at, span);
}

// Tests the cluster starts of the run [s, e) held in head. Returns false when a stop ended it.
bool TestRun(Carver& carver, Probe& probe, const uint8_t* buffer, uint64_t s, uint64_t e) {
    const uint64_t len = e - s;
    const uint64_t cs = carver.cs;
    const uint64_t size = carver.volume.Size();
    uint64_t i = carver.skipTarget > s ? std::min(carver.skipTarget, e) - s : 0;
    while (i < len) {
        const uint64_t c = s + i;
        const ClusterSpan* range = UsedRangeAt(carver.used, c);
        if (!range)
            range = UsedRangeAt(carver.continuations, c);
        if (range) {
            i = c + 1 == range->end ? i + 1 : std::min(range->end, e) - s;
            continue;
        }
        const uint8_t* head = buffer + i * cs;
        const uint64_t start = carver.ByteOffset(c);
        // The window is set either way: naming a photo by its capture date reads through it.
        probe.SetWindow(start, start < size ? MaxCarveLength(head) : 0);
        probe.TrimScratch();
        SignatureHit hit;
        if (!MeasureAhead::Worth(head) || !carver.measurer.Take(start, hit))
            hit = MatchSignature(head, probe);
        if (carver.stop.Stopped())
            return false;
        if (hit.length == 0) {
            ++i;
            continue;
        }
        const uint64_t clusters = CeilDiv(hit.length, cs);
        uint64_t first = clusters;
        if (hit.gapLength > 0) {
            // A bridged file is kept only when its continuation lies whole in free clusters.
            if (hit.gapOffset % cs != 0 || hit.gapLength % cs != 0 || hit.gapOffset >= hit.length ||
                CountSetBits(carver.bitmap, c + (hit.gapOffset + hit.gapLength) / cs,
                             CeilDiv(hit.length - hit.gapOffset, cs)) != 0) {
                ++i;
                continue;
            }
            first = hit.gapOffset / cs;
        }
        const uint64_t used = CountSetBits(carver.bitmap, c, first);
        size_t index = 0;
        if (!AppendHit(carver, hit, c, clusters, first, used, probe, index)) {
            ++i;
            continue;
        }
        if (hit.gapLength > 0)
            AddContinuation(carver, c + (hit.gapOffset + hit.gapLength) / cs, clusters - first);
        const uint64_t end = c + first;
        if (hit.lengthConfirmed && (used == 0 || hit.extension == L".mp3")) {
            carver.skipTarget = end;
            if (end >= e)
                return true;
            i = end - s;
        } else {
            carver.lastUnconfirmed = std::make_pair(end, index);
            ++i;
        }
    }
    return true;
}

// Queues the costly starts of the run [s, e) held in buffer to be measured ahead. Runs on the
// job thread or the read-ahead thread; the used ranges do not change while the carving runs.
void QueueCostlyStarts(Carver& carver, const uint8_t* buffer, uint64_t s, uint64_t e) {
    if (!carver.measurer.Active() || carver.cs < 32)
        return;
    for (uint64_t c = s; c < e; ++c) {
        const uint8_t* head = buffer + (c - s) * carver.cs;
        if (MeasureAhead::Worth(head) && !UsedRangeAt(carver.used, c))
            carver.measurer.Queue(carver.ByteOffset(c), head);
    }
}

// Starts reading the run span into buffer, in pieces of whole clusters and 4 KiB (the readers' own
// reads need aligned buffers), each piece's costly starts queued as soon as it is in. Clusters
// smaller than the recogniser's 192 bytes are read in one piece, since a head near a piece's end
// reaches into the next.
void StartReadAhead(ReadAhead& ahead, Carver& carver, uint8_t* buffer, ClusterSpan span) {
    ahead.range = span;
    ahead.joined = false;
    const uint64_t cs = carver.cs;
    const uint64_t clusters = span.end - span.start;
    const uint64_t unit = cs >= 4096 ? 1 : 4096 / cs;
    uint64_t pieces =
        ahead.opened > 1 && cs >= 192 && clusters * cs >= ReadAhead::kSmallestPiece * ahead.opened ? ahead.opened : 1;
    const uint64_t piece = clusters / pieces / unit * unit;
    if (piece == 0)
        pieces = 1;
    for (uint64_t k = 0; k < pieces; ++k) {
        Volume* source = ahead.opened == 0 ? &carver.volume : &ahead.readers[k];
        const uint64_t first = span.start + k * piece;
        const uint64_t last = k + 1 == pieces ? span.end : first + piece;
        uint8_t* into = buffer + (first - span.start) * cs;
        ahead.tasks[k].Start([source, &carver, into, first, last] {
            if (!source->ReadAt(carver.ByteOffset(first), into, static_cast<uint32_t>((last - first) * carver.cs)))
                return false;
            QueueCostlyStarts(carver, into, first, last);
            return true;
        });
    }
}

void LogUnreadable(ScanState& state, uint64_t unreadable) {
    if (unreadable == 0)
        return;
    ExclusiveLock hold(state.lock);
    state.log += L"정밀 스캔: 나눠 읽어도 끝내 못 읽은 곳 " + std::to_wstring(unreadable / 1024) +
                 L"KB (나머지는 읽어서 찾음)\r\n";
}

} // namespace

void CarveFreeSpace(Volume& volume, const std::vector<uint8_t>& bitmap, ScanState& state, const StopToken& stop) {
    const uint64_t cs = volume.clusterSize;
    if (cs == 0)
        return;
    // The buffers and the carving's own probe come before the measuring threads, which can do
    // without memory where the carving cannot; short of room for a whole chunk it reads smaller
    // ones.
    uint64_t chunk = std::max<uint64_t>(1, kChunkBytes / cs);
    std::optional<PageBuffer> first;
    for (;;) {
        first.emplace(chunk * cs + kHeadSlack);
        if (first->data || chunk * cs <= kSmallestChunkBytes || chunk == 1)
            break;
        chunk /= 2;
    }
    if (!first->data)
        return;
    // Without memory for the read-ahead the runs are read one after the other.
    PageBuffer second(chunk * cs + kHeadSlack);
    uint8_t* current = first->data;
    uint8_t* spare = second.data;
    Probe probe(volume, stop);
    probe.SetAlignment(static_cast<uint32_t>(cs));
    ReadAhead ahead;
    ahead.Open(volume);

    const int32_t threads = std::clamp<int32_t>(ProcessorCount() - 2, 0, kMostMeasuringThreads);
    MeasureAhead measurer(volume, volume.clusterSize, stop, threads);
    Carver carver{volume, bitmap, state, stop, measurer, cs, 0, chunk, {}, {}, 0, std::nullopt, 0, {}};
    carver.total = std::min<uint64_t>(uint64_t(bitmap.size()) * 8, volume.clusterCount);
    carver.used = UsedRanges(state);
    carver.folder = state.sourcePath + L"(빈 공간에서 찾은 파일)";
    const uint64_t carveTotal = carver.total - CountSetBits(bitmap, 0, carver.total);
    state.carveTotal.store(carveTotal);

    probe.SetLookup([&](uint64_t offset, const uint8_t*& data, uint64_t& blockStart, uint64_t& blockLength) {
        if (!ahead.range)
            return false;
        uint64_t from = carver.ByteOffset(ahead.range->start);
        uint64_t to = carver.ByteOffset(ahead.range->end);
        if (offset < from || offset >= to || !ahead.Wait())
            return false;
        data = spare;
        blockStart = from;
        blockLength = to - from;
        return true;
    });

    uint64_t unreadable = 0;
    uint64_t done = 0;
    bool logUnreadable = true;
    uint64_t s = 0, e = 0;
    bool haveRun = NextFreeRun(bitmap, 0, carver.total, carver.chunk, s, e);
    while (haveRun) {
        const uint64_t len = e - s;
        const uint32_t bytes = static_cast<uint32_t>(len * carver.cs);
        if (stop.Stopped())
            break;
        bool readOk = false;
        bool direct = true;
        if (ahead.range) {
            bool ok = ahead.Wait();
            if (ahead.range->start == s && ahead.range->end == e) {
                direct = false;
                readOk = ok;
                if (ok)
                    std::swap(current, spare);
            }
            ahead.range.reset();
        }
        if (direct) {
            readOk = volume.ReadAt(carver.ByteOffset(s), current, bytes);
            if (readOk)
                QueueCostlyStarts(carver, current, s, e);
        }
        carver.measurer.DropBefore(carver.ByteOffset(s));
        bool scanOk = true;
        if (!readOk) {
            if (stop.Stopped())
                break;
            BadRanges bad;
            scanOk = volume.ReadRangeTolerant(carver.ByteOffset(s), current, bytes, stop, bad);
            for (const auto& [from, to] : bad)
                unreadable += to - from;
        }
        // Zero-filled bytes are good enough to look for headers, never to measure a file by.
        probe.SetMemoryBlock(readOk ? current : nullptr, carver.ByteOffset(s), bytes);
        uint64_t s2 = 0, e2 = 0;
        const bool haveNext = NextFreeRun(bitmap, e, carver.total, carver.chunk, s2, e2);
        if (haveNext && spare)
            StartReadAhead(ahead, carver, spare, ClusterSpan{s2, e2});
        if (scanOk && carver.cs >= 32 && !TestRun(carver, probe, current, s, e)) {
            logUnreadable = false;
            break;
        }
        done += len;
        uint64_t from = e;
        const uint64_t aheadEnd = ahead.range ? ahead.range->end : 0;
        if (carver.skipTarget > e && carver.skipTarget > aheadEnd) {
            const uint64_t target = std::min(carver.skipTarget, carver.total);
            if (target > e) {
                done += (target - e) - CountSetBits(bitmap, e, target - e);
                from = target;
            }
        }
        state.carveDone.store(std::min(done, carveTotal));
        if (from == e) {
            haveRun = haveNext;
            s = s2;
            e = e2;
            continue;
        }
        // The run read ahead lies inside the file just skipped over.
        if (ahead.range) {
            ahead.Wait();
            ahead.range.reset();
        }
        haveRun = NextFreeRun(bitmap, from, carver.total, carver.chunk, s, e);
    }
    if (logUnreadable)
        LogUnreadable(state, unreadable);
    ahead.Wait();
    probe.SetMemoryBlock(nullptr, 0, 0);
}

} // namespace Ntfs
