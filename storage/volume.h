// An open scanned source (a mounted volume, a physical disk or an image file), its file-system
// geometry and the four ways of reading it. The source is opened read-only and never written.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "storage/threads.h"

namespace Ntfs {

// File-system kinds of Volume::fsKind.
namespace FsKind {
constexpr int32_t Ntfs = 0; // also a raw disk or image
constexpr int32_t Fat = 1;
constexpr int32_t Exfat = 2;
} // namespace FsKind

// Byte ranges [start, end) of a request that could not be read, relative to its first byte.
using BadRanges = std::vector<std::pair<uint32_t, uint32_t>>;

// Each reader opens a Volume of its own; it has no lock. Only ReadAt may be called from a second
// thread at once, and then only into 4 KiB-aligned buffers. No read asks the device for bytes past
// its own size (when known) or from 2^63 on, past the file positions Windows takes: ReadAt fails on
// them and the other reads zero-fill them.
class Volume {
public:
    Volume() = default;
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;
    ~Volume();

    // Opens the mounted volume named by the first two characters of path ("C:" of "C:\") and reads
    // its boot sector. On failure sets error to a Korean message and returns false.
    bool OpenVolume(const std::wstring& path, std::wstring& error);
    // Opens a disk device ("\\.\PhysicalDriveN") or an image file as raw bytes.
    bool OpenDisk(const std::wstring& path, std::wstring& error);
    // A second reader of the device source reads: a handle of its own on the same file (a
    // duplicate of source's where the system cannot open one) and source's geometry.
    bool OpenSecondReader(const Volume& source);
    // Fill the FAT or exFAT geometry from a boot sector (512 readable bytes); refuse absurd values.
    bool ParseFatBoot(const uint8_t* boot, std::wstring& error);
    bool ParseExfatBoot(const uint8_t* boot, std::wstring& error);

    // One positioned read; true only when all len bytes were read. Nothing is retried or filled.
    bool ReadAt(uint64_t offset, void* dst, uint32_t len);
    // As ReadAt, but through the handle's file pointer, moved to offset unless the last ReadNext
    // left it there: under Wine a read given its position in an OVERLAPPED costs a round trip to
    // the wine server (a completion is queued for a port the handle might have), which a copy of a
    // whole disk would pay per block. Only for a Volume that no other thread reads, since the
    // pointer is the handle's.
    bool ReadNext(uint64_t offset, void* dst, uint32_t len);
    // Never leaves dst undefined (except after a stop): splits failed reads, retries single
    // sectors and zero-fills what stays unreadable. True only when every byte was read.
    bool ReadRetry(uint64_t offset, void* dst, uint32_t len, const StopToken& stop);
    // Small reads through a 256 KiB window; otherwise as ReadRetry.
    bool ReadCached(uint64_t offset, void* dst, uint32_t len, const StopToken& stop);
    // Reads a large range in 1 MiB chunks, zero-filling and listing in bad what cannot be read and
    // skipping quickly over long damaged stretches. True when any part was read.
    bool ReadRangeTolerant(uint64_t offset, void* dst, uint32_t len, const StopToken& stop, BadRanges& bad);

    // The source's size in bytes by its sectors; all ones when they pass 64 bits, which no opened
    // geometry does. The device itself may be shorter (deviceSize).
    uint64_t Size() const;
    const wchar_t* FileSystemName() const;
    HANDLE Handle() const { return handle; }

    std::atomic<uint64_t> failedReads{0}; // failed device reads of this Volume
    std::vector<uint8_t> cache;           // ReadCached's window
    uint64_t cacheStart = ~0ull;          // source offset of cache[0]; all ones = empty
    int32_t sectorRetries = 0;            // extra attempts per failed sector in ReadRetry
    uint64_t deadline = 0;                // GetTickCount64 value after which reads zero-fill; 0 = none
    int32_t fsKind = FsKind::Ntfs;
    uint64_t dataOffset = 0; // byte offset of cluster 0 of the data area
    uint64_t fatOffset = 0;
    uint64_t fatLength = 0;
    uint64_t rootDirOffset = 0; // fixed root directory of FAT12/16
    uint64_t rootDirLength = 0;
    uint32_t rootCluster = 0; // FAT32 and exFAT
    uint32_t fatBits = 0;
    uint32_t bytesPerSector = 512;
    uint32_t clusterSize = 4096;
    uint32_t recordSize = 1024;
    uint64_t totalSectors = 0;
    uint64_t deviceSize = 0; // bytes the system reports for the opened device or file; 0 = unknown
    uint64_t clusterCount = 0;
    uint64_t mftCluster = 0;

private:
    bool ParseNtfsBoot(const uint8_t* boot);
    bool DeadlinePassed() const;
    uint32_t ReadableBytes(uint64_t offset, uint32_t len) const;
    bool ReadDevice(uint64_t offset, void* dst, uint32_t len, bool atPointer);
    bool ReadSectors(uint64_t offset, uint8_t* dst, uint32_t len, const StopToken& stop);
    bool ReadPieces(uint64_t offset, uint8_t* dst, uint32_t pos, uint32_t chunk, uint32_t len,
                    const StopToken& stop, BadRanges& bad, bool& stopped);

    HANDLE handle = INVALID_HANDLE_VALUE;
    // Where ReadNext left the file pointer; all ones = unknown. ReadAt, which also moves it and may
    // run on two threads at once, makes it unknown, hence the atomic.
    std::atomic<uint64_t> filePointer{~0ull};
    void* bounceBuffer = nullptr; // page-aligned, for reads into buffers not 4 KiB aligned
    uint32_t bounceSize = 0;
    int32_t badChunkRun = 0; // consecutive unreadable 1 MiB chunks, kept across calls
};

} // namespace Ntfs
