// ZIP (PKWARE APPNOTE) and PDF (ISO 32000) checks.
//
// ZIP, numbers little-endian. End of central directory record, found from the back (a comment of up
// to 65,535 bytes may follow it):
//
// | offset | size | meaning                                     |
// |--------|------|---------------------------------------------|
// | 0      | 4    | signature 50 4B 05 06                       |
// | 10     | 2    | total number of entries (FFFF: ZIP64)       |
// | 12     | 4    | size of the central directory               |
// | 16     | 4    | offset of its start (FFFFFFFF: ZIP64)       |
// | 20     | 2    | comment length                              |
//
// Central directory record, 46 bytes, then name, extra field and comment:
//
// | offset | size | meaning                                     |
// |--------|------|---------------------------------------------|
// | 0      | 4    | signature 50 4B 01 02                       |
// | 8      | 2    | general-purpose flags (bit 0: encrypted)    |
// | 10     | 2    | method (0 stored, 8 deflated)               |
// | 16     | 4    | CRC-32 of the uncompressed data             |
// | 20     | 4    | compressed size                             |
// | 24     | 4    | uncompressed size                           |
// | 28     | 2    | name length                                 |
// | 30     | 2    | extra field length                          |
// | 32     | 2    | comment length                              |
// | 42     | 4    | offset of the local header                  |
//
// Local file header, 30 bytes, then name and extra field, then the member's data:
//
// | offset | size | meaning                                     |
// |--------|------|---------------------------------------------|
// | 0      | 4    | signature 50 4B 03 04                       |
// | 26     | 2    | name length                                 |
// | 28     | 2    | extra field length                          |
//
// Sizes and CRC come from the central directory alone: local sizes, data descriptors and the
// archive comment are not compared.
//
// PDF: "%PDF" at 0; the last 2 KiB hold "startxref", the decimal offset of the last cross-reference
// section, and "%%EOF". A classic section is "xref", subsection headers "first count", and 20-byte
// entries "oooooooooo ggggg n" (10-digit offset, 5-digit generation, n in use or f free), then
// "trailer". A linearized file opens with a dictionary "<< /Linearized 1 /L length ... >>" within its
// first 1,024 bytes, /L giving the length of the whole file as written.
#include "formats/zip_pdf.h"

#include <cstring>
#include <new>
#include <vector>

#include "formats/byte_reader.h"
#include "formats/crc32.h"
#include "formats/inflate.h"

