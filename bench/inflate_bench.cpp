// Inflate throughput: decodes one raw DEFLATE file with FileCheck::Inflate and prints the time,
// the output's size and CRC-32, and the speed. Run by bench/inflate.sh, which times zlib on the
// same file. Usage: inflate_bench FILE SIZE (SIZE: the decoded length, the output cap).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats/crc32.h"
#include "formats/inflate.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: inflate_bench FILE SIZE\n");
        return 2;
    }
    FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> input;
    uint8_t chunk[1 << 16];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        input.insert(input.end(), chunk, chunk + got);
    std::fclose(file);
    const uint32_t size = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));

    // The output's memory is allocated and touched before the clock starts (Inflate clears the
    // vector but keeps its allocation), as zlib's side decodes into a buffer made beforehand: both
    // figures are then the decoding alone.
    std::vector<uint8_t> out(size, 0);
    const auto start = std::chrono::steady_clock::now();
    uint32_t consumed = 0;
    const bool ok =
        FileCheck::Inflate(input.data(), static_cast<uint32_t>(input.size()), out, size, &consumed);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok || out.size() != size) {
        std::fprintf(stderr, "decoding failed\n");
        return 1;
    }
    std::printf("seconds %.3f\nbytes %u\ncrc %08x\nMiB/s %.1f\n", seconds, static_cast<unsigned>(out.size()),
                FileCheck::Crc32(out.data(), out.size()), out.size() / seconds / (1 << 20));
    return 0;
}
