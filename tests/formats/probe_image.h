// Test images for the probe reader and the length probes: random bytes with chosen files placed at
// random 4 KiB-aligned offsets, written to a file under the temporary folder at test time, opened
// as a disk and removed when the object goes. The seed is kept so that a failure can name it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/probe_reader.h"
#include "storage/threads.h"
#include "storage/volume.h"

namespace probeimage {

using Bytes = std::vector<uint8_t>;

inline Bytes RandomBytes(size_t size, std::mt19937& rng) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; i += 4) {
        uint32_t value = rng();
        for (size_t k = 0; k < 4 && i + k < size; ++k)
            bytes[i + k] = static_cast<uint8_t>(value >> (8 * k));
    }
    return bytes;
}

struct Placed {
    std::string name;
    uint64_t offset = 0;
    uint64_t size = 0;
};

class Image {
public:
    explicit Image(uint32_t seed) : seed(seed), rng(seed) {}
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() {
        volume.reset();
        if (!path.empty())
            DeleteFileW(path.c_str());
    }

    // Appends random bytes, then file at the next 4 KiB boundary after a random number of blocks,
    // and afterBlock (when given) in place of the 4 KiB that follow the file; returns the file's
    // offset.
    uint64_t Place(const std::string& name, const Bytes& file, const Bytes* afterBlock = nullptr) {
        uint64_t offset = (bytes.size() + 4095) / 4096 * 4096 + 4096 * (rng() % 8);
        Bytes fill = RandomBytes(offset - bytes.size(), rng);
        bytes.insert(bytes.end(), fill.begin(), fill.end());
        bytes.insert(bytes.end(), file.begin(), file.end());
        if (afterBlock)
            bytes.insert(bytes.end(), afterBlock->begin(), afterBlock->end());
        placed.push_back({name, offset, file.size()});
        return offset;
    }
    void AppendRandom(size_t size) {
        Bytes fill = RandomBytes(size, rng);
        bytes.insert(bytes.end(), fill.begin(), fill.end());
    }

    // Writes the image (to whole 512-byte sectors unless raw, and to the 1 MiB a disk needs at
    // least) and opens it as a disk.
    bool Open(const wchar_t* name, bool wholeSectors = true) {
        if (bytes.size() < 1048576)
            AppendRandom(1048576 - bytes.size());
        if (wholeSectors)
            AppendRandom((512 - bytes.size() % 512) % 512);
        wchar_t temp[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        path = std::wstring(temp, n) + name + L"_" + std::to_wstring(GetCurrentProcessId()) + L".img";
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
        CloseHandle(file);
        std::wstring error;
        volume = std::make_unique<Ntfs::Volume>();
        return ok && volume->OpenDisk(path, error);
    }

    uint32_t seed;
    std::mt19937 rng;
    Bytes bytes;
    std::vector<Placed> placed;
    std::wstring path;
    std::unique_ptr<Ntfs::Volume> volume;
};

// Crafted files are served through a probe's memory block at offset 0 of a random 16 MiB image,
// so that a read past them meets the image's own bytes (or the window's end). The seed is fixed:
// the cases state exact lengths for files cut short, and now and then random bytes hold an end
// marker a few bytes past the cut that the decoder accepts, which is as good a photo but another
// length.
class CraftedProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        image = new Image(20261227);
        image->AppendRandom(16 * 1048576);
        ASSERT_TRUE(image->Open(L"length_probes_crafted"));
    }
    static void TearDownTestSuite() {
        delete image;
        image = nullptr;
    }
    // A probe over file, whose window is file's length or window when given.
    Ntfs::Probe& Over(const Bytes& file, uint64_t window = 0) {
        probe = std::make_unique<Ntfs::Probe>(*image->volume, stop);
        probe->SetMemoryBlock(file.data(), 0, file.size());
        probe->SetWindow(0, window ? window : file.size());
        return *probe;
    }

    inline static Image* image = nullptr;
    Ntfs::StopToken stop;
    std::unique_ptr<Ntfs::Probe> probe;
};

} // namespace probeimage
