// Reading a fuzz input: a little-endian reader with a sticky ok flag, and the header that opens the
// inputs of the image targets (boot sectors, the MFT scan):
//
// | offset | size | meaning                                                                    |
// |--------|------|----------------------------------------------------------------------------|
// | 0      | 1    | flags: bit 0 the length query answers, bit 1 the geometry query answers,    |
// |        |      | bit 2 reads of the failing range below fail                                |
// | 1      | 1    | the geometry's bytes per sector: 512 << (value & 3)                        |
// | 2      | 2    | first sector (512 bytes) of the failing range                              |
// | 4      | 2    | sectors in the failing range (at most 256 are taken)                       |
// | 6      | 2    | the device read at which the run is stopped (0: none)                      |
// | 8      | 8    | i64 length the length query and the geometry's disk size give; the device  |
// |        |      | is then that long, zeros past the image                                    |
// | 16     | ...  | the image                                                                  |
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_host.h"

namespace Fuzz {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data(data), size(size) {}

    uint64_t Le(int bytes) {
        if (static_cast<size_t>(bytes) > size - pos) {
            ok = false;
            pos = size;
            return 0;
        }
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= static_cast<uint64_t>(data[pos + i]) << (8 * i);
        pos += bytes;
        return value;
    }
    uint8_t U8() { return static_cast<uint8_t>(Le(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Le(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Le(4)); }
    uint64_t U64() { return Le(8); }

    // count UTF-16 units, one per wchar_t, as the program keeps names read off a disk.
    std::wstring Text(size_t count) {
        std::wstring text;
        for (size_t i = 0; i < count && ok; ++i) {
            uint16_t unit = U16();
            if (ok)
                text.push_back(static_cast<wchar_t>(unit));
        }
        return text;
    }
    const uint8_t* Here() const { return data + pos; }
    size_t Left() const { return size - pos; }
    void Skip(size_t n) { pos += n < Left() ? n : Left(); }

    bool ok = true;

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

constexpr size_t kImageHeaderBytes = 16;

// The longest device a scan target is given: a scan reads what the device holds, and past this a
// legitimate full read would pass the read budget.
constexpr uint64_t kLongestScannedDevice = 16777216;

// Applies an image input's header to the stand-in (after FuzzHost::Reset) and leaves the reader at
// the image; a stop sets stopFlag. A length above longestDevice is cut to it. False when the input
// is too short to hold the header.
inline bool ApplyImageHeader(Reader& in, const std::shared_ptr<std::atomic<bool>>& stopFlag,
                             uint64_t longestDevice = kLongestScannedDevice) {
    uint8_t flags = in.U8();
    uint8_t sectorChoice = in.U8();
    uint16_t failFirst = in.U16();
    uint16_t failCount = in.U16();
    uint16_t stopAt = in.U16();
    int64_t length = static_cast<int64_t>(in.U64());
    if (!in.ok)
        return false;
    // A device is as long as it says: past the image it reads as zeros, so that only the failing
    // range fails. That range is kept to 128 KiB, where every reader's designed retries (down to
    // single sectors) stay far inside the read budget.
    if (length > 0 && static_cast<uint64_t>(length) > longestDevice)
        length = static_cast<int64_t>(longestDevice);
    if ((flags & 3) && length > 0)
        FuzzHost::PadDevice(static_cast<uint64_t>(length));
    if (flags & 1)
        FuzzHost::AnswerLength(length);
    if (flags & 2)
        FuzzHost::AnswerGeometry(512u << (sectorChoice & 3), length);
    if (flags & 4)
        FuzzHost::FailRange(uint64_t{failFirst} * 512,
                            (uint64_t{failFirst} + std::min<uint16_t>(failCount, 256)) * 512);
    if (stopAt != 0)
        FuzzHost::StopAtRead(stopAt, [stopFlag] { stopFlag->store(true); });
    return true;
}

// Aborts with the message (a finding) when the condition fails.
#define FUZZ_CHECK(condition, message)                                                                       \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "==fuzz check== %s: %s (%s:%d)\n", message, #condition, __FILE__,           \
                         __LINE__);                                                                          \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

} // namespace Fuzz
