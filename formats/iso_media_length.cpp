/*
 * Measures a file from its start by stepping over top-level boxes, with the major brand choosing
 * the extension. WalkBoxes gathers in one Walk how far whole boxes reach, which kinds were met and
 * where the first "mdat" lies. IsoMediaLength then decides from that record: with "moov" the
 * walk's end is the length, a video without it has its "mdat" payload scanned for NAL units, and a
 * still image needs only a whole "meta" or "mdat". Other cases give 0.
 */
#include "formats/iso_media_length.h"

#include <cstring>

#include "formats/byte_reader.h"
#include "formats/nal_units.h"

// Top-level box header (ISO/IEC 14496-12), big-endian:
//
// | offset | size | meaning                                                                  |
// |--------|------|--------------------------------------------------------------------------|
// | 0      | 4    | size with the header; 1: the 64-bit size at 8 follows; 0: to the end     |
// | 4      | 4    | type: letters, digits, spaces or 0xA9                                    |
// | 8      | 4    | "ftyp" only: the major brand                                             |
// | 8      | 8    | 64-bit size (size 1 only)                                                |

namespace Ntfs {
namespace {

using FileCheck::LoadBE32;
using FileCheck::LoadBE64;

constexpr int kMaxBoxes = 10000;
// Limits the scan only when the "mdat" has no known end; a known end is used as it is, even past 4
// GiB.
constexpr uint64_t kMaxVideoScan = 4ull << 30;
constexpr uint64_t kLeastVideo = 65536;

bool BrandIs(const uint8_t* brand, const char* text) {
    return std::memcmp(brand, text, 4) == 0;
}

// The brand is four bytes without a terminator, hence the fixed-length compares. An unlisted brand
// falls through to .mp4 and so counts as video later.
std::wstring ExtensionOfBrand(const uint8_t* brand) {
    if (BrandIs(brand, "qt  "))
        return L".mov";
    if (BrandIs(brand, "M4A ") || BrandIs(brand, "M4B "))
        return L".m4a";
    if (BrandIs(brand, "M4V ") || BrandIs(brand, "M4VH"))
        return L".m4v";
    for (const char* b : {"heic", "heix", "hevc", "heim", "heis"})
        if (BrandIs(brand, b))
            return L".heic";
    for (const char* b : {"mif1", "msf1", "heif"})
        if (BrandIs(brand, b))
            return L".heif";
    // Three characters are compared, so "3gp4" and "3gp5" both match.
    if (std::memcmp(brand, "3gp", 3) == 0)
        return L".3gp";
    if (BrandIs(brand, "crx "))
        return L".cr3";
    if (BrandIs(brand, "avif"))
        return L".avif";
    return L".mp4";
}

bool TypeChar(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == 0xA9;
}

struct Walk {
    uint64_t position = 0;
    bool moovSeen = false;
    bool mediaOrMetaSeen = false;
    bool mdatFound = false;
    uint64_t mdatDataStart = 0;
    uint64_t mdatEnd = 0; // 0: unknown
    // Set when the first "mdat" has size 0 or claims more than the window has left.
    bool mdatOpen = false;
};

Walk WalkBoxes(Probe& probe) {
    Walk walk;
    const uint64_t window = probe.WindowLength();
    for (int count = 0; count < kMaxBoxes; ++count) {
        uint8_t head[16];
        if (!probe.Read(walk.position, head, sizeof head))
            break;
        if (!TypeChar(head[4]) || !TypeChar(head[5]) || !TypeChar(head[6]) || !TypeChar(head[7]))
            break;
        uint64_t size = LoadBE32(head);
        uint64_t header = 8;
        if (size == 1) {
            size = LoadBE64(head + 8);
            header = 16;
        }
        const bool mdat = std::memcmp(head + 4, "mdat", 4) == 0;
        // Recorded before the size check below, because an "mdat" that runs to the end or past the
        // window stops the walk yet is still needed for the scan.
        if (mdat && !walk.mdatFound) {
            walk.mdatFound = true;
            walk.mdatDataStart = walk.position + header;
            if (size != 0 && size <= window - walk.position) {
                walk.mdatOpen = false;
                if (size >= header)
                    walk.mdatEnd = walk.position + size;
            } else {
                walk.mdatOpen = true;
            }
        }
        // Subtracting keeps a huge 64-bit size from overflowing a sum, and position never passes
        // window. Size 0 stops here too, leaving position at that box's start.
        if (size < 8 || size > window - walk.position)
            break;
        if (std::memcmp(head + 4, "moov", 4) == 0)
            walk.moovSeen = true;
        if (mdat || std::memcmp(head + 4, "meta", 4) == 0)
            walk.mediaOrMetaSeen = true;
        walk.position += size;
    }
    return walk;
}

} // namespace

uint64_t IsoMediaLength(Probe& probe, std::wstring& extension, bool* moovMissing) {
    uint8_t head[16];
    if (!probe.Read(0, head, sizeof head))
        return 0;
    // Set before any length is known, so the caller's string changes even when 0 is returned.
    extension = ExtensionOfBrand(head + 8);
    const Walk walk = WalkBoxes(probe);
    // With a 32-byte "ftyp", a 1000-byte "moov" and an "mdat" cut off by the window, position
    // stops at 1032.
    if (walk.moovSeen)
        return walk.position > 16 ? walk.position : 0;

    const bool video =
        extension == L".mp4" || extension == L".mov" || extension == L".m4v" || extension == L".3gp";
    if (moovMissing && walk.mdatFound && video) {
        const uint64_t window = probe.WindowLength();
        const uint64_t scanEnd =
            walk.mdatEnd ? walk.mdatEnd : (window < kMaxVideoScan ? window : kMaxVideoScan);
        if (walk.mdatDataStart < scanEnd && scanEnd - walk.mdatDataStart > 64) {
            Mp4Fix::BufferedReader reader(
                [&probe](uint64_t offset, void* destination, uint32_t length) {
                    return probe.Read(offset, destination, length);
                },
                scanEnd);
            Mp4Fix::NalScan scan;
            const uint64_t end = Mp4Fix::ScanNalUnits(walk.mdatDataStart, false, reader, scan) ? scan.end : 0;
            // More than 64 KiB of units must follow one another before the data count as video.
            if (end > walk.mdatDataStart && end - walk.mdatDataStart > kLeastVideo) {
                *moovMissing = true;
                // A closed "mdat" keeps its declared end even if the units stop earlier; an open
                // one ends where the units do.
                return walk.mdatOpen ? end : walk.mdatEnd;
            }
        }
        return 0;
    }
    const bool still = extension == L".heic" || extension == L".heif" || extension == L".avif";
    if (still && walk.mediaOrMetaSeen)
        return walk.position > 16 ? walk.position : 0;
    return 0;
}

} // namespace Ntfs
