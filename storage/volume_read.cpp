// Reading a source. Scanned disks are often failing, so the reads differ in what they do when the
// device refuses: report (ReadAt), retry and zero-fill (ReadRetry, ReadCached), or skip quickly over
// long damaged stretches (ReadRangeTolerant). Every failed device read is counted in failedReads.
#include <algorithm>
#include <cstring>

#include "storage/volume.h"

namespace Ntfs {
namespace {

constexpr uint32_t kAlign = 4096;
constexpr uint32_t kBounceStep = 65536;
constexpr uint32_t kSplitAbove = 65536;
constexpr uint32_t kRetryPauseMs = 30;
constexpr uint32_t kCacheBytes = 262144;
constexpr uint32_t kChunkBytes = 1048576;
constexpr uint32_t kPieceBytes = 65536;
constexpr uint32_t kPageBytes = 4096;
constexpr int kPageFailLimit = 4;
// Windows takes a file position as a signed 64-bit value and gives some negative ones a meaning of
// their own (-2 reads at the handle's current position), so nothing from 2^63 on is asked for.
constexpr uint64_t kPositionLimit = 1ull << 63;

void AddBad(BadRanges& bad, uint32_t start, uint32_t end) {
    if (!bad.empty() && bad.back().second == start)
        bad.back().second = end;
    else
        bad.emplace_back(start, end);
}

// Zero-fills dst[from, to) and lists it as unreadable.
void ZeroBad(uint8_t* dst, BadRanges& bad, uint32_t from, uint32_t to) {
    std::memset(dst + from, 0, to - from);
    AddBad(bad, from, to);
}

} // namespace

uint64_t Volume::Size() const {
    uint64_t bytes = 0;
    return __builtin_mul_overflow(totalSectors, uint64_t{bytesPerSector}, &bytes) ? ~0ull : bytes;
}

bool Volume::DeadlinePassed() const {
    return deadline != 0 && GetTickCount64() > deadline;
}

// How many of the len bytes from offset on lie where the device can be asked for them.
uint32_t Volume::ReadableBytes(uint64_t offset, uint32_t len) const {
    uint64_t limit = deviceSize != 0 ? std::min(deviceSize, kPositionLimit) : kPositionLimit;
    if (offset >= limit)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(len, limit - offset));
}

bool Volume::ReadAt(uint64_t offset, void* dst, uint32_t len) {
    return ReadDevice(offset, dst, len, false);
}

bool Volume::ReadNext(uint64_t offset, void* dst, uint32_t len) {
    return ReadDevice(offset, dst, len, true);
}

bool Volume::ReadDevice(uint64_t offset, void* dst, uint32_t len, bool atPointer) {
    if (ReadableBytes(offset, len) < len) {
        ++failedReads;
        return false;
    }
    uint8_t* target = static_cast<uint8_t*>(dst);
    bool bounced = reinterpret_cast<uintptr_t>(dst) % kAlign != 0;
    if (bounced) {
        if (bounceSize < len) {
            if (bounceBuffer)
                VirtualFree(bounceBuffer, 0, MEM_RELEASE);
            uint32_t size = (len + kBounceStep - 1) / kBounceStep * kBounceStep;
            bounceBuffer = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
            bounceSize = bounceBuffer ? size : 0;
            if (!bounceBuffer) {
                ++failedReads;
                return false;
            }
        }
        target = static_cast<uint8_t*>(bounceBuffer);
    }
    DWORD got = 0;
    bool read = false;
    if (atPointer) {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        bool there =
            filePointer.exchange(~0ull) == offset || SetFilePointerEx(handle, to, nullptr, FILE_BEGIN);
        read = there && ReadFile(handle, target, len, &got, nullptr) && got == len;
        // After a failed read the pointer is wherever the system left it.
        if (read)
            filePointer.store(offset + len);
    } else {
        // The handle is synchronous: the OVERLAPPED only carries the position of this one read
        // (the system still moves the file pointer past it).
        filePointer.store(~0ull);
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(offset);
        position.OffsetHigh = static_cast<DWORD>(offset >> 32);
        read = ReadFile(handle, target, len, &got, &position) && got == len;
    }
    if (!read) {
        ++failedReads;
        return false;
    }
    if (bounced)
        std::memcpy(dst, bounceBuffer, len);
    return true;
}

bool Volume::ReadRetry(uint64_t offset, void* dst, uint32_t len, const StopToken& stop) {
    uint8_t* out = static_cast<uint8_t*>(dst);
    if (DeadlinePassed()) {
        std::memset(out, 0, len);
        return false;
    }
    // Past the end nothing can be read, and retrying it would cost pauses and failed reads for
    // every sector of it.
    if (uint32_t readable = ReadableBytes(offset, len); readable < len) {
        std::memset(out + readable, 0, len - readable);
        if (readable > 0)
            ReadRetry(offset, out, readable, stop);
        return false;
    }
    if (ReadAt(offset, out, len))
        return true;
    if (len > kSplitAbove && len > 2 * bytesPerSector) {
        uint32_t first = len / 2 / bytesPerSector * bytesPerSector;
        bool firstOk = ReadRetry(offset, out, first, stop);
        if (stop.Stopped())
            return false;
        bool secondOk = ReadRetry(offset + first, out + first, len - first, stop);
        return firstOk && secondOk;
    }
    // Under a deadline the caller wants an answer soon, not sector-by-sector retries.
    if (deadline != 0) {
        std::memset(out, 0, len);
        return false;
    }
    return ReadSectors(offset, out, len, stop);
}

