/*
 * Builds index entries and 4096-byte index blocks byte by byte and checks which names
 * ParseIndexEntry and ScanIndexBlock take from them. EntryFields defaults describe an acceptable
 * entry and EntryBytes turns them into bytes; Parse feeds one such entry to the parser, while
 * IndexBlock places several in a block for the scanner. Results are read from the
 * IndexScanContext: acceptedNames, validBlocks and the slackNames map. Its recordCount is set
 * before each call, because record and parent numbers are checked against it. An IndexBlock has to
 * be complete before OnDisk() is called, since that returns a converted copy.
 */
#include "storage/index_slack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "storage/reference_keys.h"
#include "tests/storage/record_builder.h"

namespace {

using testrecords::Put16;
using testrecords::Put32;
using testrecords::Put64;

constexpr uint64_t kTime = 133480000000000000ull; // 2024
// Exclusive upper bound for record and parent numbers: 999 passes, 1000 does not.
constexpr uint64_t kRecordCount = 1000;

// The defaults pass every check of the parser, so a case that changes one field shows the effect
// of that field alone.
struct EntryFields {
    uint64_t record = 100;
    uint16_t sequence = 3;
    uint64_t parent = 5;
    uint16_t parentSequence = 5;
    std::wstring name = L"보고서.docx";
    uint8_t nameSpace = 1;
    uint64_t times[4] = {kTime, kTime, kTime, kTime};
    uint64_t allocated = 8192;
    uint64_t size = 5000;
    uint32_t flags = 0x20;
    int keyExtra = 0; // key length = 66 + 2n + keyExtra
};

// A $I30 entry as an index block holds it, padded to a multiple of 8.
std::vector<uint8_t> EntryBytes(const EntryFields& s) {
    // keyExtra changes only the length written at offset 10, not the bytes laid out. The default
    // name has 8 units, so the key is 66 + 16 = 82 bytes and the entry 16 + 82 = 98, padded to
    // 104. A keyExtra of -1 wraps in size_t arithmetic and still gives 81.
    const size_t keyLength = 66 + 2 * s.name.size() + s.keyExtra;
    std::vector<uint8_t> e((16 + 66 + 2 * s.name.size() + 7) / 8 * 8);
    // A file reference holds the record number in its low 48 bits and the sequence number in the
    // top 16.
    Put64(e, 0, s.record | static_cast<uint64_t>(s.sequence) << 48);
    Put16(e, 8, static_cast<uint16_t>(e.size()));
    Put16(e, 10, static_cast<uint16_t>(keyLength));
    // The key starts at offset 16, after the entry header, and opens with the reference to the
    // parent folder.
    Put64(e, 16, s.parent | static_cast<uint64_t>(s.parentSequence) << 48);
    // Order on disk: created, modified, record changed, accessed.
    for (int i = 0; i < 4; ++i)
        Put64(e, 24 + 8 * i, s.times[i]);
    Put64(e, 56, s.allocated);
    Put64(e, 64, s.size);
    Put32(e, 72, s.flags);
    // The length counts UTF-16 units, not bytes, and has one byte, so a name can have at most 255
    // units.
    e[80] = static_cast<uint8_t>(s.name.size());
    e[81] = s.nameSpace;
    for (size_t i = 0; i < s.name.size(); ++i)
        Put16(e, 82 + 2 * i, static_cast<uint16_t>(s.name[i]));
    return e;
}

// Parses one entry alone in a buffer of exactly its bytes (plus extra).
bool Parse(Ntfs::IndexScanContext& context, const EntryFields& fields, size_t cut = 0) {
    std::vector<uint8_t> bytes = EntryBytes(fields);
    // Drops the padding so that the buffer ends with the name's last byte: 98 bytes for the
    // default name, though the length field still says 104. A cut of 1 leaves half of the last
    // unit outside, which tests the parser's end check exactly at its edge.
    bytes.resize(82 + 2 * fields.name.size() - cut);
    return Ntfs::ParseIndexEntry(context, bytes.data(), bytes.data() + bytes.size());
}

TEST(ParseIndexEntry, AcceptsOnlyWhatLooksLikeAGenuineEntry) {
    struct Case {
        const char* what;
        EntryFields fields;
        bool accepted;
        size_t cut = 0;
    };
    std::vector<Case> cases;
    // Applies the change to fresh defaults, so no case inherits a field from the one before.
    auto add = [&cases](const char* what, bool accepted, auto change, size_t cut = 0) {
        EntryFields fields;
        change(fields);
        cases.push_back({what, fields, accepted, cut});
    };
    add("a plain entry", true, [](EntryFields&) {});
    add("record 23, a volume file", false, [](EntryFields& s) { s.record = 23; });
    add("record 24", true, [](EntryFields& s) { s.record = 24; });
    add("record at the record count", false, [](EntryFields& s) { s.record = kRecordCount; });
    add("record just below the count", true, [](EntryFields& s) { s.record = kRecordCount - 1; });
    // Cut to 32 bits this number would be 100 and pass, so the comparison has to use the full
    // record number.
    add("record past 2^32", false, [](EntryFields& s) { s.record = (1ull << 32) + 100; });
    add("parent at the record count", false, [](EntryFields& s) { s.parent = kRecordCount; });
    add("modification in 1979", false, [](EntryFields& s) { s.times[1] = 119600064000000000ull - 1; });
    add("creation on 1980-01-01 00:00", true, [](EntryFields& s) { s.times[0] = 119600064000000000ull; });
    add("access in 2104 past the bound", false, [](EntryFields& s) { s.times[3] = 159000000000000001ull; });
    // A zero time counts as absent rather than as too early: one nonzero time is enough, as the
    // next two cases show, but at least one is needed.
    add("all four times 0", false, [](EntryFields& s) { std::fill(s.times, s.times + 4, 0); });
    add("only the creation time", true, [](EntryFields& s) { std::fill(s.times + 1, s.times + 4, 0); });
    add("only the modification time", true, [](EntryFields& s) { s.times[0] = s.times[2] = s.times[3] = 0; });
    add("a name with a colon", false, [](EntryFields& s) { s.name = L"a:b.txt"; });
    add("a name with 0x1F", false, [](EntryFields& s) { s.name = L"a\x1F.txt"; });
    add("a name with a slash", false, [](EntryFields& s) { s.name = L"a/b"; });
    add("a name with a question mark", false, [](EntryFields& s) { s.name = L"a?"; });
    add("the name ..", false, [](EntryFields& s) { s.name = L".."; });
    add("the name .", false, [](EntryFields& s) { s.name = L"."; });
    add("the name ...", true, [](EntryFields& s) { s.name = L"..."; });
    add("an empty name", false, [](EntryFields& s) { s.name = L""; });
    add("name space 4", false, [](EntryFields& s) { s.nameSpace = 4; });
    add("name space 3", true, [](EntryFields& s) { s.nameSpace = 3; });
    // The declared key length may exceed 66 + 2n by up to 8 bytes. For the 8-unit default name 82
    // and 90 pass, while 81 and 91 fail.
    add("key length 66 + 2n - 1", false, [](EntryFields& s) { s.keyExtra = -1; });
    add("key length 74 + 2n", true, [](EntryFields& s) { s.keyExtra = 8; });
    add("key length 74 + 2n + 1", false, [](EntryFields& s) { s.keyExtra = 9; });
    // Both sizes are raised together, so that the rule about allocated being below the data size
    // cannot decide this case or the next.
    add("data size 2^44", true, [](EntryFields& s) { s.size = s.allocated = 1ull << 44; });
    add("data size past 2^44", false, [](EntryFields& s) { s.size = s.allocated = (1ull << 44) + 1; });
    add("allocated below the data size", false, [](EntryFields& s) { s.allocated = 4096; });
    // Zero is exempt from the rule that 4096 allocated bytes cannot hold 5000 bytes of data.
    add("allocated 0", true, [](EntryFields& s) { s.allocated = 0; });
    add(
        "the name's last unit past the block", false, [](EntryFields&) {}, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ntfs::IndexScanContext context;
        context.recordCount = kRecordCount;
        EXPECT_EQ(Parse(context, c.fields, c.cut), c.accepted);
        // A rejected entry must leave no trace: neither the counter nor the map may change.
        EXPECT_EQ(context.acceptedNames, c.accepted ? 1u : 0u);
        EXPECT_EQ(context.slackNames.size(), c.accepted ? 1u : 0u);
    }
}

TEST(ParseIndexEntry, KeepsTheFieldsOfTheName) {
    Ntfs::IndexScanContext context;
    context.recordCount = kRecordCount;
    EntryFields fields;
    // The high bit marks a folder and must end up in isFolder only; attributes keeps the remaining
    // 0x21.
    fields.flags = 0x10000000 | 0x0021;
    // Four different times, so that two swapped fields would show.
    fields.times[0] = kTime + 1;
    fields.times[1] = kTime + 2;
    fields.times[2] = kTime + 3;
    fields.times[3] = kTime + 4;
    ASSERT_TRUE(Parse(context, fields));
    const Ntfs::SlackName& name = context.slackNames.at(Ntfs::ReferenceKey(100, 3));
    EXPECT_EQ(name.name, L"보고서.docx");
    EXPECT_EQ(name.parentRecord, 5u);
    EXPECT_EQ(name.parentSequence, 5u);
    EXPECT_TRUE(name.isFolder);
    EXPECT_EQ(name.attributes, 0x21u);
    EXPECT_EQ(name.size, 5000u);
    EXPECT_EQ(name.nameSpace, 1u);
    EXPECT_EQ(name.created, kTime + 1);
    EXPECT_EQ(name.modified, kTime + 2);
    EXPECT_EQ(name.recordChanged, kTime + 3);
    EXPECT_EQ(name.accessed, kTime + 4);
}

TEST(ParseIndexEntry, ALongNameReplacesAShortOneButNothingElseReplacesAName) {
    struct Case {
        const char* what;
        uint8_t firstSpace;
        uint8_t secondSpace;
        const wchar_t* kept;
    } cases[] = {
        {"DOS, then Win32", 2, 1, L"second"}, {"DOS, then POSIX", 2, 0, L"second"},
        {"Win32, then DOS", 1, 2, L"first"},  {"Win32, then Win32", 1, 1, L"first"},
        {"DOS, then DOS", 2, 2, L"first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ntfs::IndexScanContext context;
        context.recordCount = kRecordCount;
        EntryFields first;
        first.name = L"first";
        first.nameSpace = c.firstSpace;
        // The copy keeps record and sequence, so both entries fall on the same map key and compete
        // for one place.
        EntryFields second = first;
        second.name = L"second";
        second.nameSpace = c.secondSpace;
        ASSERT_TRUE(Parse(context, first));
        ASSERT_TRUE(Parse(context, second));
        // acceptedNames counts parsed entries, not stored names, so it reaches 2 even where the
        // second name is dropped.
        EXPECT_EQ(context.acceptedNames, 2u);
        ASSERT_EQ(context.slackNames.size(), 1u);
        EXPECT_EQ(context.slackNames.begin()->second.name, c.kept);
    }
}

// A 4096-byte index block in memory form; OnDisk() lays its update sequence as a disk holds it.
struct IndexBlock {
    IndexBlock() : bytes(4096) {
        std::memcpy(bytes.data(), "INDX", 4);
        // The update sequence array lies at offset 40 and has 9 words: the sequence number and one
        // saved word for each of the 8 strides of 512 bytes. It ends at 58, before the first entry
        // at 64.
        Put16(bytes, 4, 40);
        Put16(bytes, 6, 9);
        // The offsets in this header count from byte 24, where the header itself begins, hence 40
        // for block offset 64. Bytes in use is also 40, so a new block has no live entries.
        Put32(bytes, 24, 40); // first entry at 64
        Put32(bytes, 28, 40);
        Put32(bytes, 32, 4096 - 24);
    }
    // Puts an entry at offset at; returns the offset after it.
    size_t Put(size_t at, const EntryFields& fields) {
        // Neither checks that the entry fits in the block nor moves the in-use mark; an entry
        // counts as live only once InUseUpTo() covers it.
        std::vector<uint8_t> e = EntryBytes(fields);
        std::memcpy(bytes.data() + at, e.data(), e.size());
        return at + e.size();
    }
    // Takes an offset from the start of the block and stores it relative to byte 24: 304 becomes
    // 280.
    void InUseUpTo(size_t end) { Put32(bytes, 28, static_cast<uint32_t>(end - 24)); }
    std::vector<uint8_t> OnDisk() const {
        std::vector<uint8_t> disk = bytes;
        Put16(disk, 40, 0x0707);
        // The last word of each stride is saved before the sequence number overwrites it: the word
        // at 510 goes to 42, the one at 4094 to 56. The reader has to put them back before it
        // looks at entries.
        for (int i = 1; i <= 8; ++i) {
            disk[40 + 2 * i] = disk[i * 512 - 2];
            disk[40 + 2 * i + 1] = disk[i * 512 - 1];
            Put16(disk, i * 512 - 2, 0x0707);
        }
        return disk;
    }
    std::vector<uint8_t> bytes;
};

EntryFields Named(const wchar_t* name, uint64_t record) {
    EntryFields fields;
    fields.name = name;
    fields.record = record;
    return fields;
}

// A live block with two valid entries and two lost ones after them, one at a position the entry
// lengths do not lead to.
IndexBlock LiveBlockWithSlack() {
    IndexBlock block;
    size_t end = block.Put(64, Named(L"live one.txt", 200));
    end = block.Put(end, Named(L"live two.txt", 201));
    // The live entries take 112 bytes each and end at 288; 16 zero bytes for the end entry bring
    // the in-use mark to 304, where slack begins.
    block.InUseUpTo(end + 16); // the end entry
    size_t lost = block.Put(end + 16, Named(L"lost one.txt", 300));
    // The first lost entry ends at 416 and this one starts at 456, with zeros between, so the scan
    // must try positions instead of following lengths. It runs over the stride end at 510, where
    // the top 16 bits of its access time lie.
    block.Put(lost + 40, Named(L"lost two.txt", 301));
    // Entries across stride ends (510, 1022), whose last words the update sequence must put back.
    block.Put(976, Named(L"across the stride.txt", 302));
    return block;
}

std::vector<std::wstring> Names(const Ntfs::IndexScanContext& context) {
    std::vector<std::wstring> names;
    for (const auto& [key, name] : context.slackNames)
        names.push_back(name.name);
    // Sorted so that the comparisons do not depend on the order of the map.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ScanIndexBlock, ALiveFolderGivesOnlyItsSlackADeletedFolderEverything) {
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "deleted folder" : "live folder");
        // Built anew for each pass, so that neither scan sees a buffer the other has handled.
        std::vector<uint8_t> disk = LiveBlockWithSlack().OnDisk();
        Ntfs::IndexScanContext context;
        context.recordCount = kRecordCount;
        Ntfs::ScanIndexBlock(context, disk.data(), 4096, whole);
        EXPECT_EQ(context.validBlocks, 1u);
        std::vector<std::wstring> expected = {L"across the stride.txt", L"lost one.txt", L"lost two.txt"};
        if (whole)
            expected = {L"across the stride.txt", L"live one.txt", L"live two.txt", L"lost one.txt",
                        L"lost two.txt"};
        EXPECT_EQ(Names(context), expected);
    }
}

