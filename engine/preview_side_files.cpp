#include "engine/preview_side_files.h"

#include "formats/text_extract.h"
#include "storage/byte_order.h"

namespace Ntfs {
namespace {

constexpr uint32_t kSmallestPreview = 128;
constexpr uint32_t kMostThumbnailEntries = 64;

// A TIFF block's 16-bit value at offset in its byte order; 0 past the block.
uint16_t ExifU16(const uint8_t* block, uint32_t length, bool littleEndian, uint32_t offset) {
    if (offset > length || length - offset < 2)
        return 0;
    const uint8_t* p = block + offset;
    return static_cast<uint16_t>(littleEndian ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
}

// The first APP1 segment that is an EXIF block, before the first scan: its TIFF block's offset and
// length. Later APP1 segments are never looked at, as a camera writes its EXIF block first.
bool FindExifBlock(const uint8_t* data, size_t size, size_t& tiff, uint32_t& length) {
    if (size < 6 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    size_t p = 2;
    for (;;) {
        if (data[p] != 0xFF)
            return false;
        const uint8_t code = data[p + 1];
        if (code == 0xDA || code == 0xD9)
            return false;
        const uint32_t segment = static_cast<uint32_t>(data[p + 2] << 8 | data[p + 3]);
        if (segment < 2 || segment > size - p - 2)
            return false;
        if (code == 0xE1 && segment - 2 > 14 && data[p + 4] == 'E' && data[p + 5] == 'x' &&
            data[p + 6] == 'i' && data[p + 7] == 'f' && data[p + 8] == 0 && data[p + 9] == 0) {
            tiff = p + 10;
            length = segment - 8;
            return true;
        }
        const size_t next = p + 2 + segment;
        if (size - next < 4)
            return false;
        p = next;
    }
}

} // namespace

uint32_t ExifU32(const uint8_t* block, uint32_t length, bool littleEndian, uint32_t offset) {
    if (offset > length || length - offset < 4)
        return 0;
    const uint8_t* p = block + offset;
    return littleEndian ? LoadLE32(p)
                        : static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                              static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// TIFF block of an EXIF segment (offsets from its start, in its byte order):
//   0   2   "II" little-endian or "MM" big-endian
//   4   4   offset D0 of the first directory (the main picture's)
//   D   2   entry count N, then N entries of 12 bytes, then the 4-byte offset of the next directory
// An entry: tag (2), type (2; 3 = SHORT), count (4), value or offset (4; a SHORT sits in the first
// two of these bytes). The second directory describes the thumbnail: tag 0x0201 its offset in
// the block, 0x0202 its length.
bool FindExifPreview(const uint8_t* data, size_t size, size_t& offset, uint32_t& length) {
    size_t tiff = 0;
    uint32_t t = 0;
    if (!FindExifBlock(data, size, tiff, t))
        return false;
    const uint8_t* block = data + tiff;
    bool little;
    if (block[0] == 'I' && block[1] == 'I')
        little = true;
    else if (block[0] == 'M' && block[1] == 'M')
        little = false;
    else
        return false;
    const uint32_t d0 = ExifU32(block, t, little, 4);
    if (d0 < 8 || d0 > t - 2)
        return false;
    const uint64_t nextAt = d0 + 2 + 12ull * ExifU16(block, t, little, d0);
    if (nextAt > UINT32_MAX)
        return false;
    const uint32_t d1 = ExifU32(block, t, little, static_cast<uint32_t>(nextAt));
    if (d1 < 8 || d1 > t - 2)
        return false;
    const uint32_t entries = ExifU16(block, t, little, d1);
    uint32_t pictureOffset = 0, pictureLength = 0;
    for (uint32_t i = 0; i < entries && i < kMostThumbnailEntries; ++i) {
        const uint32_t e = d1 + 2 + 12 * i; // below 2^32: d1 <= t - 2 and i < 64
        const uint16_t tag = ExifU16(block, t, little, e);
        uint32_t value;
        if (e > t || t - e < 4)
            value = ExifU32(block, t, little, e + 8);
        else if (ExifU16(block, t, little, e + 2) == 3)
            value = ExifU16(block, t, little, e + 8);
        else
            value = ExifU32(block, t, little, e + 8);
        if (tag == 0x0201)
            pictureOffset = value;
        else if (tag == 0x0202)
            pictureLength = value;
    }
    if (pictureOffset == 0 || pictureLength < kSmallestPreview || pictureLength > t ||
        pictureOffset > t - pictureLength)
        return false;
    if (block[pictureOffset] != 0xFF || block[pictureOffset + 1] != 0xD8)
        return false;
    offset = tiff + pictureOffset;
    length = pictureLength;
    return true;
}

namespace {

// UTF-16 units to UTF-8; a surrogate without its partner becomes U+FFFD, as the system's
// conversion makes it.
void PutUtf8(const std::wstring& text, std::string& out) {
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]) & 0xFFFF;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && (text[i + 1] & 0xFC00) == 0xDC00) {
            c = 0x10000 + ((c - 0xD800) << 10) + ((static_cast<uint32_t>(text[i + 1]) & 0x3FF));
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        FileCheck::PutUtf8(c, out);
    }
}

} // namespace

std::string TextFileBytes(const std::wstring& originalName, const std::wstring& text) {
    std::string bytes = "\xEF\xBB\xBF";
    PutUtf8(L"Kelvora: 손상된 파일에서 읽을 수 있는 글만 뽑았습니다. 서식·그림·표 모양은 없습니다.\r\n원본 "
            L"파일: " +
                originalName + L"\r\n\r\n" + text,
            bytes);
    return bytes;
}

std::wstring PathStem(const std::wstring& path) {
    const size_t dot = path.rfind(L'.');
    const size_t slash = path.rfind(L'\\');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && slash > dot))
        return path;
    return path.substr(0, dot);
}

} // namespace Ntfs
