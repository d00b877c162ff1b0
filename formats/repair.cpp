#include "formats/repair.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <new>

#include "formats/byte_reader.h"
#include "formats/crc32.h"
#include "formats/file_check.h"
#include "formats/inflate.h"
#include "formats/jpeg_repair.h"
#include "formats/zip_pdf.h"

namespace FileCheck {
namespace {

constexpr const wchar_t* kZipFamily[] = {
    L".zip", L".docx", L".xlsx", L".pptx", L".hwpx", L".docm", L".xlsm", L".pptm",
    L".odt", L".ods",  L".odp",  L".epub", L".jar",  L".apk",  L".xps",
};

std::wstring Lower(const std::wstring& text) {
    std::wstring lower = text;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return lower;
}

// ---- PNG ----

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
constexpr size_t kSmallestPng = 33; // signature, IHDR and IEND

// ---- ZIP ----

// Local file header (little-endian):
//   offset size  meaning
//   0      4     signature 50 4B 03 04
//   6      2     general-purpose flags (bit 0 encrypted, bit 3 sizes in a data descriptor)
//   8      2     method (0 stored, 8 deflated)
//   10     2     MS-DOS time
//   12     2     MS-DOS date
//   14     4     CRC-32
//   18     4     compressed size (0xFFFFFFFF: ZIP64)
//   22     4     uncompressed size
//   26     2     name length (1-1024 taken)
//   28     2     extra length
//   30     -     name, extra, then the member's data
// Data descriptor after the data: optional signature 50 4B 07 08, CRC-32, compressed size,
// uncompressed size (4 bytes each).
constexpr uint32_t kZipInflateCap = 512u << 20;
constexpr size_t kMostMembers = 65535; // the end record's counts are 16 bits
constexpr uint16_t kEncrypted = 1;
constexpr uint16_t kDescriptor = 8;

struct KeptMember {
    uint32_t headerOffset = 0;
    uint32_t dataOffset = 0;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    std::string name;
};

void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void PutBytes(std::vector<uint8_t>& out, const void* bytes, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), p, p + count);
}

// What one plausible local header at n turns out to be, and where the scan goes on.
struct MemberScan {
    bool kept = false;
    size_t next = 0;
};

// A deflated member: kept when its stream decodes to the declared CRC and size (or, with a data
// descriptor, to the descriptor's CRC). Without a descriptor the declared compressed data must lie
// inside the file, or the rebuilt archive would declare bytes it does not hold.
MemberScan ScanDeflated(const std::vector<uint8_t>& data, KeptMember& m, size_t end,
                        std::vector<uint8_t>& out) {
    const size_t size = data.size();
    const size_t d = m.dataOffset;
    const bool descriptor = (m.flags & kDescriptor) != 0;
    if (!descriptor && m.compressedSize > size - d)
        return {false, d};
    const size_t available = size - d;
    const uint32_t input = static_cast<uint32_t>(
        descriptor && m.compressedSize == 0 ? available : std::min<size_t>(m.compressedSize, available));
    uint32_t consumed = 0;
    if (!Inflate(data.data() + d, input, out, kZipInflateCap, &consumed))
        return {false, d};
    const uint32_t crc = Crc32(out.data(), out.size());
    if (!descriptor) {
        if (crc != m.crc || out.size() != m.size)
            return {false, d};
        return {true, end};
    }
    size_t at = d + consumed;
    if (size - at >= 4 && LoadLE32(&data[at]) == 0x08074B50)
        at += 4;
    if (size - at < 12 || LoadLE32(&data[at]) != crc)
        return {false, d};
    m.crc = crc;
    m.compressedSize = consumed;
    m.size = static_cast<uint32_t>(out.size());
    return {true, at + 12};
}

MemberScan ScanMember(const std::vector<uint8_t>& data, KeptMember& m, std::vector<uint8_t>& out) {
    const size_t size = data.size();
    const size_t d = m.dataOffset;
    if ((m.flags & kEncrypted) != 0 || m.compressedSize == 0xFFFFFFFF)
        return {false, d};
    const bool inside = m.compressedSize <= size - d;
    const size_t end = inside ? d + m.compressedSize : size;
    if (m.method == 8)
        return ScanDeflated(data, m, end, out);
    if (m.method != 0 || (m.flags & kDescriptor) != 0 || !inside)
        return {false, d};
    if (Crc32(data.data() + d, m.compressedSize) != m.crc)
        return {false, d};
    // A stored member's bytes are its content: once their CRC holds, a differing size field is
    // the damage, and the rebuilt headers declare the size the bytes have.
    m.size = m.compressedSize;
    return {true, end};
}

