// Carving the free clusters of a memory device, then naming the carved files after name-only
// entries: every carved file starts at a free cluster outside the found item's runs, its runs lie on
// the device, the progress never passes its total, and the naming loses no carved file. Input:
//
// | offset | size | meaning                                                                    |
// |--------|------|----------------------------------------------------------------------------|
// | 0      | 1    | cluster size 512 << (value % 4)                                            |
// | 1      | 1    | flags: bit 0 the failing range below fails, bit 1 a found item holds        |
// |        |      | clusters 8-15, bit 2 three name-only entries are added before the naming  |
// | 2      | 2    | first 4 KiB block of the failing range (one block long)                    |
// | 4      | 2    | bitmap length in bytes (at most 256; clusters past it count as in use)     |
// | 6      | 12   | sizes (u32) of the three name-only entries: a ".jpg", a ".png", a ".pdf"    |
// | 18     | n    | the bitmap                                                                 |
// | 18 + n | ...  | the device, padded with zeros to 1 MiB                                     |
#include <algorithm>
#include <string>
#include <vector>

#include "engine/carving.h"
#include "fuzz_host.h"
#include "fuzz_input.h"

namespace {

const wchar_t kDisk[] = L"\\\\.\\PhysicalDrive6";
constexpr size_t kDevice = 1 << 20;

bool IsSet(const std::vector<uint8_t>& bitmap, uint64_t c) {
    return c / 8 >= bitmap.size() || (bitmap[c / 8] >> (c % 8) & 1) != 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzHost::Reset();
    Fuzz::Reader in(data, size);
    const uint32_t cs = 512u << (in.U8() % 4);
    const uint8_t flags = in.U8();
    const uint16_t failBlock = in.U16();
    const uint16_t bitmapBytes = std::min<uint16_t>(in.U16(), 256);
    uint32_t namedSizes[3] = {in.U32(), in.U32(), in.U32()};
    if (!in.ok || in.Left() < bitmapBytes)
        return 0;
    std::vector<uint8_t> bitmap(in.Here(), in.Here() + bitmapBytes);
    std::vector<uint8_t> device(in.Here() + bitmapBytes, in.Here() + std::min(in.Left(), bitmapBytes + kDevice));
    device.resize(kDevice, 0);
    FuzzHost::SetDevice(kDisk, device.data(), device.size());
    FuzzHost::AnswerLength(static_cast<int64_t>(device.size()));
    if (flags & 1)
        FuzzHost::FailRange(uint64_t{failBlock} * 4096, uint64_t{failBlock} * 4096 + 4096);
    FuzzHost::SetReadBudget(200000, 1ull << 34);

    Ntfs::Volume volume;
    std::wstring error;
    FUZZ_CHECK(volume.OpenDisk(kDisk, error), "the device did not open");
    volume.clusterSize = cs;
    volume.clusterCount = device.size() / cs;
    volume.dataOffset = 0;
    Ntfs::ScanState state;
    state.sourcePath = L"X:\\";
    if (flags & 2) {
        Ntfs::Entry found;
        found.runs = {{8, 8}};
        state.entries.push_back(found);
    }
    Ntfs::CarveFreeSpace(volume, bitmap, state, Ntfs::StopToken());
    FUZZ_CHECK(state.carveDone.load() <= state.carveTotal.load(), "more clusters done than free");
    size_t carved = 0;
    for (const Ntfs::Entry& entry : state.entries) {
        if (!entry.carved)
            continue;
        ++carved;
        FUZZ_CHECK(!entry.runs.empty() && entry.runs.size() <= 2 && entry.size > 0, "a carved file without data");
        const uint64_t first = uint64_t(entry.runs[0].start);
        FUZZ_CHECK(entry.runs[0].start >= 0 && !IsSet(bitmap, first), "a file carved from a used cluster");
        FUZZ_CHECK(!((flags & 2) && first >= 8 && first < 16), "a file carved inside a found item");
        uint64_t clusters = 0;
        for (const Ntfs::Run& run : entry.runs) {
            FUZZ_CHECK(run.start >= 0 && uint64_t(run.start) <= volume.clusterCount &&
                           run.length <= volume.clusterCount - uint64_t(run.start),
                       "a carved run past the device");
            clusters += run.length;
        }
        FUZZ_CHECK(clusters == (entry.size + cs - 1) / cs, "runs that do not hold the file");
    }
    FUZZ_CHECK(carved == static_cast<size_t>(state.carvedCount.load()), "carved files miscounted");

    if (flags & 4) {
        const wchar_t* names[3] = {L"사진.JPEG", L"그림.png", L"문서.pdf"};
        for (int i = 0; i < 3; ++i) {
            Ntfs::Entry named;
            named.name = names[i];
            named.size = namedSizes[i] % (4u << 20);
            named.origin = Ntfs::EntryOrigin::IndexName;
            state.entries.push_back(named);
        }
    }
    Ntfs::MergeCarvedNames(volume, bitmap, state);
    size_t after = 0;
    for (const Ntfs::Entry& entry : state.entries) {
        if (!entry.carved)
            continue;
        ++after;
        for (const Ntfs::Run& run : entry.runs)
            FUZZ_CHECK(run.start >= 0 && uint64_t(run.start) <= volume.clusterCount &&
                           run.length <= volume.clusterCount - uint64_t(run.start),
                       "a named run past the device");
    }
    FUZZ_CHECK(after == carved, "the naming lost a carved file");
    return 0;
}
