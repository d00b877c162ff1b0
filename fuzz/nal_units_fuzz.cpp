// The NAL-unit scan over any bytes as the video data of an "mdat": it must end, read nothing past
// the data, and return pictures, gaps and parameter sets that lie inside it, in order and within
// their caps. Input: the data (the scan starts at its first byte).
#include <cstdint>
#include <cstring>
#include <memory>

#include "formats/nal_units.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    std::memcpy(bytes.get(), data, size);
    Mp4Fix::BufferedReader reader(
        [&](uint64_t offset, void* destination, uint32_t length) {
            FUZZ_CHECK(offset <= size && length <= size - offset, "a read inside the data");
            std::memcpy(destination, bytes.get() + offset, length);
            return true;
        },
        size);
    Mp4Fix::NalScan scan;
    const bool ok = Mp4Fix::ScanNalUnits(0, true, reader, scan);
    FUZZ_CHECK(!ok || scan.sliceCount > 9, "success means ten slices");
    FUZZ_CHECK(scan.end <= size, "the end inside the data");
    uint64_t last = 0;
    for (const Mp4Fix::NalSample& s : scan.samples) {
        FUZZ_CHECK(s.offset >= last && s.size <= size - s.offset, "pictures in order, inside the data");
        last = s.offset + s.size;
    }
    for (const auto& gap : scan.gaps)
        FUZZ_CHECK(gap.first <= size && gap.second <= size - gap.first && gap.second > 0,
                   "a gap inside the data");
    for (const auto* list : {&scan.vps, &scan.sps, &scan.pps}) {
        FUZZ_CHECK(list->size() <= 4, "at most four parameter sets of a kind");
        for (const auto& unit : *list)
            FUZZ_CHECK(unit.size() <= 4096, "a parameter set of at most 4096 bytes");
    }
    return 0;
}
