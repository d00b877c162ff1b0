// JPEG entropy walk (ITU-T T.81).
//
// A JPEG file is a run of marker segments, each opened by 0xFF and a code byte (more 0xFF bytes
// before the code are fill and are skipped):
//
// | code       | name    | length | payload read here                                          |
// |------------|---------|--------|------------------------------------------------------------|
// | D8         | SOI     | none   | the file's first two bytes                                 |
// | D9         | EOI     | none   | end of image                                               |
// | 01, D0-D7  | TEM,RSTn| none   | RSTn only inside entropy-coded data, in order 0..7         |
// | C4         | DHT     | u16 BE | tables: 0 class<<4 | id (class <= 1, id <= 3), 1..16 count   |
// |            |         |        | of codes of each length, then the values in code order     |
// | DD         | DRI     | u16 BE | 0 u16 MCUs per restart interval                             |
// | C0-CF      | SOFn    | u16 BE | (not C4, C8, CC) 0 precision, 1 u16 height, 3 u16 width,   |
// |            |         |        | 5 components (1-4), then 3 bytes each: id, h<<4 | v, table |
// | DA         | SOS     | u16 BE | 0 components (1-4), then 2 bytes each: id, dc<<4 | ac,     |
// |            |         |        | then 3 bytes of spectral selection; entropy data follow    |
// | others     | APPn... | u16 BE | skipped                                                    |
//
// The length counts itself but not the marker. In entropy-coded data a 0xFF data byte is stored
// as FF 00; any other byte after 0xFF is a marker, which ends the data.
//
// Each block is one DC difference (a category symbol s, then s extra bits) and up to 63 AC
// coefficients (symbols run << 4 | size, then size extra bits; 0x00 ends the block, 0xF0 is a run
// of 16 zeros). The walk decodes exactly these symbols and nothing more.
#include "formats/jpeg_walk.h"

#include <algorithm>

#include "formats/byte_reader.h"

