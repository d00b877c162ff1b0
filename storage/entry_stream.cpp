// Streaming an item's bytes: resident bytes, plain and sparse runs, and NTFS-compressed units
// (LZNT1, decoded by ntdll). Sizes, run lists, cluster sizes and compression units all come off a
// scanned disk, so the arithmetic here saturates or refuses instead of wrapping, and every buffer
// is bounded by a constant rather than by a size read from the disk.
#include "storage/entry_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "storage/proc_address.h"

namespace Ntfs {
namespace {

constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kMaxChunk = 4194304;        // largest piece of plain data handed to the sink
constexpr uint32_t kMaxClusterSize = 33554432; // exFAT's largest cluster; nothing bigger exists
// NTFS always writes a unit of 16 clusters (4); anything far from that is a damaged record.
constexpr uint16_t kMinUnitShift = 1;
constexpr uint16_t kMaxUnitShift = 8;
constexpr uint64_t kMaxUnitBytes = 1048576;
constexpr uint32_t kBackgroundFrom = 1048576; // smaller pieces are not worth a thread hand-off
constexpr USHORT kFormatLznt1 = 2;            // COMPRESSION_FORMAT_LZNT1

using RtlDecompressBufferFn = LONG(WINAPI*)(USHORT format, PUCHAR output, ULONG outputSize, PUCHAR input,
                                            ULONG inputSize, PULONG finalSize);

RtlDecompressBufferFn LookUpDecompressor() {
    return ProcAddress<RtlDecompressBufferFn>(GetModuleHandleW(L"ntdll.dll"), "RtlDecompressBuffer");
}

// ntdll's LZNT1 decoder, looked up once per process; null when it is missing.
RtlDecompressBufferFn Decompressor() {
    static const RtlDecompressBufferFn decompress = LookUpDecompressor();
    return decompress;
}

// What the reads of one stream found.
struct Tally {
    bool partial = false;    // some bytes are missing or were delivered as zeros
    bool readFailed = false; // some read came back zero-filled, so zeros prove nothing
    bool anyRead = false;
    bool anyNonZero = false;
};

// One stream in progress; remaining counts the bytes still to account for.
struct Stream {
    Volume& volume;
    const Entry& entry;
    const EntrySink& sink;
    RecoverState& progress;
    const StopToken& stop;
    uint64_t remaining;
    Tally tally;
};

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
    return b != 0 && a > kAllOnes / b ? kAllOnes : a * b;
}

// Source offset of byte `within` of a cluster of the volume's data area; false when it lies past
// what 64 bits can address (a damaged run), so that it is never wrapped onto real data.
bool SourceOffset(const Volume& volume, uint64_t cluster, uint64_t within, uint64_t& offset) {
    uint64_t clusterSize = volume.clusterSize;
    if (cluster > (kAllOnes - volume.dataOffset) / clusterSize)
        return false;
    offset = volume.dataOffset + cluster * clusterSize;
    if (within > kAllOnes - offset)
        return false;
    offset += within;
    return true;
}

// Reads len bytes at byte `within` of a cluster into dst; what cannot be read or located becomes
// zeros and is noted. The first scanLen bytes count towards the all-zero verdict. False when a stop
// cut the read short (dst is then not fully written).
bool ReadData(Stream& s, uint64_t cluster, uint64_t within, uint8_t* dst, uint32_t len, uint32_t scanLen) {
    s.tally.anyRead = true;
    uint64_t offset = 0;
    uint32_t inside = len;
    if (!SourceOffset(s.volume, cluster, within, offset)) {
        inside = 0;
    } else if (uint64_t size = s.volume.Size(); size != 0 && (offset >= size || len > size - offset)) {
        // A damaged run reaching past the end of the source: nothing there can be read, and
        // retrying each sector of it would hold the recovery up for hours.
        inside = offset >= size ? 0 : static_cast<uint32_t>(size - offset);
    }
    if (inside < len) {
        std::memset(dst + inside, 0, len - inside);
        s.tally.readFailed = true;
    }
    if (inside > 0 && !s.volume.ReadCached(offset, dst, inside, s.stop)) {
        if (s.stop.Stopped())
            return false;
        s.tally.readFailed = true; // the unreadable sectors were zero-filled
    }
    if (!s.tally.anyNonZero)
        s.tally.anyNonZero = std::any_of(dst, dst + scanLen, [](uint8_t b) { return b != 0; });
    return true;
}

// Gives a piece to the sink and accounts for it. Complete when accepted; a refusal is Stopped when
// the run was stopped (the sink may refuse because of it), else WriteFailed.
int32_t Deliver(Stream& s, const uint8_t* data, uint32_t length) {
    if (!s.sink(data, length))
        return s.stop.Stopped() ? CopyResult::Stopped : CopyResult::WriteFailed;
    s.remaining -= length;
    s.progress.bytesDone += length;
    return CopyResult::Complete;
}

int32_t StreamResident(const Entry& entry, const EntrySink& sink, RecoverState& progress, uint64_t maxBytes) {
    uint64_t n = std::min({maxBytes, entry.size, static_cast<uint64_t>(entry.residentData.size())});
    if (n > 0 && !sink(entry.residentData.data(), static_cast<uint32_t>(n)))
        return CopyResult::WriteFailed;
    progress.bytesDone += entry.size;
    return entry.residentData.size() < entry.size ? CopyResult::Partial : CopyResult::Complete;
}

// Plain and sparse data: each run in pieces of at most 4 MiB (or one cluster when clusters are
// larger), never more whole clusters than the data needs. With zerosOnly every run is delivered as
// zeros (data that cannot be decoded). Complete once the runs or the data run out; otherwise
// Stopped or WriteFailed.
int32_t StreamRuns(Stream& s, bool zerosOnly) {
    const uint64_t clusterSize = s.volume.clusterSize;
    uint64_t clusters = s.remaining / clusterSize + (s.remaining % clusterSize != 0);
    uint64_t chunk = std::min(SaturatingMultiply(std::max<uint64_t>(1, clusters), clusterSize),
                              std::max(clusterSize, kMaxChunk));
    std::vector<uint8_t> buffer(chunk);
    for (const Run& run : s.entry.runs) {
        // A length past the address space cannot be read to its end anyway; saturating keeps the
        // data's own size in charge instead of a wrapped product.
        uint64_t runBytes = SaturatingMultiply(run.length, clusterSize);
        for (uint64_t offset = 0; offset < runBytes && s.remaining > 0; offset += chunk) {
            if (s.stop.Stopped())
                return CopyResult::Stopped;
            uint32_t n = static_cast<uint32_t>(std::min(runBytes - offset, chunk));
            uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n, s.remaining));
            if (run.start == kMissingRun)
                s.tally.partial = true; // the data of this piece is lost, not empty
            if (run.start < 0 || zerosOnly)
                std::memset(buffer.data(), 0, take);
            else if (!ReadData(s, static_cast<uint64_t>(run.start), offset, buffer.data(), n, take))
                return CopyResult::Stopped;
            int32_t delivered = Deliver(s, buffer.data(), take);
            if (delivered != CopyResult::Complete)
                return delivered;
        }
        if (s.remaining == 0)
            break;
    }
    return CopyResult::Complete;
}

