// FAT and exFAT folder entries: decoding a folder's 32-byte entries, long names, 8.3 names and
// times, the start cluster of a deleted FAT32 file, and the found items made of deleted entries.
//
// FAT short entry (32 bytes):
//   0  8  base name, space padded; 0x00 ends the folder, 0xE5 deleted, 0x05 stands for 0xE5
//   8  3  extension, space padded
//   11 1  attributes (0x10 folder, 0x08 volume label, 0x0F long-name part)
//   12 1  case flags: 0x08 base in lower case, 0x10 extension in lower case
//   13 1  creation time, 10 ms units
//   14 2  creation time    16 2 creation date    18 2 last access date
//   20 2  high word of the first cluster (FAT32)
//   22 2  modification time    24 2 modification date
//   26 2  low word of the first cluster    28 4 size
// FAT long-name part: 0 sequence (0x40 = last part, stored first), 13 short-name checksum, 13
// UTF-16 characters at 1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30.
// exFAT entry set: file (0x85, deleted 0x05): 1 secondary count, 4 attributes, 8/12/16 creation,
// modification and access stamps (time low, date high), 20/21 10 ms increments, 22/23/24 UTC
// offsets; stream extension (0xC0 / 0x40): 1 flags (0x02 NoFatChain), 3 name length, 20 first
// cluster, 24 data length; file name (0xC1 / 0x41): 15 UTF-16 characters from 2.
#include <windows.h>

#include "engine/fat_scan.h"
#include "storage/byte_order.h"

namespace Ntfs {
namespace {

constexpr int32_t kMaxQueuedDepth = 64;
constexpr uint32_t kMaxLongNameParts = 20;
constexpr size_t kMaxLongNameLength = 255;
constexpr uint32_t kAttributeMask = 0x27; // read-only, hidden, system, archive
constexpr uint64_t kTenMsTicks = 100000;
constexpr uint64_t kQuarterHourTicks = 9000000000ull;
constexpr uint64_t kClusterStride = 65536;
const uint32_t kLongNameOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() == L'\\')
        return folder + name;
    return folder + L'\\' + name;
}