namespace FileCheck {
namespace {

constexpr int kLookupBits = 9;
// Offsets are reported as int32_t, so only this much of a buffer is walked. Callers of this 32-bit
// program never hold a file that large in one piece.
constexpr uint32_t kMaxWalked = 0x7FFFFFFF;

// The largest DC category and AC size of 8-bit samples: symbols beyond them (allowed only with
// 12-bit samples) are left out of the fast lookup, so the slow path applies the limits.
constexpr int kDcFastLimit = 11;
constexpr int kAcFastLimit = 10;

// One canonical Huffman table. Codes of length L are mincode[L]..maxcode[L] and their values
// start at values[valptr[L]]; codes of up to 9 bits are also found in one step through lookup
// (value | length << 8 per 9-bit prefix; length 0: a longer code or none).
// fast serves the block decoder: per 9-bit prefix that holds a whole code and its extra bits,
// the bits to drop (bits 0-3) and, for AC tables, how far the coefficient index moves (bits 4-8:
// run + 1, 16 for a run of sixteen zeros, 0 for the end of the block); 0 = take the slow path.
struct HuffmanTable {
    bool defined = false;
    int32_t maxcode[17] = {};
    int32_t mincode[17] = {};
    int32_t valptr[17] = {};
    uint8_t counts[17] = {};
    uint8_t values[256] = {};
    uint16_t lookup[1 << kLookupBits] = {};
    uint16_t fast[1 << kLookupBits] = {};
    bool hasZero = false; // symbol 0 has a code, zero
    JpegCode zero;
};

struct Component {
    uint8_t id = 0;
    uint8_t h = 1;
    uint8_t v = 1;
    uint8_t dcTable = 0;
    uint8_t acTable = 0;
};

struct Frame {
    bool seen = false;
    bool notSequential = false; // a SOF other than C0/C1 was met: no scan of it can be followed
    uint8_t precision = 8;
    uint16_t height = 0;
    uint16_t width = 0;
    int count = 0;
    Component components[4];
    uint32_t restartInterval = 0;
};

// Reads entropy-coded data MSB first. Once a marker (or the end of the data) is met, zero bits
// are padded in and counted, so a block that reaches into them is known to have used bits that do
// not belong to its scan.
struct BitReader {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t pos = 0;  // next byte to take
    uint32_t bits = 0; // buffered bits, left-aligned
    int count = 0;     // number of buffered bits
    bool markerMet = false;    // a marker or the end of the data; the marker itself is left unread
    uint32_t markerOffset = 0; // the marker's first 0xFF, or size at the end
    uint32_t padded = 0;       // zero bits added after the marker or the end
};

void StartReader(BitReader& r, const uint8_t* data, uint32_t size, uint32_t pos) {
    r = BitReader{};
    r.data = data;
    r.size = size;
    r.pos = pos;
}

// Adds the next byte when it is not plain data: a stuffed 0xFF, or a zero byte of padding once a
// marker or the end is met (running out inside a run of 0xFF counts as the end, at its first 0xFF).
// Out of line, as Refill takes plain data bytes, the common case, itself.
[[gnu::noinline]] void AddSpecialByte(BitReader& r) {
    uint32_t byte = 0;
    if (!r.markerMet) {
        uint32_t q = r.pos + 1;
        while (q < r.size && r.data[q] == 0xFF)
            ++q;
        if (r.pos < r.size && q < r.size && r.data[q] == 0x00) {
            byte = 0xFF;
            r.pos = q + 1;
        } else {
            r.markerMet = true;
            r.markerOffset = std::min(r.pos, r.size);
        }
    }
    if (r.markerMet)
        r.padded += 8;
    r.bits |= byte << (24 - r.count);
    r.count += 8;
}

// Tops the buffer up to more than 24 bits.
inline void Refill(BitReader& r) {
    while (r.count <= 24) {
        if (!r.markerMet && r.pos < r.size && r.data[r.pos] != 0xFF) {
            r.bits |= static_cast<uint32_t>(r.data[r.pos++]) << (24 - r.count);
            r.count += 8;
        } else {
            AddSpecialByte(r);
        }
    }
}

inline void Consume(BitReader& r, int n) {
    r.bits = n < 32 ? r.bits << n : 0;
    r.count -= n;
}

// Drops n (at most 16) bits: a coefficient's extra bits, which say nothing about damage.
inline void SkipBits(BitReader& r, int n) {
    if (r.count < n)
        Refill(r);
    Consume(r, n);
}

// A code longer than the lookup's 9 bits, or none.
[[gnu::noinline]] int DecodeLongSymbol(BitReader& r, const HuffmanTable& t) {
    for (int length = kLookupBits + 1; length <= 16; ++length) {
        const int32_t code = static_cast<int32_t>(r.bits >> (32 - length));
        if (code >= t.mincode[length] && code <= t.maxcode[length]) {
            Consume(r, length);
            return t.values[t.valptr[length] + code - t.mincode[length]];
        }
    }
    return -1;
}

// The next symbol, or -1 when the buffered bits begin with no code of the table.
inline int DecodeSymbol(BitReader& r, const HuffmanTable& t) {
    if (r.count < 25)
        Refill(r);
    const uint16_t entry = t.lookup[r.bits >> (32 - kLookupBits)];
    if (entry >> 8) {
        Consume(r, entry >> 8);
        return entry & 0xFF;
    }
    return DecodeLongSymbol(r, t);
}

// Where a decoding error is reported: the marker that ended the data, else the reading position.
uint32_t ErrorOffset(const BitReader& r) {
    return r.markerMet ? r.markerOffset : r.pos;
}

// Finds the code of symbol 0 (DC category 0 or AC end-of-block), the shortest first. Once per
// table, not per scan: a file of many tiny scans would otherwise search the tables for every block
// of every scan.
void FindZeroCode(HuffmanTable& t) {
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < t.counts[length]; ++i) {
            if (t.values[t.valptr[length] + i] == 0) {
                t.zero.code = static_cast<uint16_t>(t.mincode[length] + i);
                t.zero.length = static_cast<uint8_t>(length);
                t.hasZero = true;
                return;
            }
        }
    }
}

// The fast entry of a code of `length` bits for `symbol`, or 0 when code and extra bits do not
// fit in the lookup's bits.
uint16_t FastEntry(bool ac, int length, uint8_t symbol) {
    const int size = ac ? symbol & 15 : symbol;
    if (size > (ac ? kAcFastLimit : kDcFastLimit) || length + size > kLookupBits)
        return 0;
    int advance = 0;
    if (ac)
        advance = size != 0 ? (symbol >> 4) + 1 : symbol == 0xF0 ? 16 : symbol == 0 ? 0 : -1;
    if (advance < 0) // a run without a size other than sixteen zeros: the slow path ends the block
        return 0;
    return static_cast<uint16_t>((length + size) | advance << 4);
}

