#include "formats/jpeg_repair.h"

#include <cmath>

#include "formats/byte_reader.h"
#include "formats/jpeg_walk.h"

namespace FileCheck {
namespace {

constexpr int kMostBands = 16;
constexpr int kMostAttempts = 24;
constexpr int kMostCandidatesPerPass = 32;
constexpr uint32_t kSmallestKept = 1024;
// Grey intervals take the fewest bits a block can have, so the grey for even the whole picture is
// no larger than the file it came from; a crafted frame size that asks for more than the file plus
// this margin is not repaired.
constexpr uint64_t kGreyMargin = 1ull << 20;
constexpr size_t kNone = static_cast<size_t>(-1);

// Appends code words most significant bit first; a completed 0xFF byte is followed by a stuffed
// 0x00, as the entropy-coded data require.
struct BitWriter {
    std::vector<uint8_t>& out;
    uint32_t bits = 0; // the pending bits in the low count bits
    int count = 0;     // below 8 between calls

    void Put(uint16_t code, int length) {
        bits = bits << length | (code & ((1u << length) - 1));
        count += length;
        while (count >= 8) {
            count -= 8;
            Emit(static_cast<uint8_t>(bits >> count));
        }
    }
    // Pads the last byte with 1-bits, which a decoder reads as the start of no code.
    void Flush() {
        if (count != 0)
            Put(static_cast<uint16_t>((1u << (8 - count)) - 1), 8 - count);
        bits = 0;
    }
    void Emit(uint8_t byte) {
        out.push_back(byte);
        if (byte == 0xFF)
            out.push_back(0x00);
    }
};

// The first restart marker (FF D0-D7) at or after from. An FF D9 on the way does not end the
// search: a damaged stretch of foreign bytes holds one often enough, and the restart markers after
// it still lead on to the rest of the picture. Only running out of data ends it.
size_t FindRestart(const std::vector<uint8_t>& data, size_t from) {
    for (size_t i = from; i + 1 < data.size(); ++i)
        if (data[i] == 0xFF && data[i + 1] >= 0xD0 && data[i + 1] <= 0xD7)
            return i;
    return kNone;
}

// Offset of the first entropy-coded byte of the (first) scan, found by following the segment
// lengths from offset 2; 0 when the segments do not chain up to a start of scan.
uint32_t ScanDataStart(const std::vector<uint8_t>& data) {
    const size_t size = data.size();
    if (size <= 6)
        return 0;
    size_t f = 2;
    while (f + 4 < size) {
        if (data[f] != 0xFF)
            return 0;
        const size_t next = f + 2 + LoadBE16(&data[f + 2]);
        if (data[f + 1] == 0xDA)
            return next <= size ? static_cast<uint32_t>(next) : 0;
        f = next;
    }
    return 0;
}

// Restart-marker number (0-7) of the marker at offset at.
uint32_t MarkerNumber(const std::vector<uint8_t>& data, size_t at) {
    return data[at + 1] - 0xD0u;
}

// The candidate file: the bytes before the damaged interval, s grey intervals with their restart
// markers between them, then the input from the candidate marker on.
bool BuildCandidate(const std::vector<uint8_t>& data, const JpegScan& scan, size_t start, size_t c,
                    uint64_t s, std::vector<uint8_t>& out) {
    uint64_t bitsPerMcu = 0;
    for (const JpegCode& code : scan.zeroCodes)
        bitsPerMcu += code.length;
    const uint64_t bytesPerInterval = (bitsPerMcu * scan.restartInterval + 7) / 8 * 2 + 2;
    if (s > (data.size() + kGreyMargin) / bytesPerInterval)
        return false;
    out.clear();
    out.reserve(start + static_cast<size_t>(s * bytesPerInterval) + (data.size() - c));
    out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(start));
    BitWriter writer{out};
    for (uint64_t k = 0; k < s; ++k) {
        for (uint32_t m = 0; m < scan.restartInterval; ++m)
            for (const JpegCode& code : scan.zeroCodes)
                writer.Put(code.code, code.length);
        writer.Flush();
        if (k + 1 < s) {
            out.push_back(0xFF);
            out.push_back(static_cast<uint8_t>(0xD0 + (scan.nextRestart + k) % 8));
        }
    }
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(c), data.end());
    return true;
}

uint32_t Size32(const std::vector<uint8_t>& data) {
    return static_cast<uint32_t>(data.size());
}

