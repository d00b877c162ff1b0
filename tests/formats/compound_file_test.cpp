/*
 * Tests ReadCompoundFile on compound files built in memory, both as a check of HWP 5 documents and
 * as a lister of streams. Build lays out a valid file from a list of streams and records where
 * each part went; a test then copies the result, breaks one field through the Compound accessors
 * and compares the verdict. The verdicts are 1 for whole, 0 for damaged and -1 for not judged. The
 * global operator new is replaced as well, so that a test can make large allocations fail. The
 * last test runs the check over a corpus with reference verdicts.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "formats/compound_file.h"
#include "tests/formats/corpus_files.h"

// Allocations above a limit fail while a test sets one, so that running out of memory can be
// shown without exhausting the machine. Unset, every allocation comes from the process heap.
namespace {
// The largest single request allowed, not a running total; 0 means no limit. It is initialised as
// a constant, before globals such as kSmallSection allocate through operator new.
std::atomic<size_t> gAllocationLimit{0};
}

// Replaces the allocator of the whole test program, so gtest and the standard containers go
// through it too. The default array and nothrow forms forward here.
void* operator new(size_t size) {
    const size_t limit = gAllocationLimit.load();
    if (limit != 0 && size > limit)
        throw std::bad_alloc();
    // A request for 0 bytes asks for 1, so that it too gets a block of its own.
    if (void* p = HeapAlloc(GetProcessHeap(), 0, size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Must stay paired with the HeapAlloc above: a block from this operator new may not go to another
// heap's free. Deleting null is legal and does nothing.
void operator delete(void* p) noexcept {
    if (p)
        HeapFree(GetProcessHeap(), 0, p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}

namespace {

using Bytes = std::vector<uint8_t>;

// Table values used throughout: kEnd closes a sector chain or stands for a part that is absent,
// kFree marks an unused slot. In directory entries the value of kFree means no linked entry.
constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;

// Little-endian, as all numbers in a compound file are.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The top byte is cast first, since shifting a byte of 0x80 or more by 24 would not fit a signed
// int.
uint32_t Get32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Raw DEFLATE in stored blocks: a valid stream the decoder has to walk block by block.
Bytes Stored(const Bytes& data) {
    Bytes out;
    size_t pos = 0;
    // The body runs at least once, so empty input still gives one final block of 5 header bytes.
    do {
        // A stored block has a 16-bit length, so 65535 is its limit. 70000 bytes become blocks of
        // 65535 and 4465, 70010 bytes in all.
        const size_t n = data.size() - pos < 65535 ? data.size() - pos : 65535;
        // Bit 0 marks the last block and the next two bits are the type, 0 for stored.
        out.push_back(pos + n == data.size() ? 1 : 0);
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        // The length is repeated with its bits inverted; a decoder rejects the block if the two do
        // not agree.
        out.push_back(static_cast<uint8_t>(~n));
        out.push_back(static_cast<uint8_t>(~n >> 8));
        out.insert(out.end(), data.begin() + pos, data.begin() + pos + n);
        pos += n;
    } while (pos < data.size());
    return out;
}

// Repeatable lower-case text: with seed 1 it begins "bi", from offsets 1 and 8. Another seed
// shifts the letters.
Bytes Text(size_t n, uint8_t seed = 1) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>('a' + (i * 7 + seed) % 26);
    return out;
}

// The 256-byte FileHeader of an HWP 5 document with the given property bits at byte 36.
Bytes FileHeader(uint8_t properties) {
    // The properties the tests use are 1 for a compressed body, 2 for a password and 4 for a
    // distribution document. Bytes not set here stay zero.
    Bytes out(256, 0);
    const char signature[] = "HWP Document File";
    std::copy(signature, signature + sizeof signature - 1, out.begin());
    out[32] = 0;
    out[33] = 0;
    out[34] = 3;
    out[35] = 5; // version 5.0.3.0
    out[36] = properties;
    return out;
}

struct Stream {
    std::string name;
    Bytes data;
    uint8_t type = 2; // 1 for a storage
};

// A compound file written here, with where its parts went, for tests that then break them.
// Layout: header, FAT sectors (0 on), DIFAT sectors, the directory, the mini FAT, the mini stream,
// then each stream of 4096 bytes or more in its own run of sectors.
struct Compound {
    // Parts are kept as sector numbers, not pointers, so a copied Compound can be broken without
    // touching the one it came from.
    Bytes bytes;
    uint32_t ss = 512;
    uint32_t fatCount = 0;
    uint32_t difatStart = kEnd;
    uint32_t dirStart = 0;
    uint32_t miniFatStart = kEnd;
    uint32_t miniStreamStart = kEnd;
    std::vector<uint32_t> start; // per stream: first sector, or first mini sector below 4096 bytes

    // The header fills the first ss bytes, which puts sector n at (n + 1) * ss. Nothing checks the
    // range: n must be a sector of the file.
    uint8_t* SectorAt(uint32_t n) { return bytes.data() + (n + 1) * ss; }
    // Works because the FAT occupies sectors 0 on in order. With 512-byte sectors each holds 128
    // entries, so entry 300 is slot 44 of sector 2.
    uint32_t Fat(uint32_t n) { return Get32(SectorAt(n / (ss / 4)) + 4 * (n % (ss / 4))); }
    void SetFat(uint32_t n, uint32_t next) { Put32(SectorAt(n / (ss / 4)) + 4 * (n % (ss / 4)), next); }
    // Entry 0 is the root, so stream i of the list given to Build is entry i + 1.
    uint8_t* Entry(uint32_t i) { return SectorAt(dirStart) + 128 * i; } // the directory is contiguous
    void SetMiniFat(uint32_t m, uint32_t next) { Put32(SectorAt(miniFatStart) + 4 * m, next); }
    // Runs the HWP check without asking for a list of streams.
    int Check() {
        return FileCheck::ReadCompoundFile(bytes.data(), static_cast<uint32_t>(bytes.size()), true, nullptr);
    }
};

// Sizes come first, since the FAT must be large enough before a chain is written into it. Then the
// tables, the header and the directory are filled, and each stream is placed as its entry is
// written.
Compound Build(const std::vector<Stream>& streams, uint32_t ss = 512) {
    Compound c;
    c.ss = ss;
    const uint32_t perSector = ss / 4;
    // Rounds up; 0 bytes need 0 sectors.
    auto sectorsFor = [&](uint64_t n) { return static_cast<uint32_t>((n + ss - 1) / ss); };
    const uint32_t entries = static_cast<uint32_t>(streams.size()) + 1;
    const uint32_t dirSectors = sectorsFor(uint64_t{entries} * 128);
    uint32_t miniSectors = 0;
    std::vector<uint32_t> big;
    // Streams of 4096 bytes or more get sectors of their own, shorter ones share the mini stream
    // in 64-byte pieces. The 1005 bytes of kSmallSection take 16 mini sectors. Storages take no
    // space.
    for (const Stream& s : streams) {
        if (s.type == 2 && s.data.size() >= 4096)
            big.push_back(sectorsFor(s.data.size()));
        else if (s.type == 2)
            miniSectors += static_cast<uint32_t>((s.data.size() + 63) / 64);
    }
    const uint32_t miniFatSectors = sectorsFor(uint64_t{miniSectors} * 4);
    const uint32_t miniStreamSectors = sectorsFor(uint64_t{miniSectors} * 64);
    uint32_t rest = dirSectors + miniFatSectors + miniStreamSectors;
    for (uint32_t n : big)
        rest += n;
    // The FAT has to describe its own sectors and the DIFAT's as well, so its size depends on
    // itself. Counting up from 1 finds the smallest size that fits.
    uint32_t fat = 1, difat = 0;
    while (true) {
        // The header lists 109 FAT sectors. Each DIFAT sector lists perSector - 1 more, its last
        // slot being the link to the next one: 111 FAT sectors of 512 bytes give (2 + 126) / 127 =
        // 1.
        difat = fat > 109 ? (fat - 109 + perSector - 2) / (perSector - 1) : 0;
        if (uint64_t{fat} * perSector >= uint64_t{fat} + difat + rest)
            break;
        ++fat;
    }
    const uint32_t total = fat + difat + rest;
    c.fatCount = fat;
    // One more than total, for the header. Fields not written below stay zero.
    c.bytes.assign((uint64_t{total} + 1) * ss, 0);
    // Clears every slot, because the last FAT sector usually has more slots than the file has
    // sectors.
    for (uint32_t n = 0; n < fat * perSector; ++n)
        c.SetFat(n, kFree);
    uint32_t next = 0;
    // FAT and DIFAT sectors belong to no chain; each marks its own slot with a reserved value
    // instead.
    for (uint32_t i = 0; i < fat; ++i)
        c.SetFat(next++, 0xFFFFFFFD);
    if (difat > 0)
        c.difatStart = next;
    for (uint32_t i = 0; i < difat; ++i)
        c.SetFat(next++, 0xFFFFFFFC);
    // Takes the next count sectors and links them: from 10, a count of 3 gives 10 to 11 to 12 to
    // kEnd. A count of 0 takes nothing and returns kEnd. All calls advance the same next, so their
    // order is the layout of the file.
    auto chain = [&](uint32_t count) {
        const uint32_t first = count ? next : kEnd;
        for (uint32_t i = 0; i < count; ++i, ++next)
            c.SetFat(next, i + 1 < count ? next + 1 : kEnd);
        return first;
    };
    c.dirStart = chain(dirSectors);
    c.miniFatStart = chain(miniFatSectors);
    c.miniStreamStart = chain(miniStreamSectors);

    uint8_t* h = c.bytes.data();
    const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(signature, signature + 8, h);
    // The format version, the byte-order mark and two sizes as powers of two: 9 or 12 for sectors
    // of 512 or 4096 bytes, 6 for mini sectors of 64.
    h[24] = 0x3E;
    h[26] = ss == 512 ? 3 : 4;
    h[28] = 0xFE;
    h[29] = 0xFF;
    h[30] = ss == 512 ? 9 : 12;
    h[32] = 6;
    // The count of directory sectors is written for 4096-byte sectors only; with 512 the field
    // must stay 0.
    if (ss == 4096)
        Put32(h + 40, dirSectors);
    Put32(h + 44, fat);
    Put32(h + 48, c.dirStart);
    // The size from which a stream has its own sectors; it must match the 4096 used in placing the
    // streams.
    Put32(h + 56, 4096);
    Put32(h + 60, c.miniFatStart);
    Put32(h + 64, miniFatSectors);
    Put32(h + 68, c.difatStart);
    Put32(h + 72, difat);
    // The 109 slots from offset 76 end exactly at 512. FAT sector i is simply sector i.
    for (uint32_t i = 0; i < 109; ++i)
        Put32(h + 76 + 4 * i, i < fat ? i : kFree);
    // listed runs on from one DIFAT sector to the next, so the list continues where the header's
    // 109 slots stopped.
    for (uint32_t d = 0, listed = 109; d < difat; ++d) {
        uint8_t* p = c.SectorAt(fat + d);
        for (uint32_t i = 0; i + 1 < perSector; ++i, ++listed)
            Put32(p + 4 * i, listed < fat ? listed : kFree);
        Put32(p + ss - 4, d + 1 < difat ? fat + d + 1 : kEnd);
    }
    for (uint32_t m = 0; m < miniFatSectors * perSector; ++m)
        c.SetMiniFat(m, kFree);

    // Names are widened byte by byte to UTF-16, and the length at 64 counts the terminator: "Root
    // Entry" gives 22. The name field has 64 bytes, so 31 characters is the limit. The entries
    // hang together as a plain list, each linked to the next at offset 72.
    auto entry = [&](uint32_t i, const std::string& name, uint8_t type, uint32_t first, uint64_t size) {
        uint8_t* e = c.Entry(i);
        for (size_t k = 0; k < name.size(); ++k)
            e[2 * k] = static_cast<uint8_t>(name[k]);
        e[64] = static_cast<uint8_t>(2 * name.size() + 2);
        e[66] = type;
        Put32(e + 68, kFree);
        Put32(e + 72, i + 1 < entries ? i + 1 : kFree);
        Put32(e + 76, kFree);
        Put32(e + 116, first);
        Put32(e + 120, static_cast<uint32_t>(size));
        if (ss == 4096)
            Put32(e + 124, static_cast<uint32_t>(size >> 32));
    };
    // The root entry's chain and size are those of the mini stream.
    entry(0, "Root Entry", 5, c.miniStreamStart, uint64_t{miniSectors} * 64);
    uint32_t mini = 0;
    for (uint32_t i = 0; i < streams.size(); ++i) {
        const Stream& s = streams[i];
        uint32_t first = 0;
        if (s.type == 2 && s.data.size() >= 4096) {
            first = chain(sectorsFor(s.data.size()));
            // The chain was just taken in one run, so byte k lies k / ss sectors after the first.
            for (size_t k = 0; k < s.data.size(); ++k)
                c.SectorAt(first + static_cast<uint32_t>(k / ss))[k % ss] = s.data[k];
        } else if (s.type == 2 && !s.data.empty()) {
            const uint32_t count = static_cast<uint32_t>((s.data.size() + 63) / 64);
            // Here the start is a mini sector number. In an Hwp file FileHeader takes 0 to 3 and
            // the default DocInfo starts at 4.
            first = mini;
            for (uint32_t k = 0; k < count; ++k)
                c.SetMiniFat(mini + k, k + 1 < count ? mini + k + 1 : kEnd);
            for (size_t k = 0; k < s.data.size(); ++k)
                c.SectorAt(c.miniStreamStart)[64 * mini + k] = s.data[k]; // the mini stream is contiguous
            mini += count;
        } else if (s.type == 2) {
            first = kEnd;
        }
        // Storages get an element too, which keeps the indices equal to those of streams.
        c.start.push_back(first);
        entry(i + 1, s.name, s.type, first, s.data.size());
    }
    return c;
}

// An HWP 5 document as the word processor lays it out (flat here: the walk ignores storages).
std::vector<Stream> Hwp(uint8_t properties, const Bytes& section, const Bytes& docInfo = Stored(Text(300))) {
    // The tests rely on this order: start[3] is the Section and start[1] the DocInfo, while their
    // directory entries are 4 and 2. Entry 5 is the summary.
    return {{"FileHeader", FileHeader(properties)},
            {"DocInfo", docInfo},
            {"BodyText", {}, 1},
            {"Section0", section},
            {"\x05HwpSummaryInformation", Text(200)}};
}

// The 5-byte block headers make these 1005 and 20005 bytes, either side of the 4096 limit.
const Bytes kSmallSection = Stored(Text(1000));     // in the mini stream
const Bytes kLargeSection = Stored(Text(20000, 3)); // in sectors of its own
const Bytes kBrokenDeflate = {0x07, 0x00, 0x00};    // block type 3 does not exist

struct Case {
    const char* name;
    Compound file;
    int expected;
};

// Copies each case, since Check is not const.
void RunCases(const std::vector<Case>& cases) {
    for (Case c : cases)
        EXPECT_EQ(c.file.Check(), c.expected) << c.name << ", " << c.file.ss << "-byte sectors";
}

Bytes Cut(Bytes bytes, size_t n) {
    bytes.resize(bytes.size() - n);
    return bytes;
}

// Damage counts only in DocInfo and in streams whose name begins with "Section". Documents that
// are uncompressed or protected, or that lack the streams to judge by, get -1 rather than 0.
TEST(HwpCheck, VerdictsOfWholeDocuments) {
    for (uint32_t ss : {512u, 4096u}) {
        std::vector<Stream> noHeader = Hwp(1, kSmallSection);
        noHeader.erase(noHeader.begin());
        std::vector<Stream> noBody = {{"FileHeader", FileHeader(1)}, {"Other", Stored(Text(10))}};
        std::vector<Stream> bodyNames = Hwp(1, kSmallSection);
        bodyNames.push_back({"Section", kBrokenDeflate}); // "Section" alone is a body stream too
        std::vector<Stream> notBody = Hwp(1, kSmallSection);
        notBody.push_back({"Sectio", kBrokenDeflate});
        notBody.push_back({"ViewText", kBrokenDeflate});
        std::vector<Stream> emptySection = Hwp(1, kSmallSection);
        emptySection.push_back({"Section1", {}});
        RunCases({
            {"compressed body in the mini stream", Build(Hwp(1, kSmallSection), ss), 1},
            {"compressed body in sectors", Build(Hwp(1, kLargeSection), ss), 1},
            {"a large DocInfo", Build(Hwp(1, kSmallSection, kLargeSection), ss), 1},
            {"an empty Section stream is skipped", Build(emptySection, ss), 1},
            {"a Section that does not inflate", Build(Hwp(1, kBrokenDeflate), ss), 0},
            {"a Section cut short", Build(Hwp(1, Cut(kLargeSection, 100)), ss), 0},
            {"a DocInfo that does not inflate", Build(Hwp(1, kSmallSection, kBrokenDeflate), ss), 0},
            {"'Section' alone is a body stream", Build(bodyNames, ss), 0},
            {"other streams are not inflated", Build(notBody, ss), 1},
            {"uncompressed body", Build(Hwp(0, Text(1000)), ss), -1},
            {"password-protected, body unreadable", Build(Hwp(1 | 2, kBrokenDeflate), ss), -1},
            {"distribution document", Build(Hwp(1 | 4, kBrokenDeflate), ss), -1},
            {"no FileHeader", Build(noHeader, ss), -1},
            {"no DocInfo or Section stream", Build(noBody, ss), -1},
            {"no stream at all", Build({{"BodyText", {}, 1}}, ss), 0},
        });
    }
}

TEST(HwpCheck, NotACompoundFile) {
    Bytes old(4096, 0);
    const char signature[] = "HWP Document File V3.00 \x1A\x01\x02\x03\x04\x05";
    std::copy(signature, signature + sizeof signature - 1, old.begin());
    Bytes good = Build(Hwp(1, kSmallSection)).bytes;
    Bytes badShift = good;
    badShift[30] = 10;
    // One byte less than the smallest header.
    const Bytes small(good.begin(), good.begin() + 511);
    auto check = [](const Bytes& b) {
        return FileCheck::ReadCompoundFile(b.data(), static_cast<uint32_t>(b.size()), true, nullptr);
    };
    EXPECT_EQ(check(old), -1) << "the older HWP format is not judged";
    // 30 bytes is exactly the length of the old format's signature.
    EXPECT_EQ(check(Bytes(old.begin(), old.begin() + 30)), -1) << "whatever its length";
    EXPECT_EQ(check(Bytes(4096, 0x20)), 0);
    EXPECT_EQ(check(small), 0);
    EXPECT_EQ(check(badShift), 0);
    // The same file that gives -1 when only checked gives 0 when a list is asked for.
    std::vector<FileCheck::CompoundStream> streams;
    EXPECT_EQ(FileCheck::ReadCompoundFile(old.data(), 4096, true, &streams), 0) << "nothing to list";
}

TEST(HwpCheck, BrokenTablesAreDamaged) {
    for (uint32_t ss : {512u, 4096u}) {
        const Compound good = Build(Hwp(1, kLargeSection), ss);
        // The first of 40 sectors of 512 bytes, or of 5 of 4096, so section + 1 is inside the
        // chain for both sizes.
        const uint32_t section = good.start[3];
        auto with = [&](auto change) {
            Compound c = good;
            change(c);
            return c;
        };
        // Each case changes one thing in a file that passes as built. Offsets 44, 48, 60 and 76 of
        // the header are the FAT count, the directory start, the mini FAT start and the first FAT
        // sector. In an entry, 64 is the name length, 66 the type, 116 the first sector and 120
        // the size.
        RunCases({
            {"as built", good, 1},
            {"the FAT count one more than the file needs",
             with([](Compound& c) { Put32(c.bytes.data() + 44, c.fatCount + 1); }), 0},
            {"the FAT count 2^32 - 1", with([](Compound& c) { Put32(c.bytes.data() + 44, 0xFFFFFFFF); }), 0},
            {"a FAT sector past the end", with([](Compound& c) { Put32(c.bytes.data() + 76, 0x00FFFFFF); }),
             0},
            {"the directory past the file's sectors",
             with([](Compound& c) { Put32(c.bytes.data() + 48, 1000000); }), 0},
            {"the directory at end-of-chain", with([](Compound& c) { Put32(c.bytes.data() + 48, kEnd); }), 0},
            {"a directory sector chained to itself",
             with([](Compound& c) { c.SetFat(c.dirStart, c.dirStart); }), 0},
            {"the Section's chain looping back", with([&](Compound& c) {
                 uint32_t last = section;
                 while (c.Fat(last) != kEnd)
                     last = c.Fat(last);
                 c.SetFat(last, section);
             }),
             0},
            {"the Section's chain ending early", with([&](Compound& c) { c.SetFat(section + 1, kEnd); }), 0},
            {"the Section's chain leaving the FAT",
             with([&](Compound& c) { c.SetFat(section + 1, 0x7FFFFFFF); }), 0},
            {"two streams sharing the Section's sectors", with([&](Compound& c) {
                 // The summary is pointed at the Section's chain. Its size goes up to 4096 so that
                 // the start is looked up in the FAT and not in the mini FAT.
                 Put32(c.Entry(5) + 116, section);
                 Put32(c.Entry(5) + 120, 4096);
             }),
             0},
            {"the last sector cut off", with([](Compound& c) { c.bytes.resize(c.bytes.size() - c.ss); }), 0},
            {"one byte short", with([](Compound& c) { c.bytes.pop_back(); }), 0},
            {"an unknown entry type", with([](Compound& c) { c.Entry(5)[66] = 3; }), 0},
            {"a name length of 66", with([](Compound& c) { c.Entry(5)[64] = 66; }), 0},
            {"an odd name length", with([](Compound& c) { c.Entry(5)[64] = 7; }), 0},
            {"a mini FAT past the file", with([](Compound& c) { Put32(c.bytes.data() + 60, 1000000); }), 0},
            {"the mini stream one mini sector short",
             with([](Compound& c) { Put32(c.Entry(0) + 120, Get32(c.Entry(0) + 120) - 64); }), 0},
            {"a mini chain looping back",
             with([&](Compound& c) { c.SetMiniFat(c.start[1] + 1, c.start[1]); }), 0},
            {"a mini chain ending early", with([&](Compound& c) { c.SetMiniFat(c.start[0], kEnd); }), 0},
        });
    }
}

// The size's high half at offset 124 counts with 4096-byte sectors only.
TEST(HwpCheck, SizeHighHalf) {
    // Entry 4 is Section0. The 1 at offset 124 would make its size 2^32 + 20005: ignored with
    // 512-byte sectors, far more than the chain holds with 4096.
    Compound small = Build(Hwp(1, kLargeSection), 512);
    Put32(small.Entry(4) + 124, 1);
    EXPECT_EQ(small.Check(), 1);
    Compound large = Build(Hwp(1, kLargeSection), 4096);
    Put32(large.Entry(4) + 124, 1);
    EXPECT_EQ(large.Check(), 0) << "a Section of 2^32 + n bytes in a short chain";
}

// More than 109 FAT sectors: the rest are listed in DIFAT sectors.
TEST(HwpCheck, FatListedThroughDifat) {
    // 110 FAT sectors cover exactly 110 * 128 sectors, which the text alone fills. The block
    // headers and the other parts push the count to 111, two more than the header can list.
    const Bytes big = Stored(Text(110 * 128 * 512, 5)); // needs about 111 FAT sectors of 512 bytes
    Compound good = Build(Hwp(1, big), 512);
    ASSERT_GT(good.fatCount, 109u);
    ASSERT_NE(good.difatStart, kEnd);
    EXPECT_EQ(good.Check(), 1);
    Compound lost = good;
    Put32(lost.bytes.data() + 68, 0x00FFFFFF); // the DIFAT sector past the end
    EXPECT_EQ(lost.Check(), 0);
    Compound uncounted = good;
    Put32(uncounted.bytes.data() + 72, 0); // the FAT list stays short
    EXPECT_EQ(uncounted.Check(), 0);
}

// The list starts with a stale element, so a call that only appends would show up in the results.
std::vector<FileCheck::CompoundStream> List(Compound& c, bool hwp, int* result) {
    std::vector<FileCheck::CompoundStream> streams = {{L"stale", {1}}};
    *result =
        FileCheck::ReadCompoundFile(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), hwp, &streams);
    return streams;
}

TEST(CompoundFile, ListsStreamsInDirectoryOrder) {
    for (uint32_t ss : {512u, 4096u}) {
        const std::vector<Stream> input = Hwp(1, kLargeSection);
        Compound c = Build(input, ss);
        int result = 0;
        const auto streams = List(c, false, &result);
        EXPECT_EQ(result, -1);
        ASSERT_EQ(streams.size(), 4u);
        const std::wstring names[] = {L"FileHeader", L"DocInfo", L"Section0", L"\x05HwpSummaryInformation"};
        // Positions in the input of the four streams expected back; index 2 is BodyText, a
        // storage, which is not listed.
        const size_t from[] = {0, 1, 3, 4};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(streams[i].name, names[i]);
            EXPECT_EQ(streams[i].data, input[from[i]].data) << i;
        }
    }
}

TEST(CompoundFile, ListModeKeepsWhatCanBeRead) {
    Compound c = Build(Hwp(1, kLargeSection));
    const uint32_t section = c.start[3];
    int result = 0;

    Compound looped = c;
    looped.SetFat(section + 2, section); // three sectors, then round again
    auto streams = List(looped, false, &result);
    EXPECT_EQ(result, -1);
    ASSERT_EQ(streams.size(), 4u);
    EXPECT_EQ(streams[2].data, Bytes(kLargeSection.begin(), kLargeSection.begin() + 3 * 512))
        << "the loop is not read twice";

    Compound shortMini = c;
    // The mini stream shrinks from 13 mini sectors to 12. The summary's 200 bytes lie in the last
    // four and lose the end; DocInfo, further forward, stays complete.
    Put32(shortMini.Entry(0) + 120, Get32(shortMini.Entry(0) + 120) - 64);
    streams = List(shortMini, false, &result);
    EXPECT_EQ(result, -1);
    ASSERT_EQ(streams.size(), 4u);
    EXPECT_LT(streams[3].data.size(), 200u) << "the summary, last in the mini stream, is cut";
    EXPECT_EQ(streams[1].data.size(), Stored(Text(300)).size());

    // Entries of a crafted directory naming the same long chain over and over: listed, but never
    // more bytes in all than the file holds.
    Compound shared = c;
    // Entry 3 stays a storage. The other four each claim almost 4 GiB from the Section's chain.
    for (uint32_t i = 1; i <= 5; ++i) {
        if (i == 3)
            continue;
        shared.Entry(i)[66] = 2;
        Put32(shared.Entry(i) + 116, section);
        Put32(shared.Entry(i) + 120, 0xFFFFFFF0);
    }
    streams = List(shared, false, &result);
    EXPECT_EQ(result, -1);
    size_t total = 0;
    for (const auto& s : streams)
        total += s.data.size();
    EXPECT_LE(total, shared.bytes.size());

    // Type 9 spoils the summary and the odd name length DocInfo, which leaves FileHeader and
    // Section0.
    Compound bad = c;
    bad.Entry(5)[66] = 9;
    bad.Entry(2)[64] = 65;
    streams = List(bad, false, &result);
    EXPECT_EQ(result, -1) << "bad entries are skipped in list mode";
    EXPECT_EQ(streams.size(), 2u);

    // Without a directory there is nothing to list, so here list mode does report damage.
    Compound noDir = c;
    Put32(noDir.bytes.data() + 48, kEnd);
    streams = List(noDir, false, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(streams.empty());
}

// The protection bit is known once FileHeader has been read, so that stream is listed and no
// other.
TEST(CompoundFile, HwpListModeStopsAtProtection) {
    Compound c = Build(Hwp(1 | 2, kSmallSection));
    int result = 0;
    const auto streams = List(c, true, &result);
    EXPECT_EQ(result, -1);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].name, L"FileHeader");
}

// Memory running out while reading or inflating is a damaged file, not an exception.
TEST(CompoundFile, RunningOutOfMemoryIsDamage) {
    // Built and checked before the limit is set: the 3 MiB section must pass with memory to spare,
    // or the later 0 would prove nothing.
    Compound c = Build(Hwp(1, Stored(Text(3 << 20))));
    ASSERT_EQ(c.Check(), 1);
    gAllocationLimit = 1 << 20;
    // -2 is no verdict, so a call that never returned one cannot pass for a result.
    int verdict = -2;
    EXPECT_NO_THROW(verdict = c.Check());
    std::vector<FileCheck::CompoundStream> streams;
    int listed = -2;
    EXPECT_NO_THROW(listed = FileCheck::ReadCompoundFile(
                        c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), false, &streams));
    // Lifted before the results are compared, so that neither gtest nor later tests run under the
    // limit.
    gAllocationLimit = 0;
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(listed, 0);
    EXPECT_TRUE(streams.empty());
}

// Documents written and damaged by tests/fixtures/hwp_corpus.py, each judged there by olefile and
// zlib: the check agrees with them on every one they judge.
TEST(HwpCheck, AgreesWithOlefileAndZlib) {
    // Each row holds the file name, the expected verdict and the reference's own finding.
    const auto rows = corpus::ReadManifest("formats/hwp/manifest.tsv");
    ASSERT_GE(rows.size(), 50u) << "the corpus is missing";
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 3u);
        bool ok = false;
        const std::vector<uint8_t> file = corpus::ReadFile("formats/hwp/" + row[0], &ok);
        ASSERT_TRUE(ok) << row[0];
        const int verdict =
            FileCheck::ReadCompoundFile(file.data(), static_cast<uint32_t>(file.size()), true, nullptr);
        // "-" marks a file the references do not judge; the verdict is printed for the reader but
        // cannot fail the test.
        if (row[1] == "-")
            std::printf("reference %s, check %d: %s\n", row[2].c_str(), verdict, row[0].c_str());
        else
            EXPECT_EQ(verdict, std::stoi(row[1])) << row[0] << " (reference: " << row[2] << ")";
    }
}

} // namespace