bool Volume::ReadSectors(uint64_t offset, uint8_t* dst, uint32_t len, const StopToken& stop) {
    bool allRead = true;
    for (uint32_t pos = 0; pos < len; pos += bytesPerSector) {
        if (stop.Stopped())
            return false;
        uint32_t piece = std::min(bytesPerSector, len - pos);
        bool read = ReadAt(offset + pos, dst + pos, piece);
        for (int32_t attempt = 0; !read && attempt < sectorRetries && !stop.Stopped(); ++attempt) {
            Sleep(kRetryPauseMs);
            read = ReadAt(offset + pos, dst + pos, piece);
        }
        if (!read) {
            std::memset(dst + pos, 0, piece);
            allRead = false;
        }
    }
    return allRead;
}

bool Volume::ReadCached(uint64_t offset, void* dst, uint32_t len, const StopToken& stop) {
    // Past the deadline nothing is read, from the device or the window, as with ReadRetry: the
    // caller set a deadline to get its answer by then.
    if (DeadlinePassed()) {
        std::memset(dst, 0, len);
        return false;
    }
    if (len > kSplitAbove)
        return ReadRetry(offset, dst, len, stop);
    if (cacheStart != ~0ull && offset >= cacheStart && offset - cacheStart <= cache.size() &&
        len <= cache.size() - (offset - cacheStart)) {
        std::memcpy(dst, cache.data() + (offset - cacheStart), len);
        return true;
    }
    uint64_t start = offset / bytesPerSector * bytesPerSector;
    cache.resize(kCacheBytes);
    if (offset - start + len <= kCacheBytes && ReadAt(start, cache.data(), kCacheBytes)) {
        cacheStart = start;
        std::memcpy(dst, cache.data() + (offset - start), len);
        return true;
    }
    // Only a window read whole in one attempt is kept; one that runs past the end is not.
    cacheStart = ~0ull;
    cache.clear();
    cache.shrink_to_fit();
    return ReadRetry(offset, dst, len, stop);
}

bool Volume::ReadRangeTolerant(uint64_t offset, void* dst, uint32_t len, const StopToken& stop,
                               BadRanges& bad) {
    uint8_t* out = static_cast<uint8_t*>(dst);
    bad.clear();
    bool anyRead = false;
    const uint32_t readable = ReadableBytes(offset, len);
    uint32_t chunk = 0;
    for (uint32_t pos = 0; pos < readable; pos += chunk) {
        if (stop.Stopped()) {
            ZeroBad(out, bad, pos, len);
            return anyRead;
        }
        chunk = std::min(kChunkBytes, readable - pos);
        if (ReadAt(offset + pos, out + pos, chunk)) {
            anyRead = true;
            badChunkRun = 0;
            continue;
        }
        // Deep in a damaged stretch one small probe decides whether the chunk is worth reading.
        if (badChunkRun >= 2 && !ReadAt(offset + pos, out + pos, std::min(chunk, kPieceBytes))) {
            ZeroBad(out, bad, pos, pos + chunk);
            continue;
        }
        bool stopped = false;
        bool chunkOk = ReadPieces(offset, out, pos, chunk, len, stop, bad, stopped);
        if (stopped)
            return anyRead || chunkOk;
        if (chunkOk) {
            anyRead = true;
            badChunkRun = 0;
        } else {
            ++badChunkRun;
        }
    }
    // Past the end of the device there is nothing to read or to probe.
    if (readable < len)
        ZeroBad(out, bad, readable, len);
    return anyRead;
}

// Reads one failed chunk in 64 KiB pieces and failed pieces in 4 KiB pages. After four unreadable
// pages in a row the rest of a piece is given up, and after two pieces in a row without a readable
// page a failing piece is not read page by page at all. Returns whether any piece or page was read;
// sets stopped (with dst zero-filled from the stop point to len) when the run stops.
bool Volume::ReadPieces(uint64_t offset, uint8_t* dst, uint32_t pos, uint32_t chunk, uint32_t len,
                        const StopToken& stop, BadRanges& bad, bool& stopped) {
    bool chunkOk = false;
    int pieceFailRun = 0;
    for (uint32_t sub = 0; sub < chunk; sub += kPieceBytes) {
        if (stop.Stopped()) {
            ZeroBad(dst, bad, pos + sub, len);
            stopped = true;
            return chunkOk;
        }
        uint32_t piece = std::min(kPieceBytes, chunk - sub);
        uint32_t at = pos + sub;
        if (ReadAt(offset + at, dst + at, piece)) {
            pieceFailRun = 0;
            chunkOk = true;
            continue;
        }
        bool pageOk = false;
        int pageFails = pieceFailRun >= 2 ? kPageFailLimit : 0;
        for (uint32_t p = 0; p < piece; p += kPageBytes) {
            uint32_t page = std::min(kPageBytes, piece - p);
            if (pageFails < kPageFailLimit && !stop.Stopped() &&
                ReadAt(offset + at + p, dst + at + p, page)) {
                pageOk = true;
                pageFails = 0;
            } else {
                ZeroBad(dst, bad, at + p, at + p + page);
                ++pageFails;
            }
        }
        pieceFailRun = pageOk ? 0 : pieceFailRun + 1;
        chunkOk = chunkOk || pageOk;
    }
    return chunkOk;
}

} // namespace Ntfs
