/*
 * Builds change journal pages and file records byte by byte, runs the journal parser and the
 * stream finder over them, and checks what they collect. UsnFields describes a record, UsnBytes
 * lays it out, and Page strings records together and hands the result to ParseUsnPage with a fresh
 * context, so no state passes from one case to the next. Folder and Rename fill in the two kinds
 * of record the parser tests need. The FindUsnStream tests go without Page: they take a file
 * record from RecordBuilder and look at the extents found in it.
 */
#include "storage/usn_journal.h"

#include <gtest/gtest.h>

#include <vector>

#include "storage/reference_keys.h"
#include "tests/storage/record_builder.h"

namespace {

using testrecords::Put16;
using testrecords::Put32;
using testrecords::Put64;

constexpr uint32_t kOldName = 0x1000;
constexpr uint32_t kNewName = 0x2000;
constexpr uint32_t kCreate = 0x100;
constexpr uint64_t kT = 133480000000000000ull;

// An NTFS file reference keeps the record number in the low 48 bits and the sequence number in the
// high 16, so Ref(5, 5) is 0x0005000000000005. The cast has to come before the shift: a uint16_t
// would be promoted to a 32-bit int, which cannot be shifted by 48.
uint64_t Ref(uint64_t record, uint16_t sequence) {
    return record | static_cast<uint64_t>(sequence) << 48;
}

// The defaults make a well-formed version 2 record of a plain file (attribute 0x20), so a test
// sets just the fields it is about.
struct UsnFields {
    uint16_t version = 2;
    uint64_t reference = Ref(100, 4);
    uint64_t parent = Ref(5, 5);
    uint64_t time = kT;
    uint32_t reason = kCreate;
    uint32_t attributes = 0x20;
    std::wstring name = L"file.txt";
    // Overrides of the layout, for malformed records (-1 = as the version has it).
    int32_t length = -1;
    int32_t nameBytes = -1;
    int32_t nameOffset = -1;
};

std::vector<uint8_t> UsnBytes(const UsnFields& s) {
    // Version 3 widens both file references from 8 to 16 bytes. The parent therefore moves by 8
    // (16 to 24), and whatever follows it by 16, which puts the name at 76 instead of 60. The
    // upper halves of the wide references stay zero.
    const uint32_t e = s.version == 3 ? 16 : 0;
    // An override changes the stored offset alone; the characters are still written straight after
    // the header.
    const uint32_t nameOffset = s.nameOffset >= 0 ? s.nameOffset : 60 + e;
    const uint32_t nameBytes = s.nameBytes >= 0 ? s.nameBytes : static_cast<uint32_t>(2 * s.name.size());
    // Records are padded to a multiple of 8: the name "one" ends at 60 + 6 = 66, which gives a
    // length of 72.
    const uint32_t natural = (60 + e + 2 * static_cast<uint32_t>(s.name.size()) + 7) / 8 * 8;
    const uint32_t length = s.length >= 0 ? s.length : natural;
    std::vector<uint8_t> r(std::max(natural, length));
    Put32(r, 0, length);
    Put16(r, 4, s.version);
    Put64(r, 8, s.reference);
    Put64(r, 16 + e / 2, s.parent);
    Put64(r, 32 + e, s.time);
    Put32(r, 40 + e, s.reason);
    Put32(r, 52 + e, s.attributes);
    Put16(r, 56 + e, static_cast<uint16_t>(nameBytes));
    Put16(r, 58 + e, static_cast<uint16_t>(nameOffset));
    for (size_t i = 0; i < s.name.size() && 60 + e + 2 * i + 1 < r.size(); ++i)
        Put16(r, 60 + e + 2 * i, static_cast<uint16_t>(s.name[i]));
    r.resize(length); // a shorter length cuts the name off: the next record begins where it says
    return r;
}

// A journal page: the records one after another from its start, zeros after them.
struct Page {
    Page& Add(const UsnFields& fields) {
        std::vector<uint8_t> r = UsnBytes(fields);
        size_t at = used;
        // The position advances even when the record does not fit and is left out, so later
        // records are left out too instead of sliding into its place.
        used += r.size();
        if (used <= bytes.size())
            std::copy(r.begin(), r.end(), bytes.begin() + at);
        return *this;
    }
    Page& Zeros(size_t n) {
        used += n;
        return *this;
    }
    // The context is returned by value, which lets a test chain Page().Add(...).Parse() on a
    // temporary page.
    Ntfs::UsnContext Parse() {
        Ntfs::UsnContext context;
        Ntfs::ParseUsnPage(context, bytes.data());
        return context;
    }
    // Zeroed from the start, so the bytes after the last record read as a record of length 0,
    // which ends the page.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(Ntfs::kUsnPageSize);
    size_t used = 0;
};

// Attribute 0x10 is the directory flag; it is what makes the parser file the record under
// usnFolders.
UsnFields Folder(const wchar_t* name, uint64_t time, uint16_t version = 2, uint64_t reference = Ref(200, 7)) {
    UsnFields s;
    s.version = version;
    s.reference = reference;
    s.time = time;
    s.attributes = 0x10;
    s.name = name;
    return s;
}

TEST(ParseUsnPage, BothVersionsGiveTheFolderWithItsParent) {
    for (uint16_t version : {2, 3}) {
        SCOPED_TRACE(version);
        UsnFields fields = Folder(L"사진", kT, version);
        // A parent unlike the default shows that it was read from the right place for the version,
        // at 16 or at 24.
        fields.parent = Ref(77, 9);
        Ntfs::UsnContext context = Page().Add(fields).Parse();
        EXPECT_EQ(context.records, 1u);
        ASSERT_EQ(context.usnFolders.count(Ntfs::ReferenceKey(200, 7)), 1u);
        const Ntfs::UsnName& folder = context.usnFolders.at(Ntfs::ReferenceKey(200, 7));
        EXPECT_EQ(folder.name, L"사진");
        EXPECT_EQ(folder.parentReference, Ref(77, 9));
        EXPECT_EQ(folder.time, kT);
        EXPECT_TRUE(folder.newName.empty());
    }
}

// With a broken length there is no telling where the next record starts, so parsing has to stop
// there and keep what it already has. The intact fourth record would raise the counts if the
// parser found its way past the third.
TEST(ParseUsnPage, ALengthThatCannotBeARecordEndsThePage) {
    struct Case {
        const char* what;
        uint32_t length;
    } cases[] = {
        {"length 0", 0},   {"length 56", 56},       {"length 1032", 1032},
        {"length 97", 97}, {"past the page", 4096}, {"length 2^32 - 8", 0xFFFFFFF8u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        page.Add(Folder(L"one", kT, 2, Ref(201, 1))).Add(Folder(L"two", kT, 2, Ref(202, 1)));
        // Both records before it take 72 bytes, so the third starts at 144. Added to that in 32
        // bits, 2^32 - 8 would wrap to 136, back inside the page; 97 fails as no multiple of 8.
        size_t third = page.used;
        page.Add(Folder(L"three", kT, 2, Ref(203, 1))).Add(Folder(L"four", kT, 2, Ref(204, 1)));
        // Patched in the finished page because UsnFields could not carry it: there 0xFFFFFFF8
        // would turn negative and mean the default, and a changed length would also move the
        // fourth record.
        Put32(page.bytes, third, c.length);
        Ntfs::UsnContext context = page.Parse();
        EXPECT_EQ(context.records, 2u);
        EXPECT_EQ(context.usnFolders.size(), 2u);
    }
}

// Unlike a bad length, these faults leave the record's end known, so the parser steps over the
// record and must still reach the good one behind it. A record passed over is not counted in
// records.
TEST(ParseUsnPage, RecordsThatAreNotVersion2Or3OrHaveABadNameArePassedOver) {
    struct Case {
        const char* what;
        UsnFields fields;
    };
    std::vector<Case> cases;
    auto add = [&cases](const char* what, auto change) {
        UsnFields fields = Folder(L"bad", kT, 2, Ref(300, 1));
        change(fields);
        cases.push_back({what, fields});
    };
    add("version 4", [](UsnFields& s) { s.version = 4; });
    add("version 1", [](UsnFields& s) { s.version = 1; });
    // Version 3 keeps the name length at byte 72, so a record of 72 bytes ends just before it, and
    // reading on would take the next record's bytes for the name's.
    add("version 3 shorter than 76 bytes", [](UsnFields& s) {
        s.version = 3;
        s.name = L"a";
        s.length = 72;
        s.nameOffset = 60;
    });
    add("name length 0", [](UsnFields& s) { s.nameBytes = 0; });
    add("odd name length", [](UsnFields& s) { s.nameBytes = 5; });
    // 512 is even and the name lies wholly inside its 576-byte record, so the limit on the name's
    // length is the one rule broken.
    add("name length 512", [](UsnFields& s) {
        s.name = std::wstring(256, L'x');
        s.nameBytes = 512;
    });
    // 58 + 6 = 64 still fits in the 72 bytes; what rules it out is starting before the header's
    // end at 60.
    add("name offset inside the header", [](UsnFields& s) { s.nameOffset = 58; });
    add("name past the record", [](UsnFields& s) { s.nameBytes = 16; }); // 60 + 16 > 72
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        page.Add(c.fields).Add(Folder(L"good", kT, 2, Ref(301, 1)));
        Ntfs::UsnContext context = page.Parse();
        EXPECT_EQ(context.records, 1u);
        ASSERT_EQ(context.usnFolders.size(), 1u);
        EXPECT_EQ(context.usnFolders.begin()->second.name, L"good");
    }
}

// The other side of the 512-byte case above: 255 characters of two bytes each must come through
// uncut.
TEST(ParseUsnPage, ANameOf510BytesIsTheLongestTaken) {
    UsnFields fields = Folder(L"", kT);
    fields.name = std::wstring(255, L'가');
    Ntfs::UsnContext context = Page().Add(fields).Parse();
    ASSERT_EQ(context.usnFolders.size(), 1u);
    EXPECT_EQ(context.usnFolders.begin()->second.name.size(), 255u);
}

// The reference is the same in each record made here, since that is what ties the old-name half of
// a rename to its new-name half.
UsnFields Rename(uint32_t reason, const wchar_t* name, uint64_t parent, uint64_t time, uint16_t version = 2) {
    UsnFields s;
    s.version = version;
    s.reference = Ref(500, 3);
    s.reason = reason;
    s.name = name;
    s.parent = parent;
    s.time = time;
    return s;
}

// The old-name record supplies the name and parent, the new-name record the new name and time;
// both differ between the halves, so a mix-up shows. The halves also come in different versions,
// so a 16-byte reference must give the same key as an 8-byte one.
TEST(ParseUsnPage, ARenameToARecycleBinNameKeepsTheOldNameAndPlace) {
    // The new name counts as a bin name when it starts with $R in either case and has at least
    // seven characters: $RABCDE passes, $RABCD does not.
    struct Case {
        const char* what;
        const wchar_t* newName;
        bool recycled;
    } cases[] = {
        {"$R name", L"$R1A2B3C.docx", true},          {"$r name", L"$r1a2b3c.docx", true},
        {"seven characters", L"$RABCDE", true},       {"six characters", L"$RABCD", false},
        {"not a $R name", L"report (2).docx", false}, {"$I name", L"$I1A2B3C.docx", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ntfs::UsnContext context = Page()
                                       .Add(Rename(kOldName, L"report.docx", Ref(60, 2), kT, 3))
                                       .Add(Rename(kNewName, c.newName, Ref(90, 1), kT + 10))
                                       .Parse();
        EXPECT_EQ(context.records, 2u);
        // The new name uses up the waiting old name whether or not it is a bin name.
        EXPECT_TRUE(context.pendingRenames.empty());
        ASSERT_EQ(context.recycleRenames.size(), c.recycled ? 1u : 0u);
        if (!c.recycled)
            continue;
        const Ntfs::UsnName& rename = context.recycleRenames.at(Ntfs::ReferenceKey(500, 3));
        EXPECT_EQ(rename.name, L"report.docx");
        EXPECT_EQ(rename.newName, c.newName);
        EXPECT_EQ(rename.parentReference, Ref(60, 2)); // where it was before the bin
        EXPECT_EQ(rename.time, kT + 10);               // when it went into the bin
    }
}

// The three records share one reference, so the second old name replaces the first under the same
// key. The new name comes first, with nothing waiting for it, and must leave no trace.
TEST(ParseUsnPage, ANewNameWithoutItsOldNameAndALaterOldNameAreNotRenames) {
    Ntfs::UsnContext context = Page()
                                   .Add(Rename(kNewName, L"$R1A2B3C.docx", Ref(90, 1), kT))
                                   .Add(Rename(kOldName, L"first.docx", Ref(60, 2), kT + 1))
                                   .Add(Rename(kOldName, L"second.docx", Ref(61, 2), kT + 2))
                                   .Parse();
    EXPECT_TRUE(context.recycleRenames.empty());
    ASSERT_EQ(context.pendingRenames.size(), 1u);
    EXPECT_EQ(context.pendingRenames.begin()->second.name, L"second.docx"); // the last old name waits
}

TEST(ParseUsnPage, TheNewestNameOfAFolderWinsInEitherOrder) {
    // Taken as unsigned, -5 would be nearly 2^64 and beat kT, so the last case fails unless the
    // times are compared as signed.
    struct Case {
        const char* what;
        uint64_t firstTime;
        uint64_t secondTime;
        const wchar_t* kept;
    } cases[] = {
        {"older first", kT, kT + 5, L"second"},
        {"newer first", kT + 5, kT, L"first"},
        {"a tie: the later record", kT, kT, L"second"},
        // Times are signed: one before 1601 is older than any other.
        {"a negative time", static_cast<uint64_t>(-5), kT, L"second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ntfs::UsnContext context =
            Page().Add(Folder(L"first", c.firstTime)).Add(Folder(L"second", c.secondTime)).Parse();
        ASSERT_EQ(context.usnFolders.size(), 1u);
        EXPECT_EQ(context.usnFolders.begin()->second.name, c.kept);
    }
}

TEST(ParseUsnPage, AFolderRenamedIntoTheBinIsAlsoAFolderRecord) {
    UsnFields oldName = Rename(kOldName, L"사진 모음", Ref(5, 5), kT);
    // Rename makes file records, so the directory flag has to be set on both halves.
    oldName.attributes = 0x10;
    UsnFields newName = Rename(kNewName, L"$RQ8ZP1A", Ref(90, 1), kT + 1);
    newName.attributes = 0x10;
    Ntfs::UsnContext context = Page().Add(oldName).Add(newName).Parse();
    ASSERT_EQ(context.recycleRenames.size(), 1u);
    ASSERT_EQ(context.usnFolders.size(), 1u);
    EXPECT_EQ(context.usnFolders.begin()->second.name, L"$RQ8ZP1A"); // the old name is only pending
}

// $UsnJrnl's file record with its $J and $Max streams.
TEST(FindUsnStream, TakesTheNonResidentStreamNamedJ) {
    // Two NTFS mapping pairs. 0x11 announces one length byte and one offset byte: 8 clusters at
    // 0x40. 0x21 announces one length byte and two offset bytes: 4 clusters at 0x0100 past the
    // previous start, which is 0x40 + 0x100 = 0x140.
    const std::vector<uint8_t> runs = {0x11, 0x08, 0x40, 0x21, 0x04, 0x00, 0x01};
    struct Case {
        const char* what;
        testrecords::RecordBuilder record;
        size_t extents;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"$J non-resident", testrecords::RecordBuilder(2, true).NonResident(0x80, 16, 0, runs, L"$J"), 1});
    // A stream split over several attributes gives one extent for each, in the order of the
    // attributes; the later one starts at cluster 16 of the stream.
    cases.push_back({"$J twice",
                     testrecords::RecordBuilder(2, true)
                         .NonResident(0x80, 0, 0, runs, L"$J")
                         .NonResident(0x80, 16, 0, runs, L"$J"),
                     2});
    cases.push_back({"$Max and unnamed data",
                     testrecords::RecordBuilder(2, true)
                         .Resident(0x80, std::vector<uint8_t>(32), L"$Max")
                         .NonResident(0x80, 0, 0, runs),
                     0});
    cases.push_back({"resident $J",
                     testrecords::RecordBuilder(2, true).Resident(0x80, std::vector<uint8_t>(64), L"$J"), 0});
    // The name must match whole and in exact case, so neither a longer name nor a lower-case one
    // is taken.
    cases.push_back({"$JX", testrecords::RecordBuilder(2, true).NonResident(0x80, 0, 0, runs, L"$JX"), 0});
    cases.push_back({"$j", testrecords::RecordBuilder(2, true).NonResident(0x80, 0, 0, runs, L"$j"), 0});
    // Type 0xA0 is an index allocation, not data (0x80); the name alone is not enough.
    cases.push_back({"an index allocation named $J",
                     testrecords::RecordBuilder(2, true).NonResident(0xA0, 0, 0, runs, L"$J"), 0});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t>& bytes = c.record.Bytes();
        std::vector<Ntfs::DataExtent> extents;
        Ntfs::FindUsnStream(bytes.data(), static_cast<uint32_t>(bytes.size()), extents);
        ASSERT_EQ(extents.size(), c.extents);
        if (c.extents == 0)
            continue;
        // In both cases that find anything, the last extent is the one built with first cluster 16
        // and data size 0.
        EXPECT_EQ(extents.back().firstVcn, 16u);
        EXPECT_EQ(extents.back().dataSize, 0u);
        EXPECT_EQ(extents.back().runs, (std::vector<Ntfs::Run>{{0x40, 8}, {0x140, 4}}));
    }
}

// Checks the limit from both sides: an attribute ending exactly at the bytes in use is taken, and
// one ending a single byte beyond is not.
TEST(FindUsnStream, StopsAtAnAttributeRunningPastTheBytesInUse) {
    const std::vector<uint8_t> runs = {0x11, 0x08, 0x40};
    for (int32_t change : {0, 1}) {
        SCOPED_TRACE(change ? "the $J attribute one byte past the bytes in use" : "as built");
        std::vector<uint8_t> bytes =
            testrecords::RecordBuilder(2, true).NonResident(0x80, 0, 0, runs, L"$J").Bytes();
        // The attribute list ends with the end marker (8 bytes) after the one attribute.
        uint32_t inUse = bytes[24] | bytes[25] << 8;
        // Offset 24 of a file record holds its bytes in use. Taking off the 8 bytes of the end
        // marker puts the limit right at the end of the $J attribute, and change moves it one byte
        // into it.
        Put32(bytes, 24, inUse - 8 - change);
        std::vector<Ntfs::DataExtent> extents;
        // The full buffer size is passed, so the field in the header is what stops the search, not
        // the end of the buffer.
        Ntfs::FindUsnStream(bytes.data(), static_cast<uint32_t>(bytes.size()), extents);
        EXPECT_EQ(extents.size(), change ? 0u : 1u);
    }
}

} // namespace
