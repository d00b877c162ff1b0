// Recycle-bin records: the $I record parse, the split of its former path into folder and name, and
// the link of a found $R item to a found $I item that holds the input as its resident data, and as
// a non-resident item whose clusters a memory device holds. Input: one record of
// any length up to 64 KiB (Windows writes 544 bytes for version 1, 28 + 2 × units for version 2).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/recycle_bins.h"
#include "fuzz_host.h"
#include "fuzz_input.h"

namespace {

constexpr size_t kMaxRecord = 65536;

void CheckFormerPath(const std::wstring& path) {
    FUZZ_CHECK(path.size() > 3, "a former path of 3 units or fewer");
    FUZZ_CHECK(path.find(L'\0') == std::wstring::npos, "a former path that goes on past its zero");
    size_t slash = path.rfind(L'\\');
    FUZZ_CHECK(slash != std::wstring::npos && slash + 1 < path.size(), "a former path without a name");
}

void CheckLinked(const std::vector<Ntfs::Entry>& entries,
                 const std::vector<std::pair<uint32_t, std::wstring>>& linked) {
    FUZZ_CHECK(linked.size() <= 1, "more links than $R items");
    for (const auto& [index, folder] : linked) {
        FUZZ_CHECK(index < entries.size(), "a link to no entry");
        const std::wstring& name = entries[index].name;
        FUZZ_CHECK(!name.empty() && name.find(L'\\') == std::wstring::npos, "a linked name with a backslash");
        FUZZ_CHECK(entries[index].recycleNameRestored, "a link without its flag");
    }
}

std::vector<Ntfs::Entry> Pair(const std::vector<uint8_t>& record, bool resident) {
    std::vector<Ntfs::Entry> entries(2);
    entries[0].name = L"$IFUZZ.txt";
    entries[0].parentRecord = 5;
    entries[0].size = record.size();
    entries[0].resident = resident;
    if (resident)
        entries[0].residentData = record;
    else
        entries[0].runs = {{0, (record.size() + 4095) / 4096}};
    entries[1].name = L"$rfuzz.TXT";
    entries[1].parentRecord = 5;
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxRecord)
        return 0;
    FuzzHost::Reset();
    // A buffer of exactly the input's length, so that a read past it is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    std::memcpy(bytes.get(), data, size);
    std::wstring path;
    uint64_t deletedAt = 0, itemSize = 0;
    if (Ntfs::ParseRecycleInfo(bytes.get(), size, path, deletedAt, itemSize)) {
        CheckFormerPath(path);
        std::wstring folder, name;
        Ntfs::SplitFormerPath(path, folder, name);
        FUZZ_CHECK(!name.empty() && name.find(L'\\') == std::wstring::npos, "a split name with a backslash");
    }

    std::vector<uint8_t> record(data, data + size);
    const std::wstring device = L"\\\\.\\X:";
    FuzzHost::SetDevice(device, data, size);
    FuzzHost::PadDevice((size + 4095) / 4096 * 4096);
    Ntfs::Volume volume;
    std::wstring error;
    // An empty device does not open; the non-resident pass then has nothing to read from.
    bool opened = volume.OpenDisk(device, error);
    for (bool resident : {true, false}) {
        if (!resident && !opened)
            continue;
        std::vector<Ntfs::Entry> entries = Pair(record, resident);
        auto linked = Ntfs::LinkRecycleEntries(volume, entries, [](const Ntfs::Entry&) {});
        CheckLinked(entries, linked);
    }
    return 0;
}