namespace FileCheck {
namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kEndSize = 22;
constexpr uint32_t kEndSearch = kEndSize + 65535;
constexpr uint32_t kCentralSize = 46;
constexpr uint32_t kLocalSize = 30;

struct ZipEnd {
    uint32_t position = 0;
    uint16_t entries = 0;
    uint32_t directorySize = 0;
    uint32_t directoryOffset = 0;
};

// The end record nearest the end of the data; false when the last 65,557 bytes hold none.
bool FindZipEnd(const uint8_t* data, uint32_t size, ZipEnd& end) {
    const uint32_t lowest = size > kEndSearch ? size - kEndSearch : 0;
    for (uint32_t e = size - kEndSize + 1; e-- > lowest;) {
        if (LoadLE32(data + e) != kEndSignature)
            continue;
        end.position = e;
        end.entries = LoadLE16(data + e + 10);
        end.directorySize = LoadLE32(data + e + 12);
        end.directoryOffset = LoadLE32(data + e + 16);
        return true;
    }
    return false;
}

enum class Member { Verified, Skipped, Damaged };

// One deflated member: it must inflate to exactly its declared size with the directory's CRC. A
// cap of one byte more than declared lets a longer stream fail on its length, not on the cap.
Member CheckDeflated(const uint8_t* bytes, uint32_t compressed, uint32_t uncompressed, uint32_t crc,
                     std::vector<uint8_t>& out) {
    try {
        if (!Inflate(bytes, compressed, out, uncompressed + 1, nullptr))
            return Member::Damaged;
    } catch (const std::bad_alloc&) {
        // A member too large for this process's memory cannot be proven; the verdict of a file
        // must never become an exception in the scan or the recovery.
        return Member::Damaged;
    }
    if (out.size() != uncompressed || Crc32(out.data(), out.size()) != crc)
        return Member::Damaged;
    return Member::Verified;
}

// The central directory record at o (already known to lie inside the data) and its member.
// budget is what is left of the inflate budget.
Member CheckMember(const uint8_t* data, uint32_t size, uint64_t o, uint64_t& budget,
                   std::vector<uint8_t>& out) {
    const uint8_t* record = data + o;
    const uint16_t flags = LoadLE16(record + 8);
    const uint16_t method = LoadLE16(record + 10);
    const uint32_t crc = LoadLE32(record + 16);
    const uint32_t compressed = LoadLE32(record + 20);
    const uint32_t uncompressed = LoadLE32(record + 24);
    const uint64_t local = LoadLE32(record + 42);
    if (local > size || kLocalSize > size - local || LoadLE32(data + local) != kLocalSignature)
        return Member::Damaged;
    const uint64_t start = local + kLocalSize + LoadLE16(data + local + 26) + LoadLE16(data + local + 28);
    if (start > size || compressed > size - start)
        return Member::Damaged;
    if (flags & 1)
        return Member::Skipped;
    const uint8_t* bytes = data + start;
    if (method == 0) {
        if (compressed != uncompressed || Crc32(bytes, compressed) != crc)
            return Member::Damaged;
        return Member::Verified;
    }
    if (method != 8 || uncompressed > budget)
        return Member::Skipped;
    budget -= uncompressed;
    return CheckDeflated(bytes, compressed, uncompressed, crc, out);
}

// The start of needle's first occurrence in the n bytes at p, or n when there is none.
uint32_t Find(const uint8_t* p, uint32_t n, const char* needle) {
    const uint32_t length = static_cast<uint32_t>(std::strlen(needle));
    for (uint32_t i = 0; length <= n && i <= n - length; ++i)
        if (std::memcmp(p + i, needle, length) == 0)
            return i;
    return n;
}

// The start of needle's last occurrence in the n bytes at p, or n when there is none.
uint32_t FindLast(const uint8_t* p, uint32_t n, const char* needle) {
    const uint32_t length = static_cast<uint32_t>(std::strlen(needle));
    if (length > n)
        return n;
    for (uint32_t i = n - length + 1; i-- > 0;)
        if (std::memcmp(p + i, needle, length) == 0)
            return i;
    return n;
}

bool IsDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

bool IsLineSpace(uint8_t c) {
    return c == '\r' || c == '\n' || c == ' ';
}

// PDF white space (ISO 32000, 7.2.2).
bool IsPdfSpace(uint8_t c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Reads the decimal digits from p (at most n bytes) as a number that saturates at 2^63 rather
// than wrap, so that any oversized value stays larger than every file size.
uint64_t ReadDecimal(const uint8_t* p, uint32_t n) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < n && IsDigit(p[i]); ++i)
        value = value >= (1ull << 59) ? 1ull << 63 : value * 10 + (p[i] - '0');
    return value;
}

constexpr uint32_t kLinearizedWindow = 1024;

// The value of the key (such as "/L" or "/Prev", followed by white space, so that "/L" does not
// match "/Linearized") in the n bytes at p; -1 when the key is missing or its value is no number.
int64_t NumberOfKey(const uint8_t* p, uint32_t n, const char* key) {
    const uint32_t length = static_cast<uint32_t>(std::strlen(key));
    for (uint32_t i = 0; length < n && i < n - length; ++i) {
        if (std::memcmp(p + i, key, length) != 0 || !IsPdfSpace(p[i + length]))
            continue;
        uint32_t j = i + length;
        while (j < n && IsPdfSpace(p[j]))
            ++j;
        if (j == n || !IsDigit(p[j]))
            return -1;
        return static_cast<int64_t>(ReadDecimal(p + j, n - j));
    }
    return -1;
}

// The file length that the linearization dictionary at the start of the file gives (/L), or -1
// for a file that is not linearized. The dictionary lies wholly in the first 1,024 bytes.
int64_t LinearizedLength(const uint8_t* data, uint32_t size) {
    const uint32_t window = size < kLinearizedWindow ? size : kLinearizedWindow;
    const uint32_t at = Find(data, window, "/Linearized");
    if (at == window)
        return -1;
    return NumberOfKey(data + at, Find(data + at, window - at, ">>"), "/L");
}

