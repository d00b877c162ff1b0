// The change journal: one 4096-byte page of USN records (version 2 and 3), parsed twice into the
// same maps as consecutive pages are, and the same bytes as the $UsnJrnl file record the $J stream
// is looked for in. Input: the page (shorter inputs are padded with zeros), then anything more as
// the rest of the record (at most 64 KiB in all).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "storage/usn_journal.h"

namespace {

constexpr size_t kMaxInput = 65536;

void CheckName(const Ntfs::UsnName& name) {
    FUZZ_CHECK(!name.name.empty() && name.name.size() <= 255, "a name's length");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    std::unique_ptr<uint8_t[]> page(new uint8_t[Ntfs::kUsnPageSize]);
    std::memset(page.get(), 0, Ntfs::kUsnPageSize);
    std::memcpy(page.get(), data, size < Ntfs::kUsnPageSize ? size : Ntfs::kUsnPageSize);
    Ntfs::UsnContext context;
    Ntfs::ParseUsnPage(context, page.get());
    const uint64_t once = context.records;
    FUZZ_CHECK(once <= Ntfs::kUsnPageSize / 64, "more records than a page holds");
    Ntfs::ParseUsnPage(context, page.get());
    FUZZ_CHECK(context.records == 2 * once, "a page read twice counts differently");
    for (const auto* map : {&context.pendingRenames, &context.recycleRenames, &context.usnFolders})
        for (const auto& [key, name] : *map)
            CheckName(name);
    for (const auto& [key, rename] : context.recycleRenames)
        FUZZ_CHECK(Ntfs::IsRecycleDataName(rename.newName), "a recycle rename to another name");

    std::unique_ptr<uint8_t[]> record(new uint8_t[size ? size : 1]);
    std::memcpy(record.get(), data, size);
    std::vector<Ntfs::DataExtent> extents;
    Ntfs::FindUsnStream(record.get(), static_cast<uint32_t>(size), extents);
    for (const Ntfs::DataExtent& extent : extents)
        for (const Ntfs::Run& run : extent.runs)
            FUZZ_CHECK(run.start >= 0 || run.start == -1, "a run's start");
    return 0;
}
