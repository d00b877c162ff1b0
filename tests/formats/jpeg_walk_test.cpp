#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "formats/jpeg_walk.h"
#include "tests/formats/corpus_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hand-built baseline files over two small tables, each code 2 bits long:
//   DC: 00 category 0, 01 category 1, 10 category 11 (11 is no code)
//   AC: 00 end of block, 01 run 0 size 1, 10 sixteen zeros (11 is no code)
// A flat block is DC 00, AC 00: four zero bits.
constexpr uint8_t kDcValues[] = {0, 1, 11};
constexpr uint8_t kAcValues[] = {0x00, 0x01, 0xF0};

Bytes Segment(uint8_t code, const Bytes& payload) {
    Bytes s = {0xFF, code, static_cast<uint8_t>((payload.size() + 2) >> 8),
               static_cast<uint8_t>(payload.size() + 2)};
    // Byte by byte: GCC 12 warns falsely about a bulk insert into a vector built from a list.
    std::copy(payload.begin(), payload.end(), std::back_inserter(s));
    return s;
}

// A table whose counts give `lengthTwo` codes of length 2 (and `lengthOne` of length 1).
Bytes HuffmanSegment(uint8_t classId, const uint8_t* values, int count, int lengthOne = 0) {
    Bytes p = {classId};
    for (int length = 1; length <= 16; ++length)
        p.push_back(static_cast<uint8_t>(length == 1 ? lengthOne : length == 2 ? count - lengthOne : 0));
    p.insert(p.end(), values, values + count);
    return Segment(0xC4, p);
}

struct Header {
    uint16_t width = 8;
    uint16_t height = 8;
    uint8_t sof = 0xC0;
    uint16_t restartInterval = 0; // a DRI segment when not 0
    uint8_t precision = 8;
};

// SOI, DQT, [DRI], SOFn for one 1x1 grey component, the two tables, SOS.
Bytes HeaderBytes(const Header& h) {
    Bytes b = {0xFF, 0xD8};
    Bytes dqt(65, 1);
    dqt[0] = 0;
    for (uint8_t x : Segment(0xDB, dqt))
        b.push_back(x);
    if (h.restartInterval) {
        const Bytes dri = Segment(0xDD, {static_cast<uint8_t>(h.restartInterval >> 8),
                                         static_cast<uint8_t>(h.restartInterval)});
        b.insert(b.end(), dri.begin(), dri.end());
    }
    const Bytes sof = Segment(h.sof, {h.precision, static_cast<uint8_t>(h.height >> 8),
                                      static_cast<uint8_t>(h.height), static_cast<uint8_t>(h.width >> 8),
                                      static_cast<uint8_t>(h.width), 1, 1, 0x11, 0});
    const Bytes dc = HuffmanSegment(0x00, kDcValues, 3);
    const Bytes ac = HuffmanSegment(0x10, kAcValues, 3);
    const Bytes sos = Segment(0xDA, {1, 1, 0x00, 0, 63, 0});
    for (const Bytes* part : {&sof, &dc, &ac, &sos})
        b.insert(b.end(), part->begin(), part->end());
    return b;
}

// Writes entropy-coded bits MSB first, stuffing FF 00 and padding with one bits as encoders do.
struct Entropy {
    Bytes bytes;
    uint32_t value = 0;
    int count = 0;

    void Put(uint32_t bits, int n) {
        for (int i = n - 1; i >= 0; --i) {
            value = value << 1 | (bits >> i & 1);
            if (++count == 8) {
                bytes.push_back(static_cast<uint8_t>(value));
                if (value == 0xFF)
                    bytes.push_back(0x00);
                value = 0;
                count = 0;
            }
        }
    }
    void Flat(int blocks = 1) {
        for (int i = 0; i < blocks; ++i)
            Put(0b0000, 4);
    }
    void Align() {
        if (count)
            Put(0xFF, 8 - count);
    }
    void Restart(int n) {
        Align();
        bytes.push_back(0xFF);
        bytes.push_back(static_cast<uint8_t>(0xD0 + n));
    }
};

