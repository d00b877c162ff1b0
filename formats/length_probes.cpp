// The JPEG, PDF, RTF and PE length probes, the GIF sub-block skipper and the test for a block that
// starts another file.
#include "formats/length_probes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/byte_reader.h"

namespace Ntfs {

namespace {

using FileCheck::LoadBE16;

constexpr uint32_t kChunk = 65536;
constexpr uint64_t kBlock = 4096;
constexpr uint64_t kSector = 512;
constexpr uint32_t kZeroRun = 512;            // zero bytes at a block boundary that cut a JPEG's scan data
constexpr uint64_t kJpegEndSearch = 67108864; // 64 MiB
constexpr uint64_t kGapSearch = 16777216;     // 16 MiB
constexpr int kMaxJpegSegmentsSkipped = 512;
constexpr int kMaxJpegMarkers = 10000;
constexpr uint64_t kPdfFirstSearch = 536870912; // 512 MiB
constexpr uint64_t kPdfNextSearch = 4194304;    // 4 MiB
constexpr int kMaxPdfMarkers = 64;
constexpr uint64_t kRtfLimit = 268435456; // 256 MiB
constexpr uint32_t kMaxGifSubBlocks = 1000000;

// a + b, or all ones when the sum wraps, which every window check then refuses.
uint64_t AddSaturated(uint64_t a, uint64_t b) {
    return b > ~0ull - a ? ~0ull : a + b;
}

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

// Markers that end a scan's entropy-coded data and begin the next segment: the end of the image,
// another scan, tables, a comment, application data, or a frame header (C8 is reserved).
bool EndsScan(uint8_t m) {
    return m == 0xD9 || m == 0xDA || m == 0xC4 || m == 0xDB || m == 0xDD || m == 0xFE ||
           (m >= 0xE0 && m <= 0xEF) || (m >= 0xC0 && m <= 0xCF && m != 0xC8);
}

// Bytes that may follow FF inside entropy-coded data: stuffing, fill, restart markers.
bool ScanData(uint8_t m) {
    return m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7);
}

// The data was cut at window offset cut: looks for the continuation in the 16 MiB of whole blocks
// after it, a block that starts no other file and from which the scan reaches its end marker.
uint64_t BridgeJpegGap(Probe& probe, uint64_t cut, uint64_t* gapOffset, uint64_t* gapLength) {
    if (!gapOffset || !gapLength)
        return 0;
    uint64_t z = cut / kBlock * kBlock;
    if (z <= kBlock)
        return 0;
    std::vector<uint8_t> block(kBlock);
    for (uint64_t b = z + kBlock; b < z + kGapSearch; b += kBlock) {
        if (kBlock > probe.WindowLength() || b > probe.WindowLength() - kBlock)
            return 0;
        if (!probe.Read(b, block.data(), kBlock))
            return 0;
        if (LooksLikeFileStart(block.data()))
            continue;
        uint64_t end = FindJpegEnd(probe, b);
        if (end != 0 && end - b >= 512) {
            *gapOffset = z;
            *gapLength = b - z;
            return end;
        }
    }
    return 0;
}

// Walks one scan's entropy-coded data from pos. Returns false when the probe ends (result holds
// its answer); true with pos at the marker that ends the scan.
bool WalkScan(Probe& probe, uint64_t& pos, uint64_t* gapOffset, uint64_t* gapLength, uint64_t& result) {
    result = 0;
    std::vector<uint8_t> work(kChunk + kZeroRun);
    for (;;) {
        if (pos >= probe.WindowLength())
            return false;
        // Each chunk is read with 512 bytes beyond the part walked, so that a zero block at a 4 KiB
        // boundary near a chunk's end is seen there and not one block later, inside the file.
        uint32_t chunk =
            static_cast<uint32_t>(std::min<uint64_t>(kChunk + kZeroRun, probe.WindowLength() - pos));
        if (chunk < 2 || !probe.Read(pos, work.data(), chunk))
            return false;
        uint32_t walked = std::min(chunk - 1, kChunk);
        for (uint32_t i = 0; i < walked; ++i) {
            uint64_t at = pos + i;
            if (at % kBlock == 0 && i + kZeroRun <= chunk && AllZero(&work[i], kZeroRun)) {
                result = BridgeJpegGap(probe, at, gapOffset, gapLength);
                return false;
            }
            if (work[i] != 0xFF || ScanData(work[i + 1]))
                continue;
            if (EndsScan(work[i + 1])) {
                pos = at;
                return true;
            }
            result = BridgeJpegGap(probe, at, gapOffset, gapLength);
            return false;
        }
        pos += walked;
    }
}

// Whether a PDF header begins at a sector start in window bytes [from, to). An incremental update
// never repeats the header, but the next file on the disk may be another PDF, whose markers the
// chain would otherwise take in. Only sector starts are read, so text that quotes the header
// costs nothing.
bool PdfStartsBetween(Probe& probe, uint64_t from, uint64_t to) {
    for (uint64_t at = (from + kSector - 1) / kSector * kSector; at < to; at += kSector) {
        char header[5];
        if (probe.Read(at, header, sizeof header) && std::memcmp(header, "%PDF-", sizeof header) == 0)
            return true;
    }
    return false;
}

} // namespace