// Builds a table from its 16 counts and values; false when the counts over-subscribe a length.
bool BuildTable(HuffmanTable& t, bool ac, const uint8_t* counts, const uint8_t* values, int total) {
    t = HuffmanTable{};
    int32_t code = 0;
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        const int n = counts[length - 1];
        if (code + n > (1 << length))
            return false;
        t.counts[length] = static_cast<uint8_t>(n);
        t.valptr[length] = k;
        t.mincode[length] = code;
        t.maxcode[length] = n ? code + n - 1 : -1;
        if (length <= kLookupBits) {
            const int spread = kLookupBits - length;
            for (int i = 0; i < n; ++i) {
                const uint16_t entry = static_cast<uint16_t>(length << 8 | values[k + i]);
                const int first = (code + i) << spread;
                std::fill(t.lookup + first, t.lookup + first + (1 << spread), entry);
                std::fill(t.fast + first, t.fast + first + (1 << spread), FastEntry(ac, length, values[k + i]));
            }
        }
        k += n;
        code = (code + n) << 1;
    }
    std::copy(values, values + total, t.values);
    FindZeroCode(t);
    t.defined = true;
    return true;
}


struct BlockTables {
    const HuffmanTable* dc;
    const HuffmanTable* ac;
};

// One state per walk: the tables live here, about 20 KB, so the walk allocates nothing but the
// result's code list.
struct Walk {
    const uint8_t* data;
    uint32_t size;
    JpegScan result;
    HuffmanTable dcTables[4];
    HuffmanTable acTables[4];
    Frame frame;
    BitReader reader;
};

// Stops the walk with damage at offset.
bool Damage(Walk& w, uint32_t offset) {
    w.result.firstDamage = static_cast<int32_t>(offset);
    return false;
}

// Decodes one block's symbols; false when they break the code or read past the scan's data.
bool DecodeBlock(BitReader& r, const BlockTables& tables, int dcLimit, int acLimit) {
    if (r.count < 25)
        Refill(r);
    if (const uint16_t fast = tables.dc->fast[r.bits >> (32 - kLookupBits)]) {
        Consume(r, fast & 15);
    } else {
        const int dc = DecodeSymbol(r, *tables.dc);
        if (dc < 0 || dc > dcLimit)
            return false;
        SkipBits(r, dc);
    }
    for (int k = 1; k < 64;) {
        if (r.count < 25)
            Refill(r);
        if (const uint16_t fast = tables.ac->fast[r.bits >> (32 - kLookupBits)]) {
            // A coefficient with its extra bits, or a run of sixteen zeros (advance 16), or the end.
            Consume(r, fast & 15);
            const int advance = fast >> 4;
            if (advance == 0)
                break;
            k += advance;
            if (k > 64)
                return false;
            continue;
        }
        const int symbol = DecodeSymbol(r, *tables.ac);
        if (symbol < 0)
            return false;
        const int size = symbol & 15;
        const int run = symbol >> 4;
        if (size != 0) {
            if (k + run > 63 || size > acLimit)
                return false;
            SkipBits(r, size);
            k += run + 1;
        } else if (run == 15) {
            k += 16;
            if (k > 64)
                return false;
        } else {
            break;
        }
    }
    // Fewer bits left than were padded in: the block took some of the padding.
    return !(r.markerMet && static_cast<uint32_t>(r.count) < r.padded);
}

// True when a whole byte or more of data is left before the marker that should follow: the data
// were decoded out of step (libjpeg reports these as extraneous bytes before the marker). An
// encoder pads only the last byte, with fewer than 8 one bits. Without a marker met, at least 25
// bits of data are still buffered.
bool BytesLeftOver(const BitReader& r) {
    return !r.markerMet || static_cast<uint32_t>(r.count) - r.padded >= 8;
}

// Checks the restart marker due at the end of an interval and restarts the reader after it.
bool TakeRestart(Walk& w) {
    BitReader& r = w.reader;
    const uint32_t p = ErrorOffset(r);
    if (p >= w.size || w.data[p] != 0xFF || BytesLeftOver(r))
        return Damage(w, p);
    uint32_t q = p;
    while (q < w.size && w.data[q] == 0xFF)
        ++q;
    if (q >= w.size || w.data[q] != 0xD0 + w.result.nextRestart)
        return Damage(w, p);
    StartReader(r, w.data, w.size, q + 1);
    w.result.restartCount += 1;
    w.result.nextRestart = (w.result.nextRestart + 1) % 8;
    w.result.lastGood = w.result.intervalStart = q + 1;
    return true;
}

