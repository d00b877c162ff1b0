// The format scan's slot detectors: one 512-byte slot with the bytes behind it (up to 8 KiB in all)
// offered as the disk read offers it to the file-record, index-block, FAT folder-start, exFAT
// entry-set, change-journal, FAT32 table-start and boot-sector detectors.
// Input: u64 the slot's disk offset, u64 the disk size, then the slot and what follows it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/format_scan.h"
#include "fuzz_input.h"

namespace {

constexpr size_t kSlot = 512;
constexpr size_t kMaxBytes = 8192;
constexpr uint64_t kPositionLimit = 1ull << 63;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::Reader in(data, size);
    uint64_t abs = in.U64();
    uint64_t diskSize = in.U64();
    // The disk read offers slots only where a device position can be (below 2^63), so a page end
    // past a slot never wraps.
    if (!in.ok || size - 16 > kMaxBytes || abs >= kPositionLimit)
        return 0;
    // The disk read always has a whole slot; what follows it may be short.
    std::vector<uint8_t> bytes(data + 16, data + size);
    const size_t available = bytes.size();
    if (bytes.size() < kSlot)
        bytes.resize(kSlot, 0);
    Ntfs::FormatTraces traces;
    if (std::memcmp(bytes.data(), "FILE", 4) == 0)
        Ntfs::TakeFileRecord(bytes.data(), abs, available, traces);
    else if (std::memcmp(bytes.data(), "INDX", 4) == 0)
        Ntfs::TakeIndexBlock(bytes.data(), abs, available, traces);
    else if (!Ntfs::TakeDirStart(bytes.data(), abs, {}, traces)) {
        if (bytes[0] == 0x85)
            Ntfs::TakeExfatSet(bytes.data(), abs, available, {}, traces);
        Ntfs::TakeUsnPage(bytes.data(), abs, available, {}, traces);
        if (bytes[0] >= 0xF0)
            Ntfs::TakeFat32Table(bytes.data(), abs, traces);
        if (bytes[510] == 0x55 && bytes[511] == 0xAA && bytes[3] == 'N')
            Ntfs::TakeBootSector(bytes.data(), abs, diskSize, traces);
    }
    // A second boot sector on the same traces, as the disk read meets the backup copy.
    if (bytes[510] == 0x55 && bytes[511] == 0xAA && bytes[3] == 'N')
        Ntfs::TakeBootSector(bytes.data(), abs, diskSize, traces);

    FUZZ_CHECK(traces.records.size() + traces.extensions.size() <= 1, "one record from one slot");
    FUZZ_CHECK(traces.dirStarts.size() + traces.exfatSets.size() + traces.fat32Tables.size() <= 1,
               "one folder or table trace from one slot");
    for (uint64_t at : traces.exfatSets) {
        FUZZ_CHECK(at == abs, "an entry set's position");
        FUZZ_CHECK(available >= 32u * (bytes[1] + 1u), "an entry set longer than the bytes");
    }
    for (const Ntfs::OldRecord& r : traces.records) {
        FUZZ_CHECK(r.position == abs, "a record's position");
        FUZZ_CHECK(r.name.size() <= 255, "a record's name length");
    }
    for (const Ntfs::OldIndexEntry& e : traces.indexEntries) {
        FUZZ_CHECK(e.position == abs, "an index entry's position");
        FUZZ_CHECK(!e.name.empty() && e.name.size() <= 255 && e.name[0] != L'$', "an index entry's name");
        FUZZ_CHECK(e.fileReference > 23, "a system record's name kept");
    }
    FUZZ_CHECK(traces.indexEntries.size() <= available / 16, "more index entries than the block holds");
    FUZZ_CHECK(traces.usnRecords <= 4096 / 64, "more journal records than a page holds");
    FUZZ_CHECK(traces.usnRecords == 0 || (traces.usnPageEnd > abs && traces.usnPageEnd - abs <= 4096),
               "a journal page past its 4 KiB");
    for (const auto& [number, folder] : traces.usnFolders)
        FUZZ_CHECK(!folder.name.empty() && folder.name.size() <= 482 && folder.position == abs, "a journal folder");
    FUZZ_CHECK(traces.partitions.size() <= 2, "one boot sector gives at most two partitions");
    for (const Ntfs::PartitionCandidate& p : traces.partitions) {
        FUZZ_CHECK(p.start <= diskSize && p.length <= diskSize - p.start, "a partition past the disk");
        uint32_t c = p.bootClusterSize;
        FUZZ_CHECK(c != 0 && (c & (c - 1)) == 0 && c <= (2u << 20), "a cluster size");
        FUZZ_CHECK(!p.inTable, "a trace taken as the table's");
    }
    return 0;
}
