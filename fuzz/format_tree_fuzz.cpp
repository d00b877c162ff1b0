// The format scan's old-tree builders over hand-built traces: old NTFS records and index names for
// one partition candidate, and their folder texts, ratings and unknown folders, as the stages after
// the disk read make them, then the naming of two header-found files and the hand-over. The disk itself is never read (the volume is not open: every probe of an
// index block fails). Input: u8 record count, then per record u32 number, u32 parent, u8 flags
// (bit 0 folder, bit 1 resident, bit 2 empty name), u64 created, u16 disk slot, u8 name length and
// that many UTF-16 units; then index entries in the same form to the end.
#include <cstdio>
#include <cstdlib>

#include "engine/format_scan.h"
#include "fuzz_input.h"

namespace {

constexpr size_t kMaxInput = 65536;
constexpr uint64_t kDisk = 1ull << 30;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    Fuzz::Reader in(data, size);
    Ntfs::ScanState state;
    Ntfs::StopToken stop;
    Ntfs::Volume volume;
    Ntfs::FormatRun run(state, stop, volume);
    run.diskSize = kDisk;
    Ntfs::PartitionCandidate partition;
    partition.length = kDisk;
    partition.inTable = true;
    run.traces.partitions.push_back(partition);
    uint8_t count = in.U8();
    for (uint32_t i = 0; i < count && in.ok; ++i) {
        Ntfs::OldRecord r;
        r.recordNumber = in.U32();
        r.parent = in.U32();
        uint8_t flags = in.U8();
        r.isFolder = flags & 1;
        r.resident = flags & 2;
        r.created = in.U64();
        r.changed = r.created;
        r.position = uint64_t(in.U16()) * 1024;
        r.name = in.Text(in.U8());
        r.size = r.name.size() * 100;
        r.hasData = true;
        if (!r.resident && !r.isFolder)
            r.extents.push_back({0, r.size, {{int64_t(r.recordNumber % 4096), 1}}});
        if (in.ok)
            run.traces.records.push_back(std::move(r));
    }
    while (in.ok) {
        Ntfs::OldIndexEntry e;
        e.fileReference = in.U32();
        e.parent = in.U32();
        e.isFolder = in.U8() & 1;
        e.created = in.U64();
        e.position = uint64_t(in.U16()) * 4096;
        e.name = in.Text(in.U8());
        if (in.ok && !e.name.empty())
            run.traces.indexEntries.push_back(std::move(e));
    }
    run.zeroBlocks.assign(kDisk / 4096 / 64, 0);
    Ntfs::FitPartitions(run);
    Ntfs::BuildOldNtfsTrees(run);
    for (size_t i = 1; i < run.dataRanges.size(); ++i)
        FUZZ_CHECK(run.dataRanges[i - 1] <= run.dataRanges[i], "the data ranges out of order");
    const size_t made = run.entries.size();
    // Two files found by their headers, to take index names.
    for (int i = 0; i < 2; ++i) {
        Ntfs::Entry found;
        found.name = i == 0 ? L"찾은파일_000001.jpg" : L"찾은파일_000002.zip";
        found.size = 3000 + 2000 * i;
        found.carved = true;
        found.clusterSize = 4096;
        found.runs.push_back({int64_t(100 + i), 2});
        found.folder.Assign(L"파티션 밖:\\(빈 공간에서 찾은 파일)");
        run.headerFound.push_back(state.entries.size());
        state.entries.push_back(found);
    }
    Ntfs::FinishFormatScan(run);
    FUZZ_CHECK(state.entries.size() == made + 2 && run.entries.empty(), "entries lost in the hand-over");
    for (const Ntfs::Entry& e : state.entries) {
        const std::wstring& folder = e.folder.Text();
        FUZZ_CHECK(folder.compare(0, 5, L"파티션 1") == 0 || (e.carved && folder.compare(0, 5, L"파티션 밖") == 0),
                   "a folder outside its partition");
        FUZZ_CHECK(e.carved || (e.recordNumber >> 48 == 1 && e.parentRecord >> 48 == 1) ||
                       (e.recordNumber >> 48 == 0x7F03 && e.parentRecord >> 48 == 0x7F03),
                   "a source tag");
        FUZZ_CHECK(e.rating >= Ntfs::Rating::Good && e.rating <= Ntfs::Rating::NoLocation, "a rating");
        FUZZ_CHECK(e.clusterSize != 0 && e.clusterSize <= 65536, "a cluster size");
    }
    return 0;
}