TEST(ScanIndexBlock, ABlockWithABrokenHeaderGivesNoNames) {
    struct Case {
        const char* what;
        uint32_t firstEntry;
        uint32_t inUse;
        uint32_t allocated;
        bool fixupHolds;
        uint64_t validBlocks;
    } cases[] = {
        {"first entry offset 15", 15, 40, 4072, true, 1},
        {"bytes in use above bytes allocated", 40, 4073, 4072, true, 1},
        {"24 + bytes allocated past the block", 40, 40, 4073, true, 1},
        // 24 + 0xFFFFFFE8 is 2^32: in 32 bits it would wrap to 0 and pass as inside the block.
        {"24 + bytes allocated wrapping 32 bits", 40, 40, 0xFFFFFFE8u, true, 1},
        {"in use and allocated both wrapping", 0xFFFFFFE8u, 0xFFFFFFE8u, 0xFFFFFFE8u, true, 1},
        {"a torn update sequence", 40, 40, 4072, false, 0},
    };
    // Bad offsets still leave validBlocks at 1: the block is counted before its entry bounds are
    // checked. The block holds five acceptable names and is scanned whole, so an empty map means
    // that the bounds stopped the scan.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IndexBlock block = LiveBlockWithSlack();
        // Replaces the bounds set by the helper, and does so before OnDisk() makes its copy.
        Put32(block.bytes, 24, c.firstEntry);
        Put32(block.bytes, 28, c.inUse);
        Put32(block.bytes, 32, c.allocated);
        std::vector<uint8_t> disk = block.OnDisk();
        if (!c.fixupHolds)
            std::memcpy(disk.data(), "INDY", 4);
        Ntfs::IndexScanContext context;
        context.recordCount = kRecordCount;
        Ntfs::ScanIndexBlock(context, disk.data(), static_cast<uint32_t>(disk.size()), true);
        EXPECT_EQ(context.validBlocks, c.validBlocks);
        EXPECT_TRUE(context.slackNames.empty());
    }
}