// The extension of a name from its last dot, with the dot; empty when there is none.
std::wstring ExtensionOf(const std::wstring& name) {
    size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

// What one directory entry says of a found item.
struct FoundItem {
    uint64_t id = 0;
    std::wstring name;
    bool isFolder = false;
    uint64_t size = 0;
    uint64_t created = 0;
    uint64_t modified = 0;
    uint64_t accessed = 0;
    uint32_t attributes = 0;
    std::vector<Run> runs;
    bool damaged = false; // its data lies outside the data area
};

void AddFound(FatScanner& scanner, const FatScanner::FolderItem& folder, FoundItem&& item) {
    Entry entry;
    entry.recordNumber = item.id;
    entry.parentRecord = folder.id;
    entry.name = std::move(item.name);
    entry.isFolder = item.isFolder;
    entry.size = item.isFolder ? 0 : item.size;
    entry.created = item.created;
    entry.modified = item.modified;
    entry.accessed = item.accessed;
    entry.attributes = item.attributes & kAttributeMask;
    entry.runs = std::move(item.runs);
    entry.hasData = !entry.runs.empty();
    const Volume& volume = scanner.volume;
    // A start cluster outside the data area is a damaged entry, not one of unknown place.
    entry.rating = item.damaged ? Rating::Bad
                                : OverwriteRating(entry, scanner.usedClusters, volume.clusterCount, volume.clusterSize);
    entry.folder.Assign(folder.path);
    ExclusiveLock hold(scanner.state.lock);
    scanner.state.entries.push_back(std::move(entry));
}

// A subfolder met in folder, as the walk will read it.
FatScanner::FolderItem ChildFolder(const FatScanner::FolderItem& folder, uint64_t id, const std::wstring& name,
                                   bool deleted, uint32_t first) {
    FatScanner::FolderItem child;
    child.id = id;
    child.path = JoinPath(folder.path, name);
    child.deleted = deleted;
    child.firstCluster = first;
    return child;
}

void QueueFolder(FatScanner& scanner, const FatScanner::FolderItem& folder, FatScanner::FolderItem&& child,
                 std::vector<FatScanner::FolderItem>& queue) {
    if (child.firstCluster < 2 || child.firstCluster >= scanner.ClusterLimit() || folder.depth >= kMaxQueuedDepth)
        return;
    child.depth = folder.depth + 1;
    queue.push_back(std::move(child));
    scanner.state.scanTotal.fetch_add(1);
}

// The long name gathered from the parts before a short entry. Garbled folders can hold thousands of
// parts with one checksum: the parts are capped, and past the cap the gathering starts again.
struct LongName {
    std::wstring text;
    uint32_t parts = 0;
    int checksum = -1; // of the last part seen; -1 none

    void Clear() {
        text.clear();
        parts = 0;
        checksum = -1;
    }

    void Add(const uint8_t* entry) {
        if ((entry[0] != 0xE5 && (entry[0] & 0x40) != 0) || (checksum >= 0 && entry[13] != checksum) ||
            parts >= kMaxLongNameParts)
            Clear();
        checksum = entry[13];
        std::wstring part;
        for (uint32_t offset : kLongNameOffsets) {
            uint16_t c = LoadLE16(entry + offset);
            if (c == 0x0000 || c == 0xFFFF)
                break;
            part += static_cast<wchar_t>(c);
        }
        if (part.size() + text.size() > kMaxLongNameLength) {
            Clear();
            checksum = entry[13];
        }
        text.insert(0, part);
        ++parts;
    }
};

uint8_t ShortNameChecksum(const uint8_t* name) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// Bytes in the system's OEM code page, trailing spaces removed.
std::wstring OemText(const uint8_t* bytes, int count) {
    while (count > 0 && bytes[count - 1] == ' ')
        --count;
    if (count == 0)
        return {};
    std::wstring text(static_cast<size_t>(count), L'\0');
    int n = MultiByteToWideChar(CP_OEMCP, 0, reinterpret_cast<const char*>(bytes), count, text.data(), count);
    text.resize(static_cast<size_t>(std::max(n, 0)));
    return text;
}

std::wstring ShortName(const uint8_t* entry) {
    uint8_t base[8];
    std::copy(entry, entry + 8, base);
    if (base[0] == 0x05)
        base[0] = 0xE5;
    if (entry[0] == 0xE5)
        base[0] = '_'; // the first character is lost with the deletion mark
    std::wstring name = OemText(base, 8);
    std::wstring extension = OemText(entry + 8, 3);
    if (entry[12] & 0x08)
        CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
    if (entry[12] & 0x10)
        CharLowerBuffW(extension.data(), static_cast<DWORD>(extension.size()));
    return extension.empty() ? name : name + L'.' + extension;
}

uint32_t FirstCluster(const FatScanner& scanner, const uint8_t* entry) {
    uint32_t low = LoadLE16(entry + 26);
    if (scanner.volume.fatBits != 32)
        return low;
    return low | static_cast<uint32_t>(LoadLE16(entry + 20)) << 16;
}

// Whether a deleted folder's clusters still hold that folder: its "." entry names its own first
// cluster and its ".." entry the folder it was in. Otherwise the clusters went to something else,
// and what they hold now is listed where it lives.
bool StillOwnFolder(const FatScanner& scanner, const FatScanner::FolderItem& folder,
                    const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 64 || bytes[0] != 0x2E || (bytes[11] & 0x10) == 0)
        return false;
    if (FirstCluster(scanner, bytes.data()) != folder.firstCluster)
        return false;
    const uint8_t* dotDot = bytes.data() + 32;
    if (dotDot[0] != 0x2E || dotDot[1] != 0x2E || (dotDot[11] & 0x10) == 0)
        return true; // no ".." to compare: the "." entry alone must do
    uint32_t parent = FirstCluster(scanner, dotDot);
    // A folder of the root names cluster 0, though some systems write the root's cluster.
    return parent == folder.parentCluster ||
           (folder.parentCluster == 0 && parent == scanner.volume.rootCluster);
}

