// Drive and disk listing and the disk queries.
//
// The device answers are read by offset from the bytes each query returned, never through the
// winioctl structures, so a short answer cannot be read past its end.
//
// STORAGE_DEVICE_DESCRIPTOR (IOCTL_STORAGE_QUERY_PROPERTY, StorageDeviceProperty):
// | offset | size | meaning                                                           |
// |--------|------|-------------------------------------------------------------------|
// | 12     | 4    | offset of the vendor string (0 = none)                            |
// | 16     | 4    | offset of the product string (0 = none)                           |
// | 28     | 4    | STORAGE_BUS_TYPE                                                  |
// | ...    |      | the strings: ANSI, zero-terminated, inside the returned bytes     |
//
// DEVICE_SEEK_PENALTY_DESCRIPTOR (StorageDeviceSeekPenaltyProperty): 12 bytes; byte 8 is
// IncursSeekPenalty (non-zero = a rotating disk).
//
// VOLUME_DISK_EXTENTS (IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS):
// | offset     | size | meaning                                                       |
// |------------|------|---------------------------------------------------------------|
// | 0          | 4    | number of extents                                             |
// | 8 + 24 * i | 4    | extent i: disk number                                         |
// | 16 + 24 * i| 8    | extent i: starting byte offset on the disk                    |
// | 24 + 24 * i| 8    | extent i: length in bytes                                     |
//
// DISK_GEOMETRY_EX (IOCTL_DISK_GET_DRIVE_GEOMETRY_EX): the disk size in bytes is the u64 at 24,
// after the 24-byte DISK_GEOMETRY.
//
// VOLUME_BITMAP_BUFFER (FSCTL_GET_VOLUME_BITMAP):
// | offset | size | meaning                                                           |
// |--------|------|-------------------------------------------------------------------|
// | 0      | 8    | starting cluster (0 here: the bitmap is always asked from 0)      |
// | 8      | 8    | clusters from there to the end of the volume                      |
// | 16     | ...  | the bitmap, bit i of byte i / 8 = cluster i                       |
#include "storage/drive_list.h"

#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "storage/byte_order.h"
#include "storage/entry.h"
#include "storage/text_utils.h"
#include "storage/volume.h"

namespace {

constexpr DWORD kRootBufferChars = 511;
constexpr DWORD kQueryBufferBytes = 1024;
constexpr DWORD kGeometryBufferBytes = 256;
constexpr uint32_t kDescriptorBusEnd = 32;
constexpr uint32_t kSeekPenaltyBytes = 12;
constexpr uint32_t kExtentsHeaderBytes = 8;
constexpr uint32_t kExtentBytes = 24;
constexpr uint32_t kGeometrySizeEnd = 32;
constexpr uint32_t kBitmapHeaderBytes = 16;
constexpr int32_t kMaxDiskNumber = 31;
constexpr uint64_t kMaxBitmapClusters = 1ull << 35;
constexpr uint64_t kMaxBitmapBytes = 536870912; // 512 MiB
// The stand-in disks' variable, its longest accepted value and their first number, past the real
// disks' 0 to 31.
constexpr wchar_t kStandInVariable[] = L"KV_STAND_IN_DISKS";
constexpr DWORD kMaxStandInChars = 32767;
constexpr int32_t kFirstStandInNumber = 100;

// Owns a device handle; CreateFileW reports failure as INVALID_HANDLE_VALUE.
class DeviceHandle {
public:
    explicit DeviceHandle(HANDLE handle) : handle(handle) {}
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;
    DeviceHandle(DeviceHandle&& other) noexcept : handle(std::exchange(other.handle, INVALID_HANDLE_VALUE)) {}
    DeviceHandle& operator=(DeviceHandle&& other) noexcept {
        std::swap(handle, other.handle);
        return *this;
    }
    ~DeviceHandle() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }

    bool Valid() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle; }

private:
    HANDLE handle;
};

