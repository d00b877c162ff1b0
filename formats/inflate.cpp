#include "formats/inflate.h"

#include <cstddef>

namespace FileCheck {
namespace {

// Length symbols 257-285: base length and extra bits (RFC 1951, 3.2.5).
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Distance symbols 0-29: base distance and extra bits.
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic block stores the lengths of its code-length code (3.2.7).
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int kMaxLiteralCodes = 286;
constexpr int kMaxDistanceCodes = 30;

struct FixedCodes {
    HuffmanCode lengths;
    HuffmanCode distances;
};

// The codes of 3.2.6, built once for the whole process and only read afterwards.
const FixedCodes& Fixed() {
    static const FixedCodes codes = [] {
        FixedCodes fixed;
        uint8_t lengths[288];
        for (int i = 0; i < 288; ++i)
            lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        BuildHuffman(fixed.lengths, lengths, 288);
        // 30 codes of length 5: the bit patterns of symbols 30 and 31 form no code, so they fail.
        for (int i = 0; i < 30; ++i)
            lengths[i] = 5;
        BuildHuffman(fixed.distances, lengths, 30);
        return fixed;
    }();
    return codes;
}

// A stored block: LEN, its ones' complement NLEN, then LEN bytes, from the next byte boundary.
bool CopyStored(BitReader& in, std::vector<uint8_t>& out, uint32_t outCap) {
    // Between calls the buffer holds only what is left of the last byte taken.
    in.bitBuf = 0;
    in.bitCount = 0;
    if (in.srcLen - in.pos < 4)
        return false;
    const uint8_t* p = in.src + in.pos;
    const uint32_t length = p[0] | p[1] << 8;
    const uint32_t complement = p[2] | p[3] << 8;
    in.pos += 4;
    if (complement != (~length & 0xFFFF))
        return false;
    if (length > in.srcLen - in.pos || length > outCap - out.size())
        return false;
    out.insert(out.end(), in.src + in.pos, in.src + in.pos + length);
    in.pos += length;
    return true;
}

// Accepts a literal/length or distance code only when it is complete, or incomplete with a single
// code (a block that uses one distance), or, for distances, empty (a block of literals only).
bool UsableCode(int left, const HuffmanCode& code, int n) {
    if (left < 0)
        return false;
    return left == 0 || n - code.count[0] == 1;
}

// A dynamic block's header: the code-length code, then the literal/length and distance lengths.
bool ReadDynamicCodes(BitReader& in, HuffmanCode& lengthCode, HuffmanCode& distanceCode) {
    const int literals = static_cast<int>(ReadBits(in, 5)) + 257;
    const int distances = static_cast<int>(ReadBits(in, 5)) + 1;
    const int codeLengths = static_cast<int>(ReadBits(in, 4)) + 4;
    if (in.exhausted || literals > kMaxLiteralCodes || distances > kMaxDistanceCodes)
        return false;

    uint8_t codeLengthLengths[19] = {};
    for (int i = 0; i < codeLengths; ++i)
        codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(ReadBits(in, 3));
    if (in.exhausted)
        return false;
    HuffmanCode codeLengthCode;
    if (BuildHuffman(codeLengthCode, codeLengthLengths, 19) != 0)
        return false;

    uint8_t lengths[kMaxLiteralCodes + kMaxDistanceCodes] = {};
    const int total = literals + distances;
    int index = 0;
    while (index < total) {
        const int symbol = DecodeSymbol(in, codeLengthCode);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[index++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        int repeat = 0;
        if (symbol == 16) {
            if (index == 0)
                return false;
            value = lengths[index - 1];
            repeat = 3 + static_cast<int>(ReadBits(in, 2));
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(ReadBits(in, 3));
        } else {
            repeat = 11 + static_cast<int>(ReadBits(in, 7));
        }
        if (in.exhausted || repeat > total - index)
            return false;
        for (int i = 0; i < repeat; ++i)
            lengths[index++] = value;
    }
    // Without an end-of-block code the block could never end.
    if (lengths[256] == 0)
        return false;
    if (!UsableCode(BuildHuffman(lengthCode, lengths, literals), lengthCode, literals))
        return false;
    return UsableCode(BuildHuffman(distanceCode, lengths + literals, distances), distanceCode, distances);
}

} // namespace

uint32_t ReadBits(BitReader& in, int count) {
    while (in.bitCount < count) {
        if (in.pos == in.srcLen) {
            in.exhausted = true;
            return 0;
        }
        in.bitBuf |= static_cast<uint32_t>(in.src[in.pos++]) << in.bitCount;
        in.bitCount += 8;
    }
    const uint32_t value = in.bitBuf & ((1u << count) - 1);
    in.bitBuf >>= count;
    in.bitCount -= count;
    return value;
}

int BuildHuffman(HuffmanCode& code, const uint8_t* lengths, int n) {
    for (uint16_t& c : code.count)
        c = 0;
    for (int i = 0; i < n; ++i)
        ++code.count[lengths[i]];
    if (code.count[0] == n)
        return 0;

    // Each length doubles the codes available; those taken by this length are gone for longer ones.
    int left = 1;
    for (int len = 1; len < 16; ++len) {
        left = left * 2 - code.count[len];
        if (left < 0)
            return left;
    }

    uint16_t offset[16];
    offset[1] = 0;
    for (int len = 1; len < 15; ++len)
        offset[len + 1] = static_cast<uint16_t>(offset[len] + code.count[len]);
    for (int i = 0; i < n; ++i)
        if (lengths[i] != 0)
            code.symbol[offset[lengths[i]]++] = static_cast<uint16_t>(i);
    return left;
}

int DecodeSymbol(BitReader& in, const HuffmanCode& code) {
    // Huffman codes are packed first bit first, so the code grows one bit at a time; the codes of
    // each length are consecutive numbers starting at first, their symbols at index.
    uint32_t buffer = in.bitBuf;
    int available = in.bitCount;
    int value = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len < 16; ++len) {
        if (available == 0) {
            if (in.pos == in.srcLen) {
                in.exhausted = true;
                return -1;
            }
            buffer = in.src[in.pos++];
            available = 8;
        }
        value |= buffer & 1;
        buffer >>= 1;
        --available;
        const int count = code.count[len];
        if (value - first < count) {
            in.bitBuf = buffer;
            in.bitCount = available;
            return code.symbol[index + value - first];
        }
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    in.bitBuf = buffer;
    in.bitCount = available;
    return -1;
}

bool InflateCodes(BitReader& in, std::vector<uint8_t>& out, uint32_t outCap, const HuffmanCode& lengths,
                  const HuffmanCode& distances) {
    for (;;) {
        int symbol = DecodeSymbol(in, lengths);
        if (symbol < 0)
            return false;
        if (symbol < 256) {
            if (out.size() >= outCap)
                return false;
            out.push_back(static_cast<uint8_t>(symbol));
            continue;
        }
        if (symbol == 256)
            return true;
        symbol -= 257;
        if (symbol >= 29) // 286 and 287 have codes in fixed blocks but no meaning
            return false;
        const uint32_t length = kLengthBase[symbol] + ReadBits(in, kLengthExtra[symbol]);
        const int distanceSymbol = DecodeSymbol(in, distances);
        if (distanceSymbol < 0 || distanceSymbol >= 30)
            return false;
        const uint32_t distance =
            kDistanceBase[distanceSymbol] + ReadBits(in, kDistanceExtra[distanceSymbol]);
        if (in.exhausted)
            return false;
        const size_t have = out.size();
        if (distance > have || length > outCap - have)
            return false;
        out.resize(have + length);
        // Byte by byte, so that a distance shorter than the length repeats the pattern.
        uint8_t* to = out.data() + have;
        const uint8_t* from = to - distance;
        for (uint32_t i = 0; i < length; ++i)
            to[i] = from[i];
    }
}

bool Inflate(const uint8_t* src, uint32_t srcLen, std::vector<uint8_t>& out, uint32_t outCap,
             uint32_t* consumed) {
    out.clear();
    const FixedCodes& fixed = Fixed();
    BitReader in;
    in.src = src;
    in.srcLen = srcLen;
    for (;;) {
        const uint32_t last = ReadBits(in, 1);
        const uint32_t type = ReadBits(in, 2);
        if (in.exhausted)
            return false;
        bool decoded = false;
        if (type == 0) {
            decoded = CopyStored(in, out, outCap);
        } else if (type == 1) {
            decoded = InflateCodes(in, out, outCap, fixed.lengths, fixed.distances);
        } else if (type == 2) {
            HuffmanCode lengthCode;
            HuffmanCode distanceCode;
            decoded = ReadDynamicCodes(in, lengthCode, distanceCode) &&
                      InflateCodes(in, out, outCap, lengthCode, distanceCode);
        }
        if (!decoded)
            return false;
        if (last) {
            if (consumed)
                *consumed = in.pos;
            return true;
        }
    }
}

} // namespace FileCheck