Bytes Join(const Bytes& header, Entropy& e, bool eoi = true) {
    e.Align();
    Bytes b = header;
    b.insert(b.end(), e.bytes.begin(), e.bytes.end());
    if (eoi) {
        b.push_back(0xFF);
        b.push_back(0xD9);
    }
    return b;
}

FileCheck::JpegScan Scan(const Bytes& b) {
    return FileCheck::ScanJpeg(b.data(), static_cast<uint32_t>(b.size()));
}

// The Part's minimal file: one MCU of one flat block.
Bytes Minimal() {
    Entropy e;
    e.Flat();
    return Join(HeaderBytes({}), e);
}

TEST(JpegWalk, MinimalFileIsCompleteWithTheEndMarkerAsItsEnd) {
    const Bytes file = Minimal();
    const FileCheck::JpegScan r = Scan(file);
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(r.decodable);
    EXPECT_EQ(r.firstDamage, -1);
    EXPECT_EQ(r.endOffset, file.size());
    EXPECT_EQ(r.mcuCount, 1u);
    EXPECT_EQ(r.restartInterval, 0u);
    EXPECT_EQ(r.lastGood, file.size() - 2); // the end marker's offset

    Bytes trailing = file;
    trailing.insert(trailing.end(), {0x12, 0x34, 0xFF, 0xD9, 0});
    const FileCheck::JpegScan t = Scan(trailing);
    EXPECT_TRUE(t.complete);
    EXPECT_EQ(t.firstDamage, -1);
    EXPECT_EQ(t.endOffset, file.size());
}

TEST(JpegWalk, ZeroCodesNameTheFlatBlockOfEachBlockEvenWithoutRestarts) {
    const FileCheck::JpegScan r = Scan(Minimal());
    ASSERT_EQ(r.zeroCodes.size(), 2u);
    EXPECT_EQ(r.zeroCodes[0].code, 0u);
    EXPECT_EQ(r.zeroCodes[0].length, 2u);
    EXPECT_EQ(r.zeroCodes[1].code, 0u);
    EXPECT_EQ(r.zeroCodes[1].length, 2u);

    // The same file whose AC table lists the end-of-block symbol third: code 10.
    Bytes file = Minimal();
    const Bytes acHeader = HuffmanSegment(0x10, kAcValues, 3);
    auto at = std::search(file.begin(), file.end(), acHeader.begin(), acHeader.end());
    ASSERT_NE(at, file.end());
    const uint8_t reordered[] = {0x01, 0xF0, 0x00};
    std::copy(std::begin(reordered), std::end(reordered), at + 4 + 17);
    const FileCheck::JpegScan s = Scan(file);
    ASSERT_EQ(s.zeroCodes.size(), 2u);
    EXPECT_EQ(s.zeroCodes[1].code, 2u);
    EXPECT_EQ(s.zeroCodes[1].length, 2u);
}

TEST(JpegWalk, TooShortOrWithoutStartMarkerIsDamagedAtZero) {
    const Bytes cases[] = {{}, {0xFF}, {0xFF, 0xD8, 0xFF}, {0xFF, 0xD9, 0xFF, 0xD9}, {0x00, 0xD8, 0xFF, 0xD9, 0, 0}};
    for (const Bytes& b : cases) {
        const FileCheck::JpegScan r = Scan(b);
        EXPECT_EQ(r.firstDamage, 0) << b.size();
        EXPECT_FALSE(r.complete);
    }
}

// Files that stop in the middle: in the entropy data or between segments the damage is the data's
// end; a segment that runs past the end is damage at its marker.
TEST(JpegWalk, CutFilesAreDamagedAtTheirSizeOrTheirLastSegment) {
    const Bytes file = Minimal();
    const Bytes header = HeaderBytes({});
    const uint32_t sos = static_cast<uint32_t>(header.size() - 10);
    ASSERT_EQ(file[sos + 1], 0xDA);
    struct Case {
        size_t keep;
        uint32_t damage;
    };
    const Case cases[] = {
        {4, 4},
        {5, 5},
        {20, 2}, // inside the DQT segment at 2
        {sos + 4, sos},
        {header.size(), static_cast<uint32_t>(header.size())}, // no entropy data at all
        {header.size() + 1, static_cast<uint32_t>(header.size() + 1)},
        {file.size() - 1, static_cast<uint32_t>(file.size() - 1)}, // the end marker's FF alone
    };
    for (const Case& c : cases) {
        const Bytes cut(file.begin(), file.begin() + c.keep);
        const FileCheck::JpegScan r = Scan(cut);
        EXPECT_FALSE(r.complete) << c.keep;
        EXPECT_EQ(r.firstDamage, static_cast<int32_t>(c.damage)) << c.keep;
        EXPECT_EQ(r.endOffset, 0u) << c.keep;
    }
}