// True when a linearized file is short of its length by no more than a last line end: it still
// ends with its end marker, and readers open it as it is.
bool OnlyLastLineEndMissing(const uint8_t* data, uint32_t size, int64_t length) {
    if (length - static_cast<int64_t>(size) > 2)
        return false;
    uint32_t end = size;
    while (end > 0 && (data[end - 1] == '\r' || data[end - 1] == '\n'))
        --end;
    return end >= 5 && std::memcmp(data + end - 5, "%%EOF", 5) == 0;
}

struct XrefCount {
    uint32_t entries = 0;
    uint32_t bad = 0;
    uint64_t trailer = 0; // where "trailer" begins; 0 when the walk ended before it
};

constexpr uint32_t kXrefEntry = 20;
constexpr uint32_t kMaxEntries = 400;
constexpr uint32_t kMaxLines = 4000;
constexpr uint32_t kObjectLook = 32;
constexpr uint32_t kOffsetDigits = 10;

// An in-use entry's offset must lead to an object header "N G obj" inside the file.
bool EntryPointsAtObject(const uint8_t* data, uint32_t size, const uint8_t* line) {
    for (uint32_t i = 0; i < kOffsetDigits; ++i)
        if (!IsDigit(line[i])) // a sign, a space or anything else is not an offset
            return false;
    const uint64_t offset = ReadDecimal(line, kOffsetDigits);
    if (offset > size || 8 > size - offset)
        return false;
    const uint32_t look = size - offset < kObjectLook ? static_cast<uint32_t>(size - offset) : kObjectLook;
    return IsDigit(data[offset]) && Find(data + offset, look, "obj") != look;
}

// The in-use entries of the classic table whose "xref" keyword ends at j, up to "trailer".
XrefCount CountXrefEntries(const uint8_t* data, uint32_t size, uint64_t j) {
    XrefCount count;
    for (uint32_t lines = 0; lines < kMaxLines; ++lines) {
        if (j > size || kXrefEntry > size - j || count.entries >= kMaxEntries)
            break;
        while (j < size && IsLineSpace(data[j]))
            ++j;
        if (size - j >= 4 && std::memcmp(data + j, "trai", 4) == 0) {
            count.trailer = j;
            break;
        }
        const uint64_t start = j;
        while (j < size && data[j] != '\r' && data[j] != '\n')
            ++j;
        const uint8_t* line = data + start;
        // A free entry ("f"), a subsection header or anything shorter is passed over.
        if (j - start < 18 || line[17] != 'n')
            continue;
        const bool zero = std::memcmp(line, "0000000000", kOffsetDigits) == 0;
        if (zero)
            continue;
        ++count.entries;
        if (!EntryPointsAtObject(data, size, line))
            ++count.bad;
    }
    return count;
}

constexpr uint32_t kPdfMinimum = 32;
constexpr uint32_t kTail = 2048;
constexpr uint32_t kTrailerLook = 1024;

// A linearized file's last startxref leads to the first page's small table; the table of every
// other object is the one its trailer's /Prev names. Its entries are counted with the first's, so
// that the whole file's objects are checked (one step only: earlier /Prev links of incremental
// updates are not followed). A /Prev that does not lead to a table counts as a bad entry.
void CountMainTable(const uint8_t* data, uint32_t size, XrefCount& count) {
    if (count.trailer == 0)
        return;
    const uint64_t left = size - count.trailer;
    const uint32_t look = left < kTrailerLook ? static_cast<uint32_t>(left) : kTrailerLook;
    const uint8_t* trailer = data + count.trailer;
    const int64_t prev = NumberOfKey(trailer, Find(trailer, look, "startxref"), "/Prev");
    if (prev < 0)
        return;
    const uint64_t main = static_cast<uint64_t>(prev);
    if (main > size || 4 > size - main || std::memcmp(data + main, "xref", 4) != 0) {
        ++count.entries;
        ++count.bad;
        return;
    }
    const XrefCount more = CountXrefEntries(data, size, main + 4);
    count.entries += more.entries;
    count.bad += more.bad;
}

} // namespace

