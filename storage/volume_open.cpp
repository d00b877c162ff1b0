// Opening a source and reading its file-system geometry from the boot sector.
//
// Boot sector fields read (byte offsets in the first sector, little-endian):
//
// | offset | NTFS                           | FAT12/16/32                      | exFAT |
// |--------|--------------------------------|----------------------------------|------------------------------|
// | 3      | "NTFS    "                     | OEM name (not read)              | "EXFAT   " | | 11     | u16
// bytes per sector           | u16 bytes per sector             |                              | | 13     |
// u8 sectors per cluster (*)     | u8 sectors per cluster           |                              | | 14 |
// | u16 reserved sectors             |                              | | 16     | | u8 number of FATs | | | 17
// |                                | u16 root directory entries       |                              | | 19
// |                                | u16 total sectors (0: see 32)    |                              | | 22
// |                                | u16 sectors per FAT (0: see 36)  |                              | | 32
// |                                | u32 total sectors                |                              | | 36
// |                                | u32 sectors per FAT (FAT32)      |                              | | 40
// | u64 total sectors              |                                  |                              | | 44
// |                                | u32 root directory cluster       |                              | | 48
// | u64 first cluster of $MFT      |                                  |                              | | 64
// | s8 clusters per record (**)    |                                  |                              | | 72
// |                                |                                  | u64 volume length, sectors   | | 80
// |                                |                                  | u32 FAT offset, sectors      | | 84
// |                                |                                  | u32 FAT length, sectors      | | 88
// |                                |                                  | u32 cluster heap, sectors    | | 92
// |                                |                                  | u32 cluster count            | | 96
// |                                |                                  | u32 root directory cluster   | | 108
// |                                |                                  | u8 log2 bytes per sector     | | 109
// |                                |                                  | u8 log2 sectors per cluster  | | 510
// |                                | 0x55 0xAA                        |                              |
//
// (*) above 0x80 the value v means 2^(256 - v) sectors. (**) a positive v means v clusters, zero or
// negative means 2^(-v) bytes.
#include "storage/volume.h"

#include <winioctl.h>

#include <cstring>

#include "storage/byte_order.h"

namespace Ntfs {
namespace {

const wchar_t kDriveAdminText[] =
    L"드라이브를 직접 읽으려면 관리자 권한이 필요합니다. 프로그램을 관리자 권한으로 실행하세요.";
const wchar_t kDiskAdminText[] =
    L"디스크를 직접 읽으려면 관리자 권한이 필요합니다. 프로그램을 관리자 권한으로 실행하세요.";
const wchar_t kBootReadText[] = L"드라이브의 부트 섹터를 읽을 수 없습니다.";
const wchar_t kNtfsBootText[] = L"NTFS 부트 섹터 정보가 올바르지 않습니다.";
const wchar_t kFatBootText[] = L"FAT 부트 섹터 정보가 올바르지 않습니다.";
const wchar_t kExfatBootText[] = L"exFAT 부트 섹터 정보가 올바르지 않습니다.";
const wchar_t kUnsupportedText[] = L"지원하지 않는 파일 시스템입니다. (NTFS, FAT12/16/32, exFAT 지원)";
const wchar_t kDiskSizeText[] = L"디스크 크기를 읽을 수 없습니다.";

constexpr uint64_t kMinDiskBytes = 1048576;
constexpr uint64_t kMaxClusterBytes = 2097152;

bool IsPowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

bool IsSectorSize(uint32_t v) {
    return v == 512 || v == 1024 || v == 2048 || v == 4096;
}

HANDLE OpenReadOnly(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

std::wstring OpenFailureText(DWORD code, const wchar_t* adminText, const wchar_t* prefix) {
    if (code == ERROR_ACCESS_DENIED)
        return adminText;
    return std::wstring(prefix) + L" (오류 " + std::to_wstring(code) + L")";
}

bool LooksLikeFatBoot(const uint8_t* boot) {
    uint8_t sectorsPerCluster = boot[13];
    return boot[510] == 0x55 && boot[511] == 0xAA && IsSectorSize(LoadLE16(boot + 11)) &&
           IsPowerOfTwo(sectorsPerCluster) && LoadLE16(boot + 14) != 0 && (boot[16] == 1 || boot[16] == 2);
}

// The length query's answer for a disk, partition or volume; 0 when it fails (as on image files).
uint64_t QueriedLength(HANDLE handle) {
    GET_LENGTH_INFORMATION lengthInfo{};
    DWORD returned = 0;
    if (DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &lengthInfo, sizeof lengthInfo,
                        &returned, nullptr) &&
        lengthInfo.Length.QuadPart > 0)
        return static_cast<uint64_t>(lengthInfo.Length.QuadPart);
    return 0;
}

// The size of an image file; 0 when it has none (a device).
uint64_t FileLength(HANDLE handle) {
    LARGE_INTEGER fileSize{};
    if (GetFileSizeEx(handle, &fileSize) && fileSize.QuadPart > 0)
        return static_cast<uint64_t>(fileSize.QuadPart);
    return 0;
}

// The length of a disk or image: the geometry's disk size, the length query, or (for an image
// file, where both IOCTLs fail) the file size cut down to whole 512-byte sectors.
uint64_t SourceLength(HANDLE handle, uint32_t& bytesPerSector) {
    uint64_t length = 0;
    alignas(8) uint8_t geometry[256] = {};
    DWORD returned = 0;
    if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, geometry, sizeof geometry,
                        &returned, nullptr)) {
        const auto* g = reinterpret_cast<const DISK_GEOMETRY_EX*>(geometry);
        if (IsSectorSize(g->Geometry.BytesPerSector))
            bytesPerSector = g->Geometry.BytesPerSector;
        length = static_cast<uint64_t>(g->DiskSize.QuadPart);
    }
    if (uint64_t queried = QueriedLength(handle))
        length = queried;
    if (length == 0)
        length = FileLength(handle) / 512 * 512;
    return length;
}

} // namespace

