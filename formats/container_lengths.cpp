// The ZIP family and OLE2 compound-file length probes: both find their end through their own
// directory, and name the format built on them from member or stream names.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "formats/byte_reader.h"
#include "formats/crc32.h"
#include "formats/inflate.h"
#include "formats/length_probes.h"

namespace Ntfs {

namespace {

constexpr uint64_t kEndSearch = 1073741824; // 1 GiB for each end-record search
constexpr int kEndTries = 64;
constexpr uint32_t kNameBytes = 1048576;      // directory bytes read for naming
constexpr uint32_t kGapDirectory = 16777216;  // the largest directory of a bridged ZIP
constexpr uint32_t kMaxMemberRead = 33554432; // 32 MiB of a member's data for its CRC proof
constexpr uint32_t kMaxInflated = 134217728;  // 128 MiB
constexpr uint64_t kProofBudget = 536870912;  // 512 MiB of member bytes over all candidate splits
constexpr uint64_t kBlock = 4096;
constexpr uint32_t kFourGiB32 = 0xFFFFFFFF;
constexpr uint32_t kMaxFatSectors = 100000;
constexpr uint32_t kSpecialSector = 0xFFFFFFFA;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr int kMaxDirectorySectors = 32;

// End of central directory record ("PK" 05 06, 22 bytes):
//
// | offset | size | field                 |
// |--------|------|-----------------------|
// | 12     | 4    | central directory size |
// | 16     | 4    | its offset            |
// | 20     | 2    | comment length        |
//
// Central directory entry ("PK" 01 02, 46 bytes + name + extra + comment): flags at 8 (bit 0
// encrypted), method at 10, CRC-32 at 16, compressed size at 20, uncompressed size at 24, name,
// extra and comment lengths at 28, 30, 32, local header offset at 42. Local header ("PK" 03 04,
// 30 bytes): name length at 26, extra length at 28.
struct DirectoryEntry {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    uint32_t localOffset = 0;
};

// The "PK" 01 02 entries from the directory's start, while another 46-byte header fits.
std::vector<DirectoryEntry> DirectoryEntries(const std::vector<uint8_t>& directory) {
    std::vector<DirectoryEntry> entries;
    size_t pos = 0;
    while (directory.size() >= 46 && pos <= directory.size() - 46 &&
           std::memcmp(&directory[pos], "PK\x01\x02", 4) == 0) {
        const uint8_t* e = &directory[pos];
        DirectoryEntry entry;
        entry.flags = LoadLE16(e + 8);
        entry.method = LoadLE16(e + 10);
        entry.crc = LoadLE32(e + 16);
        entry.compressedSize = LoadLE32(e + 20);
        entry.size = LoadLE32(e + 24);
        entry.localOffset = LoadLE32(e + 42);
        entries.push_back(entry);
        pos += 46 + size_t{LoadLE16(e + 28)} + LoadLE16(e + 30) + LoadLE16(e + 32);
    }
    return entries;
}

bool ReadVector(Probe& probe, uint64_t offset, uint32_t length, std::vector<uint8_t>& out) {
    out.resize(length);
    return probe.Read(offset, out.data(), length);
}

bool HasLocalHeader(Probe& probe, uint64_t offset) {
    uint8_t signature[4];
    return probe.Read(offset, signature, 4) && std::memcmp(signature, "PK\x03\x04", 4) == 0;
}

// The split point of the gap case when no CRC proves one: the first 4 KiB boundary after the
// member's header whose block starts another file or is zero, else the last boundary before the
// next member.
uint64_t GuessZipSplit(Probe& probe, uint64_t member, uint64_t next) {
    uint8_t block[512];
    uint64_t first = member / kBlock * kBlock + kBlock;
    for (uint64_t b = first; b <= next; b += kBlock) {
        if (probe.Read(b, block, sizeof block) && LooksLikeFileStart(block))
            return b;
    }
    uint64_t aligned = next / kBlock * kBlock;
    return aligned > member ? aligned : first;
}

// The gap case of one end record: the directory lies gap bytes after where it says, so a run of
// gap bytes was inserted before it, inside the last member whose header is still in place.
bool TryZipGap(Probe& probe, uint64_t hit, uint32_t cdOffset, uint32_t cdSize, uint64_t gap,
               std::vector<uint8_t>& directory, uint64_t& split) {
    if (!ReadVector(probe, hit - cdSize, cdSize, directory))
        return false;
    std::vector<uint64_t> offsets;
    for (const DirectoryEntry& e : DirectoryEntries(directory))
        offsets.push_back(e.localOffset);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    if (offsets.empty() || offsets[0] != 0)
        return false;
    size_t j = 0;
    while (j < offsets.size() && offsets[j] < cdOffset && HasLocalHeader(probe, offsets[j]))
        ++j;
    if (j == 0)
        return false;
    for (size_t k = j; k < offsets.size(); ++k) {
        if (offsets[k] >= cdOffset || !HasLocalHeader(probe, offsets[k] + gap))
            return false;
    }
    uint64_t member = offsets[j - 1];
    uint64_t next = j < offsets.size() ? offsets[j] : cdOffset;
    split = FindZipGapStart(probe, directory, member, next, gap);
    if (split == 0)
        split = GuessZipSplit(probe, member, next);
    return split != 0 && split <= kFourGiB32 && split <= next;
}

// Reads a UTF-16 directory-entry name into ASCII (other characters become '?').
std::string EntryName(const uint8_t* entry) {
    uint16_t bytes = LoadLE16(entry + 64);
    std::string name;
    if (bytes < 2 || bytes > 64)
        return name;
    for (uint16_t i = 0; i < bytes / 2 - 1; ++i) {
        uint16_t unit = LoadLE16(entry + 2 * i);
        name.push_back(unit < 128 ? static_cast<char>(unit) : '?');
    }
    return name;
}

const wchar_t* StreamType(const std::string& name) {
    if (name == "WordDocument")
        return L".doc";
    if (name == "Workbook" || name == "Book")
        return L".xls";
    if (name == "PowerPoint Document")
        return L".ppt";
    if (name == "FileHeader" || name == "BodyText")
        return L".hwp";
    if (name.size() > 11 && name.compare(0, 12, "__substg1.0_") == 0)
        return L".msg";
    return nullptr;
}

} // namespace

bool BytesContain(const std::vector<uint8_t>& bytes, const char* text) {
    size_t n = std::strlen(text);
    if (bytes.empty() || n > bytes.size())
        return false;
    if (n == 0)
        return true;
    return std::search(bytes.begin(), bytes.end(), text, text + n) != bytes.end();
}

void NameZipType(std::wstring& extension, Probe& probe, const std::vector<uint8_t>& directory) {
    struct Name {
        const char* text;
        const wchar_t* extension;
    };
    static const Name kMembers[] = {
        {"word/", L".docx"},
        {"xl/", L".xlsx"},
        {"ppt/", L".pptx"},
        {"Contents/section", L".hwpx"},
        {"AndroidManifest.xml", L".apk"},
        {"META-INF/MANIFEST.MF", L".jar"},
        {"Documents/1/Pages/", L".xps"},
    };
    static const Name kMimeTypes[] = {
        {"opendocument.text", L".odt"},
        {"opendocument.spreadsheet", L".ods"},
        {"opendocument.presentation", L".odp"},
        {"application/epub+zip", L".epub"},
        {"hwp+zip", L".hwpx"},
    };
    extension = L".zip";
    for (const Name& m : kMembers) {
        if (BytesContain(directory, m.text)) {
            extension = m.extension;
            return;
        }
    }
    if (!BytesContain(directory, "mimetype"))
        return;
    std::vector<uint8_t> head(128);
    if (!probe.Read(0, head.data(), 128))
        return;
    for (const Name& m : kMimeTypes) {
        if (BytesContain(head, m.text)) {
            extension = m.extension;
            return;
        }
    }
}

uint64_t FindZipGapStart(Probe& probe, const std::vector<uint8_t>& directory, uint64_t memberOffset,
                         uint64_t nextOffset, uint64_t gap) {
    if (memberOffset > kFourGiB32)
        return 0;
    const std::vector<DirectoryEntry> entries = DirectoryEntries(directory);
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const DirectoryEntry& e) { return e.localOffset == memberOffset; });
    if (found == entries.end())
        return 0;
    const DirectoryEntry& e = *found;
    if ((e.flags & 1) || (e.method != 0 && e.method != 8) || e.compressedSize < 1 ||
        e.compressedSize > kMaxMemberRead || e.size > kMaxInflated)
        return 0;
    uint8_t local[30];
    if (!probe.Read(memberOffset, local, sizeof local) || std::memcmp(local, "PK\x03\x04", 4) != 0)
        return 0;
    uint64_t dataStart = memberOffset + 30 + LoadLE16(local + 26) + LoadLE16(local + 28);
    uint64_t dataEnd = dataStart + e.compressedSize;
    if (dataEnd > nextOffset)
        return 0;
    std::vector<uint8_t> inPlace, shifted;
    if (!ReadVector(probe, dataStart, e.compressedSize, inPlace) ||
        !ReadVector(probe, dataStart + gap, e.compressedSize, shifted))
        return 0;
    std::vector<uint8_t> joined(e.compressedSize);
    std::vector<uint8_t> out;
    uint64_t budget = 0;
    for (uint64_t j = (dataStart + kBlock - 1) / kBlock * kBlock; j < dataEnd; j += kBlock) {
        budget += e.compressedSize;
        if (budget > kProofBudget || probe.Stop().Stopped())
            return 0;
        size_t kept = static_cast<size_t>(j - dataStart);
        std::memcpy(joined.data(), inPlace.data(), kept);
        std::memcpy(joined.data() + kept, shifted.data() + kept, joined.size() - kept);
        if (e.method == 0) {
            if (FileCheck::Crc32(joined.data(), joined.size()) == e.crc)
                return j;
            continue;
        }
        if (FileCheck::Inflate(joined.data(), e.compressedSize, out, e.size + 1, nullptr) &&
            out.size() == e.size && FileCheck::Crc32(out.data(), out.size()) == e.crc)
            return j;
    }
    return 0;
}

