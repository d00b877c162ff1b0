// The JPEG entropy walk over any bytes: every offset it reports must lie inside the input, a
// complete walk must end at a real end marker, and the bookkeeping the repair relies on must stay
// in its ranges. Input: the file itself.
#include <cstdio>
#include <cstdlib>

#include "formats/jpeg_walk.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FileCheck::JpegScan r = FileCheck::ScanJpeg(data, static_cast<uint32_t>(size));
    const int64_t length = static_cast<int64_t>(size);
    FUZZ_CHECK(r.firstDamage >= -1 && r.firstDamage <= length, "damage outside the input");
    FUZZ_CHECK(r.endOffset <= size, "the end past the input");
    FUZZ_CHECK(r.lastGood <= size && r.intervalStart <= size, "a good offset past the input");
    FUZZ_CHECK(r.nextRestart < 8, "restart number");
    FUZZ_CHECK(r.restartCount * 2 <= size, "more restart markers than the input holds");
    if (r.complete) {
        FUZZ_CHECK(r.decodable && r.firstDamage == -1, "complete with damage");
        FUZZ_CHECK(r.endOffset >= 4 && data[r.endOffset - 2] == 0xFF && data[r.endOffset - 1] == 0xD9,
                   "complete without an end marker");
    } else if (r.decodable) {
        FUZZ_CHECK(r.firstDamage >= 0, "neither complete nor damaged");
    }
    FUZZ_CHECK(r.zeroCodes.size() % 2 == 0 && r.zeroCodes.size() <= 2 * 4 * 16, "zero-code count");
    for (const FileCheck::JpegCode& c : r.zeroCodes)
        FUZZ_CHECK(c.length >= 1 && c.length <= 16 && c.code < (1u << c.length), "a zero code");
    return 0;
}