// Opens a device for queries only. The queries need no access rights, and an open without them
// needs no administrator rights and succeeds on a drive without media.
DeviceHandle OpenForQuery(const std::wstring& path) {
    return DeviceHandle(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
}

// "\\.\X:" for a drive "X:" or "X:\...".
std::wstring VolumeDevicePath(const std::wstring& drive) {
    return L"\\\\.\\" + drive.substr(0, 2);
}

// One DeviceIoControl; returned is the count of bytes written into out, never above outSize.
bool Control(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
             DWORD& returned) {
    returned = 0;
    if (!DeviceIoControl(device, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr))
        return false;
    returned = std::min(returned, outSize);
    return true;
}

// One standard IOCTL_STORAGE_QUERY_PROPERTY query for property into out.
bool QueryProperty(HANDLE device, STORAGE_PROPERTY_ID property, uint8_t* out, DWORD outSize,
                   DWORD& returned) {
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = property;
    query.QueryType = PropertyStandardQuery;
    return Control(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, out, outSize, returned);
}

// The extents of the open volume on physical disks; false when the volume cannot tell.
bool QueryDiskExtents(HANDLE device, std::vector<DiskExtent>& extents) {
    alignas(8) uint8_t buffer[kQueryBufferBytes] = {};
    DWORD returned = 0;
    if (!Control(device, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer, sizeof buffer, returned))
        return false;
    extents = ParseDiskExtents(buffer, returned);
    return true;
}

// True for the drive types that can lie on a physical disk the program lists.
bool IsFixedOrRemovable(const std::wstring& root) {
    UINT type = GetDriveTypeW(root.c_str());
    return type == DRIVE_FIXED || type == DRIVE_REMOVABLE;
}

// The size of a physical disk in bytes; 0 when it cannot be opened or its geometry query fails.
uint64_t DiskSize(const std::wstring& path) {
    DeviceHandle device = OpenForQuery(path);
    if (!device.Valid())
        return 0;
    alignas(8) uint8_t geometry[kGeometryBufferBytes] = {};
    DWORD returned = 0;
    if (!Control(device.Get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, geometry, sizeof geometry,
                 returned))
        return 0;
    return GeometryDiskSize(geometry, returned);
}

// Reads the in-use bitmap of an open volume. Volumes whose bitmap would need 512 MiB or more are
// skipped rather than exhausting a 32-bit process.
bool ReadVolumeBitmap(HANDLE device, uint64_t clusterCount, Ntfs::LiveVolume& live) {
    if (clusterCount == 0 || clusterCount >= kMaxBitmapClusters || clusterCount / 8 >= kMaxBitmapBytes)
        return false;
    std::vector<uint8_t> buffer(static_cast<size_t>(clusterCount / 8 + 40));
    STARTING_LCN_INPUT_BUFFER start{};
    DWORD returned = 0;
    if (!Control(device, FSCTL_GET_VOLUME_BITMAP, &start, sizeof start, buffer.data(),
                 static_cast<DWORD>(buffer.size()), returned))
        return false;
    return Ntfs::ParseVolumeBitmap(buffer.data(), returned, live.clusterSize, live);
}

// Fills live from the mounted volume at root, which must be a single extent on its disk (the data
// area's disk offset is meaningless otherwise). False when anything cannot be learnt.
bool ReadLiveVolume(const std::wstring& root, Ntfs::LiveVolume& live, std::wstring& fileSystem) {
    Ntfs::Volume volume;
    std::wstring error;
    if (!volume.OpenVolume(root, error))
        return false;
    DeviceHandle device(CreateFileW(VolumeDevicePath(root).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    if (!device.Valid())
        return false;
    std::vector<DiskExtent> extents;
    if (!QueryDiskExtents(device.Get(), extents) || extents.size() != 1)
        return false;
    live.offset = extents[0].startingOffset + volume.dataOffset;
    live.clusterSize = volume.clusterSize;
    if (!ReadVolumeBitmap(device.Get(), volume.clusterCount, live))
        return false;
    fileSystem = volume.FileSystemName();
    return !live.bitmap.empty();
}

// start + length, or the largest offset when that would overflow.
uint64_t SaturatingEnd(uint64_t start, uint64_t length) {
    return length > UINT64_MAX - start ? UINT64_MAX : start + length;
}

} // namespace

std::wstring DriveTypeCaption(UINT driveType) {
    switch (driveType) {
    case DRIVE_REMOVABLE:
        return L"이동식 디스크";
    case DRIVE_FIXED:
        return L"로컬 디스크";
    case DRIVE_REMOTE:
        return L"네트워크 드라이브";
    case DRIVE_CDROM:
        return L"CD/DVD 드라이브";
    case DRIVE_RAMDISK:
        return L"RAM 디스크";
    default:
        return L"드라이브";
    }
}

std::wstring BusTypeCaption(uint32_t busType) {
    switch (busType) {
    case BusTypeScsi:
        return L"SCSI";
    case BusTypeAta:
        return L"ATA";
    case BusTypeUsb:
        return L"USB";
    case BusTypeRAID:
        return L"RAID";
    case BusTypeSas:
        return L"SAS";
    case BusTypeSata:
        return L"SATA";
    case BusTypeSd:
        return L"SD 카드";
    case BusTypeMmc:
        return L"MMC";
    case BusTypeVirtual:
    case BusTypeFileBackedVirtual:
        return L"가상 디스크";
    case BusTypeSpaces:
        return L"저장소 공간";
    case BusTypeNvme:
        return L"NVMe";
    default:
        return L"";
    }
}

std::vector<std::wstring> LogicalDriveRoots() {
    wchar_t buffer[kRootBufferChars] = {};
    DWORD length = GetLogicalDriveStringsW(kRootBufferChars, buffer);
    // A result as large as the buffer is the size it would have needed.
    if (length == 0 || length >= kRootBufferChars)
        return {};
    std::vector<std::wstring> roots;
    for (const wchar_t* root = buffer; root < buffer + length && *root; root += wcslen(root) + 1)
        roots.emplace_back(root);
    return roots;
}

std::wstring DescriptorString(const uint8_t* descriptor, uint32_t returned, uint32_t offset) {
    if (offset == 0 || offset >= returned)
        return L"";
    const char* text = reinterpret_cast<const char*>(descriptor + offset);
    const void* terminator = std::memchr(text, 0, returned - offset);
    int length =
        static_cast<int>(terminator ? static_cast<const char*>(terminator) - text : returned - offset);
    int wideLength = length ? MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0) : 0;
    if (wideLength <= 0)
        return L"";
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, length, wide.data(), wideLength);
    return TrimSpaces(std::move(wide));
}