uint64_t ZipLength(Probe& probe, std::wstring& extension, uint64_t* gapOffset, uint64_t* gapLength) {
    uint64_t from = 4;
    std::vector<uint8_t> directory;
    for (int tries = 0; tries < kEndTries; ++tries) {
        uint64_t hit = probe.Find(from, kEndSearch, "PK\x05\x06", 4);
        if (hit == kProbeNotFound)
            return 0;
        from = hit + 4;
        uint8_t end[22];
        if (!probe.Read(hit, end, sizeof end))
            continue;
        uint32_t cdSize = LoadLE32(end + 12);
        uint32_t cdOffset = LoadLE32(end + 16);
        uint64_t length = hit + 22 + LoadLE16(end + 20);
        uint64_t cdEnd = uint64_t{cdOffset} + cdSize;
        if (cdEnd == hit) {
            extension = L".zip";
            if (ReadVector(probe, cdOffset, std::min(cdSize, kNameBytes), directory))
                NameZipType(extension, probe, directory);
            return length;
        }
        if (!gapOffset || !gapLength || cdEnd >= hit || cdSize < 46 || cdSize > kGapDirectory ||
            (hit - cdEnd) % kBlock != 0)
            continue;
        uint64_t split = 0;
        if (TryZipGap(probe, hit, cdOffset, cdSize, hit - cdEnd, directory, split)) {
            NameZipType(extension, probe, directory);
            *gapOffset = split;
            *gapLength = hit - cdEnd;
            return length;
        }
    }
    return 0;
}

