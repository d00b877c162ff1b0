// PNG and GIF checks: the chunk chain with its CRCs, and the block structure of a GIF.
//
// PNG: an 8-byte signature 89 50 4E 47 0D 0A 1A 0A, then chunks, numbers big-endian:
//
// | offset | size | meaning                                            |
// |--------|------|----------------------------------------------------|
// | 0      | 4    | data length n                                      |
// | 4      | 4    | type ("IHDR", "IDAT", "IEND", ...)                 |
// | 8      | n    | data                                               |
// | 8 + n  | 4    | CRC-32 of the type and the data                    |
//
// GIF: a 13-byte header, numbers little-endian:
//
// | offset | size | meaning                                                        |
// |--------|------|----------------------------------------------------------------|
// | 0      | 6    | "GIF87a" or "GIF89a"                                           |
// | 6      | 4    | logical screen width, height                                   |
// | 10     | 1    | flags: bit 7 global colour table, bits 0-2 its size 2^(n+1)     |
// | 11     | 2    | background colour, aspect ratio                                |
//
// then the global colour table (3 bytes per colour) and blocks, each opened by one byte:
// 0x21 extension (label byte, then sub-blocks), 0x2C image (a 10-byte descriptor whose byte 9 has
// the local colour table's flag and size as above, the table, the LZW minimum code size, then
// sub-blocks), 0x3B trailer. Sub-blocks are a length byte and that many bytes, ended by a zero
// length.
#include "formats/png_gif.h"

#include <cstring>

#include "formats/byte_reader.h"
#include "formats/crc32.h"

namespace FileCheck {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kPngMinimum = 20; // signature and one chunk without data
constexpr uint32_t kChunkOverhead = 12;
constexpr uint32_t kGifHeader = 13;

uint32_t ColourTableBytes(uint8_t flags) {
    return flags & 0x80 ? 3u << ((flags & 7) + 1) : 0;
}

// Walks a sub-block chain from q; on success *next is the byte after its zero length, which must
// lie inside the data (a trailer at least has to follow).
bool SkipSubBlocks(const uint8_t* data, uint32_t size, uint32_t q, uint32_t* next) {
    while (q < size) {
        const uint8_t n = data[q++];
        if (n == 0) {
            *next = q;
            return q < size;
        }
        if (n > size - q)
            return false;
        q += n;
    }
    return false;
}

} // namespace

Verdict CheckPng(const uint8_t* data, uint32_t size) {
    if (size < sizeof kPngSignature || std::memcmp(data, kPngSignature, sizeof kPngSignature) != 0)
        return Verdict::Damaged;
    if (size < kPngMinimum)
        return Verdict::Damaged;
    // Invariant at the top of the loop: a whole chunk without data fits, size - pos >= 12.
    uint32_t pos = sizeof kPngSignature;
    for (;;) {
        const uint32_t length = LoadBE32(data + pos);
        if (length > size - pos - kChunkOverhead)
            return Verdict::Damaged;
        if (Crc32(data + pos + 4, size_t{length} + 4) != LoadBE32(data + pos + 8 + length))
            return Verdict::Damaged;
        if (std::memcmp(data + pos + 4, "IEND", 4) == 0)
            return Verdict::Intact;
        pos += length + kChunkOverhead;
        if (kChunkOverhead > size - pos)
            return Verdict::Damaged;
    }
}

Verdict CheckGif(const uint8_t* data, uint32_t size) {
    if (size < kGifHeader + 1 || std::memcmp(data, "GIF8", 4) != 0)
        return Verdict::Damaged;
    if (!(data[4] == '7' || data[4] == '9') || data[5] != 'a')
        return Verdict::Damaged;
    uint32_t i = kGifHeader + ColourTableBytes(data[10]);
    uint32_t images = 0;
    while (i < size) {
        uint32_t blocks;
        switch (data[i]) {
        case 0x3B:
            return images > 0 ? Verdict::Intact : Verdict::Damaged;
        case 0x21:
            if (size - i < 2)
                return Verdict::Damaged;
            blocks = i + 2;
            break;
        case 0x2C: {
            if (size - i < 10)
                return Verdict::Damaged;
            const uint32_t table = ColourTableBytes(data[i + 9]);
            if (table >= size - i - 10)
                return Verdict::Damaged;
            const uint32_t p = i + 10 + table;
            if (data[p] < 2 || data[p] > 12)
                return Verdict::Damaged;
            ++images;
            blocks = p + 1;
            break;
        }
        default:
            return Verdict::Damaged;
        }
        if (!SkipSubBlocks(data, size, blocks, &i))
            return Verdict::Damaged;
    }
    return Verdict::Damaged;
}

} // namespace FileCheck
