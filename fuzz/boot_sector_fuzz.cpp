// Boot sectors: opening a volume (NTFS, FAT12/16/32 or exFAT, told apart by the boot sector), the
// FAT and exFAT parses a format scan runs over sectors found anywhere on a disk, and opening a disk
// or image by its length queries. Input: the image header of fuzz_input.h, then the first bytes of
// a volume. Every geometry accepted must be one the readers can use without wrapping.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_host.h"
#include "fuzz_input.h"
#include "storage/volume.h"

namespace {

constexpr size_t kMaxImage = 65536;
const wchar_t kDrive[] = L"\\\\.\\X:";

bool IsPowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// What every parse that accepted a boot sector promises the readers.
void CheckGeometry(const Ntfs::Volume& v) {
    FUZZ_CHECK(v.bytesPerSector >= 512 && v.bytesPerSector <= 4096 && IsPowerOfTwo(v.bytesPerSector),
               "sector size");
    FUZZ_CHECK(IsPowerOfTwo(v.clusterSize) && v.clusterSize >= v.bytesPerSector, "cluster size");
    FUZZ_CHECK(v.totalSectors <= ~0ull / v.bytesPerSector, "the volume's byte size wraps");
    uint64_t size = v.Size();
    FUZZ_CHECK(v.clusterCount <= size / v.clusterSize, "more clusters than the volume holds");
    if (v.fsKind == Ntfs::FsKind::Ntfs) {
        FUZZ_CHECK(IsPowerOfTwo(v.recordSize) && v.recordSize >= 512 && v.recordSize <= 65536, "record size");
        FUZZ_CHECK(v.mftCluster < v.clusterCount, "the MFT starts past the last cluster");
        return;
    }
    FUZZ_CHECK(v.dataOffset <= size, "the data area starts past the volume");
    FUZZ_CHECK(v.clusterCount <= (size - v.dataOffset) / v.clusterSize, "clusters run past the volume");
}

// A few reads of each kind at places the geometry names, which must neither crash nor loop.
void ReadAround(Ntfs::Volume& v, const Ntfs::StopToken& stop) {
    std::vector<uint8_t> buffer(131072);
    v.ReadAt(v.dataOffset, buffer.data(), 4096);
    v.ReadCached(v.fatOffset, buffer.data(), 512, stop);
    v.ReadCached(v.rootDirOffset, buffer.data(), 4096, stop);
    v.ReadRetry(uint64_t{v.mftCluster} * v.clusterSize, buffer.data(),
                v.recordSize <= 65536 ? v.recordSize : 512, stop);
    Ntfs::BadRanges bad;
    v.ReadRangeTolerant(0, buffer.data(), static_cast<uint32_t>(buffer.size()), stop, bad);
    uint32_t covered = 0;
    for (const auto& [start, end] : bad) {
        FUZZ_CHECK(start >= covered && start < end && end <= buffer.size(), "bad ranges out of order");
        covered = end;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzHost::Reset();
    Fuzz::Reader in(data, size);
    auto stopFlag = std::make_shared<std::atomic<bool>>(false);
    Ntfs::StopToken stop(stopFlag);
    // Its reads stay few whatever the device's length, so any length is taken.
    if (!Fuzz::ApplyImageHeader(in, stopFlag, ~0ull >> 1) || in.Left() > kMaxImage)
        return 0;
    FuzzHost::SetDevice(kDrive, in.Here(), in.Left());
    {
        Ntfs::Volume volume;
        std::wstring error;
        if (volume.OpenVolume(L"X:\\", error)) {
            CheckGeometry(volume);
            ReadAround(volume, stop);
        } else {
            FUZZ_CHECK(!error.empty(), "a refusal without a message");
        }
    }
    {
        // The format scan hands these parses any 512 readable bytes.
        std::vector<uint8_t> sector(512, 0);
        std::memcpy(sector.data(), in.Here(), in.Left() < 512 ? in.Left() : 512);
        Ntfs::Volume fat;
        std::wstring error;
        if (fat.ParseFatBoot(sector.data(), error))
            CheckGeometry(fat);
        Ntfs::Volume exfat;
        if (exfat.ParseExfatBoot(sector.data(), error))
            CheckGeometry(exfat);
    }
    {
        Ntfs::Volume disk;
        std::wstring error;
        if (disk.OpenDisk(kDrive, error)) {
            FUZZ_CHECK(disk.totalSectors <= ~0ull / disk.bytesPerSector, "the disk's byte size wraps");
            ReadAround(disk, stop);
        }
    }
    FUZZ_CHECK(FuzzHost::OpenHandles() == 0, "a handle left open");
    return 0;
}