uint64_t CeilDiv(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

// Decodes the entropy-coded data of one scan from start. Sets *next to where the marker walk goes
// on; false when the walk ends (damage, or a frame it cannot follow).
bool DecodeScan(Walk& w, const int* scanComponents, int scanCount, uint32_t start, uint32_t* next) {
    const Frame& frame = w.frame;
    JpegScan& result = w.result;
    uint32_t hMax = 1, vMax = 1;
    for (int i = 0; i < frame.count; ++i) {
        hMax = std::max<uint32_t>(hMax, frame.components[i].h);
        vMax = std::max<uint32_t>(vMax, frame.components[i].v);
    }
    BlockTables blocks[4 * 16];
    int blockCount = 0;
    uint64_t mcuCount;
    if (scanCount == 1) {
        // A single component's scan is not interleaved: one block per MCU over that component's own
        // sampled size.
        const Component& c = frame.components[scanComponents[0]];
        const uint64_t width = CeilDiv(uint64_t{frame.width} * c.h, hMax);
        const uint64_t height = CeilDiv(uint64_t{frame.height} * c.v, vMax);
        mcuCount = CeilDiv(width, 8) * CeilDiv(height, 8);
        blocks[blockCount++] = {&w.dcTables[c.dcTable], &w.acTables[c.acTable]};
    } else {
        mcuCount = CeilDiv(frame.width, 8 * hMax) * CeilDiv(frame.height, 8 * vMax);
        for (int i = 0; i < scanCount; ++i) {
            const Component& c = frame.components[scanComponents[i]];
            for (int b = 0; b < c.h * c.v; ++b)
                blocks[blockCount++] = {&w.dcTables[c.dcTable], &w.acTables[c.acTable]};
        }
    }
    if (frame.height == 0) {
        // The height would come from a DNL segment after the scan; such files are not followed.
        result.decodable = false;
        return false;
    }
    result.restartInterval = frame.restartInterval;
    result.mcuCount = mcuCount;
    result.zeroCodes.clear();
    for (int b = 0; b < blockCount; ++b) {
        if (!blocks[b].dc->hasZero || !blocks[b].ac->hasZero) {
            result.zeroCodes.clear();
            break;
        }
        result.zeroCodes.push_back(blocks[b].dc->zero);
        result.zeroCodes.push_back(blocks[b].ac->zero);
    }

    BitReader& r = w.reader;
    StartReader(r, w.data, w.size, start);
    result.lastGood = result.intervalStart = start;
    result.restartCount = 0;
    result.nextRestart = 0;
    const int dcLimit = frame.precision <= 8 ? 11 : 15;
    const int acLimit = frame.precision <= 8 ? 10 : 14;
    uint32_t inInterval = 0;
    for (uint64_t mcu = 0; mcu < mcuCount; ++mcu) {
        if (frame.restartInterval != 0 && inInterval == frame.restartInterval) {
            if (!TakeRestart(w))
                return false;
            inInterval = 0;
        }
        for (int b = 0; b < blockCount; ++b) {
            if (!DecodeBlock(r, blocks[b], dcLimit, acLimit))
                return Damage(w, ErrorOffset(r));
        }
        ++inInterval;
        if ((mcu + 1) % 16 == 0)
            result.lastGood = std::min(w.size, r.pos);
    }
    if (r.count < 25)
        Refill(r);
    uint32_t p = ErrorOffset(r);
    if (BytesLeftOver(r))
        return Damage(w, p);
    while (p < w.size && w.data[p] != 0xFF)
        ++p;
    result.lastGood = p;
    *next = p;
    return true;
}

bool ReadHuffmanTables(Walk& w, uint32_t f, const uint8_t* payload, uint32_t length) {
    if (length < 17)
        return true;
    uint32_t q = 0;
    while (length - q >= 17) {
        const uint8_t classId = payload[q];
        if (classId >> 4 > 1 || (classId & 15) > 3)
            return Damage(w, f);
        int total = 0;
        for (int i = 1; i <= 16; ++i)
            total += payload[q + i];
        if (total > 256 || static_cast<uint32_t>(total) > length - q - 17)
            return Damage(w, f);
        HuffmanTable& t = classId >> 4 ? w.acTables[classId & 15] : w.dcTables[classId & 15];
        if (!BuildTable(t, classId >> 4, payload + q + 1, payload + q + 17, total))
            return Damage(w, f);
        q += 17 + total;
    }
    return true;
}

bool ReadFrame(Walk& w, uint32_t f, uint8_t code, const uint8_t* payload, uint32_t length) {
    Frame& frame = w.frame;
    if (code != 0xC0 && code != 0xC1)
        frame.notSequential = true;
    if (length < 6)
        return Damage(w, f);
    const int count = payload[5];
    const uint16_t width = LoadBE16(payload + 3);
    if (count < 1 || count > 4 || length < 3u * count + 6 || width == 0)
        return Damage(w, f);
    for (int i = 0; i < count; ++i) {
        const uint8_t* c = payload + 6 + 3 * i;
        const int h = c[1] >> 4, v = c[1] & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4)
            return Damage(w, f);
        frame.components[i].id = c[0];
        frame.components[i].h = static_cast<uint8_t>(h);
        frame.components[i].v = static_cast<uint8_t>(v);
    }
    frame.precision = payload[0];
    frame.height = LoadBE16(payload + 1);
    frame.width = width;
    frame.count = count;
    frame.seen = true;
    return true;
}