bool LooksLikeFileStart(const uint8_t* b) {
    if (AllZero(b, 512))
        return true;
    auto starts = [b](const char* text) { return std::memcmp(b, text, std::strlen(text)) == 0; };
    return starts("\xFF\xD8\xFF") || starts("PK\x03\x04") || starts("%PDF") || starts("\xD0\xCF\x11\xE0") ||
           starts("\x89PNG") || starts("GIF8") || std::memcmp(b + 4, "ftyp", 4) == 0 || starts("RIFF") ||
           starts("FILE") || starts("INDX") || (starts("MZ") && LoadLE32(b + 60) <= 4095);
}

uint64_t FindJpegEnd(Probe& probe, uint64_t from) {
    uint64_t limit = std::min(AddSaturated(from, kJpegEndSearch), probe.WindowLength());
    uint64_t pos = from;
    int skipped = 0;
    std::vector<uint8_t> work(kChunk);
    while (pos < limit && limit - pos >= 2) {
        uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(kChunk, limit - pos));
        if (!probe.Read(pos, work.data(), chunk))
            return 0;
        bool moved = false;
        uint32_t i = 0;
        while (i + 1 < chunk) {
            if (work[i] != 0xFF) {
                ++i;
                continue;
            }
            uint8_t m = work[i + 1];
            if (ScanData(m)) {
                i += 2;
                continue;
            }
            if (m == 0xD9)
                return pos + i + 2;
            if (m != 0xC4 && m != 0xDA && m != 0xDB && m != 0xDD && m != 0xFE)
                return 0;
            if (++skipped >= kMaxJpegSegmentsSkipped)
                return 0;
            uint8_t field[2];
            if (!probe.Read(pos + i + 2, field, 2) || LoadBE16(field) < 2)
                return 0;
            pos = pos + i + 2 + LoadBE16(field);
            moved = true;
            break;
        }
        if (!moved)
            pos += chunk - 1;
    }
    return 0;
}

uint64_t JpegLength(Probe& probe, uint64_t* gapOffset, uint64_t* gapLength) {
    uint64_t pos = 2;
    for (int markers = 0; markers < kMaxJpegMarkers; ++markers) {
        uint8_t marker[2];
        if (!probe.Read(pos, marker, 2) || marker[0] != 0xFF)
            return 0;
        while (marker[1] == 0xFF) {
            ++pos;
            if (!probe.Read(pos, marker, 2))
                return 0;
        }
        uint8_t m = marker[1];
        if (m == 0xD9)
            return pos + 2;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            pos += 2;
            continue;
        }
        uint8_t field[2];
        if (!probe.Read(pos + 2, field, 2) || LoadBE16(field) < 2)
            return 0;
        pos += 2 + LoadBE16(field);
        if (m == 0xDA) {
            uint64_t result = 0;
            if (!WalkScan(probe, pos, gapOffset, gapLength, result))
                return result;
        }
    }
    return 0;
}

bool SkipGifSubBlocks(Probe& probe, uint64_t& offset) {
    for (uint32_t n = 0; n < kMaxGifSubBlocks; ++n) {
        uint8_t size = 0;
        if (!probe.Read(offset, &size, 1))
            return false;
        offset += 1;
        if (size == 0)
            return true;
        offset += size;
    }
    return false;
}

uint64_t PdfLength(Probe& probe) {
    uint64_t last = kProbeNotFound;
    uint64_t from = 5;
    for (int n = 0; n < kMaxPdfMarkers; ++n) {
        uint64_t hit = probe.Find(from, n == 0 ? kPdfFirstSearch : kPdfNextSearch, "%%EOF", 5);
        if (hit == kProbeNotFound || PdfStartsBetween(probe, from, hit))
            break;
        last = hit;
        from = hit + 5;
    }
    if (last == kProbeNotFound)
        return 0;
    uint8_t end[2];
    if (!probe.Read(last + 5, end, 2)) {
        // The marker may end the window with one line-end byte after it.
        return probe.Read(last + 5, end, 1) && (end[0] == '\r' || end[0] == '\n') ? last + 6 : last + 5;
    }
    if (end[0] == '\r' && end[1] == '\n')
        return last + 7;
    return end[0] == '\r' || end[0] == '\n' ? last + 6 : last + 5;
}