// Every plausible local header in scan order; found counts them all, kept or not.
std::vector<KeptMember> ScanLocalHeaders(const std::vector<uint8_t>& data, size_t& found) {
    std::vector<KeptMember> kept;
    std::vector<uint8_t> out;
    const size_t size = data.size();
    found = 0;
    for (size_t n = 0; (n = NextZipLocalHeader(data.data(), size, n)) < size;) {
        const uint8_t* h = &data[n];
        const uint32_t nameLength = LoadLE16(h + 26);
        const uint32_t extraLength = LoadLE16(h + 28);
        ++found;
        KeptMember m;
        m.headerOffset = static_cast<uint32_t>(n);
        m.dataOffset = static_cast<uint32_t>(n + kZipLocalHeader + nameLength + extraLength);
        m.flags = LoadLE16(h + 6);
        m.method = LoadLE16(h + 8);
        m.time = LoadLE16(h + 10);
        m.date = LoadLE16(h + 12);
        m.crc = LoadLE32(h + 14);
        m.compressedSize = LoadLE32(h + 18);
        m.size = LoadLE32(h + 22);
        m.name.assign(reinterpret_cast<const char*>(h + kZipLocalHeader), nameLength);
        const MemberScan scan = ScanMember(data, m, out);
        if (scan.kept)
            kept.push_back(std::move(m));
        n = scan.next;
    }
    return kept;
}

void PutEntryFields(std::vector<uint8_t>& out, const KeptMember& m) {
    Put16(out, m.flags & ~kDescriptor);
    Put16(out, m.method);
    Put16(out, m.time);
    Put16(out, m.date);
    Put32(out, m.crc);
    Put32(out, m.compressedSize);
    Put32(out, m.size);
    Put16(out, static_cast<uint32_t>(m.name.size()));
    Put16(out, 0); // extra length
}

// The members with new local headers (sizes in place, no descriptor), a central directory and
// the end record. False when the archive would outgrow the 32-bit offsets of its records.
bool WriteArchive(const std::vector<uint8_t>& data, const std::vector<KeptMember>& members,
                  std::vector<uint8_t>& out) {
    uint64_t total = 22;
    for (const KeptMember& m : members)
        total += 2 * (46 + m.name.size()) + m.compressedSize;
    if (total > UINT32_MAX)
        return false;
    out.reserve(static_cast<size_t>(total));
    std::vector<uint32_t> offsets;
    offsets.reserve(members.size());
    for (const KeptMember& m : members) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        Put32(out, 0x04034B50);
        Put16(out, 20);
        PutEntryFields(out, m);
        PutBytes(out, m.name.data(), m.name.size());
        PutBytes(out, data.data() + m.dataOffset, m.compressedSize);
    }
    const uint32_t directory = static_cast<uint32_t>(out.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const KeptMember& m = members[i];
        Put32(out, 0x02014B50);
        Put16(out, 20); // made by
        Put16(out, 20); // needed
        PutEntryFields(out, m);
        Put16(out, 0); // comment length
        Put16(out, 0); // disk number
        Put16(out, 0); // internal attributes
        Put32(out, 0); // external attributes
        Put32(out, offsets[i]);
        PutBytes(out, m.name.data(), m.name.size());
    }
    const uint32_t directorySize = static_cast<uint32_t>(out.size()) - directory;
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>(members.size()));
    Put16(out, static_cast<uint32_t>(members.size()));
    Put32(out, directorySize);
    Put32(out, directory);
    Put16(out, 0);
    return true;
}

// ---- PDF ----

constexpr size_t kMostObjectDigits = 8;
constexpr uint32_t kMostObjectNumber = 5000000;
constexpr size_t kCatalogLook = 512;
constexpr uint32_t kNotFound = UINT32_MAX;

bool IsDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// The object number of an "N G obj" header at h, or 0 when none starts there.
uint32_t ObjectHeader(const std::vector<uint8_t>& data, size_t h) {
    const size_t size = data.size();
    size_t p = h;
    uint32_t number = 0;
    while (p < size && IsDigit(data[p])) {
        if (p - h == kMostObjectDigits)
            return 0;
        number = number * 10 + (data[p] - '0');
        ++p;
    }
    if (p == h || p >= size || data[p] != ' ')
        return 0;
    ++p;
    while (p < size && IsDigit(data[p]))
        ++p;
    if (p >= size || data[p] != ' ')
        return 0;
    ++p;
    if (size - p < 4 || std::memcmp(&data[p], "obj", 3) != 0)
        return 0;
    return number >= 1 && number <= kMostObjectNumber ? number : 0;
}

size_t Find(const uint8_t* begin, const uint8_t* end, const char* text) {
    const size_t length = std::strlen(text);
    for (const uint8_t* p = begin; end - p >= static_cast<std::ptrdiff_t>(length); ++p)
        if (std::memcmp(p, text, length) == 0)
            return static_cast<size_t>(p - begin);
    return static_cast<size_t>(end - begin);
}

// True when the object at h names itself a catalog between its "obj" and "endobj", within the
// first 512 bytes.
bool IsCatalog(const std::vector<uint8_t>& data, size_t h) {
    const uint8_t* begin = data.data() + h;
    const uint8_t* end = begin + std::min(kCatalogLook, data.size() - h);
    const uint8_t* body = begin + Find(begin, end, "obj");
    const uint8_t* bodyEnd = begin + Find(begin, end, "endobj");
    return body < bodyEnd && Find(body, bodyEnd, "/Catalog") < static_cast<size_t>(bodyEnd - body);
}

