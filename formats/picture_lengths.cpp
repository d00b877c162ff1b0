// Length probes for layered pictures (Photoshop documents, TIFF and the camera raw formats built
// on it) and the EXIF capture date of a found JPEG.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "formats/byte_reader.h"
#include "formats/length_probes.h"

namespace Ntfs {

namespace {

using FileCheck::LoadBE16;
using FileCheck::LoadBE32;

// Together with kMaxPsdSide this allows up to 56 * 300000 = 16800000 rows, which is why the row
// table has its own, lower limit below.
constexpr uint32_t kMaxPsdChannels = 56;
constexpr uint32_t kMaxPsdSide = 300000;
constexpr uint64_t kMaxPsdRows = 4000000;
// Must stay a multiple of 4, so that no 2-byte or 4-byte table entry is split between two pieces.
constexpr uint32_t kPsdTablePiece = 65536;
constexpr int kMaxIfds = 128;
constexpr uint32_t kMaxIfdEntries = 1000;
// Limits the values taken from one entry, and also stops TiffLength from queueing more directories
// once its list is this long.
constexpr uint32_t kMaxTiffValues = 200000;
constexpr uint64_t kMinTiffLength = 1024;
constexpr uint32_t kExifHead = 131072; // 128 KiB of JPEG read for its date
constexpr int kMaxExifEntries = 512;

// Bytes of one value of TIFF types 1..13.
constexpr uint32_t kTypeSizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};

// Byte order of one TIFF block, chosen once from its header and then used for every number read
// through it.
struct TiffOrder {
    bool little = true;
    uint16_t U16(const uint8_t* p) const { return little ? LoadLE16(p) : LoadBE16(p); }
    uint32_t U32(const uint8_t* p) const { return little ? LoadLE32(p) : LoadBE32(p); }
};

// Adds start + size to maxEnd when the piece lies within the window (a sum that wraps does not).
bool ExtendWithin(uint64_t start, uint64_t size, uint64_t window, uint64_t& maxEnd) {
    // Comparing size with window - start avoids a sum that could wrap. With a window of 1000 and a
    // start of 900, a size of 100 passes and 101 fails.
    if (start > window || size > window - start)
        return false;
    maxEnd = std::max(maxEnd, start + size);
    return true;
}

// Looks for a known word anywhere in the upper-cased maker text, so "Nikon Corporation" gives
// .nef. A null result tells TiffLength to keep the extension it has.
const wchar_t* MakerType(std::string make) {
    for (char& c : make)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::pair<const char*, const wchar_t*> kMakers[] = {
        {"NIKON", L".nef"}, {"SONY", L".arw"},    {"PENTAX", L".pef"},
        {"RICOH", L".pef"}, {"SAMSUNG", L".srw"}, {"CANON", L".cr2"},
    };
    for (const auto& [word, type] : kMakers) {
        if (make.find(word) != std::string::npos)
            return type;
    }
    return nullptr;
}

// Pairs of offsets and byte counts: every piece with a non-zero count inside the window counts.
void AddPieces(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts, uint64_t window,
               uint64_t& maxEnd, bool& sawImageData) {
    // Pairs go by position and stop at the shorter list, so a list left empty by a failed read
    // contributes nothing.
    for (size_t i = 0; i < offsets.size() && i < counts.size(); ++i) {
        if (counts[i] != 0 && ExtendWithin(offsets[i], counts[i], window, maxEnd))
            sawImageData = true;
    }
}

} // namespace

