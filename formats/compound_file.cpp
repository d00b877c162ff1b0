#include "formats/compound_file.h"

#include <cstring>
#include <new>

#include "formats/byte_reader.h"
#include "formats/inflate.h"

// Compound file header (little-endian, offsets from the start of the file):
//
// | offset | size     | meaning                                                          |
// |--------|----------|------------------------------------------------------------------|
// | 0      | 8        | signature D0 CF 11 E0 A1 B1 1A E1                                |
// | 30     | 2        | sector shift: 9 (512-byte sectors) or 12 (4096-byte sectors)      |
// | 44     | 4        | number of FAT sectors                                            |
// | 48     | 4        | first directory sector                                           |
// | 56     | 4        | mini stream cutoff; 0 is read as 4096                            |
// | 60     | 4        | first mini FAT sector                                            |
// | 68     | 4        | first DIFAT sector                                               |
// | 72     | 4        | number of DIFAT sectors                                          |
// | 76     | 109 × 4  | the first FAT sector numbers                                     |
//
// Sector n starts at (n + 1) × sector size. A DIFAT sector holds FAT sector numbers and, in its
// last 4 bytes, the next DIFAT sector. FAT and mini FAT entries are the next sector of a chain,
// 0xFFFFFFFE ending it.
//
// Directory entry (128 bytes):
//
// | offset | size | meaning                                                             |
// |--------|------|---------------------------------------------------------------------|
// | 0      | 64   | name, UTF-16                                                        |
// | 64     | 2    | name length in bytes with the terminating null; at most 64, even    |
// | 66     | 1    | type: 0 empty, 1 storage, 2 stream, 5 root (its data: the mini stream)|
// | 116    | 4    | start sector (a mini sector for a stream below the cutoff)          |
// | 120    | 4    | size                                                                |
// | 124    | 4    | high half of the size, with 4096-byte sectors only                  |
//
// HWP 5 "FileHeader" stream, byte 36: bit 0 body compressed (raw DEFLATE), bit 1 password,
// bit 2 distribution document (encrypted body).

namespace FileCheck {
namespace {

constexpr int kIntact = 1;
constexpr int kDamaged = 0;
constexpr int kUnknown = -1;

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kHeaderFatSlots = 109;
constexpr uint32_t kEntrySize = 128;
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint32_t kBodyCap = 256u << 20; // output cap of one inflated body stream

const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const char kOldHwpSignature[] = "HWP Document File"; // HWP before version 5, not a compound file

// Which walk last took each sector. A walk that meets its own mark again has found a loop; in
// check mode (exclusive) a sector may belong to one chain only, since a valid file never shares
// one, and that also keeps crafted directories from reading (and inflating) the same sectors once
// for each entry that names them.
struct Marks {
    std::vector<uint32_t> walkOf;
    uint32_t walk = 0;
    bool exclusive = false;

