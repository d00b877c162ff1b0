// JPEG gap bridging: a JPEG found in free space is often cut by another file's clusters. The
// entropy walk decodes its data to find where the image really breaks, the 16 MiB after the break
// are searched for a 4 KiB block that continues it, and a candidate counts only when the first
// part joined with it decodes to the end marker.
#include <algorithm>
#include <new>
#include <vector>

#include "engine/signature.h"
#include "formats/jpeg_walk.h"
#include "formats/length_probes.h"

namespace Ntfs {

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kBlock = 4096;
constexpr uint64_t kDefaultPrefix = 16 * kMiB;
constexpr uint64_t kBudget = 48 * kMiB;   // the first part, and the first part with a continuation
constexpr uint64_t kSmallestPrefix = 1024;
constexpr uint64_t kSearch = 16 * kMiB;   // continuation blocks tried after a gap start
constexpr uint64_t kShortJoin = 2 * kMiB; // most continuations end soon; a long one is tried after
constexpr uint64_t kLongJoin = 24 * kMiB;
constexpr int kMaxTries = 8;
constexpr uint64_t kShortestTruncated = 65536;
// The walk may report running out a few bytes before the end of what it was given.
constexpr int64_t kRunOutSlack = 8;

// Whether a 4 KiB block can be entropy-coded JPEG data: every FF in it (but the last byte, whose
// successor lies outside) is stuffing, fill, a restart marker or the end marker.
bool EntropyLike(const uint8_t* block) {
    for (uint64_t i = 0; i + 1 < kBlock; ++i) {
        if (block[i] != 0xFF)
            continue;
        const uint8_t m = block[i + 1];
        if (m != 0x00 && m != 0xFF && !(m >= 0xD0 && m <= 0xD7) && m != 0xD9)
            return false;
    }
    return true;
}

// The data (the first part followed by continuation bytes) decodes to its end marker past the
// first part.
bool DecodesThrough(const FileCheck::JpegScan& scan, uint64_t firstPart) {
    return scan.complete && scan.firstDamage == -1 && scan.endOffset > firstPart;
}

enum class Join { Bridged, Broken, CutShort, Unread };

// Joins data[0, g) with s bytes read at window offset pos (data is resized to g + s; its bytes
// before g stay as they were) and walks the result.
Join TryJoin(Probe& probe, std::vector<uint8_t>& data, uint64_t g, uint64_t pos, uint64_t s,
             FileCheck::JpegScan& scan) {
    data.resize(static_cast<size_t>(g + s));
    if (!probe.Read(pos, data.data() + g, static_cast<uint32_t>(s)))
        return Join::Unread;
    scan = FileCheck::ScanJpeg(data.data(), static_cast<uint32_t>(data.size()));
    if (DecodesThrough(scan, g))
        return Join::Bridged;
    if (scan.firstDamage != -1 && scan.firstDamage + kRunOutSlack < static_cast<int64_t>(data.size()))
        return Join::Broken;
    return Join::CutShort;
}

// Decodes the file as the probe's gap puts it together (data holds its part before the gap): the
// probe took as the continuation the first block from which a byte-wise scan meets an end marker,
// which random bytes give too.
Join TryProbedGap(Probe& probe, std::vector<uint8_t>& data, const SignatureHit& probed,
                  FileCheck::JpegScan& scan) {
    const uint64_t g = probed.gapOffset;
    const uint64_t pos = g + probed.gapLength;
    const uint64_t window = probe.WindowLength();
    if (probed.length <= g || pos >= window)
        return Join::CutShort;
    const uint64_t s = std::min({probed.length - g, kBudget - g, window - pos});
    return TryJoin(probe, data, g, pos, s, scan);
}

// Searches the blocks after gap start g for one that continues data[0, g); on success writes the
// gap and length into hit. tried counts the blocks decoded over every gap start.
bool BridgeAt(Probe& probe, std::vector<uint8_t>& data, uint64_t g, int& tried, SignatureHit& hit) {
    const uint64_t window = probe.WindowLength();
    std::vector<uint8_t> block(kBlock);
    for (uint64_t pos = g + kBlock; pos < g + kSearch; pos += kBlock) {
        if (window < kBlock || pos > window - kBlock || tried >= kMaxTries || probe.Stop().Stopped())
            return false;
        if (!probe.Read(pos, block.data(), kBlock))
            return false;
        if (LooksLikeFileStart(block.data()) || !EntropyLike(block.data()))
            continue;
        ++tried;
        const uint64_t room = std::min(g < kBudget ? kBudget - g : 0, window - pos);
        const uint64_t shortJoin = std::min(room, kShortJoin);
        const uint64_t longJoin = std::min(room, kLongJoin);
        for (uint64_t s : {shortJoin, longJoin}) {
            if (s == 0)
                break;
            FileCheck::JpegScan scan;
            const Join join = TryJoin(probe, data, g, pos, s, scan);
            if (join == Join::Bridged) {
                hit.gapOffset = g;
                hit.gapLength = pos - g;
                hit.length = scan.endOffset;
                hit.checkedWhole = true;
                return true;
            }
            if (join != Join::CutShort || s == longJoin)
                break;
        }
    }
    return false;
}

// Decodes the JPEG and bridges it; false when the hit is to stay as the probe left it.
bool Extend(Probe& probe, SignatureHit& hit) {
    const SignatureHit probed = hit;
    // A probe's end with no gap is decoded too: plain text has no FF byte, so the probe's byte-wise
    // walk passes through a foreign block of text and finds the real end marker behind it.
    const bool measured = probed.length != 0 && probed.gapLength == 0;
    const uint64_t n = probed.gapLength != 0 ? probed.gapOffset : measured ? probed.length : kDefaultPrefix;
    const uint64_t p = std::min({n, probe.WindowLength(), kBudget});
    if (p < kSmallestPrefix)
        return false;
    std::vector<uint8_t>& data = probe.Scratch();
    data.resize(static_cast<size_t>(p));
    if (!probe.Read(0, data.data(), static_cast<uint32_t>(p)))
        return false;
    FileCheck::JpegScan scan = FileCheck::ScanJpeg(data.data(), static_cast<uint32_t>(p));
    if (!scan.decodable)
        return false;
    // It ends inside the part read: nothing to bridge.
    if (scan.complete && scan.firstDamage == -1) {
        hit.length = scan.endOffset;
        hit.checkedWhole = true;
        hit.gapOffset = 0;
        hit.gapLength = 0;
        return true;
    }
    const int64_t cut = scan.firstDamage;
    if (cut < static_cast<int64_t>(kBlock))
        return false;
    // The probe vouched for these bytes, and the decoder found them broken before they ran out.
    bool disproved = probed.length != 0 && cut + kRunOutSlack < static_cast<int64_t>(p);
    if (measured && !disproved)
        return false;
    if (!disproved && probed.gapLength != 0 && p == probed.gapOffset) {
        const Join claimed = TryProbedGap(probe, data, probed, scan);
        if (claimed == Join::Bridged) {
            hit.length = scan.endOffset;
            hit.checkedWhole = true;
            return true;
        }
        disproved = claimed == Join::Broken;
    }
    const uint64_t base = static_cast<uint64_t>(cut) / kBlock * kBlock;
    int tried = 0;
    // A photo broken where another file starts was written around that file: the recogniser joins
    // it around that file, and no block of that file is worth trying as the continuation.
    const bool aroundFile = probe.GapLength() == 0 && FileStartsBefore(probe, static_cast<uint64_t>(cut));
    // The break may lie in the second half of a block whose first half is already foreign.
    for (uint64_t g : {base, static_cast<uint64_t>(cut) >= 2 * kBlock ? base - kBlock : 0}) {
        if (aroundFile || g < kBlock || g > p)
            continue;
        if (BridgeAt(probe, data, g, tried, hit))
            return true;
    }
    // A JPEG truncated at the last whole block before the break; a shorter one is no file.
    if (probed.length == 0 || disproved) {
        hit.brokenAt = static_cast<uint64_t>(cut);
        hit.length = static_cast<uint64_t>(cut) >= kShortestTruncated ? base : 0;
        hit.gapOffset = 0;
        hit.gapLength = 0;
        return true;
    }
    return false;
}

} // namespace

void ExtendJpegLength(Probe& probe, SignatureHit& hit) {
    const SignatureHit probed = hit;
    try {
        if (!Extend(probe, hit))
            hit = probed;
    } catch (const std::bad_alloc&) {
        // The first part and the joined data are up to 48 MiB each; without that memory the probe's
        // answer stands.
        hit = probed;
    }
}

} // namespace Ntfs