uint64_t RtfLength(Probe& probe) {
    uint64_t limit = std::min(probe.WindowLength(), kRtfLimit);
    std::vector<uint8_t> work(kChunk);
    uint32_t depth = 0;
    bool escape = false;
    for (uint64_t pos = 0; pos < limit;) {
        uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(kChunk, limit - pos));
        if (!probe.Read(pos, work.data(), chunk))
            return 0;
        for (uint32_t i = 0; i < chunk; ++i) {
            uint8_t c = work[i];
            if (c == 0)
                return 0;
            if (escape) {
                escape = false;
            } else if (c == '\\') {
                escape = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}') {
                if (depth == 1)
                    return pos + i + 1;
                if (depth > 0)
                    --depth;
            }
        }
        pos += chunk;
    }
    return 0;
}

// PE layout (offsets from the "PE\0\0" signature at e_lfanew):
//
// | offset | size | field                                   |
// |--------|------|-----------------------------------------|
// | 0      | 4    | "PE" 00 00                              |
// | 6      | 2    | NumberOfSections (1..96)                |
// | 12     | 4    | PointerToSymbolTable (COFF, 0 = none)   |
// | 16     | 4    | NumberOfSymbols (18 bytes each)         |
// | 20     | 2    | SizeOfOptionalHeader                    |
// | 22     | 2    | Characteristics (0x2000 = DLL)          |
// | 24     | 2    | optional-header magic 0x10B / 0x20B     |
// | 152    | 8    | certificate table entry (PE32)          |
// | 168    | 8    | certificate table entry (PE32+)         |
//
// Section table entry (40 bytes): SizeOfRawData at +16, PointerToRawData at +20. The string table
// follows the symbols and begins with its own 32-bit size, which counts those 4 bytes.
uint64_t PeLength(Probe& probe, std::wstring& extension) {
    uint8_t dos[64];
    if (!probe.Read(0, dos, sizeof dos))
        return 0;
    uint32_t peOffset = LoadLE32(dos + 60);
    if (peOffset < 64 || peOffset > 4096)
        return 0;
    uint8_t pe[264];
    if (!probe.Read(peOffset, pe, sizeof pe) || std::memcmp(pe, "PE\0\0", 4) != 0)
        return 0;
    uint16_t sections = LoadLE16(pe + 6);
    uint16_t magic = LoadLE16(pe + 24);
    if (sections < 1 || sections > 96 || (magic != 0x10B && magic != 0x20B))
        return 0;
    extension = (LoadLE16(pe + 22) & 0x2000) ? L".dll" : L".exe";
    uint16_t optionalSize = LoadLE16(pe + 20);
    uint64_t tableStart = uint64_t{peOffset} + 24 + optionalSize;
    uint64_t end = tableStart + uint64_t{sections} * 40;
    std::vector<uint8_t> table(size_t{sections} * 40);
    if (!probe.Read(tableStart, table.data(), static_cast<uint32_t>(table.size())))
        return 0;
    for (uint16_t i = 0; i < sections; ++i) {
        const uint8_t* entry = &table[size_t{i} * 40];
        end = std::max(end, uint64_t{LoadLE32(entry + 20)} + LoadLE32(entry + 16));
    }
    uint32_t certEntry = magic == 0x10B ? 152 : 168;
    if (certEntry + 8 <= 24u + optionalSize) {
        uint64_t offset = LoadLE32(pe + certEntry);
        uint64_t size = LoadLE32(pe + certEntry + 4);
        if (offset != 0 && size != 0 && offset <= probe.WindowLength() &&
            size <= probe.WindowLength() - offset)
            end = std::max(end, offset + size);
    }
    // MinGW's builds keep a COFF symbol table and its string table after the last section, and a
    // file cut before them loses a third of its bytes; both are taken in when they lie in the window.
    uint64_t symbols = LoadLE32(pe + 12);
    uint64_t symbolsEnd = symbols + uint64_t{LoadLE32(pe + 16)} * 18;
    uint8_t field[4];
    if (symbols != 0 && symbolsEnd <= probe.WindowLength() && probe.Read(symbolsEnd, field, 4)) {
        uint64_t strings = LoadLE32(field);
        if (strings >= 4 && strings <= probe.WindowLength() - symbolsEnd)
            end = std::max(end, symbolsEnd + strings);
        else
            end = std::max(end, symbolsEnd);
    }
    return end >= 512 ? end : 0;
}

} // namespace Ntfs