void TakeShortEntry(FatScanner& scanner, const FatScanner::FolderItem& folder, const uint8_t* entry,
                    const LongName& longName, std::vector<FatScanner::FolderItem>& queue) {
    if (entry[0] == 0x2E || (entry[11] & 0x08))
        return;
    const bool marked = entry[0] == 0xE5;
    std::wstring name;
    if (longName.parts > 0 && (marked || ShortNameChecksum(entry) == longName.checksum))
        name = longName.text;
    else
        name = ShortName(entry);
    if (name.empty())
        return;
    FoundItem item;
    item.id = scanner.nextId++;
    item.isFolder = (entry[11] & 0x10) != 0;
    const bool deleted = marked || folder.deleted;
    uint32_t first = FirstCluster(scanner, entry);
    if (item.isFolder) {
        FatScanner::FolderItem child = ChildFolder(folder, item.id, name, deleted, first);
        child.parentCluster = folder.isRoot ? 0 : folder.firstCluster;
        QueueFolder(scanner, folder, std::move(child), queue);
    }
    if (!deleted)
        return;
    item.name = std::move(name);
    item.size = LoadLE32(entry + 28);
    item.created = FatTimeToFileTime(LoadLE16(entry + 16), LoadLE16(entry + 14), entry[13], -1);
    item.modified = FatTimeToFileTime(LoadLE16(entry + 24), LoadLE16(entry + 22), 0, -1);
    item.accessed = FatTimeToFileTime(LoadLE16(entry + 18), 0, 0, -1);
    item.attributes = entry[11];
    if (!item.isFolder && item.size > 0) {
        // Deleting may clear the high word of a FAT32 start cluster.
        if (marked && scanner.volume.fatBits == 32 && LoadLE16(entry + 20) == 0)
            first = scanner.ResolveStartCluster(first, ExtensionOf(item.name));
        item.runs = scanner.FileRuns(first, item.size, !marked);
        item.damaged = item.runs.empty();
    }
    AddFound(scanner, folder, std::move(item));
}

// The machine's time zone, read once: asking the system for it with every conversion costs most
// of a FAT scan's time (three conversions per deleted entry). Null when it cannot be read, which
// lets the conversion ask the system itself.
const TIME_ZONE_INFORMATION* MachineTimeZone() {
    static const TIME_ZONE_INFORMATION* zone = [] {
        static TIME_ZONE_INFORMATION read{};
        return GetTimeZoneInformation(&read) == TIME_ZONE_ID_INVALID ? nullptr : &read;
    }();
    return zone;
}

uint64_t ExfatTime(const uint8_t* stamp, uint8_t tenMs, uint8_t offset) {
    uint32_t value = LoadLE32(stamp);
    return FatTimeToFileTime(static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value), tenMs, offset);
}

// One exFAT entry set: the file entry at set[0], its stream extension at set[32] and m entries in
// all after the file entry.
void TakeExfatSet(FatScanner& scanner, const FatScanner::FolderItem& folder, const uint8_t* set, uint32_t m,
                  std::vector<FatScanner::FolderItem>& queue) {
    const uint8_t* stream = set + 32;
    const uint32_t nameLength = stream[3];
    std::wstring name;
    for (uint32_t i = 2; i <= m && name.size() < nameLength; ++i) {
        const uint8_t* part = set + 32 * i;
        if ((part[0] & 0x7F) != 0x41)
            break;
        for (uint32_t c = 0; c < 15 && name.size() < nameLength; ++c)
            name += static_cast<wchar_t>(LoadLE16(part + 2 + 2 * c));
    }
    if (name.empty())
        return;
    FoundItem item;
    item.id = scanner.nextId++;
    const uint16_t attributes = LoadLE16(set + 4);
    item.isFolder = (attributes & 0x10) != 0;
    const bool deleted = set[0] == 0x05 || folder.deleted;
    const bool noFatChain = (stream[1] & 0x02) != 0;
    const uint32_t first = LoadLE32(stream + 20);
    const uint64_t length = LoadLE64(stream + 24);
    if (item.isFolder) {
        FatScanner::FolderItem child = ChildFolder(folder, item.id, name, deleted, first);
        child.dataLength = length;
        child.noFatChain = noFatChain;
        QueueFolder(scanner, folder, std::move(child), queue);
    }
    if (!deleted)
        return;
    item.name = std::move(name);
    item.size = length;
    item.created = ExfatTime(set + 8, set[20], set[22]);
    item.modified = ExfatTime(set + 12, set[21], set[23]);
    item.accessed = ExfatTime(set + 16, 0, set[24]);
    item.attributes = attributes;
    if (!item.isFolder && item.size > 0) {
        item.runs = scanner.FileRuns(first, item.size, !noFatChain);
        item.damaged = item.runs.empty();
    }
    AddFound(scanner, folder, std::move(item));
}

} // namespace

