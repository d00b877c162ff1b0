#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "formats/crc32.h"
#include "formats/inflate.h"
#include "tests/formats/corpus_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Streams made by zlib at test time (tests/fixtures/deflate_corpus.py).
const std::string kDir = "formats/deflate/";

// Bits written as a DEFLATE stream packs them: numbers first bit lowest, Huffman codes first bit
// highest.
struct BitWriter {
    Bytes bytes;
    int used = 8;

    void Put(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= ((value >> i) & 1) << used++;
        }
    }
    void PutCode(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i)
            Put(code >> i, 1);
    }
};

// The canonical codes of a set of code lengths (RFC 1951, 3.2.2).
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    int count[16] = {};
    for (int length : lengths)
        ++count[length];
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i] != 0)
            codes[i] = next[lengths[i]]++;
    return codes;
}

// A Huffman code to write symbols with.
struct Code {
    std::vector<int> lengths;
    std::vector<uint32_t> codes;

    explicit Code(std::vector<int> l) : lengths(std::move(l)), codes(CanonicalCodes(lengths)) {}
    void Write(BitWriter& w, int symbol) const { w.PutCode(codes[symbol], lengths[symbol]); }
};

Code FixedLiterals() {
    std::vector<int> lengths(288);
    for (int i = 0; i < 288; ++i)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return Code(lengths);
}

// One item of the code-length sequence: a symbol 0-18 and the value of its extra bits.
struct LengthItem {
    int symbol;
    uint32_t extra = 0;
};

constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block header with the code-length code lengths given (indexed by symbol, all 19 are
// written) and the code-length sequence as it stands, right or wrong.
void PutDynamicHeader(BitWriter& w, bool final, int literals, int distances,
                      const std::vector<int>& clLengths, const std::vector<LengthItem>& items) {
    w.Put(final, 1);
    w.Put(2, 2);
    w.Put(literals - 257, 5);
    w.Put(distances - 1, 5);
    w.Put(19 - 4, 4);
    for (int symbol : kOrder)
        w.Put(clLengths[symbol], 3);
    const Code code(clLengths);
    for (const LengthItem& item : items) {
        code.Write(w, item.symbol);
        if (item.symbol == 16)
            w.Put(item.extra, 2);
        else if (item.symbol == 17)
            w.Put(item.extra, 3);
        else if (item.symbol == 18)
            w.Put(item.extra, 7);
    }
}

// The header of a dynamic block whose literal/length and distance lengths are listed plainly,
// each written with a code-length code that gives the lengths 0-15 four bits each.
void PutDynamicHeader(BitWriter& w, bool final, const std::vector<int>& literalLengths,
                      const std::vector<int>& distanceLengths) {
    std::vector<int> clLengths(19, 0);
    for (int i = 0; i < 16; ++i)
        clLengths[i] = 4;
    std::vector<LengthItem> items;
    for (int length : literalLengths)
        items.push_back({length});
    for (int length : distanceLengths)
        items.push_back({length});
    PutDynamicHeader(w, final, static_cast<int>(literalLengths.size()),
                     static_cast<int>(distanceLengths.size()), clLengths, items);
}

// Literal/length lengths where 'a' (97), 'b' (98), the end of block and length symbol 257 (3 bytes)
// take two bits each: a complete code of four symbols.
std::vector<int> FourSymbolLiterals() {
    std::vector<int> lengths(258, 0);
    lengths['a'] = lengths['b'] = lengths[256] = lengths[257] = 2;
    return lengths;
}

struct Result {
    bool ok = false;
    Bytes out;
    uint32_t consumed = 0xDEADBEEF;
};

Result Decode(const Bytes& stream, uint32_t cap = 1u << 20) {
    Result r;
    r.ok = FileCheck::Inflate(stream.data(), static_cast<uint32_t>(stream.size()), r.out, cap, &r.consumed);
    return r;
}

Bytes Text(const char* text) {
    return Bytes(text, text + std::char_traits<char>::length(text));
}

// Tiny hand-built streams, each aimed at one rule; the expected output and consumed length where
// the stream is valid.
struct HandCase {
    const char* name;
    Bytes stream;
    bool ok;
    Bytes out;
    uint32_t consumed;
};

std::vector<HandCase> HandCases() {
    std::vector<HandCase> cases;
    const Code fixed = FixedLiterals();
    const Code fixedDistances(std::vector<int>(32, 5));

    cases.push_back({"empty input", {}, false, {}, 0});
    cases.push_back({"block type 3", {0x07}, false, {}, 0});
    // Stored: 3 header bits, padding to the byte, LEN, NLEN, data.
    cases.push_back({"stored block", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, true, Text("abc"), 8});
    cases.push_back(
        {"stored NLEN not the complement", {0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'}, false, {}, 0});
    cases.push_back(
        {"stored data past the input", {0x01, 0x04, 0x00, 0xFB, 0xFF, 'a', 'b', 'c'}, false, {}, 0});
    cases.push_back({"stored header past the input", {0x01, 0x03, 0x00, 0xFC}, false, {}, 0});
    {
        // An empty stored block, then a final empty fixed block (end of block: seven zero bits).
        BitWriter w;
        w.Put(0, 3);
        w.Put(0, 5);
        w.bytes.insert(w.bytes.end(), {0x00, 0x00, 0xFF, 0xFF});
        w.used = 8;
        w.Put(1, 1);
        w.Put(1, 2);
        fixed.Write(w, 256);
        cases.push_back({"empty stored block then empty fixed block", w.bytes, true, {}, 7});
    }
    {
        BitWriter w;
        w.Put(0, 3);
        w.Put(0, 5);
        w.bytes.insert(w.bytes.end(), {0x00, 0x00, 0xFF, 0xFF});
        cases.push_back({"no final block", w.bytes, false, {}, 0});
    }
    {
        // Fixed: "ab", then three bytes from two back ("aba"), the end, and trailing bytes that are
        // not part of the stream.
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        fixed.Write(w, 'a');
        fixed.Write(w, 'b');
        fixed.Write(w, 257);
        fixedDistances.Write(w, 1);
        fixed.Write(w, 256);
        const uint32_t length = static_cast<uint32_t>(w.bytes.size());
        w.bytes.insert(w.bytes.end(), {0xFF, 0xFF, 0xFF});
        cases.push_back(
            {"fixed block with an overlapping copy, trailing bytes", w.bytes, true, Text("ababa"), length});
    }
    for (int distance : {1, 3}) {
        // A copy from before the start: at the very first symbol, and after two bytes.
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        if (distance == 3) {
            fixed.Write(w, 'a');
            fixed.Write(w, 'b');
        }
        fixed.Write(w, 257);
        fixedDistances.Write(w, distance - 1);
        fixed.Write(w, 256);
        cases.push_back({"distance beyond the output", w.bytes, false, {}, 0});
    }
    for (int symbol : {286, 287}) {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        fixed.Write(w, 'a');
        fixed.Write(w, symbol);
        fixedDistances.Write(w, 0);
        fixed.Write(w, 256);
        cases.push_back({"fixed length symbol 286 or 287", w.bytes, false, {}, 0});
    }
    for (int symbol : {30, 31}) {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        fixed.Write(w, 'a');
        fixed.Write(w, 257);
        fixedDistances.Write(w, symbol);
        fixed.Write(w, 256);
        cases.push_back({"fixed distance symbol 30 or 31", w.bytes, false, {}, 0});
    }
    {
        // Dynamic block with one distance code of length 1 (incomplete, single code): accepted.
        BitWriter w;
        PutDynamicHeader(w, true, FourSymbolLiterals(), {1});
        const Code literals(FourSymbolLiterals());
        const Code distances({1});
        literals.Write(w, 'a');
        literals.Write(w, 257);
        distances.Write(w, 0);
        literals.Write(w, 'b');
        literals.Write(w, 256);
        cases.push_back({"dynamic with a single distance code", w.bytes, true, Text("aaaab"),
                         static_cast<uint32_t>(w.bytes.size())});
    }
    {
        BitWriter w;
        PutDynamicHeader(w, true, FourSymbolLiterals(), {2, 2});
        const Code literals(FourSymbolLiterals());
        literals.Write(w, 'a');
        literals.Write(w, 256);
        cases.push_back({"dynamic distance code incomplete with two codes", w.bytes, false, {}, 0});
    }
    {
        // A block of literals needs no distance code at all.
        BitWriter w;
        PutDynamicHeader(w, true, FourSymbolLiterals(), {0});
        const Code literals(FourSymbolLiterals());
        literals.Write(w, 'b');
        literals.Write(w, 'a');
        literals.Write(w, 256);
        cases.push_back({"dynamic without distance codes, literals only", w.bytes, true, Text("ba"),
                         static_cast<uint32_t>(w.bytes.size())});
        BitWriter v;
        PutDynamicHeader(v, true, FourSymbolLiterals(), {0});
        literals.Write(v, 'b');
        literals.Write(v, 257);
        v.Put(0, 8);
        cases.push_back({"dynamic without distance codes, a length symbol", v.bytes, false, {}, 0});
    }
    {
        std::vector<int> lengths = FourSymbolLiterals();
        lengths[256] = 0;
        lengths['c'] = 2;
        BitWriter w;
        PutDynamicHeader(w, true, lengths, {1});
        cases.push_back({"dynamic without an end-of-block code", w.bytes, false, {}, 0});
    }
    {
        std::vector<int> lengths = FourSymbolLiterals();
        lengths['c'] = 2;
        BitWriter w;
        PutDynamicHeader(w, true, lengths, {1});
        cases.push_back({"dynamic literal code over-subscribed", w.bytes, false, {}, 0});
        lengths['c'] = 0;
        lengths['b'] = 3;
        BitWriter v;
        PutDynamicHeader(v, true, lengths, {1});
        cases.push_back({"dynamic literal code incomplete", v.bytes, false, {}, 0});
    }
    {
        // A literal code whose only symbol is the end of block: one code, incomplete, accepted.
        std::vector<int> lengths(257, 0);
        lengths[256] = 1;
        BitWriter w;
        PutDynamicHeader(w, true, lengths, {0});
        Code(lengths).Write(w, 256);
        cases.push_back({"dynamic with the end of block alone",
                         w.bytes,
                         true,
                         {},
                         static_cast<uint32_t>(w.bytes.size())});
    }
    {
        // 30 literal/length symbols past 257 (HLIT 29: 286 is the most there may be) and 31 distances.
        BitWriter w;
        w.Put(1, 1);
        w.Put(2, 2);
        w.Put(30, 5);
        w.Put(0, 5);
        w.Put(0, 4);
        w.Put(0, 32);
        cases.push_back({"dynamic with 287 literal/length codes", w.bytes, false, {}, 0});
        BitWriter v;
        v.Put(1, 1);
        v.Put(2, 2);
        v.Put(0, 5);
        v.Put(30, 5);
        v.Put(0, 4);
        v.Put(0, 32);
        cases.push_back({"dynamic with 31 distance codes", v.bytes, false, {}, 0});
    }
    {
        // Code-length codes: lengths 0-14 four bits, 16 and 17 five bits: complete.
        std::vector<int> cl(19, 0);
        for (int i = 0; i < 15; ++i)
            cl[i] = 4;
        cl[16] = cl[17] = 5;
        // Each sequence would make a valid header if its fault were overlooked (the rest of the
        // lengths given and the end of block written), so the fault alone must fail it.
        auto plain = [](int zeros) {
            std::vector<LengthItem> items(zeros, LengthItem{0});
            items.push_back({1}); // the end of block
            items.push_back({1}); // one distance
            return items;
        };
        std::vector<LengthItem> noPrevious = plain(253);
        noPrevious.insert(noPrevious.begin(), LengthItem{16, 0});
        BitWriter w;
        PutDynamicHeader(w, true, 257, 1, cl, noPrevious);
        w.Put(0, 1);
        cases.push_back({"repeat with no length before it", w.bytes, false, {}, 0});
        // 256 zeros, the end of block's length, then a repeat of six where one entry is left.
        std::vector<LengthItem> pastEnd(25, LengthItem{17, 7});
        pastEnd.push_back({17, 3});
        pastEnd.push_back({14, 0});
        pastEnd.push_back({16, 3});
        BitWriter v;
        PutDynamicHeader(v, true, 257, 1, cl, pastEnd);
        v.Put(0, 14);
        cases.push_back({"repeat past the last length", v.bytes, false, {}, 0});
        BitWriter z;
        PutDynamicHeader(z, true, 257, 1, cl, plain(256));
        z.Put(0, 1);
        cases.push_back(
            {"code-length code complete", z.bytes, true, {}, static_cast<uint32_t>(z.bytes.size())});
        std::vector<int> incomplete = cl;
        incomplete[17] = 0;
        BitWriter x;
        PutDynamicHeader(x, true, 257, 1, incomplete, plain(256));
        x.Put(0, 1);
        cases.push_back({"code-length code incomplete", x.bytes, false, {}, 0});
        std::vector<int> over = cl;
        over[18] = 5;
        BitWriter y;
        PutDynamicHeader(y, true, 257, 1, over, plain(256));
        y.Put(0, 1);
        cases.push_back({"code-length code over-subscribed", y.bytes, false, {}, 0});
    }
    {
        // A dynamic block cut inside its header.
        BitWriter w;
        PutDynamicHeader(w, true, FourSymbolLiterals(), {1});
        w.bytes.resize(w.bytes.size() / 2);
        cases.push_back({"dynamic header cut short", w.bytes, false, {}, 0});
    }
    return cases;
}

TEST(Inflate, HandBuiltStreams) {
    for (const HandCase& c : HandCases()) {
        SCOPED_TRACE(c.name);
        const Result r = Decode(c.stream);
        ASSERT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.consumed, c.consumed);
        } else {
            EXPECT_EQ(r.consumed, 0xDEADBEEFu); // not written on failure
        }
    }
}

TEST(Inflate, OutputCapIsHardAndKeepsWhatWasDecoded) {
    // "ab" then a copy of 3: the cap is met exactly at 5 bytes, and fails inside the copy at 4.
    const Code fixed = FixedLiterals();
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    fixed.Write(w, 'a');
    fixed.Write(w, 'b');
    fixed.Write(w, 257);
    Code(std::vector<int>(32, 5)).Write(w, 1);
    fixed.Write(w, 256);
    EXPECT_TRUE(Decode(w.bytes, 5).ok);
    const Result cut = Decode(w.bytes, 4);
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.out, Text("ab")); // what came before the copy that would cross the cap
    EXPECT_FALSE(Decode(w.bytes, 1).ok);
    EXPECT_FALSE(Decode({0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 2).ok); // a stored block too

    // The output vector is cleared first.
    Bytes out = Text("old");
    EXPECT_TRUE(FileCheck::Inflate(w.bytes.data(), static_cast<uint32_t>(w.bytes.size()), out, 5, nullptr));
    EXPECT_EQ(out, Text("ababa"));
}

TEST(Inflate, BuildHuffmanReportsCompleteness) {
    struct Case {
        std::vector<uint8_t> lengths;
        int expected;
    } cases[] = {
        {{1, 1}, 0},           // complete
        {{1, 2, 2}, 0},        // complete
        {{1, 1, 1}, -1},       // over-subscribed at length 1
        {{2, 2, 2, 2, 2}, -1}, // over-subscribed at length 2
        {{0, 0, 0}, 0},        // no codes at all
        {{1}, 16384},          // incomplete: the unused codes counted at 15 bits
        {{2, 2}, 16384},       // incomplete with two codes
        {{0, 15}, 32767},      // one 15-bit code
    };
    for (const Case& c : cases) {
        FileCheck::HuffmanCode code;
        EXPECT_EQ(FileCheck::BuildHuffman(code, c.lengths.data(), static_cast<int>(c.lengths.size())),
                  c.expected);
    }
    // Symbols sorted by length, then by value: lengths 2 1 2 give 1 first, then 0 and 2.
    const uint8_t lengths[] = {2, 1, 2};
    FileCheck::HuffmanCode code;
    ASSERT_EQ(FileCheck::BuildHuffman(code, lengths, 3), 0);
    EXPECT_EQ(code.count[0], 0);
    EXPECT_EQ(code.count[1], 1);
    EXPECT_EQ(code.count[2], 2);
    EXPECT_EQ(code.symbol[0], 1);
    EXPECT_EQ(code.symbol[1], 0);
    EXPECT_EQ(code.symbol[2], 2);
    // Codes 0, 10, 11 (first bit highest), sent in that order: the bits 0 1 0 1 1, then zeros.
    const uint8_t bits[] = {0x1A};
    FileCheck::BitReader in;
    in.src = bits;
    in.srcLen = 1;
    EXPECT_EQ(FileCheck::DecodeSymbol(in, code), 1);
    EXPECT_EQ(FileCheck::DecodeSymbol(in, code), 0);
    EXPECT_EQ(FileCheck::DecodeSymbol(in, code), 2);
    EXPECT_FALSE(in.exhausted);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FileCheck::DecodeSymbol(in, code), 1); // the three zero bits left
    EXPECT_EQ(FileCheck::DecodeSymbol(in, code), -1);
    EXPECT_TRUE(in.exhausted);
}

// The stream table: every stream zlib made decodes to its original byte for byte, takes exactly
// its own length, fits a cap of its exact size and fails with one byte less.
TEST(Inflate, MatchesZlibOnEveryStream) {
    const auto rows = corpus::ReadManifest(kDir + "streams.manifest");
    ASSERT_GE(rows.size(), 42u) << "the DEFLATE corpus is missing";
    std::set<std::string> blockTypes;
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        ASSERT_EQ(row.size(), 3u);
        const Bytes stream = corpus::ReadFile(kDir + row[0]);
        const Bytes original = corpus::ReadFile(kDir + row[1]);
        blockTypes.insert(row[2]);
        const uint32_t size = static_cast<uint32_t>(original.size());
        const Result r = Decode(stream, size);
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.out == original);
        EXPECT_EQ(r.consumed, stream.size());
        if (size > 0) {
            EXPECT_FALSE(Decode(stream, size - 1).ok);
        }
        // Consumed stops at the stream's end when more bytes follow it.
        Bytes padded = stream;
        padded.insert(padded.end(), 16, 0xA5);
        EXPECT_EQ(Decode(padded, size).consumed, stream.size());
    }
    EXPECT_EQ(blockTypes, (std::set<std::string>{"s", "f", "d"}));
}

