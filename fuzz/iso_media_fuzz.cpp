// The ISO media check over any bytes: it must answer 1, 0 or -1 without reading outside the input,
// however the box sizes (32- and 64-bit), the nesting and the chunk-offset tables are crafted.
// Input: a whole file.
#include <cstdint>
#include <cstring>
#include <memory>

#include "formats/iso_media.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu)
        return 0;
    // A buffer of exactly the input's length, so that a read past it is caught.
    std::unique_ptr<uint8_t[]> file(new uint8_t[size]);
    std::memcpy(file.get(), data, size);
    const int verdict = FileCheck::CheckIsoMedia(file.get(), static_cast<uint32_t>(size));
    FUZZ_CHECK(verdict >= -1 && verdict <= 1, "a verdict");
    return 0;
}
