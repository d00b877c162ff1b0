// The format run: opening the disk, the current partition table, the live volumes, the one read of
// the disk in 32 MiB chunks with the next chunk read ahead, the zero-block map and the 512-byte slot
// scan that feeds the detectors; then the later stages in order.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <new>

#include "engine/format_scan.h"
#include "formats/probe_reader.h"
#include "storage/byte_order.h"

namespace Ntfs {
namespace {

constexpr uint32_t kChunk = 32u << 20;
constexpr uint32_t kOverlap = 64u << 10; // re-read at the next chunk's start, so a slot has 64 KiB behind it
constexpr uint32_t kBlock = 4096;
constexpr uint32_t kSlot = 512;
constexpr uint32_t kLayoutBuffer = 64u << 10;
#ifndef IOCTL_DISK_GET_DRIVE_LAYOUT_EX
constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT_EX = 0x00070050;
#endif

FormatScanSources& Sources() {
    static FormatScanSources sources;
    return sources;
}

// DRIVE_LAYOUT_INFORMATION_EX as the system returns it, read by offset:
//   0  u32 PartitionStyle (0 MBR, 1 GPT)   4 u32 PartitionCount   8 union (40 bytes)
//   48 PARTITION_INFORMATION_EX[count], 144 bytes each:
//      0 u32 style  8 i64 StartingOffset  16 i64 PartitionLength  24 u32 number
//      32 MBR: u8 PartitionType
bool SystemPartitions(Volume& disk, std::vector<PartitionCandidate>& out) {
    std::vector<uint8_t> buffer(kLayoutBuffer);
    DWORD returned = 0;
    if (!DeviceIoControl(disk.Handle(), IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(),
                         kLayoutBuffer, &returned, nullptr) ||
        returned < 48 || returned > kLayoutBuffer)
        return false;
    uint32_t style = LoadLE32(buffer.data());
    uint32_t count = LoadLE32(buffer.data() + 4);
    const uint32_t fits = (returned - 48) / 144;
    for (uint32_t i = 0; i < count && i < fits; ++i) {
        const uint8_t* p = buffer.data() + 48 + 144 * i;
        uint64_t start = LoadLE64(p + 8);
        uint64_t length = LoadLE64(p + 16);
        uint8_t type = p[32];
        if (length == 0 || (style == 0 && (type == 0x00 || type == 0x05 || type == 0x0F || type == 0x85)))
            continue;
        PartitionCandidate candidate;
        candidate.start = start;
        candidate.length = length;
        candidate.inTable = true;
        out.push_back(std::move(candidate));
    }
    return true;
}

// Committed page memory for one read buffer; null when the system has none to give.
struct PageBuffer {
    uint8_t* data = nullptr;
    explicit PageBuffer(uint32_t size) {
        data = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    ~PageBuffer() {
        if (data)
            VirtualFree(data, 0, MEM_RELEASE);
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
};

void SetMessage(ScanState& state, const std::wstring& text) {
    ExclusiveLock hold(state.lock);
    state.message = text;
}

uint32_t ChunkLength(uint64_t position, uint64_t regionEnd, uint32_t sectorSize) {
    uint64_t n = std::min<uint64_t>(regionEnd - position, kChunk);
    return static_cast<uint32_t>(n - n % sectorSize);
}

// Words ORed together 64 bytes at a time: nearly every block of a large disk passes through here,
// and the C library's memcmp under Wine compares byte by byte.
bool BlockIsZero(const uint8_t* block) {
    for (uint32_t i = 0; i < kBlock; i += 64) {
        uint32_t words[16];
        std::memcpy(words, block + i, sizeof words);
        uint32_t any = 0;
        for (uint32_t word : words)
            any |= word;
        if (any != 0)
            return false;
    }
    return true;
}

// Zero-map byte b for each block of a chunk read of n bytes whose first whole block starts misalign
// bytes in. On the job thread: with the word test it keeps up with the readers, and threads made
// for each chunk cost more under Wine (about 2.5 ms each) than they saved (bench/format_scan.sh).
void MarkZeroBlocks(const uint8_t* chunk, uint32_t n, uint32_t misalign, std::vector<uint8_t>& map) {
    for (uint32_t b = 0; b < n / kBlock; ++b) {
        uint64_t at = misalign + uint64_t(kBlock) * b;
        map[b] = at + kBlock <= n && BlockIsZero(chunk + at) ? 1 : 0;
    }
}

void SetZeroBit(std::vector<uint64_t>& bits, uint64_t block) {
    if (block / 64 < bits.size())
        bits[block / 64] |= 1ull << (block % 64);
}

// Runs the detectors over the slots of one chunk.
void ScanSlots(FormatRun& run, const uint8_t* chunk, uint64_t position, uint32_t n, uint32_t scanLength,
               const std::vector<uint8_t>& zeroMap, uint32_t misalign) {
    for (uint32_t s = 0; s < scanLength;) {
        uint64_t abs = position + s;
        if (abs % kBlock == 0 && uint64_t(s) + kBlock <= n) {
            uint32_t b = (s - misalign) / kBlock;
            if (s >= misalign && b < zeroMap.size() && zeroMap[b]) {
                SetZeroBit(run.zeroBlocks, abs / kBlock);
                s += kBlock;
                continue;
            }
        }
        const uint8_t* slot = chunk + s;
        uint64_t available = n - s;
        if (std::memcmp(slot, "FILE", 4) == 0) {
            size_t before = run.traces.records.size();
            TakeFileRecord(slot, abs, available, run.traces);
            if (run.traces.records.size() != before)
                run.state.stepDone.fetch_add(1);
        } else if (std::memcmp(slot, "INDX", 4) == 0) {
            TakeIndexBlock(slot, abs, available, run.traces);
        } else if (TakeDirStart(slot, abs, run.liveVolumes, run.traces)) {
        } else {
            if (slot[0] == 0x85)
                TakeExfatSet(slot, abs, available, run.liveVolumes, run.traces);
            TakeUsnPage(slot, abs, available, run.liveVolumes, run.traces);
            if (slot[0] >= 0xF0)
                TakeFat32Table(slot, abs, run.traces);
            if (slot[510] == 0x55 && slot[511] == 0xAA && slot[3] == 'N')
                TakeBootSector(slot, abs, run.diskSize, run.traces);
            if (run.state.deep && !CarveAt(run, slot, abs))
                return;
        }
        s += kSlot;
    }
}

struct ReadStats {
    uint64_t failedSpans = 0;
    uint64_t unreadBytes = 0;
};

// The next chunk, read into the other buffer while the current one is scanned: in up to four
// pieces at once, each by a kept thread with a handle of its own (on Windows a synchronous handle
// does one read at a time). Reading an image from the cache, one thread copies about half as fast
// as four, and a thread made for each chunk cost more under Wine than the read. The probe's lookup
// may wait for the chunk first (a file running past the current chunk's end), so the result is
// kept for the reading loop that takes the chunk.
class ReadAhead {
public:
    // Opens the readers' handles on the disk; with none, the run's own volume reads in one piece.
    ReadAhead(Volume& volume, const std::wstring& diskPath) : volume(volume) {
        for (Volume& extra : extras) {
            std::wstring error;
            if (!extra.OpenDisk(diskPath, error))
                break;
            ++opened;
        }
    }

    void Start(uint8_t* into, uint64_t at, uint32_t n) {
        position = at;
        length = n;
        data = into;
        pending = true;
        joined = false;
        uint32_t pieces = opened > 1 && n >= kMinPiece * opened ? opened : 1;
        uint32_t piece = n / pieces / kBlock * kBlock;
        for (uint32_t k = 0; k < pieces; ++k) {
            Volume* source = opened == 0 ? &volume : &extras[k];
            uint64_t from = uint64_t(k) * piece;
            uint32_t bytes = k + 1 == pieces ? n - k * piece : piece;
            tasks[k].Start([source, into, at, from, bytes] { return source->ReadAt(at + from, into + from, bytes); });
        }
    }
    // Waits for the read once; true when it read the whole chunk.
    bool Wait() {
        if (!joined) {
            ok = JoinEach(tasks, kReaders);
            joined = true;
        }
        return ok;
    }
    // The probe's lookup: the read-ahead chunk, when it holds offset and was read.
    bool Serve(uint64_t offset, const uint8_t*& block, uint64_t& blockStart, uint64_t& blockLength) {
        if (!pending || offset < position || offset - position >= length || !Wait())
            return false;
        block = data;
        blockStart = position;
        blockLength = length;
        return true;
    }

    uint64_t position = 0;
    uint32_t length = 0;
    bool pending = false; // started and not yet taken by the reading loop

private:
    static constexpr uint32_t kReaders = 4;
    static constexpr uint32_t kMinPiece = 1u << 20;
    Volume& volume;
    Volume extras[kReaders];
    uint32_t opened = 0;
    ReusableTask tasks[kReaders];
    const uint8_t* data = nullptr;
    bool joined = false;
    bool ok = false;
};

// Stage 1 over one region [start, end).
void ReadRegion(FormatRun& run, uint64_t start, uint64_t end, PageBuffer*& current, PageBuffer*& other,
                ReadAhead& ahead, uint64_t& bytesDone, ReadStats& stats, std::vector<uint8_t>& zeroMap) {
    for (uint64_t position = start; position < end;) {
        if (run.stop.Stopped())
            return;
        while (run.state.paused.load() && !run.stop.Stopped())
            Sleep(100);
        if (run.stop.Stopped())
            return;
        uint32_t n = ChunkLength(position, end, run.sectorSize);
        if (n == 0)
            return;
        bool readOk = false;
        bool aheadHolds = false;
        if (ahead.pending) {
            bool ok = ahead.Wait();
            ahead.pending = false;
            aheadHolds = ahead.position == position && ahead.length == n;
            if (aheadHolds && ok)
                std::swap(current, other);
            readOk = aheadHolds && ok;
        }
        if (!aheadHolds)
            readOk = run.volume.ReadAt(position, current->data, n);
        uint32_t scanLength = position + n < end && n > kOverlap ? n - kOverlap : n;
        BadRanges bad;
        if (!readOk) {
            if (run.stop.Stopped())
                return;
            bool any = run.volume.ReadRangeTolerant(position, current->data, n, run.stop, bad);
            stats.failedSpans += bad.size();
            for (const auto& span : bad)
                stats.unreadBytes += span.second - span.first;
            if (!any) {
                position += scanLength;
                bytesDone += scanLength;
                continue;
            }
        }
        uint64_t next = position + scanLength;
        if (next < end) {
            uint32_t nextLen = ChunkLength(next, end, run.sectorSize);
            if (nextLen != 0)
                ahead.Start(other->data, next, nextLen);
        }
        uint32_t misalign = static_cast<uint32_t>((kBlock - position % kBlock) % kBlock);
        MarkZeroBlocks(current->data, n, misalign, zeroMap);
        // Unread bytes were zero-filled, not found zero.
        for (const auto& span : bad) {
            for (uint32_t b = 0; b < n / kBlock; ++b) {
                uint64_t blockStart = misalign + uint64_t(kBlock) * b;
                if (blockStart < span.second && blockStart + kBlock > span.first)
                    zeroMap[b] = 0;
            }
        }
        // The probe measures from the chunk in memory when it was read in one piece.
        if (run.probe)
            run.probe->SetMemoryBlock(readOk ? current->data : nullptr, position, readOk ? n : 0);
        ScanSlots(run, current->data, position, n, scanLength, zeroMap, misalign);
        position = next;
        bytesDone += scanLength;
        run.state.scanDone.store(bytesDone >> 20);
    }
}

void AppendLine(std::wstring& log, const std::wstring& text) {
    log += text;
    log += L"\r\n";
}

// Hands what was found so far to the state when a later stage throws, so that it stays available.
void HandOverPartial(FormatRun& run) {
    ExclusiveLock hold(run.state.lock);
    run.state.log += run.log;
    run.log.clear();
    try {
        run.state.entries.reserve(run.state.entries.size() + run.entries.size());
        for (Entry& entry : run.entries)
            run.state.entries.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        // No room for them: the log still says what was found, and the error follows.
    }
    run.entries.clear();
}

} // namespace

void SetFormatScanSources(FormatScanSources sources) {
    Sources() = std::move(sources);
}

int32_t FormatDiskNumber(const std::wstring& path) {
    static const wchar_t kPrefix[] = L"\\\\.\\PhysicalDrive";
    const size_t prefixLength = std::size(kPrefix) - 1;
    if (path.size() <= prefixLength)
        return -1;
    for (size_t i = 0; i < prefixLength; ++i)
        if (towlower(path[i]) != towlower(kPrefix[i]))
            return -1;
    for (size_t i = prefixLength; i < path.size(); ++i)
        if (path[i] < L'0' || path[i] > L'9')
            return -1;
    return TrailingNumber(path);
}

void MarkStage(FormatRun& run, const wchar_t* name) {
    uint64_t now = GetTickCount64();
    wchar_t line[96];
    swprintf(line, std::size(line), L"[시간] %ls %.1f초\r\n", name, (now - run.markTick) / 1000.0);
    run.log += line;
    run.markTick = now;
}

void FormatScan(ScanState& state, const StopToken& stop) {
    {
        ExclusiveLock hold(state.lock);
        state.sourceLabel = L"디스크";
    }
    uint64_t startTick = GetTickCount64();
    Volume volume;
    std::wstring error;
    if (!volume.OpenDisk(state.diskPath, error)) {
        SetMessage(state, error);
        return;
    }
    FormatRun run(state, stop, volume);
    run.markTick = startTick;
    run.diskSize = volume.Size();
    run.sectorSize = std::max<uint32_t>(volume.bytesPerSector, 1);
    int32_t diskNumber = FormatDiskNumber(state.diskPath);
    state.clusterSize.store(4096);
    AppendLine(run.log, L"디스크 " + std::to_wstring(diskNumber) + L" 크기 " + std::to_wstring(run.diskSize) +
                            L" 바이트, 섹터 " + std::to_wstring(run.sectorSize));

    const FormatScanSources& sources = Sources();
    std::vector<PartitionCandidate> table;
    bool haveTable = sources.partitions ? sources.partitions(volume, table) : SystemPartitions(volume, table);
    if (!haveTable)
        table.clear();
    run.traces.partitions = table;
    AppendLine(run.log, L"지금 파티션 " + std::to_wstring(table.size()) + L"개");
    // No disk number, no live volumes from the system: an image must not borrow some disk's
    // allocation. A test's list stands in for them whatever the number.
    if (sources.liveVolumes)
        run.liveVolumes = sources.liveVolumes(diskNumber, run.log);
    else if (diskNumber >= 0)
        run.liveVolumes = VolumesInUse(diskNumber, run.log);

    PageBuffer first(kChunk);
    PageBuffer second(kChunk);
    if (!first.data || !second.data) {
        SetMessage(state, L"메모리가 부족합니다.");
        return;
    }
    state.scanTotal.store(run.diskSize >> 20);
    state.phase.store(ScanPhase::Structures);
    uint64_t blocks = run.diskSize / kBlock + (run.diskSize % kBlock != 0);
    run.zeroBlocks.assign(blocks / 64 + (blocks % 64 != 0), 0);

    Probe probe(volume, stop);
    if (state.deep)
        run.probe = &probe;
    ReadAhead ahead(volume, state.diskPath);
    probe.SetLookup([&ahead](uint64_t offset, const uint8_t*& data, uint64_t& start, uint64_t& length) {
        return ahead.Serve(offset, data, start, length);
    });
    try {
        PageBuffer* current = &first;
        PageBuffer* other = &second;
        uint64_t bytesDone = 0;
        ReadStats stats;
        std::vector<uint8_t> zeroMap(kChunk / kBlock + 1);
        ByteRanges regions = state.deep ? ByteRanges{{0, run.diskSize}} : FindQuickRegions(run, table);
        for (const auto& [start, end] : regions)
            ReadRegion(run, start, end, current, other, ahead, bytesDone, stats, zeroMap);
        if (ahead.pending)
            ahead.Wait();
        ahead.pending = false;
        probe.SetMemoryBlock(nullptr, 0, 0);
        probe.SetLookup({});
        if (stats.unreadBytes != 0)
            AppendLine(run.log, L"나눠 읽어도 끝내 못 읽은 곳 " + std::to_wstring(stats.unreadBytes / 1024) +
                                    L"KB (그 둘레는 모두 읽음)");
        uint64_t usnFolders = 0;
        for (const auto& [number, folder] : run.traces.usnFolders)
            usnFolders += !folder.name.empty();
        AppendLine(run.log, L"변경 기록(USN) " + std::to_wstring(run.traces.usnRecords) + L"개, 그중 폴더 " +
                                std::to_wstring(usnFolders) + L"개, FAT32 표 후보 " +
                                std::to_wstring(run.traces.fat32Tables.size()) + L"개");
        AppendLine(run.log, L"읽기 실패 " + std::to_wstring(stats.failedSpans) + L"곳, NTFS 부트 섹터 " +
                                std::to_wstring(run.traces.bootSectors) + L"개, 옛 MFT 레코드 " +
                                std::to_wstring(run.traces.records.size()) + L"개, 확장 레코드 " +
                                std::to_wstring(run.traces.extensions.size()) + L"개, 머리글로 찾은 파일 " +
                                std::to_wstring(run.headerFound.size()) + L"개");
        MarkStage(run, L"1단계 디스크 읽기");
        state.phase.store(ScanPhase::Finishing);

        FitPartitions(run);
        BuildOldNtfsTrees(run);
        BuildOldFatTrees(run);
        FinishFormatScan(run);
        if (stop.Stopped()) {
            ExclusiveLock hold(state.lock);
            state.log += L"(사용자가 중간에 멈춤)\r\n";
        } else if (stats.failedSpans != 0) {
            ExclusiveLock hold(state.lock);
            state.log += L"(읽지 못한 곳이 있습니다. 디스크 상태가 나쁠 수 있습니다)\r\n";
        }
    } catch (...) {
        HandOverPartial(run);
        throw;
    }
}

} // namespace Ntfs