// OLE2 compound-file header (512 bytes at 0):
//
// | offset | size  | field                              |
// |--------|-------|------------------------------------|
// | 30     | 2     | sector shift (9 or 12)             |
// | 44     | 4     | number of FAT sectors              |
// | 48     | 4     | first directory sector             |
// | 68     | 4     | first DIFAT sector                 |
// | 72     | 4     | number of DIFAT sectors            |
// | 76     | 436   | the first 109 DIFAT entries        |
//
// Sector n lies at (n + 1) x sector size; numbers from 0xFFFFFFFA up are special values.
uint64_t CompoundFileLength(Probe& probe, std::wstring& extension) {
    uint8_t header[512];
    if (!probe.Read(0, header, sizeof header))
        return 0;
    uint16_t shift = LoadLE16(header + 30);
    uint32_t fatSectors = LoadLE32(header + 44);
    if ((shift != 9 && shift != 12) || fatSectors < 1 || fatSectors > kMaxFatSectors)
        return 0;
    const uint32_t sectorSize = 1u << shift;
    const uint32_t perSector = sectorSize / 4;
    // A FAT never needs more sectors than it takes to map every sector the window holds; one
    // header's count must not make this 32-bit process hold hundreds of megabytes.
    if (fatSectors > probe.WindowLength() / sectorSize / perSector + 1)
        return 0;
    auto sectorAt = [&](uint32_t n) { return (uint64_t{n} + 1) * sectorSize; };

    std::vector<uint32_t> list;
    for (uint32_t i = 0; i < 109 && list.size() < fatSectors; ++i)
        list.push_back(LoadLE32(header + 76 + 4 * i));
    std::vector<uint8_t> sector(sectorSize);
    uint32_t difat = LoadLE32(header + 68);
    uint32_t difatCount = LoadLE32(header + 72);
    for (uint32_t n = 0; n < difatCount && list.size() < fatSectors && difat < kSpecialSector; ++n) {
        if (!probe.Read(sectorAt(difat), sector.data(), sectorSize))
            return 0;
        for (uint32_t i = 0; i + 1 < perSector && list.size() < fatSectors; ++i)
            list.push_back(LoadLE32(&sector[4 * i]));
        difat = LoadLE32(&sector[sectorSize - 4]);
    }

    std::vector<uint32_t> fat;
    fat.reserve(size_t{list.size()} * perSector);
    uint64_t highest = 0;
    for (uint32_t n : list) {
        if (n >= kSpecialSector || !probe.Read(sectorAt(n), sector.data(), sectorSize))
            return 0;
        highest = std::max<uint64_t>(highest, n);
        for (uint32_t i = 0; i < perSector; ++i) {
            uint32_t value = LoadLE32(&sector[4 * i]);
            if (value != kFreeSector)
                highest = std::max<uint64_t>(highest, fat.size());
            fat.push_back(value);
        }
    }

    extension = L".ole";
    uint32_t dir = LoadLE32(header + 48);
    for (int n = 0; n < kMaxDirectorySectors && extension == L".ole"; ++n) {
        if (dir >= fat.size() || !probe.Read(sectorAt(dir), sector.data(), sectorSize))
            break;
        for (uint32_t at = 0; at + 128 <= sectorSize; at += 128) {
            if (const wchar_t* type = StreamType(EntryName(&sector[at])))
                extension = type;
        }
        dir = fat[dir];
    }
    // A table that maps sectors past the window describes a file the window cannot hold whole.
    const uint64_t end = (highest + 2) * sectorSize;
    return end > probe.WindowLength() ? 0 : end;
}

} // namespace Ntfs