bool ApplyDeviceDescriptor(const uint8_t* descriptor, uint32_t returned, std::wstring& bus,
                           std::wstring& model) {
    if (returned < kDescriptorBusEnd)
        return false;
    std::wstring vendor = DescriptorString(descriptor, returned, Ntfs::LoadLE32(descriptor + 12));
    std::wstring product = DescriptorString(descriptor, returned, Ntfs::LoadLE32(descriptor + 16));
    // Disks behind these buses report the bus's name as their vendor.
    if (vendor == L"ATA" || vendor == L"NVMe")
        vendor.clear();
    model = TrimSpaces(vendor.empty() ? product : vendor + L" " + product);
    uint32_t busType = Ntfs::LoadLE32(descriptor + 28);
    std::wstring caption = BusTypeCaption(busType);
    if (!caption.empty())
        bus = caption;
    // USB bridges and card readers do not reliably pass the seek-penalty query through, so these are
    // shown by their bus alone.
    return busType == BusTypeUsb || busType == BusTypeSd || busType == BusTypeMmc;
}

void AppendDriveKind(const uint8_t* seekPenalty, uint32_t returned, std::wstring& bus) {
    if (returned < kSeekPenaltyBytes)
        return;
    if (!bus.empty())
        bus += L" ";
    bus += seekPenalty[8] ? L"HDD" : L"SSD";
}

void DescribeDisk(const std::wstring& path, std::wstring& bus, std::wstring& model) {
    bool devicePath = path.size() > 2 && path[0] == L'\\';
    DeviceHandle device = OpenForQuery(devicePath ? path : L"\\\\.\\" + path);
    if (!device.Valid())
        return;
    alignas(8) uint8_t descriptor[kQueryBufferBytes] = {};
    DWORD returned = 0;
    if (QueryProperty(device.Get(), StorageDeviceProperty, descriptor, sizeof descriptor, returned) &&
        ApplyDeviceDescriptor(descriptor, returned, bus, model))
        return;
    alignas(8) uint8_t seekPenalty[kSeekPenaltyBytes] = {};
    if (QueryProperty(device.Get(), StorageDeviceSeekPenaltyProperty, seekPenalty, sizeof seekPenalty,
                      returned))
        AppendDriveKind(seekPenalty, returned, bus);
}