// Adds up the length from the header, three length-prefixed sections and the pixel data. Zero
// means that no length could be derived. The result is not compared with the window, so it may
// exceed the bytes available.
uint64_t PsdLength(Probe& probe) {
    uint8_t h[26];
    if (!probe.Read(0, h, sizeof h))
        return 0;
    uint16_t version = LoadBE16(h + 4);
    uint32_t channels = LoadBE16(h + 12);
    uint32_t height = LoadBE32(h + 14);
    uint32_t width = LoadBE32(h + 18);
    uint32_t depth = LoadBE16(h + 22);
    if ((version != 1 && version != 2) || channels < 1 || channels > kMaxPsdChannels || height < 1 ||
        height > kMaxPsdSide || width < 1 || width > kMaxPsdSide ||
        (depth != 1 && depth != 8 && depth != 16 && depth != 32))
        return 0;
    const bool large = version == 2;
    uint64_t pos = 26;
    for (int section = 0; section < 3; ++section) {
        uint8_t field[8];
        // Only the third section of a version 2 document has an 8-byte length; the other length
        // fields take 4 bytes.
        uint32_t fieldSize = large && section == 2 ? 8 : 4;
        if (!probe.Read(pos, field, fieldSize))
            return 0;
        uint64_t length = fieldSize == 8 ? LoadBE64(field) : LoadBE32(field);
        if (length > probe.WindowLength())
            return 0; // also keeps pos from wrapping
        pos += fieldSize + length;
    }
    uint8_t code[2];
    if (!probe.Read(pos, code, 2))
        return 0;
    pos += 2;
    // Each channel stores its own full set of rows, so 3 channels of 50 rows make 150. The 64-bit
    // product cannot overflow within the limits above.
    const uint64_t rows = uint64_t{channels} * height;
    uint16_t compression = LoadBE16(code);
    // Raw rows are rounded up to whole bytes: at depth 1 and width 10 a row takes (10 + 7) / 8 = 2
    // bytes. At depth 8, 150 rows of width 100 add 15000 bytes.
    if (compression == 0)
        return pos + rows * ((uint64_t{depth} * width + 7) / 8);
    // Only compression 1 has a table of row sizes to add up, so other methods give no length. The
    // row limit keeps the table at 16000000 bytes or less.
    if (compression != 1 || rows > kMaxPsdRows)
        return 0;
    const uint32_t entrySize = large ? 4 : 2;
    const uint64_t tableSize = rows * entrySize;
    std::vector<uint8_t> piece(kPsdTablePiece);
    uint64_t sum = 0;
    for (uint64_t done = 0; done < tableSize;) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPsdTablePiece, tableSize - done));
        if (!probe.Read(pos + done, piece.data(), n))
            return 0;
        // n is a multiple of entrySize here, because both the piece size and tableSize are, so the
        // last entry never reads past the piece.
        for (uint32_t i = 0; i < n; i += entrySize)
            sum += large ? LoadBE32(&piece[i]) : LoadBE16(&piece[i]);
        done += n;
    }
    // The packed rows follow the table. With 30 rows of 40 packed bytes in version 1, this is pos
    // + 60 + 1200.
    return pos + tableSize + sum;
}

// Reads the integers of one 12-byte directory entry. False means a type other than 3, 4 or 13 and
// leaves values untouched. True can still come with an empty list, when there are too many values
// or they cannot be read.
bool ReadTiffValues(Probe& probe, const uint8_t* entry, bool littleEndian, std::vector<uint32_t>& values) {
    TiffOrder order{littleEndian};
    uint16_t type = order.U16(entry + 2);
    uint32_t count = order.U32(entry + 4);
    if (type != 3 && type != 4 && type != 13)
        return false;
    values.clear();
    if (count > kMaxTiffValues)
        return true;
    const uint32_t size = kTypeSizes[type];
    std::vector<uint8_t> raw(size_t{count} * size);
    // Up to 4 bytes of values sit in the entry itself, and larger sets are stored at the offset
    // held there. Two values of type 3 fit (4 bytes), while three (6 bytes) are read from
    // elsewhere.
    if (raw.size() <= 4)
        std::memcpy(raw.data(), entry + 8, raw.size());
    else if (!probe.Read(order.U32(entry + 8), raw.data(), static_cast<uint32_t>(raw.size())))
        return true;
    values.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        values.push_back(size == 2 ? order.U16(&raw[size_t{i} * 2]) : order.U32(&raw[size_t{i} * 4]));
    return true;
}

