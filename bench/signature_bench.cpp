// Signature recogniser speed: opens the image named on the command line as a disk and reads it
// twice from start to end in 4 MiB chunks through the program's own volume reads. The first pass
// only reads; the second also runs Ntfs::MatchSignature at every 4 KiB, as the carver does, with
// the current chunk as the probe's memory block and the next one (read ahead) through its lookup.
// Prints every hit (offset, length, extension, gap start, gap length, confirmed, seconds) and then the
// figures: the plain read's seconds, the second pass's read and recogniser seconds, the number of
// candidates and of hits. Run by bench/signature.sh.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/signature.h"
#include "formats/probe_reader.h"
#include "storage/threads.h"
#include "storage/volume.h"

namespace {

constexpr uint32_t kChunk = 4 * 1048576;
constexpr uint32_t kStep = 4096;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// Reads the chunk at offset (shorter at the end of the image); its length, 0 past the end or on a
// failed read.
uint32_t ReadChunk(Ntfs::Volume& volume, uint64_t offset, std::vector<uint8_t>& chunk) {
    const uint64_t size = volume.Size();
    if (offset >= size)
        return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunk, size - offset));
    return volume.ReadAt(offset, chunk.data(), n) ? n : 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: signature_bench IMAGE\n");
        return 2;
    }
    Ntfs::Volume volume;
    std::wstring error;
    if (!volume.OpenDisk(argv[1], error)) {
        std::fprintf(stderr, "cannot open the image: %s\n", Narrow(error).c_str());
        return 1;
    }
    const uint64_t size = volume.Size();
    std::vector<uint8_t> current(kChunk), next(kChunk);

    Clock::time_point start = Clock::now();
    for (uint64_t offset = 0; offset < size; offset += kChunk) {
        if (ReadChunk(volume, offset, current) == 0) {
            std::fprintf(stderr, "read failed at %llu\n", static_cast<unsigned long long>(offset));
            return 1;
        }
    }
    const double plainRead = Since(start);

    Ntfs::StopToken stop;
    Ntfs::Probe probe(volume, stop);
    uint64_t nextStart = 0;
    uint32_t nextLength = 0;
    probe.SetLookup([&](uint64_t offset, const uint8_t*& data, uint64_t& blockStart, uint64_t& blockLength) {
        if (nextLength == 0 || offset < nextStart || offset - nextStart >= nextLength)
            return false;
        data = next.data();
        blockStart = nextStart;
        blockLength = nextLength;
        return true;
    });
    double read = 0, measure = 0;
    uint64_t candidates = 0, hits = 0;
    start = Clock::now();
    uint32_t currentLength = ReadChunk(volume, 0, current);
    read += Since(start);
    for (uint64_t offset = 0; currentLength != 0; offset += kChunk) {
        start = Clock::now();
        nextStart = offset + kChunk;
        nextLength = ReadChunk(volume, nextStart, next);
        read += Since(start);
        start = Clock::now();
        probe.SetMemoryBlock(current.data(), offset, currentLength);
        // The recogniser's tests read up to 192 bytes of the head, which every 4 KiB step holds.
        for (uint32_t at = 0; at + kStep <= currentLength; at += kStep) {
            const uint8_t* head = current.data() + at;
            const Clock::time_point one = Clock::now();
            probe.SetWindow(offset + at, Ntfs::MaxCarveLength(head));
            const Ntfs::SignatureHit hit = Ntfs::MatchSignature(head, probe);
            ++candidates;
            if (hit.length == 0)
                continue;
            ++hits;
            std::printf("hit\t%llu\t%llu\t%s\t%llu\t%llu\t%d\t%.6f\n", static_cast<unsigned long long>(offset + at),
                        static_cast<unsigned long long>(hit.length), Narrow(hit.extension).c_str(),
                        static_cast<unsigned long long>(hit.gapOffset),
                        static_cast<unsigned long long>(hit.gapLength), hit.lengthConfirmed ? 1 : 0, Since(one));
        }
        probe.SetMemoryBlock(nullptr, 0, 0);
        measure += Since(start);
        std::swap(current, next);
        currentLength = nextLength;
    }
    std::printf("plain_read\t%.3f\nread\t%.3f\nmeasure\t%.3f\ncandidates\t%llu\nhits\t%llu\nbytes\t%llu\n",
                plainRead, read, measure, static_cast<unsigned long long>(candidates),
                static_cast<unsigned long long>(hits), static_cast<unsigned long long>(size));
    return 0;
}
