// The H.264 and H.265 sequence parameter set parsers over any unit: no read past it, and a size
// they give is a picture of at most 16384 x 16384 pixels. Input: byte 0 chooses H.265 when odd,
// the rest is the unit (NAL header first).
#include <cstdint>
#include <cstring>
#include <memory>

#include "formats/sps.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t n = size - 1;
    std::unique_ptr<uint8_t[]> unit(new uint8_t[n ? n : 1]);
    std::memcpy(unit.get(), data + 1, n);
    Mp4Fix::SpsInfo info;
    if (data[0] & 1)
        Mp4Fix::ParseHevcSps(unit.get(), n, info);
    else
        Mp4Fix::ParseAvcSps(unit.get(), n, info);
    FUZZ_CHECK(info.width <= 16384 && info.height <= 16384, "a picture size within the limit");
    FUZZ_CHECK((info.width == 0) == (info.height == 0), "both sides or neither");
    FUZZ_CHECK((info.timescale == 0) == (info.frameDuration == 0), "a whole frame rate or none");
    if (info.frameDuration)
        FUZZ_CHECK(info.timescale / info.frameDuration >= 1 && info.timescale / info.frameDuration <= 240,
                   "1 to 240 frames per second");
    FUZZ_CHECK(info.log2MaxFrameNum == 0 || (info.log2MaxFrameNum >= 4 && info.log2MaxFrameNum <= 16),
               "a frame_num width of 4 to 16 bits");
    return 0;
}