JpegScan Scan(const std::vector<uint8_t>& data) {
    return ScanJpeg(data.data(), Size32(data));
}

// Cuts data at lastGood and closes it with an end-of-image marker.
void CutAt(std::vector<uint8_t>& data, uint32_t lastGood) {
    data.reserve(static_cast<size_t>(lastGood) + 2); // the only step that can fail comes first
    data.resize(lastGood);
    data.push_back(0xFF);
    data.push_back(0xD9);
}

} // namespace

int RepairJpegBands(std::vector<uint8_t>& data) {
    if (data.size() > UINT32_MAX)
        return 0;
    int repaired = 0;
    int attempts = 0;
    std::vector<uint8_t> candidate;
    for (;;) {
        if (attempts >= kMostAttempts)
            return repaired;
        const JpegScan scan = Scan(data);
        if (scan.complete || !scan.decodable || scan.restartInterval == 0 || scan.zeroCodes.empty() ||
            scan.firstDamage == -1)
            return repaired;
        const size_t start = scan.intervalStart;
        if (start < 16)
            return repaired;
        const uint64_t totalIntervals = (scan.mcuCount + scan.restartInterval - 1) / scan.restartInterval;
        double perInterval = 0;
        if (scan.restartCount != 0) {
            const uint32_t scanStart = ScanDataStart(data);
            if (scanStart != 0 && scanStart < start)
                perInterval = static_cast<double>(start - scanStart) / static_cast<double>(scan.restartCount);
        }
        bool accepted = false;
        int tried = 0;
        for (size_t c = FindRestart(data, start);
             c != kNone && tried < kMostCandidatesPerPass && attempts < kMostAttempts;
             c = data.size() - c < 3 ? kNone : FindRestart(data, c + 2)) {
            const uint32_t number = MarkerNumber(data, c);
            const size_t next = FindRestart(data, c + 2);
            if (next == kNone || MarkerNumber(data, next) != (number + 1) % 8)
                continue;
            const size_t further = FindRestart(data, next + 2);
            if (further != kNone && MarkerNumber(data, further) != (number + 2) % 8)
                continue;
            ++tried;
            uint64_t s = (number + 8 - scan.nextRestart) % 8 + 1;
            if (perInterval > 1) {
                const double lost = static_cast<double>(c - start) / perInterval;
                const double eighths = (lost - static_cast<double>(s)) * 0.125 + 0.5;
                if (eighths > 0 && eighths < 1e12)
                    s += 8 * static_cast<uint64_t>(eighths);
            }
            if (scan.restartCount + s >= totalIntervals)
                continue;
            if (!BuildCandidate(data, scan, start, c, s, candidate))
                continue;
            ++attempts;
            if (candidate.size() > UINT32_MAX)
                continue;
            const JpegScan after = Scan(candidate);
            if (!after.complete && after.restartCount < scan.restartCount + s + 2)
                continue;
            data.swap(candidate);
            accepted = true;
            break;
        }
        if (!accepted)
            return repaired;
        if (++repaired == kMostBands)
            return repaired;
    }
}

bool RepairJpeg(std::vector<uint8_t>& data, std::wstring& note) {
    if (data.size() > UINT32_MAX)
        return false;
    std::vector<uint8_t> copy = data;
    const int bands = RepairJpegBands(copy);
    if (bands > 0) {
        const JpegScan scan = Scan(copy);
        const std::wstring count = std::to_wstring(bands);
        if (scan.complete && scan.firstDamage == -1) {
            data.swap(copy);
            note = L"망가진 띠 " + count + L"곳을 회색으로 채우고 그 아래를 살림";
            return true;
        }
        if (scan.decodable && scan.lastGood >= kSmallestKept && scan.lastGood <= copy.size()) {
            CutAt(copy, scan.lastGood);
            data.swap(copy);
            note = L"망가진 띠 " + count + L"곳을 회색으로 채우고, 더 망가진 뒤쪽은 잘라 냄";
            return true;
        }
    }
    const JpegScan scan = Scan(data);
    if (!scan.decodable || (scan.complete && scan.firstDamage == -1))
        return false;
    if (scan.lastGood < kSmallestKept || scan.lastGood > data.size())
        return false;
    CutAt(data, scan.lastGood);
    note = L"망가진 뒤쪽을 잘라 내고 앞쪽(그림 위쪽)만 살림";
    return true;
}

} // namespace FileCheck
