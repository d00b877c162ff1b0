#include "formats/crc32.h"

#include <array>

namespace FileCheck {
namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// tables[0] is the byte-wise table; tables[k][n] is the CRC of byte n followed by k zero bytes,
// so that eight bytes are taken with eight independent look-ups instead of a chain of eight.
constexpr Tables MakeTables() {
    Tables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (size_t k = 1; k < 8; ++k)
            tables[k][n] = tables[0][tables[k - 1][n] & 0xFF] ^ (tables[k - 1][n] >> 8);
    return tables;
}

constexpr Tables kTables = MakeTables();

uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

} // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t previous) {
    uint32_t c = ~previous;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint32_t low = LoadLE32(data + i) ^ c;
        const uint32_t high = LoadLE32(data + i + 4);
        c = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
            kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
            kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
    }
    for (; i < size; ++i)
        c = kTables[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

} // namespace FileCheck