// Walks the directories as a growing work list and keeps the furthest end of anything they refer
// to; that end is the length. The extension is set from the header before the walk, so it may have
// changed even when 0 is returned.
uint64_t TiffLength(Probe& probe, std::wstring& extension) {
    uint8_t head[16];
    if (!probe.Read(0, head, sizeof head))
        return 0;
    TiffOrder order{head[0] == 'I' && head[1] == 'I'};
    uint16_t magic = order.U16(head + 2);
    if (magic == 42)
        extension = head[8] == 'C' && head[9] == 'R' ? L".cr2" : L".tif";
    else if (magic == 85)
        extension = L".rw2";
    else if (LoadLE16(head + 2) == 0x4F52 || LoadLE16(head + 2) == 0x5352)
        extension = L".orf";
    else
        return 0;

    const uint64_t window = probe.WindowLength();
    uint64_t maxEnd = 8;
    bool sawImageData = false;
    bool dng = false;
    std::string make;
    std::vector<uint32_t> ifds = {order.U32(head + 4)};
    std::unordered_set<uint32_t> visited;
    std::vector<uint32_t> jpegOffsets, jpegLengths, values;
    std::vector<uint8_t> table;
    // Indexing is needed because the body appends to ifds, which would invalidate iterators.
    // Skipped offsets count towards the limit too.
    for (size_t k = 0; k < ifds.size() && k < static_cast<size_t>(kMaxIfds); ++k) {
        const uint32_t at = ifds[k];
        // An offset below 8 would point into the header. The visited set ends loops in which
        // directories refer back to each other.
        if (at < 8 || at >= window || !visited.insert(at).second)
            continue;
        uint8_t countField[2];
        if (!probe.Read(at, countField, 2))
            continue;
        uint32_t count = order.U16(countField);
        if (count < 1 || count > kMaxIfdEntries)
            continue;
        // The 4 extra bytes hold the offset of the next directory, read together with the entries.
        // Ten entries at offset 8 take 124 bytes after the 2-byte count, so maxEnd becomes at
        // least 134.
        table.resize(size_t{count} * 12 + 4);
        if (!probe.Read(uint64_t{at} + 2, table.data(), static_cast<uint32_t>(table.size())))
            continue;
        maxEnd = std::max<uint64_t>(maxEnd, uint64_t{at} + 2 + table.size());
        // Strip and tile lists start anew for each directory, while the JPEG lists carry on.
        // Adding earlier JPEG pairs again does no harm, as maxEnd is a maximum.
        std::vector<uint32_t> stripOffsets, stripCounts, tileOffsets, tileCounts;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = &table[size_t{i} * 12];
            uint16_t tag = order.U16(e);
            uint16_t type = order.U16(e + 2);
            // Keeps the index into kTypeSizes within its 14 elements and above the zero size of
            // type 0.
            if (type == 0 || type > 13)
                continue;
            uint64_t valueCount = order.U32(e + 4);
            uint64_t size = valueCount * kTypeSizes[type];
            // Values stored outside the entry belong to the file whatever their tag, so they move
            // the end as well. A range outside the window is passed over without failing the walk.
            if (size > 4)
                ExtendWithin(order.U32(e + 8), size, window, maxEnd);
            switch (tag) {
            case 271:
                // The first maker text that is read wins. At most 63 bytes are copied into the
                // zeroed 64-byte array, so it stays terminated. A failed read leaves make empty
                // for a later directory to fill.
                if (make.empty() && type == 2 && valueCount >= 2 && valueCount <= 63) {
                    char text[64] = {};
                    if (size <= 4)
                        std::memcpy(text, e + 8, static_cast<size_t>(size));
                    else if (!probe.Read(order.U32(e + 8), text, static_cast<uint32_t>(size)))
                        break;
                    make.assign(text, strnlen(text, static_cast<size_t>(size)));
                }
                break;
            case 273:
                ReadTiffValues(probe, e, order.little, stripOffsets);
                break;
            case 279:
                ReadTiffValues(probe, e, order.little, stripCounts);
                break;
            case 324:
                ReadTiffValues(probe, e, order.little, tileOffsets);
                break;
            case 325:
                ReadTiffValues(probe, e, order.little, tileCounts);
                break;
            case 513:
            case 514:
            // Tags 330, 34665 and 34853 hold offsets of further directories, which join the work
            // list; 513 and 514 hold the offsets and lengths of embedded JPEG data.
            case 330:
            case 34665:
            case 34853:
                values.clear();
                if (!ReadTiffValues(probe, e, order.little, values))
                    break;
                if (tag == 513)
                    jpegOffsets.insert(jpegOffsets.end(), values.begin(), values.end());
                else if (tag == 514)
                    jpegLengths.insert(jpegLengths.end(), values.begin(), values.end());
                else if (ifds.size() < kMaxTiffValues)
                    ifds.insert(ifds.end(), values.begin(), values.end());
                break;
            case 50706:
                dng = true;
                break;
            default:
                break;
            }
        }
        // Pairing waits until the whole table has been read, because offsets and counts arrive in
        // separate entries.
        AddPieces(stripOffsets, stripCounts, window, maxEnd, sawImageData);
        AddPieces(tileOffsets, tileCounts, window, maxEnd, sawImageData);
        AddPieces(jpegOffsets, jpegLengths, window, maxEnd, sawImageData);
        if (uint32_t next = order.U32(&table[size_t{count} * 12]))
            ifds.push_back(next);
    }
    // Directories alone do not make a picture: at least one strip, tile or JPEG piece must lie
    // within the window.
    if (!sawImageData || maxEnd < kMinTiffLength)
        return 0;
    // The DNG tag overrides every earlier choice. The maker only refines a plain .tif, so .cr2,
    // .rw2 and .orf from the header stay.
    if (dng)
        extension = L".dng";
    else if (extension == L".tif")
        if (const wchar_t* type = MakerType(make))
            extension = type;
    return maxEnd;
}

// Returns the buffer position of the 12-byte entry with this tag, or 0 when there is none. Zero is
// free for that because an entry starts at least 2 bytes into the buffer. A found entry lies
// wholly inside the buffer, which the callers rely on.
size_t FindExifTag(const uint8_t* buffer, size_t size, size_t tiffStart, bool littleEndian,
                   uint32_t ifdOffset, uint16_t tag) {
    TiffOrder order{littleEndian};
    // The checks run in this order so that no subtraction goes below zero; the last one leaves
    // room for the 2-byte count.
    if (ifdOffset > size || tiffStart > size - ifdOffset || size - tiffStart - ifdOffset < 2)
        return 0;
    size_t at = tiffStart + ifdOffset;
    uint32_t count = order.U16(buffer + at);
    for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(kMaxExifEntries); ++i) {
        size_t entry = at + 2 + size_t{i} * 12;
        if (entry > size || size - entry < 12)
            return 0;
        if (order.U16(buffer + entry) == tag)
            return entry;
    }
    return 0;
}