uint64_t FatTimeToFileTime(uint16_t date, uint16_t time, uint32_t tenMs, int utcOffset) {
    if (date == 0)
        return 0;
    FILETIME local{};
    if (!DosDateTimeToFileTime(date, time, &local))
        return 0;
    uint64_t value = (static_cast<uint64_t>(local.dwHighDateTime) << 32 | local.dwLowDateTime) + tenMs * kTenMsTicks;
    if (utcOffset >= 0 && (utcOffset & 0x80)) {
        // The low seven bits are a signed count of quarter hours east of UTC.
        int steps = utcOffset & 0x7F;
        if (steps & 0x40)
            steps -= 128;
        return value - static_cast<uint64_t>(static_cast<int64_t>(steps) * static_cast<int64_t>(kQuarterHourTicks));
    }
    FILETIME withTenMs{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
    SYSTEMTIME localTime{};
    SYSTEMTIME utcTime{};
    FILETIME utc{};
    if (!FileTimeToSystemTime(&withTenMs, &localTime) ||
        !TzSpecificLocalTimeToSystemTime(MachineTimeZone(), &localTime, &utcTime) ||
        !SystemTimeToFileTime(&utcTime, &utc))
        return value;
    return static_cast<uint64_t>(utc.dwHighDateTime) << 32 | utc.dwLowDateTime;
}

uint32_t FatScanner::ResolveStartCluster(uint32_t low, const std::wstring& extension) {
    if (ClusterLimit() <= kClusterStride)
        return low;
    static const uint8_t kZeros[16] = {};
    const bool testable = !extension.empty() && HeaderMatchesExtension(kZeros, extension) != -1;
    std::vector<uint8_t> sector(std::max<uint32_t>(volume.bytesPerSector, 16));
    uint64_t firstFree = 0;
    for (uint64_t candidate = low; candidate < ClusterLimit() && !stop.Stopped(); candidate += kClusterStride) {
        if (candidate < 2 || InUse(candidate))
            continue;
        if (firstFree == 0)
            firstFree = candidate;
        if (!testable)
            break;
        uint64_t offset = volume.dataOffset + (candidate - 2) * volume.clusterSize;
        if (volume.ReadAt(offset, sector.data(), volume.bytesPerSector) &&
            HeaderMatchesExtension(sector.data(), extension) == 1)
            return static_cast<uint32_t>(candidate);
    }
    return firstFree != 0 ? static_cast<uint32_t>(firstFree) : low;
}

void ParseFatDirectory(FatScanner& scanner, const FatScanner::FolderItem& folder, const std::vector<uint8_t>& bytes,
                       std::vector<FatScanner::FolderItem>& queue) {
    if (folder.deleted && !folder.isRoot && !StillOwnFolder(scanner, folder, bytes)) {
        // The clusters are someone else's now: let that folder be read where it lives.
        scanner.visitedFolders.erase(folder.firstCluster);
        return;
    }
    LongName longName;
    for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
        const uint8_t* entry = bytes.data() + at;
        if (entry[0] == 0x00)
            return;
        if (entry[11] == 0x0F) {
            longName.Add(entry);
            continue;
        }
        TakeShortEntry(scanner, folder, entry, longName, queue);
        longName.Clear();
    }
}

void ParseExFatDirectory(FatScanner& scanner, const FatScanner::FolderItem& folder,
                         const std::vector<uint8_t>& bytes, std::vector<FatScanner::FolderItem>& queue) {
    for (size_t at = 0; at + 32 <= bytes.size();) {
        const uint8_t* entry = bytes.data() + at;
        if (entry[0] == 0x00)
            return;
        const uint32_t m = entry[1];
        const bool fileEntry = entry[0] == 0x85 || entry[0] == 0x05;
        if (!fileEntry || m < 2 || m > 18 || (m + 1) * 32 > bytes.size() - at || (entry[32] & 0x7F) != 0x40) {
            at += 32;
            continue;
        }
        TakeExfatSet(scanner, folder, entry, m, queue);
        at += (m + 1) * 32;
    }
}

} // namespace Ntfs