// Position in the runs by VCN, for walking them one compression unit at a time.
struct RunCursor {
    size_t run = 0;
    uint64_t offset = 0; // clusters of runs[run] already passed
};

// The cluster of a run's offset-th VCN, -1 when sparse. Past the largest cluster number it
// saturates, so reading it fails instead of wrapping onto another file's data.
int64_t ClusterAt(const Run& run, uint64_t offset) {
    if (run.start < 0)
        return -1;
    constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
    return offset > static_cast<uint64_t>(kLast - run.start) ? kLast
                                                             : run.start + static_cast<int64_t>(offset);
}

// The clusters of the next count VCNs (-1 for sparse ones); fewer when the runs end first. Sets
// missing when one of them lies in a run whose location was lost. Walking the runs keeps memory
// at one unit, however large the sizes on disk claim the data is.
void NextVcns(const std::vector<Run>& runs, RunCursor& cursor, uint32_t count, std::vector<int64_t>& vcns,
              bool& missing) {
    vcns.clear();
    while (vcns.size() < count && cursor.run < runs.size()) {
        const Run& run = runs[cursor.run];
        if (cursor.offset >= run.length) {
            ++cursor.run;
            cursor.offset = 0;
            continue;
        }
        if (run.start == kMissingRun)
            missing = true;
        vcns.push_back(ClusterAt(run, cursor.offset));
        ++cursor.offset;
    }
}