Bytes Mutate(Bytes stream, const std::string& mutation) {
    char kind[8] = {};
    unsigned offset = 0, value = 0;
    if (std::sscanf(mutation.c_str(), "%7s %u %x", kind, &offset, &value) < 2)
        return {};
    if (std::string(kind) == "cut")
        stream.resize(offset);
    else if (std::string(kind) == "flip")
        stream.at(offset) ^= static_cast<uint8_t>(value);
    else
        stream.at(offset) = static_cast<uint8_t>(value);
    return stream;
}

// Corrupted copies: where zlib fails, so does the decoder; where zlib decodes something (a change
// it cannot see, such as a flipped padding bit, or data of another CRC), the decoder gives the same
// bytes. So a corrupted stream is never taken for its original unless zlib's decoding is the
// original too.
TEST(Inflate, AgreesWithZlibOnCorruptedStreams) {
    const auto rows = corpus::ReadManifest(kDir + "corrupt.manifest");
    ASSERT_GE(rows.size(), 500u) << "the DEFLATE corpus is missing";
    int failures = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0] + ": " + row[1]);
        ASSERT_EQ(row.size(), 3u);
        const Bytes stream = Mutate(corpus::ReadFile(kDir + row[0]), row[1]);
        const Result r = Decode(stream, 64u << 20);
        if (row[2] == "fail") {
            EXPECT_FALSE(r.ok);
            ++failures;
            continue;
        }
        ASSERT_TRUE(r.ok);
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", FileCheck::Crc32(r.out.data(), r.out.size()));
        EXPECT_EQ("ok " + std::string(crc) + " " + std::to_string(r.out.size()), row[2]);
    }
    EXPECT_GT(failures, 100);
}

} // namespace
