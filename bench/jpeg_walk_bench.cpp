// JPEG walk speed: reads each file named on the command line into memory, then times
// FileCheck::ScanJpeg over it alone. Prints one line per file (seconds, bytes, whether the walk
// reached the end marker intact) and the total. Run by bench/jpeg_walk.sh, which times djpeg on the
// same files.
#include <chrono>
#include <cstdio>
#include <vector>

#include "formats/jpeg_walk.h"

int main(int argc, char** argv) {
    double total = 0;
    unsigned long long bytes = 0;
    int intact = 0;
    for (int i = 1; i < argc; ++i) {
        FILE* file = std::fopen(argv[i], "rb");
        if (!file) {
            std::fprintf(stderr, "cannot open %s\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> data;
        uint8_t chunk[1 << 16];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
            data.insert(data.end(), chunk, chunk + got);
        std::fclose(file);
        const auto start = std::chrono::steady_clock::now();
        const FileCheck::JpegScan scan = FileCheck::ScanJpeg(data.data(), static_cast<uint32_t>(data.size()));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool good = scan.decodable && scan.complete && scan.firstDamage == -1;
        intact += good;
        total += seconds;
        bytes += data.size();
        std::printf("%s\t%.4f\t%zu\t%s\n", argv[i], seconds, data.size(), good ? "intact" : "damaged");
    }
    std::printf("total\t%.4f\t%llu\t%d intact\n", total, bytes, intact);
    return 0;
}
