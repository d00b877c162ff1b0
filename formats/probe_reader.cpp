/*
 * Turns reads at window offsets into reads at absolute source positions and gathers the bytes from
 * whichever block holds them. Read checks the window and steps over the gap, ReadSource copies
 * piece by piece, and DeviceBlock refills the cache when no block at hand covers the position.
 * Find searches through Read, so it sees the same joined window. SetWindow has to come before
 * reading, and SetGap after it, because setting a window clears the gap.
 */
#include "formats/probe_reader.h"

#include <algorithm>
#include <cstring>

namespace Ntfs {

namespace {

constexpr uint32_t kBufferSize = 1048576;
// Device reads are tried at these sizes in turn, so that one bad sector hides 4 KiB, not 1 MiB.
constexpr uint64_t kBlockSizes[3] = {1048576, 65536, 4096};
constexpr uint32_t kFindChunk = 65536;
constexpr size_t kKeptScratch = 16777216;

// Subtracting first avoids start + length, which could wrap; a zero length covers nothing.
bool Covers(uint64_t start, uint64_t length, uint64_t pos) {
    return pos >= start && pos - start < length;
}

} // namespace

Probe::Probe(Volume& volume, const StopToken& stop) : volume(volume), stop(stop), buffer(kBufferSize) {}

void Probe::SetWindow(uint64_t start, uint64_t maxLength) {
    uint64_t size = volume.Size();
    windowStart = start;
    windowLength = start < size ? std::min(maxLength, size - start) : 0;
    gapOffset = 0;
    gapLength = 0;
}

// Swapping with an empty vector releases the memory, whereas clear would keep the capacity.
void Probe::TrimScratch() {
    if (scratch.capacity() > kKeptScratch)
        std::vector<uint8_t>().swap(scratch);
}

// Only the first gap of a window takes effect, and bytes must remain on both sides of it. In a
// window of 1000, a gap of 100 at 400 leaves 900, and offset 400 then reads source byte 500 of the
// window.
void Probe::SetGap(uint64_t offset, uint64_t length) {
    if (gapLength != 0 || offset == 0 || offset >= windowLength || length >= windowLength - offset)
        return;
    gapOffset = offset;
    gapLength = length;
    windowLength -= length;
}

void Probe::SetMemoryBlock(const uint8_t* data, uint64_t start, uint64_t length) {
    memoryData = data;
    memoryStart = start;
    memoryLength = data ? length : 0;
}

void Probe::SetLookup(ProbeLookup callback) {
    lookup = std::move(callback);
}

// Reads the aligned device block holding pos into the buffer, falling back from 1 MiB to 64 KiB to
// 4 KiB; blocks that failed before are skipped at their size.
bool Probe::DeviceBlock(uint64_t pos, const uint8_t*& data, uint64_t& blockStart, uint64_t& blockLength) {
    // A failed read may leave the buffer partly overwritten, so the old cache range must not
    // survive the attempt.
    cacheValid = false;
    uint64_t size = volume.Size();
    uint32_t sector = volume.bytesPerSector ? volume.bytesPerSector : 512;
    for (uint64_t index = 0; index < 3; ++index) {
        if (stop.Stopped())
            return false;
        uint64_t blockSize = kBlockSizes[index];
        uint64_t start = pos / blockSize * blockSize;
        if (!failedBlocks.empty() && failedBlocks.count(start + index))
            continue;
        if (start >= size)
            return false;
        uint64_t n = std::min(blockSize, size - start);
        // Device reads cover whole sectors, so a partial sector at the end of the source is cut
        // off, and a position inside it fails.
        n -= n % sector;
        if (n == 0 || pos - start >= n)
            return false;
        if (volume.ReadAt(start, buffer.data(), static_cast<uint32_t>(n))) {
            cacheStart = start;
            cacheLength = n;
            cacheValid = true;
            data = buffer.data();
            blockStart = start;
            blockLength = n;
            return true;
        }
        // A read broken off by a stop says nothing about the block.
        if (!stop.Stopped())
            failedBlocks.insert(start + index);
    }
    return false;
}

// Fails for a range outside the window or after a stop; dst may then be partly written. With a gap
// of 100 at 400, reading 20 bytes at 390 takes 10 from 390 and 10 from 500.
bool Probe::Read(uint64_t offset, void* dst, uint32_t length) {
    if (offset > windowLength || length > windowLength - offset || stop.Stopped())
        return false;
    uint8_t* out = static_cast<uint8_t*>(dst);
    if (gapLength != 0 && offset < gapOffset && length > gapOffset - offset) {
        const uint32_t before = static_cast<uint32_t>(gapOffset - offset);
        return ReadSource(windowStart + offset, out, before) &&
               ReadSource(windowStart + gapOffset + gapLength, out + before, length - before);
    }
    const uint64_t skip = gapLength != 0 && offset >= gapOffset ? gapLength : 0;
    return ReadSource(windowStart + offset + skip, out, length);
}

// Tries the caller's memory block, the cache, the lookup and then the device, starting over for
// each piece because a request may cross blocks from different places.
bool Probe::ReadSource(uint64_t pos, uint8_t* out, uint32_t length) {
    while (length > 0) {
        const uint8_t* data = nullptr;
        uint64_t blockStart = 0;
        uint64_t blockLength = 0;
        if (memoryData && Covers(memoryStart, memoryLength, pos)) {
            data = memoryData;
            blockStart = memoryStart;
            blockLength = memoryLength;
        } else if (cacheValid && Covers(cacheStart, cacheLength, pos)) {
            data = buffer.data();
            blockStart = cacheStart;
            blockLength = cacheLength;
        } else if (!(lookup && lookup(pos, data, blockStart, blockLength) && data &&
                     Covers(blockStart, blockLength, pos)) &&
                   !DeviceBlock(pos, data, blockStart, blockLength)) {
            return false;
        }
        uint64_t inBlock = pos - blockStart;
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(length, blockLength - inBlock));
        std::memcpy(out, data + inBlock, piece);
        out += piece;
        pos += piece;
        length -= piece;
    }
    return true;
}

uint64_t Probe::Find(uint64_t from, uint64_t limit, const char* pattern, uint32_t patternLength) {
    if (patternLength == 0 || from > windowLength)
        return kProbeNotFound;
    // Compares limit with what remains of the window, so a huge limit cannot overflow from +
    // limit.
    uint64_t end = limit > windowLength - from ? windowLength : from + limit;
    if (patternLength > end - from)
        return kProbeNotFound;
    std::vector<uint8_t> work(kFindChunk);
    uint64_t pos = from;
    for (;;) {
        uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(kFindChunk, end - pos));
        // One unreadable chunk ends the search with no match, even if the pattern occurs further
        // on.
        if (chunk < patternLength || !Read(pos, work.data(), chunk))
            return kProbeNotFound;
        for (uint32_t i = 0; i + patternLength <= chunk; ++i) {
            if (work[i] == static_cast<uint8_t>(pattern[0]) &&
                std::memcmp(&work[i], pattern, patternLength) == 0)
                return pos + i;
        }
        // A chunk exactly as long as the pattern has a single position, already tested, and is the
        // last one unless the pattern fills a whole chunk.
        if (chunk <= patternLength)
            return kProbeNotFound;
        // Consecutive chunks overlap by patternLength - 1 bytes, so a pattern across a border is seen.
        pos += chunk - patternLength + 1;
        if (patternLength > end - pos)
            return kProbeNotFound;
    }
}

} // namespace Ntfs
