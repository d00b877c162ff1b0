// DEFLATE decoding (RFC 1951, raw streams without a zlib or gzip wrapper): the one decoder behind
// the ZIP and HWP checks, the ZIP repair and text extraction. Strict and small: symbols are decoded
// bit by bit through canonical code tables, and the whole output is the history window. Any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace FileCheck {

// Decodes the raw DEFLATE stream in the srcLen bytes at src into out (cleared first; its allocation
// stays). True once a block with the final bit has been decoded whole; consumed, when not null,
// then gets the number of input bytes the stream took (the last, partly used byte included).
// False on any rule broken, on input that runs out, or when the output would pass outCap bytes;
// out then holds what was decoded before the failure and consumed is left alone. Reads no byte at
// or past srcLen. Only a failing allocation of out throws (std::bad_alloc).
bool Inflate(const uint8_t* src, uint32_t srcLen, std::vector<uint8_t>& out, uint32_t outCap,
             uint32_t* consumed);

// The steps of Inflate, declared here so that the tests can reach each rule on its own.

// Bits of the input, least-significant bit of each byte first. Bytes are taken only when a bit of
// them is needed, so pos is always the count of bytes from which bits were taken.
struct BitReader {
    const uint8_t* src = nullptr;
    uint32_t srcLen = 0;
    uint32_t pos = 0;
    uint32_t bitBuf = 0;    // the bits not yet taken, next bit lowest
    int bitCount = 0;       // how many of bitBuf's bits are valid (below 8 between calls)
    bool exhausted = false; // set once more bits were asked for than remained
};

// The next count bits (0 to 16) as a number, first bit lowest; 0 with the exhausted flag set when
// the input holds fewer.
uint32_t ReadBits(BitReader& in, int count);

// A canonical Huffman code: how many codes each length 1-15 has (count[0]: symbols without a
// code), and the symbols ordered by code length, then by value.
struct HuffmanCode {
    uint16_t count[16] = {};
    uint16_t symbol[288] = {};
};

// Builds code from n code lengths (n at most 288, each 0-15). Returns 0 for a complete code or
// for one without any code, a negative value for an over-subscribed set of lengths, and the number
// of codes left unused (positive) for an incomplete one.
int BuildHuffman(HuffmanCode& code, const uint8_t* lengths, int n);

// Reads one symbol coded with code; -1 when 15 bits form no code or the input runs out.
int DecodeSymbol(BitReader& in, const HuffmanCode& code);

// Decodes the literal, length and distance symbols of one block up to its end-of-block symbol,
// appending to out within outCap. False on any error.
bool InflateCodes(BitReader& in, std::vector<uint8_t>& out, uint32_t outCap, const HuffmanCode& lengths,
                  const HuffmanCode& distances);

} // namespace FileCheck
