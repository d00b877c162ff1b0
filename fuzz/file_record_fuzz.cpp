// File records: the update-sequence repair (FILE and INDX), the parse of one record with its
// attributes and run lists, the entry made from it, its rating, and the walk's filing of it into the
// scan's tables (folders, extension pieces, deleted entries), then the completion of listed files.
// Input: one record, of any length up to 64 KiB (the real ones are 1 or 4 KiB).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/ntfs_scan.h"
#include "fuzz_host.h"
#include "fuzz_input.h"
#include "storage/byte_order.h"
#include "storage/mft_walk.h"
#include "storage/ntfs_records.h"

namespace {

constexpr size_t kMaxRecord = 65536;
constexpr size_t kTableRecords = 64;

void CheckRuns(const std::vector<Ntfs::Run>& runs) {
    for (const Ntfs::Run& run : runs)
        FUZZ_CHECK(run.start >= 0 || run.start == -1 || run.start == Ntfs::kMissingRun, "a run's start");
}

void CheckParse(const Ntfs::RecordInfo& info) {
    FUZZ_CHECK(info.name.size() <= 255, "a name longer than $FILE_NAME can hold");
    for (const Ntfs::DataExtent& extent : info.dataExtents)
        CheckRuns(extent.runs);
    for (const Ntfs::DataExtent& extent : info.indexExtents)
        CheckRuns(extent.runs);
    CheckRuns(info.attributeListRuns);
}

// The record as the scan's walk files it, numbered by the record's own number field.
void FileIntoTables(const uint8_t* record, uint32_t len) {
    auto state = std::make_shared<Ntfs::ScanState>();
    state->sourcePath = L"X:\\";
    Ntfs::MftReadStats stats;
    Ntfs::MftTables tables;
    tables.recordSequence.assign(kTableRecords, 0);
    tables.recordState.assign(kTableRecords, 2);
    std::vector<uint8_t> bitmap(record, record + 64);
    Ntfs::Volume volume;
    volume.clusterCount = bitmap.size() * 8;
    Ntfs::RecordSinkContext sink{len, stats, tables, bitmap, volume, 4096, *state};
    uint64_t number = Ntfs::LoadLE32(record + 44) % (2 * kTableRecords);
    Ntfs::ProcessMftRecord(sink, number, record);
    Ntfs::StopToken stop;
    Ntfs::CompleteListedEntries(tables, *state, stop);
    for (const Ntfs::Entry& entry : state->entries) {
        CheckRuns(entry.runs);
        FUZZ_CHECK(entry.rating >= Ntfs::Rating::Good && entry.rating <= Ntfs::Rating::NoLocation,
                   "a rating");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 64 || size > kMaxRecord)
        return 0;
    FuzzHost::Reset();
    const uint32_t len = static_cast<uint32_t>(size);
    // Buffers of exactly the record's length, so that a read past it is caught.
    std::unique_ptr<uint8_t[]> index(new uint8_t[len]);
    std::memcpy(index.get(), data, len);
    std::memcpy(index.get(), "INDX", 4);
    bool torn = false;
    Ntfs::ApplyFixup(index.get(), len, "INDX", &torn);

    std::unique_ptr<uint8_t[]> record(new uint8_t[len]);
    std::memcpy(record.get(), data, len);
    torn = false;
    bool fixed = Ntfs::ApplyFileFixup(record.get(), len, &torn);
    FUZZ_CHECK(fixed || !torn, "a refused record reported as torn");

    Ntfs::RecordInfo info;
    Ntfs::ParseFileRecord(record.get(), len, info);
    CheckParse(info);

    std::vector<Ntfs::Run> raw;
    Ntfs::DecodeRuns(record.get(), record.get() + len, raw);
    CheckRuns(raw);

    Ntfs::Entry entry = Ntfs::MakeEntryFromRecord(Ntfs::LoadLE32(record.get() + 44), info);
    CheckRuns(entry.runs);
    std::vector<uint8_t> bitmap(record.get() + 64 - 32, record.get() + 64);
    for (uint64_t clusters : {uint64_t{256}, uint64_t{1} << 40, ~0ull}) {
        int32_t rating = Ntfs::OverwriteRating(entry, bitmap, clusters, 4096);
        FUZZ_CHECK(rating >= Ntfs::Rating::Good && rating <= Ntfs::Rating::NoLocation, "a rating");
    }

    FileIntoTables(record.get(), len);
    return 0;
}