void PutText(std::vector<uint8_t>& out, const std::string& text) {
    PutBytes(out, text.data(), text.size());
}

} // namespace

bool RepairPng(std::vector<uint8_t>& data, std::wstring& note) {
    const size_t size = data.size();
    if (size < kSmallestPng || std::memcmp(data.data(), kPngSignature, 8) != 0)
        return false;
    size_t pos = 8;
    size_t goodEnd = 0;
    int imageChunks = 0;
    while (size - pos >= 12) {
        const uint32_t length = LoadBE32(&data[pos]);
        if (length > size - pos - 12)
            break;
        if (Crc32(&data[pos + 4], length + 4u) != LoadBE32(&data[pos + 8 + length]))
            break;
        if (std::memcmp(&data[pos + 4], "IEND", 4) == 0)
            return false;
        if (std::memcmp(&data[pos + 4], "IDAT", 4) == 0)
            ++imageChunks;
        pos += length + 12u;
        goodEnd = pos;
    }
    if (imageChunks == 0 || goodEnd == 0)
        return false;
    std::vector<uint8_t> repaired(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(goodEnd));
    PutBytes(repaired, kIend, sizeof kIend);
    data.swap(repaired);
    note = L"망가진 뒤쪽을 잘라 내고 앞쪽(그림 위쪽)만 살림";
    return true;
}

bool RepairZip(std::vector<uint8_t>& data, std::wstring& note) {
    if (data.size() > UINT32_MAX)
        return false;
    size_t found = 0;
    const std::vector<KeptMember> kept = ScanLocalHeaders(data, found);
    if (kept.empty() || kept.size() > kMostMembers)
        return false;
    if (kept.size() == found &&
        Check(data.data(), static_cast<uint32_t>(data.size()), L".zip") == static_cast<int>(Verdict::Intact))
        return false;
    std::vector<uint8_t> archive;
    if (!WriteArchive(data, kept, archive))
        return false;
    data.swap(archive);
    if (kept.size() == found)
        note = L"목차(중앙 디렉터리)를 다시 만듦";
    else
        note = L"온전한 내용 " + std::to_wstring(kept.size()) + L"/" + std::to_wstring(found) +
               L"개만 다시 묶음 (나머지는 손상)";
    return true;
}

bool RepairPdf(std::vector<uint8_t>& data, std::wstring& note) {
    const size_t size = data.size();
    if (size < 64 || std::memcmp(data.data(), "%PDF", 4) != 0)
        return false;
    std::vector<uint32_t> offsets; // by object number; kNotFound where no header was seen
    uint32_t catalog = 0;
    for (size_t h = 0; h + 9 < size; ++h) {
        if (h != 0 && data[h - 1] != '\r' && data[h - 1] != '\n')
            continue;
        const uint32_t number = ObjectHeader(data, h);
        if (number == 0)
            continue;
        if (number >= offsets.size())
            offsets.resize(number + 1, kNotFound);
        offsets[number] = static_cast<uint32_t>(h); // a later update of the object wins
        if (IsCatalog(data, h))
            catalog = number;
    }
    if (catalog == 0 || offsets.empty())
        return false;
    const size_t count = offsets.size();
    std::vector<uint8_t> out;
    out.reserve(size + 64 + 20 * count + 96);
    out.insert(out.end(), data.begin(), data.end());
    PutText(out, "\nxref\n0 " + std::to_string(count) + "\n0000000000 65535 f\r\n");
    char line[32];
    for (size_t n = 1; n < count; ++n) {
        if (offsets[n] == kNotFound) {
            PutText(out, "0000000000 65535 f\r\n");
            continue;
        }
        std::memcpy(line, "0000000000 00000 n\r\n", 20);
        for (uint32_t value = offsets[n], i = 10; value != 0; value /= 10)
            line[--i] = static_cast<char>('0' + value % 10);
        PutBytes(out, line, 20);
    }
    PutText(out, "trailer\n<< /Size " + std::to_string(count) + " /Root " + std::to_string(catalog) +
                     " 0 R >>\nstartxref\n" + std::to_string(size + 1) + "\n%%EOF\n");
    data.swap(out);
    note = L"개체 위치표(xref)를 다시 만듦";
    return true;
}

bool Repair(const std::wstring& ext, std::vector<uint8_t>& data, std::wstring& note, bool* outOfMemory) {
    if (outOfMemory)
        *outOfMemory = false;
    const std::wstring lower = Lower(ext);
    try {
        std::wstring repairNote;
        bool repaired = false;
        if (lower == L".jpg" || lower == L".jpeg" || lower == L".jpe")
            repaired = RepairJpeg(data, repairNote);
        else if (lower == L".png")
            repaired = RepairPng(data, repairNote);
        else if (lower == L".pdf")
            repaired = RepairPdf(data, repairNote);
        else
            for (const wchar_t* zip : kZipFamily)
                if (lower == zip)
                    repaired = RepairZip(data, repairNote);
        if (repaired)
            note.swap(repairNote);
        return repaired;
    } catch (const std::bad_alloc&) {
        if (outOfMemory)
            *outOfMemory = true;
        return false;
    }
}

} // namespace FileCheck
