// $LogFile: the page size from the restart page, the update-sequence repair of every record page,
// and the FILE record copies each page offers, also those running on into the next page.
// Input: byte 0 the record size (1024 << (value & 3)), bytes 1-4 the per-record tables' entries,
// then the log (at most 1 MiB; only whole pages of it are read).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "storage/log_file.h"
#include "storage/reference_keys.h"

namespace {

constexpr size_t kHeader = 5;
constexpr size_t kMaxLog = 1048576;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader || size - kHeader > kMaxLog)
        return 0;
    Fuzz::Reader in(data, size);
    Ntfs::LogScanContext context;
    context.recordSize = 1024u << (in.U8() & 3);
    context.tableRecords = in.U32();
    const size_t length = in.Left();
    std::unique_ptr<uint8_t[]> log(new uint8_t[length ? length : 1]);
    std::memcpy(log.get(), in.Here(), length);
    Ntfs::LogPages pages = Ntfs::PrepareLogPages(log.get(), length);
    FUZZ_CHECK(pages.pageCount * pages.pageSize <= length, "pages past the log");
    for (uint64_t page = 0; page < pages.pageCount; ++page) {
        const uint32_t start = pages.dataStarts[page];
        FUZZ_CHECK(start == 0 || (page >= 2 && start >= 40 && start < pages.pageSize), "a data start");
        Ntfs::FindLogCopies(context, pages, page);
    }
    FUZZ_CHECK(context.copies.size() <= context.copiesFound, "more copies kept than found");
    for (const auto& [key, copy] : context.copies) {
        FUZZ_CHECK(copy.recordNumber >= 24 && copy.recordNumber < context.tableRecords, "a record number");
        FUZZ_CHECK(Ntfs::KeyRecord(key) == copy.recordNumber, "a key of another record");
        FUZZ_CHECK(copy.rank >= 1 && copy.rank <= 3, "a rank");
        FUZZ_CHECK(copy.record.hasFileName && copy.record.baseRecord == 0, "a copy that does not count");
    }
    return 0;
}