// Reads the allocated clusters of one unit into buffer, packed in VCN order, with one read for
// each stretch of consecutive clusters. False when a stop cut a read short.
bool ReadUnit(Stream& s, const std::vector<int64_t>& vcns, uint8_t* buffer) {
    const uint32_t clusterSize = s.volume.clusterSize;
    uint32_t filled = 0;
    for (size_t i = 0; i < vcns.size();) {
        if (vcns[i] < 0) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < vcns.size() && vcns[end] >= 0 && vcns[end] - 1 == vcns[end - 1])
            ++end;
        uint32_t len = static_cast<uint32_t>(end - i) * clusterSize;
        if (!ReadData(s, static_cast<uint64_t>(vcns[i]), 0, buffer + filled, len, len))
            return false;
        filled += len;
        i = end;
    }
    return true;
}

// Decodes one LZNT1 unit into output; what the unit does not produce is zeros. Without a decoder,
// or when the unit is broken, the whole unit is zeros and the stream is partial.
void DecodeUnit(uint8_t* packed, uint32_t packedLen, uint8_t* output, uint32_t unitBytes, Tally& tally) {
    RtlDecompressBufferFn decompress = Decompressor();
    ULONG produced = 0;
    if (!decompress || decompress(kFormatLznt1, output, unitBytes, packed, packedLen, &produced) < 0) {
        std::memset(output, 0, unitBytes);
        tally.partial = true;
        return;
    }
    produced = std::min<ULONG>(produced, unitBytes);
    std::memset(output + produced, 0, unitBytes - produced);
}

// NTFS-compressed data, one unit of 2^compressionUnit clusters at a time: a unit with no clusters
// is sparse (zeros), one with all of them is stored as it is, one with fewer is LZNT1.
int32_t StreamCompressed(Stream& s) {
    const uint32_t clusterSize = s.volume.clusterSize;
    const uint16_t shift = s.entry.compressionUnit;
    if (shift < kMinUnitShift || shift > kMaxUnitShift || (uint64_t{clusterSize} << shift) > kMaxUnitBytes) {
        s.tally.partial = true;
        return StreamRuns(s, true);
    }
    const uint32_t unitClusters = 1u << shift;
    const uint32_t unitBytes = unitClusters * clusterSize;
    std::vector<uint8_t> packed(unitBytes);
    std::vector<uint8_t> output(unitBytes);
    std::vector<int64_t> vcns;
    vcns.reserve(unitClusters);
    RunCursor cursor;
    while (s.remaining > 0) {
        if (s.stop.Stopped())
            return CopyResult::Stopped;
        bool missing = false;
        NextVcns(s.entry.runs, cursor, unitClusters, vcns, missing);
        if (missing)
            s.tally.partial = true; // part of the unit's location was lost
        if (vcns.empty()) {
            s.tally.partial = true;
            break;
        }
        uint32_t allocated =
            static_cast<uint32_t>(std::count_if(vcns.begin(), vcns.end(), [](int64_t c) { return c >= 0; }));
        if (allocated == 0) {
            std::fill(output.begin(), output.end(), 0);
        } else if (allocated == unitClusters) {
            if (!ReadUnit(s, vcns, output.data()))
                return CopyResult::Stopped;
        } else {
            if (!ReadUnit(s, vcns, packed.data()))
                return CopyResult::Stopped;
            DecodeUnit(packed.data(), allocated * clusterSize, output.data(), unitBytes, s.tally);
        }
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(s.remaining, unitBytes));
        int32_t delivered = Deliver(s, output.data(), piece);
        if (delivered != CopyResult::Complete)
            return delivered;
    }
    return CopyResult::Complete;
}

