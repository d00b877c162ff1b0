// Byte edits of JPEG files for the length tests: where the first scan's data begins, and a file
// with foreign bytes inserted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jpegedit {

// The first byte of a JPEG's first scan's entropy-coded data (just past its SOS segment); 0 when
// the segments end before one.
inline size_t ScanDataStart(const std::vector<uint8_t>& jpeg) {
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        size_t length = jpeg[pos + 2] << 8 | jpeg[pos + 3];
        if (jpeg[pos + 1] == 0xDA)
            return pos + 2 + length;
        pos += 2 + length;
    }
    return 0;
}

inline std::vector<uint8_t> WithInsert(const std::vector<uint8_t>& file, size_t at,
                                       const std::vector<uint8_t>& insert) {
    std::vector<uint8_t> out(file.begin(), file.begin() + at);
    out.insert(out.end(), insert.begin(), insert.end());
    out.insert(out.end(), file.begin() + at, file.end());
    return out;
}

} // namespace jpegedit