std::vector<DiskExtent> ParseDiskExtents(const uint8_t* bytes, uint32_t returned) {
    if (returned < kExtentsHeaderBytes)
        return {};
    uint32_t count = std::min(Ntfs::LoadLE32(bytes), (returned - kExtentsHeaderBytes) / kExtentBytes);
    std::vector<DiskExtent> extents(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* extent = bytes + kExtentsHeaderBytes + i * kExtentBytes;
        extents[i].diskNumber = Ntfs::LoadLE32(extent);
        extents[i].startingOffset = Ntfs::LoadLE64(extent + 8);
        extents[i].extentLength = Ntfs::LoadLE64(extent + 16);
    }
    return extents;
}

void AddRootByExtents(DiskList& list, const std::wstring& root, const std::vector<DiskExtent>& extents) {
    for (const DiskExtent& extent : extents) {
        std::vector<std::wstring>& roots = list.rootsByDisk[static_cast<int32_t>(extent.diskNumber)];
        if (std::find(roots.begin(), roots.end(), root) == roots.end())
            roots.push_back(root);
    }
}

uint64_t GeometryDiskSize(const uint8_t* bytes, uint32_t returned) {
    return returned < kGeometrySizeEnd ? 0 : Ntfs::LoadLE64(bytes + 24);
}

void EnumerateDisks(DiskList& list) {
    for (const std::wstring& root : LogicalDriveRoots()) {
        if (!IsFixedOrRemovable(root))
            continue;
        DeviceHandle device = OpenForQuery(VolumeDevicePath(root));
        std::vector<DiskExtent> extents;
        if (device.Valid() && QueryDiskExtents(device.Get(), extents))
            AddRootByExtents(list, root, extents);
    }
    for (int32_t number = 0; number <= kMaxDiskNumber; ++number) {
        std::wstring path = L"\\\\.\\PhysicalDrive" + std::to_wstring(number);
        uint64_t size = DiskSize(path);
        if (size == 0)
            continue;
        PhysicalDiskInfo disk;
        disk.number = number;
        disk.size = size;
        DescribeDisk(path, disk.bus, disk.model);
        list.disks.push_back(std::move(disk));
    }
    AddStandInDisks(list);
}

void AddStandInDisks(DiskList& list) {
    DWORD needed = GetEnvironmentVariableW(kStandInVariable, nullptr, 0);
    if (needed == 0 || needed > kMaxStandInChars)
        return;
    std::wstring value(needed, L'\0');
    value.resize(GetEnvironmentVariableW(kStandInVariable, value.data(), needed));
    int32_t number = kFirstStandInNumber;
    for (size_t start = 0; start < value.size();) {
        size_t end = std::min(value.find(L'|', start), value.size());
        std::wstring entry = value.substr(start, end - start);
        start = end + 1;
        size_t star = entry.find(L'*');
        std::wstring path = entry.substr(0, star);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        PhysicalDiskInfo disk;
        disk.number = number++;
        disk.size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
        disk.bus = L"이미지 파일";
        disk.path = path;
        std::wstring letters = star == std::wstring::npos ? std::wstring() : entry.substr(star + 1);
        for (size_t i = 0; i + 1 < letters.size(); i += 2)
            if (letters[i + 1] == L':')
                list.rootsByDisk[disk.number].push_back(letters.substr(i, 2) + L"\\");
        list.disks.push_back(std::move(disk));
    }
}

DWORD WINAPI DriveInfoThread(LPVOID param) {
    std::unique_ptr<DriveInfoRequest> request(static_cast<DriveInfoRequest*>(param));
    // Nothing may escape a thread procedure; a failed listing only means the window gets no answer.
    try {
        auto list = std::make_unique<DiskList>();
        EnumerateDisks(*list);
        if (PostMessageW(request->window, MsgDiskList, request->generation,
                         reinterpret_cast<LPARAM>(list.get())))
            list.release(); // the receiver owns it now
    } catch (...) {
    }
    return 0;
}

