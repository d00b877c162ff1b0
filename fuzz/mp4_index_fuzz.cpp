// The reference reader over any file, and the index writer over what it offers: the settings read
// must come from inside the file, and a "moov" written with a reference's entries must read back
// with the same video settings. Input: a whole reference file.
#include <cstdint>
#include <vector>

#include "formats/mp4_index.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read past the file is caught.
    const std::vector<uint8_t> file(data, data + size);
    const Mp4Fix::RefInfo ref = Mp4Fix::ParseReferenceMoov(file);
    FUZZ_CHECK(ref.videoEntry.size() <= size && ref.soundEntry.size() <= size,
               "entries from inside the file");
    if (ref.soundValid)
        FUZZ_CHECK(ref.bytesPerFrame >= 1 && ref.bytesPerFrame <= 64 && ref.soundTimescale, "usable sound");
    if (!ref.videoValid)
        return 0;
    Mp4Fix::NalScan scan;
    scan.codec = ref.codec;
    for (uint32_t i = 0; i < 12; ++i)
        scan.samples.push_back({0x100000000ull * i + 8, 100 + i, static_cast<uint8_t>(i % 5 == 0)});
    Mp4Fix::SoundPlan plan;
    const Mp4Fix::SoundPlan* sound = nullptr;
    if (ref.soundValid) {
        plan.soundEntry = ref.soundEntry;
        plan.soundTimescale = ref.soundTimescale;
        plan.soundSampleSize = ref.soundSampleSize;
        plan.chunks = {{1000, 480}, {2000, 480}, {3000, 100}};
        plan.totalSamples = 1060;
        sound = &plan;
    }
    const std::vector<uint8_t> moov = Mp4Fix::BuildMoov(ref.videoEntry, scan, ref.width, ref.height,
                                                        ref.timescale, ref.frameDuration, sound);
    const Mp4Fix::RefInfo back = Mp4Fix::ParseReferenceMoov(moov);
    FUZZ_CHECK(back.videoValid && back.codec == ref.codec && back.videoEntry == ref.videoEntry &&
                   back.timescale == ref.timescale && back.frameDuration == ref.frameDuration,
               "the written index reads back with the reference's video settings");
    return 0;
}