// Zeros read back from a failing disk say nothing about the data, so only reads that all
// succeeded can show that the space was wiped.
int32_t Verdict(const Tally& tally) {
    if (tally.anyRead && !tally.anyNonZero && !tally.readFailed)
        return CopyResult::AllZero;
    return tally.partial || tally.readFailed ? CopyResult::Partial : CopyResult::Complete;
}

} // namespace

int32_t StreamEntry(Volume& volume, const Entry& entry, const EntrySink& sink, RecoverState& progress,
                    const StopToken& stop, uint64_t maxBytes) {
    if (entry.resident)
        return StreamResident(entry, sink, progress, maxBytes);
    uint64_t wanted = std::min(maxBytes, entry.size);
    uint32_t clusterSize = entry.clusterSize != 0 ? entry.clusterSize : volume.clusterSize;
    if (clusterSize == 0 || clusterSize > kMaxClusterSize) {
        // No cluster of such a geometry can be located: nothing is delivered.
        progress.bytesDone += wanted;
        return CopyResult::Partial;
    }
    if (entry.clusterSize != 0) {
        volume.dataOffset = entry.partitionOffset;
        volume.clusterSize = entry.clusterSize;
    }
    Stream s{volume, entry, sink, progress, stop, wanted, {}};
    // A compressed stream is never delivered as plain bytes, even when its unit is unusable.
    int32_t result = entry.compressed ? StreamCompressed(s) : StreamRuns(s, false);
    if (result != CopyResult::Complete)
        return result;
    if (s.remaining > 0) {
        // The runs cover less than the data: the rest is counted but not delivered.
        progress.bytesDone += s.remaining;
        s.tally.partial = true;
    }
    return Verdict(s.tally);
}

OverlapWriter::~OverlapWriter() {
    // The thread writes from pending; it must be done before pending goes away.
    if (task.IsActive())
        task.Join();
}

bool OverlapWriter::Write(const uint8_t* data, uint32_t length) {
    if (task.IsActive() && !task.Join())
        return false;
    if (length < kBackgroundFrom)
        return WriteNow(data, length);
    try {
        pending.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(pending);
        return WriteNow(data, length);
    }
    task.Start([this] { return WritePending(); });
    return true;
}

bool OverlapWriter::WriteNow(const uint8_t* data, uint32_t length) {
    DWORD written = 0;
    return WriteFile(handle, data, length, &written, nullptr) && written == length;
}

bool OverlapWriter::WritePending() {
    return WriteNow(pending.data(), static_cast<uint32_t>(pending.size()));
}

bool OverlapWriter::Finish() {
    return task.IsActive() ? task.Join() : true;
}

EntrySink CopyEntrySink(std::vector<uint8_t>* keep, OverlapWriter& writer) {
    return [keep, &writer](const uint8_t* data, uint32_t length) mutable {
        if (keep) {
            try {
                keep->insert(keep->end(), data, data + length);
            } catch (const std::bad_alloc&) {
                // Keeping the bytes only spares a second read for the check; the copy matters more.
                std::vector<uint8_t>().swap(*keep);
                keep = nullptr;
            }
        }
        return writer.Write(data, length);
    };
}

} // namespace Ntfs
