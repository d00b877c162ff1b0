// $LogFile: the transaction log's page size, the data start of each record page, and the copies of
// FILE records that log records carry. A copy can outlive the MFT record it was taken from, so a
// file whose record was reused may still be found here. Parsers over bytes; job thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "storage/ntfs_records.h"

namespace Ntfs {

// The best copy found for one reference, and how good it is: 3 it locates its data (resident
// bytes or runs), 2 a folder, 1 a file without data location.
struct LogCopy {
    int32_t rank = 0;
    uint64_t recordNumber = 0;
    RecordInfo record;
};

// The log in memory: its bytes (record pages repaired in place) and each page's data start.
struct LogPages {
    uint8_t* bytes = nullptr;
    uint32_t pageSize = 4096;
    uint64_t pageCount = 0;
    std::vector<uint32_t> dataStarts; // per page; 0 = the page holds no log records
};

// What FindLogCopies fills.
struct LogScanContext {
    uint32_t recordSize = 1024;
    uint64_t tableRecords = 0; // entries of the per-record tables; copies numbered at or past it are refused
    uint64_t pagesWithRecords = 0;
    uint64_t copiesFound = 0;
    std::unordered_map<uint64_t, LogCopy> copies; // by reference key
    std::vector<uint8_t> scratch;                 // one record, reused for each candidate
};

// The page size of the log in size bytes: the restart page's log page size when it is a power of
// two from 512 to 65536, else 4096.
uint32_t LogPageSize(const uint8_t* log, size_t size);

// Repairs every record page of the log ("RCRD", from page 2 on; pages 0 and 1 are the restart
// area) in place and finds the data starts.
LogPages PrepareLogPages(uint8_t* log, size_t size);

// Offers every 8-byte position from the data start of one page to the copy tests; a copy that
// runs past the page goes on at the next page's data start. Counts a page with a data start.
void FindLogCopies(LogScanContext& context, const LogPages& pages, uint64_t page);

} // namespace Ntfs
