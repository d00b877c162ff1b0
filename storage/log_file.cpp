// $LogFile pages and the FILE record copies in them.
//
// Restart page (pages 0 and 1):
//
// | offset | size | meaning                  | constraint                               |
// |--------|------|--------------------------|------------------------------------------|
// | 0      | 4    | magic "RSTR"             |                                          |
// | 20     | 4    | log page size            | a power of two, 512..65536; else 4096    |
//
// Record page (page 2 on):
//
// | offset | size | meaning                              | constraint                      |
// |--------|------|--------------------------------------|---------------------------------|
// | 0      | 4    | magic "RCRD"                         | update sequence must hold       |
// | 4      | 2    | offset of the update sequence array  |                                 |
// | 6      | 2    | entries in that array                |                                 |
// The data start is (entries × 2 + array offset + 7) rounded down to a multiple of 8; a page
// has one only when it is at least 40 and below the page size.
//
// A FILE record copy is taken at an 8-byte position from the data start on when its header reads
// as one of this volume's records (offsets as in ntfs_records.cpp):
//
// | offset | size | meaning                      | constraint                                   |
// |--------|------|------------------------------|----------------------------------------------|
// | 0      | 4    | magic "FILE"                 |                                              |
// | 4      | 2    | update sequence offset       | 48                                           |
// | 6      | 2    | update sequence entries      | record size ÷ 512 + 1                        |
// | 16     | 2    | sequence                     |                                              |
// | 20     | 2    | first attribute offset       | 56 or more, below 512 and the bytes in use   |
// | 22     | 2    | flags                        | at most 15                                   |
// | 24     | 4    | bytes in use                 | at most the record size                      |
// | 28     | 4    | bytes allocated              | the record size                              |
// | 44     | 4    | record number                | 24 or more, below the per-record tables      |
// Log records hold the record as it was in memory, so no update sequence is applied to a copy.
#include "storage/log_file.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "storage/byte_order.h"
#include "storage/reference_keys.h"

namespace Ntfs {
namespace {

constexpr uint32_t kDefaultPageSize = 4096;
constexpr uint64_t kRestartPages = 2;
constexpr uint32_t kLowestDataStart = 40;
constexpr uint32_t kCopyHeader = 64; // the header fields a candidate's tests read
constexpr uint32_t kFirstFileRecord = 24;

uint32_t DataStart(uint8_t* page, uint32_t pageSize) {
    if (!ApplyFixup(page, pageSize, "RCRD", nullptr))
        return 0;
    const uint32_t start = (LoadLE16(page + 6) * 2u + LoadLE16(page + 4) + 7) / 8 * 8;
    return start >= kLowestDataStart && start < pageSize ? start : 0;
}

bool LooksLikeRecord(const LogScanContext& context, const uint8_t* at) {
    const uint32_t recordSize = context.recordSize;
    if (std::memcmp(at, "FILE", 4) != 0 || LoadLE16(at + 4) != 48 ||
        LoadLE16(at + 6) != static_cast<uint16_t>(recordSize / 512 + 1))
        return false;
    const uint32_t firstAttribute = LoadLE16(at + 20);
    const uint32_t inUse = LoadLE32(at + 24);
    const uint32_t number = LoadLE32(at + 44);
    return firstAttribute >= 56 && firstAttribute < 512 && firstAttribute < inUse && inUse <= recordSize &&
           LoadLE32(at + 28) == recordSize && number >= kFirstFileRecord && number < context.tableRecords &&
           LoadLE16(at + 22) <= 15;
}

// Gathers the copy at offset of page into the context's scratch record; false when it goes on into
// a page that has no log records where it would continue, or not room enough for the rest.
bool GatherCopy(LogScanContext& context, const LogPages& pages, uint64_t page, uint32_t offset) {
    const uint8_t* at = pages.bytes + page * pages.pageSize + offset;
    const uint32_t inUse = LoadLE32(at + 24);
    context.scratch.assign(context.recordSize, 0);
    const uint32_t first = std::min(pages.pageSize - offset, inUse);
    std::memcpy(context.scratch.data(), at, first);
    if (first == inUse)
        return true;
    const uint32_t rest = inUse - first;
    if (page + 1 >= pages.pageCount)
        return false;
    const uint32_t nextStart = pages.dataStarts[page + 1];
    if (nextStart == 0 || rest > pages.pageSize - nextStart)
        return false;
    std::memcpy(context.scratch.data() + first, pages.bytes + (page + 1) * pages.pageSize + nextStart, rest);
    return true;
}

int32_t CopyRank(const RecordInfo& record) {
    if (record.dataResident || (!record.dataExtents.empty() && !record.dataExtents.front().runs.empty()))
        return 3;
    return record.isDirectory ? 2 : 1;
}

void TakeCopy(LogScanContext& context, uint32_t number) {
    LogCopy copy;
    ParseFileRecord(context.scratch.data(), context.recordSize, copy.record);
    if (!copy.record.hasFileName || copy.record.baseRecord != 0)
        return;
    ++context.copiesFound;
    copy.rank = CopyRank(copy.record);
    copy.recordNumber = number;
    // The log holds many copies of a busy record; one that locates the data beats one that does not,
    // and of equals the first found stays.
    auto [kept, inserted] = context.copies.try_emplace(ReferenceKey(number, copy.record.sequence));
    if (inserted || kept->second.rank < copy.rank)
        kept->second = std::move(copy);
}

} // namespace

uint32_t LogPageSize(const uint8_t* log, size_t size) {
    if (size < 24 || std::memcmp(log, "RSTR", 4) != 0)
        return kDefaultPageSize;
    const uint32_t pageSize = LoadLE32(log + 20);
    return pageSize >= 512 && pageSize <= 65536 && std::has_single_bit(pageSize) ? pageSize
                                                                                 : kDefaultPageSize;
}

LogPages PrepareLogPages(uint8_t* log, size_t size) {
    LogPages pages;
    pages.bytes = log;
    pages.pageSize = LogPageSize(log, size);
    pages.pageCount = size / pages.pageSize;
    pages.dataStarts.assign(static_cast<size_t>(pages.pageCount), 0);
    for (uint64_t page = kRestartPages; page < pages.pageCount; ++page)
        pages.dataStarts[page] = DataStart(log + page * pages.pageSize, pages.pageSize);
    return pages;
}

void FindLogCopies(LogScanContext& context, const LogPages& pages, uint64_t page) {
    if (page < kRestartPages || page >= pages.pageCount || pages.dataStarts[page] == 0)
        return;
    ++context.pagesWithRecords;
    const uint8_t* base = pages.bytes + page * pages.pageSize;
    for (uint32_t offset = pages.dataStarts[page]; offset <= pages.pageSize - kCopyHeader; offset += 8) {
        if (!LooksLikeRecord(context, base + offset) || !GatherCopy(context, pages, page, offset))
            continue;
        TakeCopy(context, LoadLE32(base + offset + 44));
    }
}

} // namespace Ntfs