TEST(JpegWalk, EndMarkerBeforeAnyFrameIsDamageAtIt) {
    Bytes b = {0xFF, 0xD8};
    const Bytes app = Segment(0xE0, {'J', 'F', 'I', 'F', 0});
    b.insert(b.end(), app.begin(), app.end());
    const uint32_t eoi = static_cast<uint32_t>(b.size());
    b.insert(b.end(), {0xFF, 0xD9});
    const FileCheck::JpegScan r = Scan(b);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.firstDamage, static_cast<int32_t>(eoi));
    EXPECT_EQ(r.endOffset, eoi + 2);
}

// Frames other than sequential Huffman: the walk stops at their first scan, whatever follows.
TEST(JpegWalk, FrameTypesItCannotFollowAreNotDecodable) {
    struct Case {
        uint8_t sof;
        bool decodable;
    };
    for (const Case c : {Case{0xC0, true}, Case{0xC1, true}, Case{0xC2, false}, Case{0xC3, false},
                         Case{0xC9, false}, Case{0xCA, false}, Case{0xC5, false}}) {
        Header h;
        h.sof = c.sof;
        Bytes file = HeaderBytes(h);
        file.insert(file.end(), {0x11, 0xFF, 0x13, 0x00}); // garbage for a sequential walk
        const FileCheck::JpegScan r = Scan(file);
        EXPECT_EQ(r.decodable, c.decodable) << std::hex << int{c.sof};
        if (!c.decodable) {
            EXPECT_EQ(r.firstDamage, -1);
            EXPECT_FALSE(r.complete);
        }
    }
    Header noHeight;
    noHeight.height = 0; // would come from a DNL segment
    Entropy e;
    e.Flat();
    EXPECT_FALSE(Scan(Join(HeaderBytes(noHeight), e)).decodable);
}

// Broken segments: each is damage at the offset of its own marker.
TEST(JpegWalk, BrokenSegmentsAreDamageAtTheirMarker) {
    const Bytes good = Minimal();
    const Bytes dhtDc = HuffmanSegment(0x00, kDcValues, 3);
    const uint32_t dhtAt =
        static_cast<uint32_t>(std::search(good.begin(), good.end(), dhtDc.begin(), dhtDc.end()) - good.begin());
    const Bytes sosHeader = {0xFF, 0xDA};
    const uint32_t sosAt = static_cast<uint32_t>(
        std::search(good.begin(), good.end(), sosHeader.begin(), sosHeader.end()) - good.begin());
    const Bytes sofHeader = {0xFF, 0xC0};
    const uint32_t sofAt = static_cast<uint32_t>(
        std::search(good.begin(), good.end(), sofHeader.begin(), sofHeader.end()) - good.begin());
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint8_t>> edits; // offset, new value
        uint32_t damage;
    };
    const Case cases[] = {
        {"DHT: three codes of length 1 (over-subscribed)", {{dhtAt + 5, 3}, {dhtAt + 6, 0}}, dhtAt},
        {"DHT: class 2", {{dhtAt + 4, 0x20}}, dhtAt},
        {"DHT: table id 4", {{dhtAt + 4, 0x04}}, dhtAt},
        {"DHT: more values than the segment holds", {{dhtAt + 6, 9}}, dhtAt},
        {"DQT: length past the end", {{4, 0xFF}}, 2},
        {"DQT: length 1", {{4, 0}, {5, 1}}, 2},
        {"SOF: no components", {{sofAt + 9, 0}}, sofAt},
        {"SOF: five components", {{sofAt + 9, 5}}, sofAt},
        {"SOF: width 0", {{sofAt + 8, 0}}, sofAt},
        {"SOF: sampling factor 0", {{sofAt + 11, 0x01}}, sofAt},
        {"SOF: sampling factor 5", {{sofAt + 11, 0x51}}, sofAt},
        {"SOS: unknown component", {{sosAt + 5, 7}}, sosAt},
        {"SOS: DC table 1 not defined", {{sosAt + 6, 0x10}}, sosAt},
        {"SOS: AC table 4", {{sosAt + 6, 0x04}}, sosAt},
        {"SOS: no components", {{sosAt + 4, 0}}, sosAt},
        {"a marker without its FF", {{sofAt, 0x7F}}, sofAt},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        for (const auto& [offset, value] : c.edits)
            b[offset] = value;
        const FileCheck::JpegScan r = Scan(b);
        EXPECT_EQ(r.firstDamage, static_cast<int32_t>(c.damage)) << c.what;
        EXPECT_FALSE(r.complete) << c.what;
    }

    Bytes noFrame = {0xFF, 0xD8};
    const Bytes sos = Segment(0xDA, {1, 1, 0x00, 0, 63, 0});
    noFrame.insert(noFrame.end(), sos.begin(), sos.end());
    noFrame.insert(noFrame.end(), {0x0F, 0xFF, 0xD9});
    EXPECT_EQ(Scan(noFrame).firstDamage, 2) << "a scan before any frame";
}

