// The DEFLATE decoder over any bytes: it must end (true or false) without reading past the input
// or writing past its cap, and what it accepts must be exact: the same stream decodes again to
// the same bytes with a cap of exactly their length, and fails with one byte less. Input: a
// little-endian u32 whose low 22 bits are the output cap (up to 4 MiB), then the stream.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats/inflate.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::Reader in(data, size);
    const uint32_t cap = static_cast<uint32_t>(in.Le(4)) & ((1u << 22) - 1);
    if (!in.ok)
        return 0;
    const uint8_t* stream = in.Here();
    const uint32_t length = static_cast<uint32_t>(in.Left());
    std::vector<uint8_t> out;
    uint32_t consumed = 0xFFFFFFFF;
    const bool ok = FileCheck::Inflate(stream, length, out, cap, &consumed);
    FUZZ_CHECK(out.size() <= cap, "output past the cap");
    if (!ok) {
        FUZZ_CHECK(consumed == 0xFFFFFFFF, "consumed written on failure");
        return 0;
    }
    FUZZ_CHECK(consumed >= 1 && consumed <= length, "consumed outside the input");
    std::vector<uint8_t> again;
    uint32_t consumedAgain = 0;
    FUZZ_CHECK(FileCheck::Inflate(stream, consumed, again, static_cast<uint32_t>(out.size()), &consumedAgain),
               "the stream alone, at its exact size, fails");
    FUZZ_CHECK(again == out && consumedAgain == consumed, "a second decoding differs");
    if (!out.empty())
        FUZZ_CHECK(
            !FileCheck::Inflate(stream, consumed, again, static_cast<uint32_t>(out.size() - 1), nullptr),
            "a cap one byte short passes");
    return 0;
}