TEST(ScanIndexBlock, EntriesEndAtTheBytesAllocated) {
    IndexBlock block;
    // Nothing is live, so the scan for a live folder covers everything from offset 64.
    block.InUseUpTo(64);
    size_t end = block.Put(64, Named(L"inside.txt", 300));
    block.Put(end, Named(L"outside.txt", 301));
    // The allocated area ends in the middle of the second entry's name.
    Put32(block.bytes, 32, static_cast<uint32_t>(end + 82 + 4 - 24));
    std::vector<uint8_t> disk = block.OnDisk();
    Ntfs::IndexScanContext context;
    context.recordCount = kRecordCount;
    Ntfs::ScanIndexBlock(context, disk.data(), 4096, false);
    EXPECT_EQ(Names(context), std::vector<std::wstring>{L"inside.txt"});
}

TEST(ScanIndexBlock, ABlockTooShortForItsHeaderIsPassedOver) {
    std::vector<uint8_t> disk = LiveBlockWithSlack().OnDisk();
    Ntfs::IndexScanContext context;
    context.recordCount = kRecordCount;
    // The header ends at byte 40, so 39 bytes are one too few. The buffer itself is full size: the
    // length passed in has to decide, not the contents.
    Ntfs::ScanIndexBlock(context, disk.data(), 39, true);
    EXPECT_EQ(context.validBlocks, 0u);
    EXPECT_TRUE(context.slackNames.empty());
}

} // namespace
