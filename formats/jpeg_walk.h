// The JPEG entropy walk: how far a JPEG file is intact, found by following its marker segments and
// decoding every Huffman symbol of its scans (no dequantising, no transform). Pure over bytes; any
// thread.
#pragma once

#include <cstdint>
#include <vector>

namespace FileCheck {

// One Huffman code of a JPEG table: its bits in the low `length` bits of `code`.
struct JpegCode {
    uint16_t code = 0;
    uint8_t length = 0;
};

// What the walk found. Offsets count from the start of the buffer.
struct JpegScan {
    int32_t firstDamage = -1; // the first damaged byte; -1 when none; the size when the data ran out
    uint32_t endOffset = 0;   // just past the end-of-image marker when it was reached, else 0
    bool complete = false;    // the end-of-image marker came after a frame header, with no damage before
    bool decodable = true;    // false for a frame that is not sequential Huffman (progressive, arithmetic,
                              // lossless, hierarchical) or has a height of 0: the walk cannot judge it
    uint32_t lastGood = 0;    // the entropy-coded data are known good up to here
    uint32_t restartInterval = 0; // MCUs per restart interval from the last DRI segment; 0 = none
    uint64_t mcuCount = 0;        // MCUs of the last scan
    uint32_t intervalStart = 0;   // the first entropy-coded byte of the current restart interval
    uint64_t restartCount = 0;    // restart markers passed in the last scan
    uint32_t nextRestart = 0;     // number (0-7) of the restart marker due next
    // For the last scan, per block of an MCU in MCU order, the code of DC difference category 0
    // followed by the code of AC end-of-block: what re-encodes a block as flat. Empty when a table
    // of the scan has no code for symbol 0.
    std::vector<JpegCode> zeroCodes;
};

// Walks the size bytes at data. Only sequential Huffman frames (SOF0, SOF1) are followed.
JpegScan ScanJpeg(const uint8_t* data, uint32_t size);

} // namespace FileCheck