namespace Ntfs {

int32_t TrailingNumber(const std::wstring& text) {
    size_t begin = text.size();
    while (begin > 0 && text[begin - 1] >= L'0' && text[begin - 1] <= L'9')
        --begin;
    if (begin == text.size())
        return -1;
    // Saturates as _wtoi does, so an absurd number cannot wrap round to a real disk's.
    int64_t value = 0;
    for (size_t i = begin; i < text.size(); ++i) {
        value = value * 10 + (text[i] - L'0');
        if (value > INT32_MAX)
            return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

bool DriveOnDisk(const std::wstring& drive, int32_t disk) {
    if (disk < 0 || drive.size() < 2 || drive[1] != L':')
        return false;
    DeviceHandle device = OpenForQuery(VolumeDevicePath(drive));
    std::vector<DiskExtent> extents;
    if (!device.Valid() || !QueryDiskExtents(device.Get(), extents))
        return false;
    return std::any_of(extents.begin(), extents.end(), [disk](const DiskExtent& extent) {
        return extent.diskNumber == static_cast<uint32_t>(disk);
    });
}

bool ParseVolumeBitmap(const uint8_t* bytes, uint32_t returned, uint32_t clusterSize, LiveVolume& volume) {
    if (returned < kBitmapHeaderBytes || clusterSize == 0)
        return false;
    uint64_t clusters = LoadLE64(bytes + 8);
    if (clusters > UINT64_MAX / clusterSize)
        return false;
    // Only what the call wrote is the bitmap; the rest of the buffer would read as free clusters.
    uint64_t bitmapBytes = clusters / 8 + (clusters % 8 != 0);
    uint64_t kept = std::min<uint64_t>(returned - kBitmapHeaderBytes, bitmapBytes);
    volume.bitmap.assign(bytes + kBitmapHeaderBytes, bytes + kBitmapHeaderBytes + kept);
    volume.length = clusters * clusterSize;
    return true;
}

std::vector<LiveVolume> VolumesInUse(int32_t disk, std::wstring& log) {
    std::vector<LiveVolume> volumes;
    for (const std::wstring& root : LogicalDriveRoots()) {
        if (!IsFixedOrRemovable(root) || !DriveOnDisk(root, disk))
            continue;
        LiveVolume live;
        std::wstring fileSystem;
        // A bitmap of up to 512 MiB may not fit a 32-bit process beside the scan's buffers: that
        // volume is left out (its clusters count as free) and the scan goes on.
        try {
            if (!ReadLiveVolume(root, live, fileSystem))
                continue;
        } catch (const std::bad_alloc&) {
            log += L"지금 쓰는 볼륨 " + root.substr(0, 2) + L": 사용 지도를 담을 메모리가 없어 뺌\r\n";
            continue;
        }
        volumes.push_back(std::move(live));
        log += L"지금 쓰는 볼륨 " + root.substr(0, 2) + L" (" + fileSystem +
               L"): 사용 중인 자리는 덮어쓴 것으로 봄\r\n";
    }
    return volumes;
}

void CountUsedBytes(const std::vector<LiveVolume>& volumes, uint64_t start, uint64_t length,
                    uint64_t& usedBytes, uint64_t& coveredBytes) {
    uint64_t end = SaturatingEnd(start, length);
    for (const LiveVolume& volume : volumes) {
        if (volume.clusterSize == 0)
            continue;
        uint64_t from = std::max(start, volume.offset);
        uint64_t to = std::min(end, SaturatingEnd(volume.offset, volume.length));
        if (from >= to)
            continue;
        uint64_t first = (from - volume.offset) / volume.clusterSize;
        uint64_t last =
            (to - volume.offset) / volume.clusterSize + ((to - volume.offset) % volume.clusterSize != 0);
        usedBytes += CountSetBits(volume.bitmap, first, last - first) * volume.clusterSize;
        coveredBytes += (last - first) * volume.clusterSize;
    }
}

bool IsOffsetInUse(const std::vector<LiveVolume>& volumes, uint64_t offset) {
    uint64_t used = 0;
    uint64_t covered = 0;
    CountUsedBytes(volumes, offset, 1, used, covered);
    return used > 0;
}

} // namespace Ntfs
