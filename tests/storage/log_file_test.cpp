/*
 * Checks the search of an NTFS log for copies of file records, using log images built in memory.
 * Log lays out the pages, FileRecord makes a record to plant in them, and Disk() turns the result
 * into the form a disk holds. Scan then runs PrepareLogPages once and FindLogCopies on each page,
 * gathering the copies and counters in one context that the tests inspect. RecordPage has to come
 * before Copy for each page that a copy touches, since it clears the page.
 */
#include "storage/log_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "storage/reference_keys.h"
#include "tests/storage/record_builder.h"

namespace {

using testrecords::Put16;
using testrecords::Put32;

constexpr uint32_t kPage = 4096;
// The array of nine 2-byte entries at 40 ends at 58, and the log records begin at the next
// multiple of 8.
constexpr uint32_t kDataStart = 64; // (9 × 2 + 40 + 7) rounded down to 8
// Record numbers run from 0 to 499, so 500 is the first one outside the table.
constexpr uint64_t kTableRecords = 500;

// A log of whole pages: the restart pages, then record pages in memory form until Disk() lays
// their update sequences as the disk holds them.
struct Log {
    // The 0xFF filling leaves a page without the RCRD mark until RecordPage() gives it one. At
    // least two pages are needed, because the loop writes to pages 0 and 1.
    explicit Log(size_t pages) : bytes(pages * kPage, 0xFF) {
        for (size_t p = 0; p < 2; ++p) {
            std::memcpy(bytes.data() + p * kPage, "RSTR", 4);
            // Offset 20 is the field that LogPageSize reads the page size from.
            Put32(bytes, p * kPage + 20, kPage);
        }
    }
    // Clears the page, so a copy placed earlier would be lost. The page number is remembered
    // because Disk() lays update sequences on these pages alone.
    Log& RecordPage(size_t page) {
        std::fill(bytes.begin() + page * kPage, bytes.begin() + (page + 1) * kPage, 0);
        std::memcpy(bytes.data() + page * kPage, "RCRD", 4);
        Put16(bytes, page * kPage + 4, 40);
        // One entry holds the check number and the other eight hold the displaced bytes of the
        // eight 512-byte strides, nine in all.
        Put16(bytes, page * kPage + 6, kPage / 512 + 1);
        recordPages.push_back(page);
        return *this;
    }
    // Puts the first bytes in use of record at offset of page, and the rest at the next page's
    // data start, as a log record spanning two pages holds it.
    Log& Copy(size_t page, size_t offset, const std::vector<uint8_t>& record) {
        // Offset 24 of a record holds its bytes in use. The low 16 bits are enough for records of
        // 1024 bytes.
        uint32_t inUse = record[24] | record[25] << 8;
        // At offset 3896 there is room for 200 bytes, and what is left goes to the next page. The
        // offset must lie below the page size, or the unsigned subtraction would wrap.
        size_t here = std::min<size_t>(kPage - offset, inUse);
        std::memcpy(bytes.data() + page * kPage + offset, record.data(), here);
        // On the log's last page the rest is dropped, which the spill test relies on.
        if (here < inUse && page + 1 < bytes.size() / kPage)
            std::memcpy(bytes.data() + (page + 1) * kPage + kDataStart, record.data() + here, inUse - here);
        return *this;
    }
    // Works on a copy, so the log stays in memory form and can still be changed. On each record
    // page the last two bytes of a stride move into the array and the check number takes their
    // place: bytes 510 and 511 of the page go to 42 and 43.
    std::vector<uint8_t> Disk() const {
        std::vector<uint8_t> disk = bytes;
        for (size_t page : recordPages) {
            size_t base = page * kPage;
            Put16(disk, base + 40, 0x0303);
            for (size_t i = 1; i <= kPage / 512; ++i) {
                // The bytes have to be saved before Put16 overwrites them with the check number.
                disk[base + 40 + 2 * i] = disk[base + i * 512 - 2];
                disk[base + 40 + 2 * i + 1] = disk[base + i * 512 - 1];
                Put16(disk, base + i * 512 - 2, 0x0303);
            }
        }
        return disk;
    }
    std::vector<uint8_t> bytes;
    std::vector<size_t> recordPages;
};

// Builds a record in use whose parent is record 5 with sequence 5. The data runs say two clusters
// at 0x30, matching the size of 8192 with clusters of 4096. Without runs the data attribute is
// still there but its run list is empty, and a directory gets no data attribute at all. These
// three shapes give the ranks 3, 1 and 2 in the tests below.
std::vector<uint8_t> FileRecord(uint32_t number, uint16_t sequence, const std::wstring& name,
                                bool runs = true, bool directory = false) {
    testrecords::RecordBuilder builder(sequence, true, directory);
    builder.StandardInfo(1, 2, 3, 4, 0x20).FileName(name, 5 | 5ull << 48, 1, 8192, 133480000000000000ull);
    if (!directory)
        builder.NonResident(0x80, 0, 8192,
                            runs ? std::vector<uint8_t>{0x11, 0x02, 0x30} : std::vector<uint8_t>{});
    std::vector<uint8_t> bytes = builder.Bytes();
    // The record's own number stands at offset 44, the field by which a copy is tied to its place
    // in the table.
    Put32(bytes, 44, number);
    return bytes;
}

struct Found {
    Ntfs::LogScanContext context;
    Ntfs::LogPages pages;
};

// The record size and the table's length are set first, because FindLogCopies judges candidates by
// them. Pages are searched in rising order with one context, so the counters cover the whole log,
// and the "first" of two equal copies is the one on the lower page.
Found Scan(std::vector<uint8_t>& disk) {
    Found found;
    found.context.recordSize = 1024;
    found.context.tableRecords = kTableRecords;
    found.pages = Ntfs::PrepareLogPages(disk.data(), disk.size());
    for (uint64_t page = 0; page < found.pages.pageCount; ++page)
        Ntfs::FindLogCopies(found.context, found.pages, page);
    return found;
}

// Powers of two from 512 to 65536 are taken as they stand. Anything else gives 4096, as do a
// missing RSTR mark and a log too short to hold the size field, which ends at byte 24.
TEST(LogPageSize, TheRestartPageSaysUnlessItIsNoPowerOfTwoInRange) {
    struct Case {
        const char* what;
        const char* magic;
        uint32_t size;
        size_t bytes;
        uint32_t expected;
    } cases[] = {
        {"8192", "RSTR", 8192, 8192, 8192},
        {"512", "RSTR", 512, 8192, 512},
        {"65536", "RSTR", 65536, 8192, 65536},
        {"256", "RSTR", 256, 8192, 4096},
        {"131072", "RSTR", 131072, 8192, 4096},
        {"6000", "RSTR", 6000, 8192, 4096},
        {"no restart page", "CHKD", 8192, 8192, 4096},
        {"fewer than 24 bytes", "RSTR", 8192, 23, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer has at least 24 bytes even where the function is told 23, so that writing the
        // size at offset 20 stays inside it.
        std::vector<uint8_t> log(std::max<size_t>(c.bytes, 24));
        std::memcpy(log.data(), c.magic, 4);
        Put32(log, 20, c.size);
        EXPECT_EQ(Ntfs::LogPageSize(log.data(), c.bytes), c.expected);
    }
}

// A data start of 0 means that the page has no log records to search. Page 3 gets it because it
// still holds the filling.
TEST(PrepareLogPages, OnlyRecordPagesFromPage2OnHaveADataStart) {
    Log log(6);
    log.RecordPage(2).RecordPage(4).RecordPage(5);
    std::vector<uint8_t> disk = log.Disk();
    Put16(disk, 4 * kPage + 6, 1);               // page 4: an update sequence of no stride
    std::memcpy(disk.data() + kPage, "RCRD", 4); // page 1 is the restart area whatever it holds
    Ntfs::LogPages pages = Ntfs::PrepareLogPages(disk.data(), disk.size());
    EXPECT_EQ(pages.pageCount, 6u);
    EXPECT_EQ(pages.dataStarts, (std::vector<uint32_t>{0, 0, kDataStart, 0, 0, kDataStart}));
}

// The start is the array's offset plus 2 bytes per entry plus 7, rounded down to a multiple of 8,
// and it must be at least 40 and below the page size. For 4000 that is 4000 + 18 + 7 = 4025,
// rounded to 4024. For 4072 it is 4097, rounded to 4096, which is already the next page.
TEST(PrepareLogPages, ADataStartOutsideThePageIsNone) {
    struct Case {
        uint16_t arrayOffset;
        uint16_t entries;
        uint32_t expected;
    } cases[] = {
        {40, 9, 64},     // the usual
        {8, 9, 0},       // 32, below 40
        {4000, 9, 4024}, // late, yet inside the page
        {4072, 9, 0},    // 4096, the page size
        {4080, 9, 0},    // the array past the page: the update sequence fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arrayOffset);
        Log log(3);
        log.RecordPage(2);
        // Disk() leaves 0x0303 at the end of each stride, so an array starting with 0x0303 passes
        // the check wherever it is moved.
        std::vector<uint8_t> disk = log.Disk();
        Put16(disk, 2 * kPage + 4, c.arrayOffset);
        Put16(disk, 2 * kPage + 6, c.entries);
        // Lay the update sequence again where the header now says it is.
        for (size_t i = 0; i <= 8 && c.arrayOffset + 2 * i + 1 < kPage; ++i)
            Put16(disk, 2 * kPage + c.arrayOffset + 2 * i, 0x0303);
        Ntfs::LogPages pages = Ntfs::PrepareLogPages(disk.data(), disk.size());
        EXPECT_EQ(pages.dataStarts[2], c.expected);
    }
}

// Each row spoils one field of a good record, so a refusal can be put down to that field. Record
// numbers from 24 to 499 are taken. A width of 0 leaves the record as built, which shows that the
// planted copy can be found at all.
TEST(FindLogCopies, TakesOnlyCandidatesWhoseHeaderFitsTheVolume) {
    struct Case {
        const char* what;
        size_t field;
        uint32_t value;
        int width;
        bool found;
    } cases[] = {
        {"as built", 0, 0, 0, true},
        {"record 23", 44, 23, 4, false},
        {"record 24", 44, 24, 4, true},
        {"record at the table's end", 44, kTableRecords, 4, false},
        {"update sequence at 50", 4, 50, 2, false},
        {"update sequence count 2", 6, 2, 2, false},
        {"first attribute at 48", 20, 48, 2, false},
        {"first attribute at 512", 20, 512, 2, false},
        {"bytes in use 1025", 24, 1025, 4, false},
        {"bytes in use below the first attribute", 24, 56, 4, false},
        {"allocated 4096", 28, 4096, 4, false},
        {"flags 16", 22, 16, 2, false},
        {"flags 15", 22, 15, 2, true},
        {"magic BAAD", 0, 0x44414142, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> record = FileRecord(100, 7, L"사본.bin");
        if (c.width == 2)
            Put16(record, c.field, static_cast<uint16_t>(c.value));
        else if (c.width == 4)
            Put32(record, c.field, c.value);
        Log log(4);
        log.RecordPage(2).Copy(2, kDataStart + 48, record);
        std::vector<uint8_t> disk = log.Disk();
        Found found = Scan(disk);
        // The page counts as one with records even when its candidate is refused.
        EXPECT_EQ(found.context.pagesWithRecords, 1u);
        EXPECT_EQ(found.context.copiesFound, c.found ? 1u : 0u);
        EXPECT_EQ(found.context.copies.size(), c.found ? 1u : 0u);
    }
}

TEST(FindLogCopies, ACopyGivesItsRecordAsParsed) {
    Log log(3);
    // At offset 1000 the record's flags, its bytes 22 and 23, fall on 1022 and 1023, the end of a
    // stride. They are right only after the update sequence has been undone; otherwise they would
    // read 0x0303, over the limit of 15.
    log.RecordPage(2).Copy(2, 1000, FileRecord(100, 7, L"사본.bin"));
    std::vector<uint8_t> disk = log.Disk();
    Found found = Scan(disk);
    // Stops the test here if the key is missing, since at() would throw.
    ASSERT_EQ(found.context.copies.count(Ntfs::ReferenceKey(100, 7)), 1u);
    const Ntfs::LogCopy& copy = found.context.copies.at(Ntfs::ReferenceKey(100, 7));
    EXPECT_EQ(copy.recordNumber, 100u);
    EXPECT_EQ(copy.rank, 3);
    EXPECT_EQ(copy.record.name, L"사본.bin");
    ASSERT_EQ(copy.record.dataExtents.size(), 1u);
    EXPECT_EQ(copy.record.dataExtents[0].runs, (std::vector<Ntfs::Run>{{0x30, 2}}));
}

// One record has no name attribute, and the other has a name but points to base record 40 at
// offset 32, which makes it an extension record. Both are left out of copiesFound, unlike a
// duplicate that merely loses to a better copy.
TEST(FindLogCopies, NamelessCopiesAndExtensionRecordsAreNotCounted) {
    testrecords::RecordBuilder nameless(3, true);
    nameless.StandardInfo(1, 2, 3, 4, 0);
    std::vector<uint8_t> a = nameless.Bytes();
    Put32(a, 44, 100);
    std::vector<uint8_t> b = FileRecord(101, 3, L"extension");
    testrecords::Put64(b, 32, 40 | 2ull << 48);
    Log log(3);
    log.RecordPage(2).Copy(2, kDataStart, a).Copy(2, 2048, b);
    std::vector<uint8_t> disk = log.Disk();
    Found found = Scan(disk);
    EXPECT_EQ(found.context.copiesFound, 0u);
    EXPECT_TRUE(found.context.copies.empty());
}

// Both copies have the same record number and sequence, hence the same key, so both are counted
// and one is kept. A later copy replaces the kept one when its rank is higher; on a tie the
// earlier one stays.
TEST(FindLogCopies, ACopyWithRunsBeatsOneWithoutWhicheverComesFirst) {
    struct Case {
        const char* what;
        bool firstHasRuns;
        bool secondHasRuns;
        const wchar_t* kept;
        int32_t rank;
    } cases[] = {
        {"runless, then runs", false, true, L"second", 3},
        {"runs, then runless", true, false, L"first", 3},
        {"two with runs: the first", true, true, L"first", 3},
        {"two without: the first", false, false, L"first", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Log log(4);
        log.RecordPage(2).RecordPage(3);
        log.Copy(2, kDataStart, FileRecord(100, 7, L"first", c.firstHasRuns));
        log.Copy(3, kDataStart, FileRecord(100, 7, L"second", c.secondHasRuns));
        std::vector<uint8_t> disk = log.Disk();
        Found found = Scan(disk);
        EXPECT_EQ(found.context.copiesFound, 2u);
        ASSERT_EQ(found.context.copies.size(), 1u);
        EXPECT_EQ(found.context.copies.begin()->second.record.name, c.kept);
        EXPECT_EQ(found.context.copies.begin()->second.rank, c.rank);
    }
}

// The folder comes second and still wins, so its rank of 2 lies between a file without runs, 1,
// and a file with runs, 3.
TEST(FindLogCopies, AFolderCopyRanksAboveARunlessFile) {
    Log log(4);
    log.RecordPage(2).RecordPage(3);
    log.Copy(2, kDataStart, FileRecord(100, 7, L"file", false));
    log.Copy(3, kDataStart, FileRecord(100, 7, L"folder", false, true));
    std::vector<uint8_t> disk = log.Disk();
    Found found = Scan(disk);
    ASSERT_EQ(found.context.copies.size(), 1u);
    EXPECT_EQ(found.context.copies.begin()->second.record.name, L"folder");
    EXPECT_EQ(found.context.copies.begin()->second.rank, 2);
}

// At 4096 - 200 the header fits on page 2 and the tail goes on at offset 64 of page 3. Copy writes
// that tail even when page 3 is no record page, so the second row shows that the bytes are there
// but not used. At 4096 - 1024 a record of full size would end exactly at the page's end and needs
// no next page.
TEST(FindLogCopies, ACopySpillingOverGoesOnOnlyAtTheNextPagesDataStart) {
    struct Case {
        const char* what;
        size_t pages;
        bool nextIsRecordPage;
        size_t offset;
        bool found;
    } cases[] = {
        {"into a record page", 4, true, kPage - 200, true},
        {"into a page without log records", 4, false, kPage - 200, false},
        {"past the log's last page", 3, false, kPage - 200, false},
        {"inside its page", 4, false, kPage - 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> record = FileRecord(100, 7, L"이어진 사본.txt");
        Log log(c.pages);
        log.RecordPage(2);
        if (c.nextIsRecordPage)
            log.RecordPage(3);
        // Comes after RecordPage(3), which would wipe the tail.
        log.Copy(2, c.offset, record);
        std::vector<uint8_t> disk = log.Disk();
        Found found = Scan(disk);
        // Must stop on a mismatch, as begin() of an empty map cannot be read below.
        ASSERT_EQ(found.context.copies.size(), c.found ? 1u : 0u);
        if (c.found) {
            EXPECT_EQ(found.context.copies.begin()->second.record.name, L"이어진 사본.txt");
        }
    }
}

// The record is planted whole in page 1 by a direct copy, yet it must not turn up. Page 2 is an
// empty record page, which accounts for the one page counted.
TEST(FindLogCopies, TheRestartAreaIsNeverSearched) {
    Log log(3);
    std::vector<uint8_t> record = FileRecord(100, 7, L"in the restart area");
    std::memcpy(log.bytes.data() + kPage + 512, record.data(), 1024);
    log.RecordPage(2);
    std::vector<uint8_t> disk = log.Disk();
    Found found = Scan(disk);
    EXPECT_EQ(found.context.pagesWithRecords, 1u);
    EXPECT_TRUE(found.context.copies.empty());
}

} // namespace