// Copies the 19 characters of a date such as "2021:06:05 14:03:09" and terminates them. The entry
// must come from FindExifTag, since its 12 bytes are not checked again here.
bool ReadExifDateText(const uint8_t* buffer, size_t size, size_t tiffStart, bool littleEndian, size_t entry,
                      char text[20]) {
    TiffOrder order{littleEndian};
    if (order.U32(buffer + entry + 4) < 19)
        return false;
    uint32_t offset = order.U32(buffer + entry + 8);
    if (offset > size || tiffStart > size - offset || size - tiffStart - offset < 19)
        return false;
    std::memcpy(text, buffer + tiffStart + offset, 19);
    text[19] = 0;
    return true;
}

// Returns the date as text such as "2021-06-05 14.03.09", or an empty string when none is usable.
// capture may be null; it is written only if the time conversion succeeds, and the text is
// returned either way.
std::wstring ExifDate(Probe& probe, uint64_t length, FILETIME* capture) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, kExifHead));
    if (n < 64)
        return {};
    std::vector<uint8_t> b(n);
    if (!probe.Read(0, b.data(), static_cast<uint32_t>(n)))
        return {};
    size_t tiff = 0;
    // Starts after the 2-byte start marker and goes from segment to segment. Requiring pos + 10 <
    // n keeps every byte tested below inside the buffer.
    for (size_t pos = 2; n > 12 && pos + 10 < n && b[pos] == 0xFF;) {
        uint8_t marker = b[pos + 1];
        uint32_t segment = LoadBE16(&b[pos + 2]);
        // Marker 0xDA begins the compressed image data, where the segment chain ends. A segment
        // length counts its own 2 bytes, so less than 2 is invalid.
        if (marker == 0xDA || segment < 2)
            break;
        if (marker == 0xE1 && std::memcmp(&b[pos + 4], "Exif", 4) == 0 && b[pos + 8] == 0 &&
            b[pos + 9] == 0) {
            tiff = pos + 10;
            break;
        }
        // The 2 marker bytes are not part of the segment length: a length of 16 at position 2
        // leads to position 20.
        pos += 2 + segment;
    }
    if (tiff == 0 || n - tiff < 8)
        return {};
    const bool little = b[tiff] == 'I';
    TiffOrder order{little};
    uint32_t ifd0 = order.U32(&b[tiff + 4]);
    char text[20] = {};
    bool found = false;
    // Tag 34665 leads to the Exif directory, whose tag 36867 is preferred. Tag 306 of the first
    // directory serves only when that yields no text. Offsets in entries count from the TIFF
    // header, not from the start of the JPEG.
    if (size_t exif = FindExifTag(b.data(), n, tiff, little, ifd0, 34665)) {
        if (size_t date = FindExifTag(b.data(), n, tiff, little, order.U32(&b[exif + 8]), 36867))
            found = ReadExifDateText(b.data(), n, tiff, little, date, text);
    }
    if (!found) {
        if (size_t date = FindExifTag(b.data(), n, tiff, little, ifd0, 306))
            found = ReadExifDateText(b.data(), n, tiff, little, date, text);
    }
    if (!found || std::strlen(text) != 19 || text[4] != ':' || text[7] != ':' || text[13] != ':')
        return {};
    // A character that is not a digit gives the largest unsigned value, which fails the upper
    // limit of every field below.
    auto number = [&](int at, int digits) {
        unsigned value = 0;
        for (int i = 0; i < digits; ++i) {
            char c = text[at + i];
            if (c < '0' || c > '9')
                return ~0u;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        return value;
    };
    unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
    unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // These are plain ranges per field, so 30 February passes here and is left to the conversion
    // below.
    if (year < 1990 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 60)
        return {};
    SYSTEMTIME local{};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    // The camera's clock kept local time; the zone's own rule for that date (not today's bias, as
    // a conversion of the file time would take) gives its UTC time across daylight saving.
    SYSTEMTIME utc{};
    FILETIME converted{};
    if (TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) && SystemTimeToFileTime(&utc, &converted) &&
        capture)
        *capture = converted;
    // Dots replace the colons of the time because Windows does not allow colons in file names.
    wchar_t out[32];
    swprintf(out, 32, L"%04u-%02u-%02u %02u.%02u.%02u", year, month, day, hour, minute, second);
    return out;
}

} // namespace Ntfs
