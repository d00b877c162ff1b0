// Compound files over any bytes, in both modes: the HWP check (which inflates body streams) must
// answer 1, 0 or -1, and the stream list must never hold more bytes in all than the file, whatever
// the FAT, DIFAT, directory and mini FAT say (loops, shared chains, huge sizes). Input: a whole file.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/compound_file.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu)
        return 0;
    std::unique_ptr<uint8_t[]> file(new uint8_t[size]);
    std::memcpy(file.get(), data, size);
    const uint32_t length = static_cast<uint32_t>(size);

    const int verdict = FileCheck::ReadCompoundFile(file.get(), length, true, nullptr);
    FUZZ_CHECK(verdict >= -1 && verdict <= 1, "an HWP verdict");

    for (bool hwp : {false, true}) {
        std::vector<FileCheck::CompoundStream> streams;
        const int result = FileCheck::ReadCompoundFile(file.get(), length, hwp, &streams);
        FUZZ_CHECK(result == 0 || result == -1, "a list result");
        FUZZ_CHECK(result == -1 || streams.empty(), "streams listed from an unreadable file");
        uint64_t total = 0;
        for (const FileCheck::CompoundStream& stream : streams)
            total += stream.data.size();
        FUZZ_CHECK(total <= size, "more stream bytes than the file holds");
    }
    return 0;
}
