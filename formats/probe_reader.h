// The reader through which the length probes look at one candidate file in a scanned source: a
// window of source bytes that may be read at window-relative offsets, served from a block the
// caller holds, the caller's read-ahead, the probe's own 1 MiB cache or the device. It never
// zero-fills: a byte that cannot be read makes the read fail.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "storage/threads.h"
#include "storage/volume.h"

namespace Ntfs {

// Supplies a block of source bytes holding an absolute offset (data, its absolute start and its
// length), or returns false. It runs on the probe's thread and may wait for a read-ahead.
using ProbeLookup =
    std::function<bool(uint64_t offset, const uint8_t*& data, uint64_t& blockStart, uint64_t& blockLength)>;

// One per carving or format-scan run, used by the thread that owns it. The cache, the memory
// block, the lookup's blocks and the failed-block keys hold absolute offsets, so they stay valid
// when the window moves; a block whose device read failed is never read again at that size.
class Probe {
public:
    // volume and stop are not owned and must outlive the probe.
    Probe(Volume& volume, const StopToken& stop);
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Points the window at the candidate's first byte; it holds at most maxLength bytes and never
    // reaches past the source's end (length 0 from the end on). Clears the gap.
    void SetWindow(uint64_t start, uint64_t maxLength);
    // Joins the window around a foreign run, for a file split around another one: window offsets
    // from offset on are read length bytes further on, and the window is length bytes shorter. A
    // run that does not lie inside the window is ignored.
    void SetGap(uint64_t offset, uint64_t length);
    // The source's allocation unit in bytes: files start on its multiples (4096 unless set).
    void SetAlignment(uint32_t bytes) { alignment = bytes != 0 ? bytes : 4096; }
    // Bytes the caller already holds (not owned); a null data removes the block.
    void SetMemoryBlock(const uint8_t* data, uint64_t start, uint64_t length);
    // Replaces the lookup; an empty function removes it.
    void SetLookup(ProbeLookup callback);

    // Copies length bytes from window offset offset; true only when every one of them was read.
    bool Read(uint64_t offset, void* dst, uint32_t length);
    // Window offset of the first pattern at or after from among the bytes before
    // min(from + limit, windowLength); all ones when there is none or a read fails.
    uint64_t Find(uint64_t from, uint64_t limit, const char* pattern, uint32_t patternLength);

    uint64_t WindowStart() const { return windowStart; }
    uint64_t WindowLength() const { return windowLength; }
    uint64_t GapOffset() const { return gapOffset; }
    uint64_t GapLength() const { return gapLength; }
    uint32_t Alignment() const { return alignment; }
    // A buffer a measurement may hold a whole candidate in. Kept from one candidate to the next, so
    // that its pages are not mapped in again for each (a fault costs every thread of the process a
    // flush of its address translations); no measurement holds it across another's.
    std::vector<uint8_t>& Scratch() { return scratch; }
    // Gives the scratch buffer back once a candidate grew it past 16 MiB, so that a probe keeps
    // no more than that between candidates.
    void TrimScratch();
    const StopToken& Stop() const { return stop; }
    // Keys of failed device blocks: aligned start plus the size index (0 for 1 MiB, 1 for 64 KiB,
    // 2 for 4 KiB), which cannot collide since every aligned start is a multiple of 4096.
    const std::unordered_set<uint64_t>& FailedBlocks() const { return failedBlocks; }

private:
    bool DeviceBlock(uint64_t pos, const uint8_t*& data, uint64_t& blockStart, uint64_t& blockLength);
    // Copies length source bytes from absolute position pos.
    bool ReadSource(uint64_t pos, uint8_t* out, uint32_t length);

    Volume& volume;
    const StopToken& stop;
    const uint8_t* memoryData = nullptr;
    uint64_t memoryStart = 0;
    uint64_t memoryLength = 0;
    ProbeLookup lookup;
    std::unordered_set<uint64_t> failedBlocks;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> scratch;
    uint64_t cacheStart = 0;
    uint64_t cacheLength = 0;
    bool cacheValid = false;
    uint64_t windowStart = 0;
    uint64_t windowLength = 0;
    uint64_t gapOffset = 0;
    uint64_t gapLength = 0;
    uint32_t alignment = 4096;
};

// The value Find returns when there is no match.
constexpr uint64_t kProbeNotFound = ~0ull;

} // namespace Ntfs