    void Begin() { ++walk; }
    bool Take(uint32_t n) {
        uint32_t& mark = walkOf[n];
        if (mark == walk || (exclusive && mark != 0))
            return false;
        mark = walk;
        return true;
    }
};

struct Compound {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t sectorSize = 0;
    uint32_t sectorCount = 0; // sectors after the header, the last one possibly cut short
    std::vector<uint32_t> fat;
    Marks sectors;
    std::vector<uint32_t> miniFat;
    std::vector<uint8_t> miniStream;
    Marks miniSectors;
};

bool Usable(const Compound& file, uint32_t n) {
    return (uint64_t{n} + 2) * file.sectorSize <= file.size;
}

const uint8_t* Sector(const Compound& file, uint32_t n) {
    return file.data + (uint64_t{n} + 1) * file.sectorSize;
}

// The sectors of the chain from start, through the FAT. False when a sector number lies outside
// the FAT or the file, or the chain meets a sector it or (check mode) another chain already holds.
bool BuildChain(Compound& file, uint32_t start, std::vector<uint32_t>& chain) {
    chain.clear();
    file.sectors.Begin();
    for (uint32_t n = start; n != kEndOfChain; n = file.fat[n]) {
        if (n >= file.fat.size() || n >= file.sectorCount || !file.sectors.Take(n))
            return false;
        chain.push_back(n);
    }
    return true;
}

// The first length bytes of the chain's sectors into out (when not null; cleared first). False
// when a sector is not wholly inside the file or the chain holds fewer bytes.
bool ReadChain(const Compound& file, const std::vector<uint32_t>& chain, uint64_t length,
               std::vector<uint8_t>* out) {
    if (out) {
        out->clear();
        const uint64_t held = uint64_t{file.sectorSize} * chain.size();
        out->reserve(static_cast<size_t>(length < held ? length : held));
    }
    if (chain.empty())
        return length == 0;
    uint64_t got = 0;
    for (uint32_t n : chain) {
        if (!Usable(file, n))
            return false;
        const uint32_t take =
            static_cast<uint32_t>(length - got < file.sectorSize ? length - got : file.sectorSize);
        if (out)
            out->insert(out->end(), Sector(file, n), Sector(file, n) + take);
        got += take;
        if (got == length)
            return true;
    }
    return false;
}

// Reads what can be read of a chain: from start while the sectors are inside the FAT and the file,
// up to length bytes, stopping at a loop. The same bytes as a good chain's read, and the readable
// front of a broken one.
void SalvageChain(Compound& file, uint32_t start, uint64_t length, std::vector<uint8_t>& out) {
    out.clear();
    file.sectors.Begin();
    for (uint32_t n = start; n < file.fat.size() && n < file.sectorCount && out.size() < length;
         n = file.fat[n]) {
        if (!Usable(file, n) || !file.sectors.Take(n))
            return;
        const uint64_t left = length - out.size();
        const uint32_t take = static_cast<uint32_t>(left < file.sectorSize ? left : file.sectorSize);
        out.insert(out.end(), Sector(file, n), Sector(file, n) + take);
    }
}

// Up to length bytes of a stream in the mini stream, from mini sector start through the mini FAT,
// into out (when not null). The count of bytes read; less than length when the chain ends early,
// leaves the mini stream or meets a mini sector it or (check mode) another stream already holds.
uint64_t ReadMini(Compound& file, uint32_t start, uint64_t length, std::vector<uint8_t>* out) {
    if (out)
        out->clear();
    file.miniSectors.Begin();
    const uint64_t miniCount = file.miniStream.size() / kMiniSectorSize;
    uint64_t got = 0;
    for (uint32_t m = start; got < length && m < file.miniFat.size() && m < miniCount; m = file.miniFat[m]) {
        if (!file.miniSectors.Take(m))
            break;
        const uint32_t take =
            static_cast<uint32_t>(length - got < kMiniSectorSize ? length - got : kMiniSectorSize);
        const uint8_t* p = file.miniStream.data() + uint64_t{m} * kMiniSectorSize;
        if (out)
            out->insert(out->end(), p, p + take);
        got += take;
    }
    return got;
}

// The list of FAT sectors from the header and the DIFAT chain, then the FAT itself. A FAT of more
// sectors than the file's own sectors need is refused: its entries could name no sector, and its
// count would otherwise size the list.
bool ReadFat(Compound& file) {
    const uint32_t fatSectors = LoadLE32(file.data + 44);
    const uint32_t perSector = file.sectorSize / 4;
    const uint32_t needed = file.sectorCount / perSector + (file.sectorCount % perSector != 0);
    if (fatSectors > needed)
        return false;
    std::vector<uint32_t> list;
    list.reserve(fatSectors);
    for (uint32_t i = 0; i < kHeaderFatSlots && list.size() < fatSectors; ++i)
        list.push_back(LoadLE32(file.data + 76 + 4 * i));
    uint32_t difat = LoadLE32(file.data + 68);
    const uint32_t difatSectors = LoadLE32(file.data + 72);
    for (uint32_t d = 0; d < difatSectors && list.size() < fatSectors; ++d) {
        if (!Usable(file, difat))
            return false;
        const uint8_t* p = Sector(file, difat);
        for (uint32_t i = 0; i + 1 < perSector && list.size() < fatSectors; ++i)
            list.push_back(LoadLE32(p + 4 * i));
        difat = LoadLE32(p + file.sectorSize - 4);
    }
    if (list.size() < fatSectors)
        return false;
    file.fat.reserve(uint64_t{fatSectors} * perSector);
    for (uint32_t n : list) {
        if (!Usable(file, n))
            return false;
        const uint8_t* p = Sector(file, n);
        for (uint32_t i = 0; i < perSector; ++i)
            file.fat.push_back(LoadLE32(p + 4 * i));
    }
    return true;
}

std::wstring EntryName(const uint8_t* entry, uint16_t nameLength) {
    std::wstring name;
    for (uint32_t i = 0; nameLength >= 2 && i < nameLength / 2u - 1u; ++i)
        name.push_back(static_cast<wchar_t>(LoadLE16(entry + 2 * i)));
    return name;
}

bool IsBodyStream(const std::wstring& name) {
    return name == L"DocInfo" || (name.size() >= 7 && name.compare(0, 7, L"Section") == 0);
}

// A FileHeader of more than 39 bytes that marks the document password-protected or encrypted.
bool IsProtected(const std::vector<uint8_t>& header) {
    return header.size() > 39 && (header[36] & 0x06) != 0;
}

// What the directory walk keeps for the HWP verdict.
struct HwpBody {
    bool compressed = false;
    std::vector<std::vector<uint8_t>> streams; // DocInfo and Section* data
};

int Walk(const uint8_t* data, uint32_t size, bool hwp, std::vector<CompoundStream>* streams) {
    const bool listing = streams != nullptr;
    if (listing)
        streams->clear();
    if (hwp && !listing && size >= sizeof kOldHwpSignature - 1 &&
        std::memcmp(data, kOldHwpSignature, sizeof kOldHwpSignature - 1) == 0)
        return kUnknown; // healthy or not, a format this check does not read
    if (size < 512 || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return kDamaged;
    const uint16_t shift = LoadLE16(data + 30);
    if (shift != 9 && shift != 12)
        return kDamaged;

    Compound file;
    file.data = data;
    file.size = size;
    file.sectorSize = 1u << shift;
    if (size > file.sectorSize) {
        const uint32_t rest = size - file.sectorSize;
        file.sectorCount = rest / file.sectorSize + (rest % file.sectorSize != 0);
    }
    if (!ReadFat(file))
        return kDamaged;
    file.sectors.walkOf.assign(file.sectorCount, 0);
    file.sectors.exclusive = !listing;
    file.miniSectors.exclusive = !listing;

    std::vector<uint32_t> chain;
    std::vector<uint8_t> directory;
    if (!BuildChain(file, LoadLE32(data + 48), chain) || chain.empty() ||
        !ReadChain(file, chain, uint64_t{file.sectorSize} * chain.size(), &directory))
        return kDamaged;
    const uint32_t miniFatStart = LoadLE32(data + 60);
    if (miniFatStart != kEndOfChain && miniFatStart != kFreeSector) {
        std::vector<uint8_t> miniFat;
        if (!BuildChain(file, miniFatStart, chain) ||
            !ReadChain(file, chain, uint64_t{file.sectorSize} * chain.size(), &miniFat))
            return kDamaged;
        file.miniFat.resize(miniFat.size() / 4);
        for (size_t i = 0; i < file.miniFat.size(); ++i)
            file.miniFat[i] = LoadLE32(miniFat.data() + 4 * i);
    }
    if (directory.size() < kEntrySize)
        return kDamaged;
    uint64_t cutoff = LoadLE32(data + 56);
    if (cutoff == 0)
        cutoff = 4096;

    // A valid file's streams lie in distinct sectors, so together they never pass its size; only
    // crafted chains that several entries share would, and they are cut there.
    uint64_t budget = size;
    HwpBody body;
    uint32_t streamCount = 0;
    std::vector<uint8_t> content;
    for (size_t at = 0; directory.size() - at >= kEntrySize; at += kEntrySize) {
        const uint8_t* entry = directory.data() + at;
        const uint8_t type = entry[66];
        if (type == 0)
            continue;
        if (type != 1 && type != 2 && type != 5) {
            if (!listing)
                return kDamaged;
            continue;
        }
        const uint16_t nameLength = LoadLE16(entry + 64);
        if (nameLength > 64 || nameLength % 2 != 0) {
            if (!listing)
                return kDamaged;
            continue;
        }
        const uint32_t start = LoadLE32(entry + 116);
        uint64_t length = LoadLE32(entry + 120);
        if (file.sectorSize == 4096)
            length |= uint64_t{LoadLE32(entry + 124)} << 32;
        if (type == 5) {
            if (start == kEndOfChain)
                continue;
            if (!BuildChain(file, start, chain) || !ReadChain(file, chain, length, &file.miniStream)) {
                if (!listing)
                    return kDamaged;
                file.miniStream.clear();
            }
            file.miniSectors.walkOf.assign(file.miniStream.size() / kMiniSectorSize, 0);
            continue;
        }
        if (type != 2)
            continue;
        ++streamCount;
        const std::wstring name = EntryName(entry, nameLength);
        const bool keep = listing || name == L"FileHeader" || (hwp && IsBodyStream(name));
        std::vector<uint8_t>* out = keep ? &content : nullptr;
        const bool inMiniStream = length < cutoff;
        if (listing && length > budget)
            length = budget;
        if (length == 0) {
            content.clear();
        } else if (!inMiniStream) {
            if (listing) {
                // Reading as far as the chain goes gives what building it whole and then reading
                // would, without walking its full length for a stream that needs only its front.
                SalvageChain(file, start, length, content);
            } else if (!BuildChain(file, start, chain) || !ReadChain(file, chain, length, out)) {
                return kDamaged;
            }
        } else if (ReadMini(file, start, length, out) != length && !listing) {
            return kDamaged;
        }
        if (listing) {
            budget -= content.size();
            streams->push_back({name, std::move(content)});
            content = {};
            if (hwp && name == L"FileHeader" && IsProtected(streams->back().data))
                return kUnknown;
            continue;
        }
        if (name == L"FileHeader" && content.size() > 39) {
            if (IsProtected(content))
                return kUnknown;
            body.compressed = (content[36] & 0x01) != 0;
        } else if (hwp && IsBodyStream(name)) {
            body.streams.push_back(std::move(content));
            content = {};
        }
    }
    if (streamCount == 0)
        return kDamaged;
    if (!hwp || listing || !body.compressed)
        return kUnknown;
    std::vector<uint8_t> scratch;
    for (const std::vector<uint8_t>& stream : body.streams) {
        if (!stream.empty() &&
            !Inflate(stream.data(), static_cast<uint32_t>(stream.size()), scratch, kBodyCap, nullptr))
            return kDamaged;
    }
    return body.streams.empty() ? kUnknown : kIntact;
}

} // namespace

int ReadCompoundFile(const uint8_t* data, uint32_t size, bool hwp, std::vector<CompoundStream>* streams) {
    try {
        return Walk(data, size, hwp, streams);
    } catch (const std::bad_alloc&) {
        // A file whose tables or streams do not fit in memory is judged as one that cannot be
        // read, rather than ending the scan or the recovery that asked.
        if (streams)
            streams->clear();
        return kDamaged;
    }
}

} // namespace FileCheck