bool Volume::OpenSecondReader(const Volume& source) {
    if (source.handle == INVALID_HANDLE_VALUE || handle != INVALID_HANDLE_VALUE)
        return false;
    handle = ReOpenFile(source.handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (handle == INVALID_HANDLE_VALUE &&
        !DuplicateHandle(GetCurrentProcess(), source.handle, GetCurrentProcess(), &handle, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        handle = INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    sectorRetries = source.sectorRetries;
    deadline = source.deadline;
    fsKind = source.fsKind;
    dataOffset = source.dataOffset;
    fatOffset = source.fatOffset;
    fatLength = source.fatLength;
    rootDirOffset = source.rootDirOffset;
    rootDirLength = source.rootDirLength;
    rootCluster = source.rootCluster;
    fatBits = source.fatBits;
    bytesPerSector = source.bytesPerSector;
    clusterSize = source.clusterSize;
    recordSize = source.recordSize;
    totalSectors = source.totalSectors;
    deviceSize = source.deviceSize;
    clusterCount = source.clusterCount;
    mftCluster = source.mftCluster;
    return true;
}

Volume::~Volume() {
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    if (bounceBuffer)
        VirtualFree(bounceBuffer, 0, MEM_RELEASE);
}

const wchar_t* Volume::FileSystemName() const {
    if (fsKind == FsKind::Ntfs)
        return L"NTFS";
    if (fsKind == FsKind::Exfat)
        return L"exFAT";
    if (fatBits == 12)
        return L"FAT12";
    return fatBits == 16 ? L"FAT16" : L"FAT32";
}

bool Volume::OpenVolume(const std::wstring& path, std::wstring& error) {
    std::wstring device = L"\\\\.\\" + path.substr(0, 2);
    handle = OpenReadOnly(device);
    if (handle == INVALID_HANDLE_VALUE) {
        error = OpenFailureText(GetLastError(), kDriveAdminText, L"드라이브를 열 수 없습니다.");
        return false;
    }
    // Reads stop at the device's own end, whatever the boot sector claims (a volume answers the
    // length query; an image linked as a drive letter only has a file size).
    deviceSize = QueriedLength(handle);
    if (deviceSize == 0)
        deviceSize = FileLength(handle);
    std::vector<uint8_t> boot(4096, 0);
    if (!ReadAt(0, boot.data(), 4096)) {
        error = kBootReadText;
        return false;
    }
    if (std::memcmp(boot.data() + 3, "NTFS    ", 8) == 0) {
        if (ParseNtfsBoot(boot.data()))
            return true;
        error = kNtfsBootText;
        return false;
    }
    if (std::memcmp(boot.data() + 3, "EXFAT   ", 8) == 0)
        return ParseExfatBoot(boot.data(), error);
    if (LooksLikeFatBoot(boot.data()))
        return ParseFatBoot(boot.data(), error);
    error = kUnsupportedText;
    return false;
}

bool Volume::ParseNtfsBoot(const uint8_t* boot) {
    fsKind = FsKind::Ntfs;
    uint32_t sectorSize = LoadLE16(boot + 11);
    // The exponent forms are bounded before shifting: a crafted sector must be refused, not shifted
    // out of range. Anything past 2^31 is far beyond the limits checked below anyway.
    uint64_t sectorsPerCluster = boot[13];
    if (boot[13] > 0x80) {
        int shift = 256 - boot[13];
        if (shift > 31)
            return false;
        sectorsPerCluster = 1ull << shift;
    }
    uint64_t cluster = sectorSize * sectorsPerCluster;
    int8_t perRecord = static_cast<int8_t>(boot[64]);
    uint64_t record = 0;
    if (perRecord > 0)
        record = cluster * static_cast<uint64_t>(perRecord);
    else if (-perRecord <= 31)
        record = 1ull << -perRecord;
    uint64_t sectors = LoadLE64(boot + 40);
    uint64_t clusters = sectorsPerCluster ? sectors / sectorsPerCluster : 0;
    uint64_t mft = LoadLE64(boot + 48);
    uint64_t bytes = 0; // a size past 64 bits belongs to no disk
    if (!IsSectorSize(sectorSize) || cluster < sectorSize || cluster > kMaxClusterBytes ||
        !IsPowerOfTwo(cluster) || __builtin_mul_overflow(sectors, sectorSize, &bytes))
        return false;
    if (!IsPowerOfTwo(record) || record < 512 || record > 65536 || mft >= clusters)
        return false;
    bytesPerSector = sectorSize;
    clusterSize = static_cast<uint32_t>(cluster);
    recordSize = static_cast<uint32_t>(record);
    totalSectors = sectors;
    clusterCount = clusters;
    mftCluster = mft;
    dataOffset = 0;
    return true;
}

bool Volume::ParseFatBoot(const uint8_t* boot, std::wstring& error) {
    fsKind = FsKind::Fat;
    uint32_t sectorsPerCluster = boot[13];
    uint32_t sectorSize = LoadLE16(boot + 11);
    uint32_t rootEntries = LoadLE16(boot + 17);
    uint32_t reserved = LoadLE16(boot + 14);
    uint32_t fatCount = boot[16];
    uint64_t sectorsPerFat = LoadLE16(boot + 22);
    if (sectorsPerFat == 0)
        sectorsPerFat = LoadLE32(boot + 36);
    uint64_t sectors = LoadLE16(boot + 19);
    if (sectors == 0)
        sectors = LoadLE32(boot + 32);
    // The format scan hands in sectors found anywhere on a disk, so zero or absurd geometry is
    // refused here rather than divided by.
    bool sane = IsSectorSize(sectorSize) && IsPowerOfTwo(sectorsPerCluster) && reserved != 0 &&
                (fatCount == 1 || fatCount == 2) && sectorsPerFat != 0;
    uint64_t rootSectors = sane ? (rootEntries * 32ull + sectorSize - 1) / sectorSize : 0;
    uint64_t firstData = sectorsPerFat * fatCount + rootSectors + reserved;
    if (!sane || firstData >= sectors || (sectors - firstData) / sectorsPerCluster == 0) {
        error = kFatBootText;
        return false;
    }
    uint64_t clusters = (sectors - firstData) / sectorsPerCluster;
    uint32_t bits = clusters <= 4084 ? 12 : clusters <= 65524 ? 16 : 32;
    uint32_t root = bits == 32 ? LoadLE32(boot + 44) : 0;
    if (bits == 32 && (root < 2 || root - 2 >= clusters)) {
        error = kFatBootText;
        return false;
    }
    bytesPerSector = sectorSize;
    totalSectors = sectors;
    clusterSize = sectorsPerCluster * sectorSize;
    clusterCount = clusters;
    fatBits = bits;
    dataOffset = firstData * sectorSize;
    fatOffset = static_cast<uint64_t>(reserved) * sectorSize;
    fatLength = sectorsPerFat * sectorSize;
    rootDirOffset = (sectorsPerFat * fatCount + reserved) * sectorSize;
    rootDirLength = rootSectors * sectorSize;
    rootCluster = root;
    return true;
}

bool Volume::ParseExfatBoot(const uint8_t* boot, std::wstring& error) {
    fsKind = FsKind::Exfat;
    uint32_t sectorShift = boot[108];
    uint32_t clusterShift = boot[109];
    if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 25) {
        error = kExfatBootText;
        return false;
    }
    uint64_t sectors = LoadLE64(boot + 72);
    uint64_t heapSector = LoadLE32(boot + 88);
    uint32_t clusters = LoadLE32(boot + 92);
    uint32_t root = LoadLE32(boot + 96);
    uint64_t fatSectors = LoadLE32(boot + 84);
    // Refuse geometry no formatter writes: an empty FAT or heap, a root outside the heap, a heap
    // running past the volume's end, or a volume whose bytes pass 64 bits.
    bool sane = fatSectors != 0 && heapSector != 0 && clusters != 0 && root >= 2 && root - 2 < clusters &&
                heapSector <= sectors && (sectors - heapSector) >> clusterShift >= clusters &&
                sectors <= ~0ull >> sectorShift;
    if (!sane) {
        error = kExfatBootText;
        return false;
    }
    clusterSize = 1u << (sectorShift + clusterShift);
    bytesPerSector = 1u << sectorShift;
    totalSectors = sectors;
    fatOffset = static_cast<uint64_t>(LoadLE32(boot + 80)) << sectorShift;
    fatLength = fatSectors << sectorShift;
    dataOffset = heapSector << sectorShift;
    clusterCount = clusters;
    rootCluster = root;
    fatBits = 32;
    return true;
}

bool Volume::OpenDisk(const std::wstring& path, std::wstring& error) {
    handle = OpenReadOnly(path);
    if (handle == INVALID_HANDLE_VALUE) {
        error = OpenFailureText(GetLastError(), kDiskAdminText, L"디스크를 열 수 없습니다.");
        return false;
    }
    bytesPerSector = 512;
    uint64_t length = SourceLength(handle, bytesPerSector);
    if (length < kMinDiskBytes) {
        error = kDiskSizeText;
        return false;
    }
    fsKind = FsKind::Ntfs;
    dataOffset = 0;
    clusterSize = 4096;
    recordSize = 1024;
    totalSectors = length / bytesPerSector;
    deviceSize = length;
    clusterCount = length / 4096;
    return true;
}

} // namespace Ntfs