bool ReadScan(Walk& w, uint32_t f, const uint8_t* payload, uint32_t length, uint32_t* next) {
    Frame& frame = w.frame;
    if (!frame.seen || length == 0)
        return Damage(w, f);
    if (frame.notSequential) {
        w.result.decodable = false;
        return false;
    }
    const int count = payload[0];
    if (count < 1 || count > 4 || length < 2u * count + 4)
        return Damage(w, f);
    int scanComponents[4];
    for (int i = 0; i < count; ++i) {
        const uint8_t id = payload[1 + 2 * i];
        const int dc = payload[2 + 2 * i] >> 4, ac = payload[2 + 2 * i] & 15;
        int match = -1;
        for (int j = 0; j < frame.count; ++j) {
            if (frame.components[j].id == id)
                match = j;
        }
        if (match < 0 || dc > 3 || ac > 3 || !w.dcTables[dc].defined || !w.acTables[ac].defined)
            return Damage(w, f);
        frame.components[match].dcTable = static_cast<uint8_t>(dc);
        frame.components[match].acTable = static_cast<uint8_t>(ac);
        scanComponents[i] = match;
    }
    return DecodeScan(w, scanComponents, count, *next, next);
}

void EndOfImage(Walk& w, uint32_t f) {
    w.result.complete = w.frame.seen;
    w.result.firstDamage = w.frame.seen ? -1 : static_cast<int32_t>(f);
    w.result.endOffset = f + 2;
}

// Walks the marker segments from offset 2; returns when the walk is decided, or when the data ran
// out (firstDamage still -1).
void WalkSegments(Walk& w) {
    const uint8_t* data = w.data;
    const uint32_t size = w.size;
    uint32_t f = 2;
    for (;;) {
        // Here at least 4 bytes remain from f.
        if (data[f] != 0xFF) {
            Damage(w, f);
            return;
        }
        const uint8_t code = data[f + 1];
        uint32_t next;
        if (code == 0xFF) {
            next = f + 1;
        } else if (code == 0xD9) {
            EndOfImage(w, f);
            return;
        } else if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            next = f + 2;
        } else {
            const uint32_t length = LoadBE16(data + f + 2);
            if (length < 2 || length > size - f - 2) {
                Damage(w, f);
                return;
            }
            const uint8_t* payload = data + f + 4;
            const uint32_t payloadLength = length - 2;
            next = f + 2 + length;
            bool goOn = true;
            if (code == 0xC4) {
                goOn = ReadHuffmanTables(w, f, payload, payloadLength);
            } else if (code == 0xDD) {
                if (payloadLength >= 2)
                    w.frame.restartInterval = LoadBE16(payload);
            } else if (code >= 0xC0 && code <= 0xCF && code != 0xC8 && code != 0xCC) {
                goOn = ReadFrame(w, f, code, payload, payloadLength);
            } else if (code == 0xDA) {
                goOn = ReadScan(w, f, payload, payloadLength, &next);
            }
            if (!goOn)
                return;
        }
        if (size - next >= 4) {
            f = next;
            continue;
        }
        // Fill bytes may stand before the end marker here too.
        while (size - next >= 3 && data[next] == 0xFF && data[next + 1] == 0xFF)
            ++next;
        if (size - next >= 2 && data[next] == 0xFF && data[next + 1] == 0xD9)
            EndOfImage(w, next);
        return;
    }
}

} // namespace

JpegScan ScanJpeg(const uint8_t* data, uint32_t size) {
    size = std::min(size, kMaxWalked);
    Walk w{data, size, {}, {}, {}, {}, {}};
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        w.result.firstDamage = 0;
        return w.result;
    }
    if (size >= 6)
        WalkSegments(w);
    // The data ran out before the end-of-image marker.
    if (w.result.firstDamage == -1 && !w.result.complete && w.result.decodable)
        w.result.firstDamage = static_cast<int32_t>(size);
    return w.result;
}

} // namespace FileCheck