// Entropy data that break the code: damage where the reader stood.
TEST(JpegWalk, SymbolsThatBreakTheCodeAreDamage) {
    struct Case {
        const char* what;
        void (*write)(Entropy&);
    };
    const Case cases[] = {
        {"no DC code", [](Entropy& e) { e.Put(0b11, 2); }},
        {"no AC code", [](Entropy& e) { e.Put(0b00'11, 4); }},
        {"zero runs past the 64th", [](Entropy& e) {
             e.Put(0b00, 2);
             e.Put(0b01'1, 3);
             for (int i = 0; i < 4; ++i)
                 e.Put(0b10, 2);
         }},
    };
    const Bytes header = HeaderBytes({});
    for (const Case& c : cases) {
        Entropy e;
        c.write(e);
        e.Put(0, 16);
        const Bytes file = Join(header, e);
        const FileCheck::JpegScan r = Scan(file);
        EXPECT_FALSE(r.complete) << c.what;
        EXPECT_GE(r.firstDamage, static_cast<int32_t>(header.size())) << c.what;
        EXPECT_LE(r.firstDamage, static_cast<int32_t>(file.size())) << c.what;
    }

    // Coefficient 1, three runs of sixteen zeros (k = 50), then coefficients 50 to 63: the block is
    // full and needs no end of block.
    Entropy full;
    full.Put(0b00, 2);
    full.Put(0b01'1, 3);
    for (int i = 0; i < 3; ++i)
        full.Put(0b10, 2);
    for (int i = 0; i < 14; ++i)
        full.Put(0b01'1, 3);
    EXPECT_TRUE(Scan(Join(header, full)).complete);

    // Two runs of sixteen zeros (k = 33), coefficients 33 to 47, then a run of sixteen zeros that
    // ends exactly after the 63rd: the block is full too.
    Entropy zeroRunToTheEnd;
    zeroRunToTheEnd.Put(0b00, 2);
    zeroRunToTheEnd.Put(0b10'10, 4);
    for (int i = 0; i < 15; ++i)
        zeroRunToTheEnd.Put(0b01'1, 3);
    zeroRunToTheEnd.Put(0b10, 2);
    EXPECT_TRUE(Scan(Join(header, zeroRunToTheEnd)).complete);
}

// The DC category limit follows the precision: 11 for 8-bit samples, 15 for 12-bit.
TEST(JpegWalk, DcCategoryAboveTheLimitIsDamage) {
    Bytes file = Minimal();
    const Bytes dcHeader = HuffmanSegment(0x00, kDcValues, 3);
    auto at = std::search(file.begin(), file.end(), dcHeader.begin(), dcHeader.end());
    ASSERT_NE(at, file.end());
    at[4 + 17 + 2] = 12; // code 10 now means category 12
    // Rewrite the block as category 12 with 12 extra bits, then end of block.
    Entropy e;
    e.Put(0b10, 2);
    e.Put(0xABC, 12);
    e.Put(0b00, 2);
    Bytes header(file.begin(), file.end() - 3);
    Bytes eight = Join(header, e);
    EXPECT_FALSE(Scan(eight).complete);
    EXPECT_EQ(Scan(eight).firstDamage, static_cast<int32_t>(eight.size() - 2));

    Bytes twelve = eight;
    for (size_t i = 0; i + 1 < twelve.size(); ++i) {
        if (twelve[i] == 0xFF && twelve[i + 1] == 0xC0) {
            twelve[i + 4] = 12;
            break;
        }
    }
    EXPECT_TRUE(Scan(twelve).complete);
}

TEST(JpegWalk, StuffedBytesAndFillBytesAreAccepted) {
    // A flat block, then a category-11 DC whose extra bits are all ones: the second data byte is
    // 0xFF and is stored as FF 00.
    Entropy e;
    e.Flat();
    e.Put(0b10, 2);
    e.Put(0x7FF, 11);
    e.Put(0b00, 2);
    Header h;
    h.width = 16;
    Bytes file = Join(HeaderBytes(h), e, false);
    const Bytes stuffed = {0xFF, 0x00};
    ASSERT_NE(std::search(file.begin(), file.end(), stuffed.begin(), stuffed.end()), file.end());
    file.insert(file.end(), {0xFF, 0xFF, 0xFF, 0xD9}); // fill bytes before the end marker
    const FileCheck::JpegScan r = Scan(file);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.firstDamage, -1);
    EXPECT_EQ(r.endOffset, file.size());

    // Fill bytes between two segments too.
    Bytes filled = Minimal();
    filled.insert(filled.begin() + 2, {0xFF, 0xFF});
    EXPECT_TRUE(Scan(filled).complete);
}

TEST(JpegWalk, RestartMarkersAreFollowedInOrder) {
    // 8 MCUs wide, 3 rows: 24 MCUs, restarts every 2: eleven markers, RST0..RST7 then RST0..RST2.
    Header h;
    h.width = 64;
    h.height = 24;
    h.restartInterval = 2;
    Entropy e;
    for (int i = 0; i < 12; ++i) {
        if (i)
            e.Restart((i - 1) % 8);
        e.Flat(2);
    }
    const Bytes file = Join(HeaderBytes(h), e);
    const FileCheck::JpegScan r = Scan(file);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.restartInterval, 2u);
    EXPECT_EQ(r.mcuCount, 24u);
    EXPECT_EQ(r.restartCount, 11u);
    EXPECT_EQ(r.nextRestart, 3u);
    EXPECT_EQ(r.intervalStart, file.size() - 3); // the last interval is one byte

    // The third marker is RST3 instead of RST2.
    Bytes wrong = file;
    const uint32_t header = static_cast<uint32_t>(HeaderBytes(h).size());
    // Each interval: one byte of data, then a two-byte marker.
    const uint32_t rst2 = header + 1 + 3 + 3;
    ASSERT_EQ(wrong[rst2 + 1], 0xD2);
    wrong[rst2 + 1] = 0xD3;
    const FileCheck::JpegScan w = Scan(wrong);
    EXPECT_FALSE(w.complete);
    EXPECT_EQ(w.firstDamage, static_cast<int32_t>(rst2));
    EXPECT_EQ(w.intervalStart, rst2 - 1);
    EXPECT_EQ(w.lastGood, rst2 - 1);
    EXPECT_EQ(w.restartCount, 2u);
    EXPECT_EQ(w.nextRestart, 2u);

    // A marker missing where the interval ends, and one that comes a whole byte late.
    // Without RST2, RST3 follows a byte of data too many.
    Bytes missing = file;
    missing.erase(missing.begin() + rst2, missing.begin() + rst2 + 2);
    EXPECT_EQ(Scan(missing).firstDamage, static_cast<int32_t>(rst2 + 1));
    Bytes late = file;
    late.insert(late.begin() + rst2, 0x5A);
    EXPECT_EQ(Scan(late).firstDamage, static_cast<int32_t>(rst2 + 1));
}

TEST(JpegWalk, MarkersDueWithoutAnIntervalAreNotChecked) {
    // Without a DRI, the walk never looks for restart markers: here 16 MCUs in one run of data.
    Header h;
    h.width = 128;
    Entropy e;
    e.Flat(16);
    const FileCheck::JpegScan r = Scan(Join(HeaderBytes(h), e));
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.restartInterval, 0u);
    EXPECT_EQ(r.restartCount, 0u);
    EXPECT_EQ(r.zeroCodes.size(), 2u);
}

// The data stop after more than 16 MCUs: lastGood stays where the 16th MCU left the reader.
TEST(JpegWalk, LastGoodFollowsEverySixteenthMcu) {
    Header h;
    h.width = 8 * 40;
    Entropy e;
    // Each MCU: DC category 1 with its bit, one coefficient with its bit, end of block: one byte.
    for (int i = 0; i < 40; ++i) {
        e.Put(0b01'1, 3);
        e.Put(0b01'0, 3);
        e.Put(0b00, 2);
    }
    const Bytes header = HeaderBytes(h);
    const Bytes file = Join(header, e);
    ASSERT_TRUE(Scan(file).complete);
    // Cut after 38 MCUs: the 32nd was the last multiple of 16. The reader keeps more than 24 bits
    // buffered, whole bytes at a time, so when an MCU ends it stands 3 bytes ahead.
    const Bytes cut(file.begin(), file.begin() + header.size() + 38);
    const FileCheck::JpegScan r = Scan(cut);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.firstDamage, static_cast<int32_t>(cut.size()));
    EXPECT_EQ(r.lastGood, header.size() + 32 + 3);
}

// A scan whose data end before its MCUs do uses bits beyond its marker, and one that leaves whole
// bytes unread before the marker was decoded out of step; both are damage at the marker, as
// libjpeg calls them a premature end and extraneous bytes.
TEST(JpegWalk, DataThatDoNotFillTheirScanExactlyAreDamage) {
    Header h;
    h.width = 32; // 4 MCUs
    const Bytes header = HeaderBytes(h);
    // Two MCUs of data where four are due: the last two would decode from the padding.
    Entropy shortData;
    shortData.Flat(2);
    const Bytes shortFile = Join(header, shortData);
    EXPECT_FALSE(Scan(shortFile).complete);
    EXPECT_EQ(Scan(shortFile).firstDamage, static_cast<int32_t>(shortFile.size() - 2));

    Entropy longData;
    longData.Flat(4);
    longData.Put(0, 8);
    const Bytes longFile = Join(header, longData);
    EXPECT_FALSE(Scan(longFile).complete);
    EXPECT_EQ(Scan(longFile).firstDamage, static_cast<int32_t>(longFile.size() - 2));

    // Seven bits of padding are still padding: three flat blocks and one of DC category 1 take 17
    // bits.
    Entropy padded;
    padded.Flat(3);
    padded.Put(0b01'1'00, 5);
    EXPECT_TRUE(Scan(Join(header, padded)).complete);
}

// --- The corpus made by picture_corpus.py, judged by djpeg ---

Bytes Mutated(const std::vector<std::string>& row, bool* ok) {
    Bytes data = corpus::ReadFile("formats/pictures/" + row[0], ok);
    const std::string& mutation = row[2];
    if (mutation.rfind("cut ", 0) == 0) {
        data.resize(std::min<size_t>(data.size(), std::stoul(mutation.substr(4))));
    } else if (mutation.rfind("flip ", 0) == 0) {
        const size_t space = mutation.find(' ', 5);
        const size_t offset = std::stoul(mutation.substr(5, space - 5));
        if (offset < data.size())
            data[offset] ^= static_cast<uint8_t>(std::stoul(mutation.substr(space + 1)));
    }
    return data;
}

TEST(JpegWalkCorpus, AgreesWithDjpeg) {
    const auto rows = corpus::ReadManifest("formats/pictures/pictures.manifest");
    ASSERT_FALSE(rows.empty()) << "picture corpus missing";
    int intact = 0, variants = 0, cutOrCorrupt = 0, stricter = 0;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 5u);
        const std::string& kind = row[1];
        if (kind != "baseline" && kind != "progressive" && kind != "arithmetic")
            continue;
        bool ok = false;
        const Bytes data = Mutated(row, &ok);
        ASSERT_TRUE(ok) << row[0];
        const std::string what = row[0] + " " + row[2] + " (djpeg: " + row[4] + ")";
        const FileCheck::JpegScan r = FileCheck::ScanJpeg(data.data(), static_cast<uint32_t>(data.size()));
        const bool walkIntact = r.decodable && r.complete && r.firstDamage == -1;
        if (kind != "baseline") {
            // djpeg decodes these; the walk must say it cannot judge them.
            EXPECT_FALSE(r.decodable) << what;
            EXPECT_EQ(row[3], "ok") << what;
            ++variants;
        } else if (row[2] == "-") {
            EXPECT_EQ(row[3], "ok") << what;
            EXPECT_TRUE(walkIntact) << what;
            EXPECT_EQ(r.endOffset, data.size()) << what;
            EXPECT_FALSE(r.zeroCodes.empty()) << what;
            ++intact;
        } else if (row[3] == "corrupt") {
            EXPECT_TRUE(r.decodable) << what;
            EXPECT_FALSE(walkIntact) << what;
            EXPECT_GE(r.firstDamage, 0) << what;
            EXPECT_LE(r.firstDamage, static_cast<int32_t>(data.size())) << what;
            ++cutOrCorrupt;
        } else if (!walkIntact) {
            // libjpeg passes over some impossible codes (coefficients past the 63rd, categories past
            // the precision's limit) that the walk calls damage.
            ++stricter;
        }
    }
    EXPECT_GE(intact, 16);
    EXPECT_GE(variants, 3);
    EXPECT_GE(cutOrCorrupt, 80);
    std::printf("jpeg corpus: %d intact, %d variants, %d damaged as djpeg says, %d damaged where djpeg "
                "passed over the fault\n",
                intact, variants, cutOrCorrupt, stricter);
}

// Restart bookkeeping on real files: cjpeg -restart 1 restarts at every MCU row.
TEST(JpegWalkCorpus, RestartIntervalsOfCjpegFiles) {
    struct Case {
        const char* name;
        uint32_t interval;
        uint64_t mcus;
        size_t zeroCodes;
    };
    // 400x300: 4:2:0 gives 25x19 MCUs of six blocks; -sample 1x1 gives 50x38 MCUs of three. The
    // figures are of the last scan: in the files of several scans, the second chroma component
    // alone, one block per MCU over its own 200x150 or 200x300 samples.
    for (const Case c : {Case{"cj_restart1.jpg", 25, 25 * 19, 12}, Case{"cj_restart5b.jpg", 5, 25 * 19, 12},
                         Case{"cj_scans_420.jpg", 0, 25 * 19, 2}, Case{"cj_scans_422_restart2b.jpg", 2, 25 * 38, 2},
                         Case{"cj_optimize_restart2b.jpg", 2, 50 * 38, 6}, Case{"cj_444.jpg", 0, 50 * 38, 6},
                         Case{"cj_grey.jpg", 0, 50 * 38, 2}, Case{"cj_411.jpg", 0, 13 * 38, 12}}) {
        bool ok = false;
        const Bytes data = corpus::ReadFile(std::string("formats/pictures/") + c.name, &ok);
        ASSERT_TRUE(ok) << c.name;
        const FileCheck::JpegScan r = FileCheck::ScanJpeg(data.data(), static_cast<uint32_t>(data.size()));
        EXPECT_TRUE(r.complete) << c.name;
        EXPECT_EQ(r.restartInterval, c.interval) << c.name;
        EXPECT_EQ(r.mcuCount, c.mcus) << c.name;
        EXPECT_EQ(r.zeroCodes.size(), c.zeroCodes) << c.name;
        if (c.interval) {
            EXPECT_EQ(r.restartCount, (c.mcus - 1) / c.interval) << c.name;
        }
    }
}

} // namespace