Verdict CheckZip(const uint8_t* data, uint32_t size) {
    // An archive opens with its first member's local header, or, without members, with the end
    // record itself.
    if (size < kEndSize || (LoadLE32(data) != kLocalSignature && LoadLE32(data) != kEndSignature))
        return Verdict::Damaged;
    ZipEnd end;
    if (!FindZipEnd(data, size, end))
        return Verdict::Damaged;
    if (end.directoryOffset == 0xFFFFFFFF || end.entries == 0xFFFF)
        return Verdict::Unknown;
    if (end.directorySize > end.position || end.directoryOffset > end.position - end.directorySize)
        return Verdict::Damaged;
    if (end.entries == 0)
        return Verdict::Unknown;
    if (LoadLE32(data) != kLocalSignature)
        return Verdict::Damaged;

    uint32_t verified = 0;
    uint64_t budget = kZipInflateBudget;
    uint64_t o = end.directoryOffset;
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < end.entries; ++i) {
        if (o > size || kCentralSize > size - o || LoadLE32(data + o) != kCentralSignature)
            return Verdict::Damaged;
        const Member member = CheckMember(data, size, o, budget, out);
        if (member == Member::Damaged)
            return Verdict::Damaged;
        // An empty member (a folder, an empty file) proves nothing of the archive: zip -e leaves
        // those unencrypted, and an archive whose every member with content is encrypted must not
        // pass for intact.
        if (member == Member::Verified && LoadLE32(data + o + 24) > 0)
            ++verified;
        o += kCentralSize + LoadLE16(data + o + 28) + LoadLE16(data + o + 30) + LoadLE16(data + o + 32);
    }
    return verified > 0 ? Verdict::Intact : Verdict::Unknown;
}

Verdict CheckPdf(const uint8_t* data, uint32_t size) {
    if (size < kPdfMinimum || std::memcmp(data, "%PDF", 4) != 0)
        return Verdict::Damaged;
    // A cut that ends just after a linearized file's first-page trailer leaves a whole-looking
    // piece (end marker, startxref, a table of the first page's objects): only the length the
    // dictionary gives tells it from the complete file. A shorter length is no fault, since
    // incremental updates append to a linearized file without rewriting its dictionary.
    const int64_t linearized = LinearizedLength(data, size);
    if (linearized > static_cast<int64_t>(size) && !OnlyLastLineEndMissing(data, size, linearized))
        return Verdict::Damaged;

    const uint32_t tailSize = size < kTail ? size : kTail;
    const uint8_t* tail = data + (size - tailSize);
    if (Find(tail, tailSize, "%%EOF") == tailSize)
        return Verdict::Damaged;
    uint32_t t = FindLast(tail, tailSize, "startxref");
    if (t == tailSize)
        return Verdict::Unknown;
    t += 9;
    while (t < tailSize && IsLineSpace(tail[t]))
        ++t;
    if (t == tailSize || !IsDigit(tail[t]))
        return Verdict::Damaged;
    const uint64_t xref = ReadDecimal(tail + t, tailSize - t);
    if (xref > size || 4 > size - xref)
        return Verdict::Damaged;

    if (std::memcmp(data + xref, "xref", 4) != 0) {
        const uint32_t look = size - xref < kObjectLook ? static_cast<uint32_t>(size - xref) : kObjectLook;
        // A cross-reference stream is an object, whose header starts with its number; this check
        // does not read streams.
        const bool object = IsDigit(data[xref]) && Find(data + xref, look, "obj") != look;
        return object ? Verdict::Unknown : Verdict::Damaged;
    }
    XrefCount count = CountXrefEntries(data, size, xref + 4);
    if (linearized >= 0)
        CountMainTable(data, size, count);
    if (count.entries == 0)
        return Verdict::Unknown;
    return count.bad > 0 ? Verdict::Damaged : Verdict::Intact;
}

size_t NextZipLocalHeader(const uint8_t* data, size_t size, size_t from) {
    constexpr uint32_t kMostName = 1024;
    for (size_t n = from; size >= kZipLocalHeader && n <= size - kZipLocalHeader;) {
        const uint8_t* h = data + n;
        if (LoadLE32(h) != 0x04034B50) {
            ++n;
            continue;
        }
        const uint32_t nameLength = LoadLE16(h + 26);
        const uint32_t extraLength = LoadLE16(h + 28);
        if (nameLength >= 1 && nameLength <= kMostName && nameLength + extraLength <= size - n - kZipLocalHeader)
            return n;
        n += 4;
    }
    return size;
}

} // namespace FileCheck
