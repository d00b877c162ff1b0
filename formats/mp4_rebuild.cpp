/*
 * Walks a file's top-level boxes, and when media data is present without an index, collects its
 * pictures, settles the stream settings, and writes a fresh index behind the old end of the file.
 * Rebuild owns the file handle and turns exceptions into a plain false, while RebuildOpen does the
 * steps in order. Everything that can be worked out is worked out before the first write: box
 * scan, picture scan, settings, sound plan and the finished index bytes. Only then is the media
 * box's size field patched and the index appended. If appending fails, the old length and size
 * field are written back.
 */
#include "formats/mp4_rebuild.h"

#include <cstring>

#include "formats/byte_reader.h"
#include "formats/mp4_index.h"
#include "formats/nal_units.h"
#include "formats/sps.h"

// Top-level box header (ISO/IEC 14496-12):
//
// | offset | size | meaning                                                                  |
// |--------|------|--------------------------------------------------------------------------|
// | 0      | 4    | size with the header; 1: the 64-bit size at 8 follows; 0: to the end     |
// | 4      | 4    | type                                                                     |
// | 8      | 8    | 64-bit size (size 1 only)                                                |

namespace Mp4Fix {
namespace {

using FileCheck::LoadBE32;
using FileCheck::LoadBE64;

// Largest piece handed to one ReadFile or WriteFile call, so a longer transfer is looped and the
// count always fits a DWORD.
constexpr uint32_t kMaxRead = 16u << 20;
constexpr int kMaxTopBoxes = 1000;
constexpr size_t kMinSamples = 10;

constexpr wchar_t kNoteReference[] = L"같은 기기로 찍은 동영상을 참고해 영상 색인을 새로 만듦";
constexpr wchar_t kNoteOwnTiming[] = L"영상 안의 설정값으로 영상 색인을 새로 만듦";
constexpr wchar_t kNoteAssumed[] = L"영상 안의 설정값으로 영상 색인을 새로 만듦 (초당 30장으로 가정)";
constexpr wchar_t kNoteSound[] = L", 소리도 붙임";
constexpr wchar_t kNoteNoSound[] = L", 소리는 빠질 수 있음";
constexpr wchar_t kNoteNoSettings[] =
    L"영상 설정값이 없어 되살리지 못함 (같은 기기로 찍은 정상 동영상이 함께 있으면 되살릴 수 있음)";

// Packs four characters in the order LoadBE32 reads them, so "moov" becomes 0x6D6F6F76 and
// compares directly with a type from the file. The array reference accepts only four-character
// literals, and the step through uint8_t stops a negative char from spreading its sign bits.
constexpr uint32_t Tag(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint8_t>(s[3]);
}

// Closes the handle on every way out of Rebuild, exceptions included. Copying is deleted because
// two owners would close the same handle twice.
class OwnedFile {
public:
    explicit OwnedFile(HANDLE h) : h_(h) {}
    ~OwnedFile() {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// Writes at an absolute offset passed through OVERLAPPED, so the result doesn't depend on the file
// pointer that CutAt moves. False can mean that some pieces were already written.
bool WriteAt(HANDLE file, uint64_t offset, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const DWORD n = static_cast<DWORD>(length > kMaxRead ? kMaxRead : length);
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        // A successful call that wrote nothing would leave length unchanged and loop forever, so
        // it counts as failure.
        if (!WriteFile(file, p, n, &written, &at) || written == 0)
            return false;
        p += written;
        offset += written;
        length -= written;
    }
    return true;
}

// Sets the file's length to offset, shortening or extending it; SetEndOfFile acts at the file
// pointer, which therefore has to be moved first.
bool CutAt(HANDLE file, uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Stores the low bytes of value big-endian by filling from the last byte back: 0x1234 in 4 bytes
// gives 00 00 12 34.
void PutBE(uint8_t* p, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        p[i] = static_cast<uint8_t>(value);
}

// Where the mdat's size field is rewritten so that the box runs to newEnd: the bytes to write at
// offset; false when the size cannot be stored (over 4 GiB behind an 8-byte header with no 8-byte
// "free"/"wide" box before it to merge with).
bool MdatHeaderPatch(const TopBoxes& boxes, uint64_t newEnd, uint64_t& offset, std::vector<uint8_t>& bytes) {
    const uint64_t size = newEnd - boxes.mdatOffset;
    // A 16-byte header already has a 64-bit size field at offset 8, so only that field changes and
    // the 1 in the first four bytes stays.
    if (boxes.mdatHeaderSize == 16) {
        offset = boxes.mdatOffset + 8;
        bytes.assign(8, 0);
        PutBE(bytes.data(), size, 8);
        return true;
    }
    if (size <= 0xFFFFFFFFu) {
        offset = boxes.mdatOffset;
        bytes.assign(4, 0);
        PutBE(bytes.data(), size, 4);
        return true;
    }
    // The merge needs an empty 8-byte box directly before the "mdat", because its 8 bytes and the
    // old header together make one 16-byte header. With that box at 24 and "mdat" at 32, the
    // payload starts at 40 before and after (24 + 16), so sample offsets found by the scan stay
    // right.
    if (boxes.prevOffset == ~0ull || boxes.prevSize != 8 || boxes.prevOffset + 8 != boxes.mdatOffset ||
        (boxes.prevType != Tag("free") && boxes.prevType != Tag("wide")))
        return false;
    offset = boxes.prevOffset;
    bytes.assign(16, 0);
    PutBE(bytes.data(), 1, 4);
    std::memcpy(bytes.data() + 4, "mdat", 4);
    // The box now begins at the earlier box, so its size is counted from there and is 8 more than
    // the size computed above.
    PutBE(bytes.data() + 8, newEnd - boxes.prevOffset, 8);
    return true;
}

struct Settings {
    std::vector<uint8_t> sampleEntry;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t timescale = 0;
    uint32_t frameDuration = 0;
    // Points at RebuildOpen's local copy, or is null when the settings come from the stream
    // itself; sound can be planned only when it is set.
    const RefInfo* reference = nullptr;
};

// Sound chunks from the foreign stretches between pictures, when they add up to the video's
// length; false leaves the video without sound.
bool PlanSound(const NalScan& scan, const Settings& settings, SoundPlan& plan) {
    const RefInfo& ref = *settings.reference;
    if (!ref.soundValid || scan.gaps.empty() || settings.timescale == 0 || settings.frameDuration == 0)
        return false;
    plan.soundEntry = ref.soundEntry;
    plan.soundTimescale = ref.soundTimescale;
    plan.soundSampleSize = ref.soundSampleSize;
    for (const auto& gap : scan.gaps) {
        // Whole sound frames only: a gap of 4098 bytes at 4 bytes per frame gives 1024, and the 2
        // left over are ignored. Gaps shorter than one frame give no chunk.
        const uint64_t samples = gap.second / ref.bytesPerFrame;
        if (samples == 0 || samples > 0xFFFFFFFFu)
            continue;
        plan.chunks.push_back({gap.first, static_cast<uint32_t>(samples)});
        plan.totalSamples += samples;
    }
    // Gaps may hold something other than sound, so the two lengths must roughly agree. For 300
    // pictures at 1000/30000 the video lasts 10 s, and sound is accepted only between 8 s and 12.5
    // s.
    const double videoSeconds =
        static_cast<double>(scan.samples.size()) * settings.frameDuration / settings.timescale;
    const double audioSeconds = static_cast<double>(plan.totalSamples) / plan.soundTimescale;
    return !plan.chunks.empty() && videoSeconds > 0 && audioSeconds > 0.8 * videoSeconds &&
           audioSeconds < 1.25 * videoSeconds && plan.totalSamples <= 0xFFFFFFFFu;
}

bool RebuildOpen(HANDLE file, const std::vector<std::vector<uint8_t>>& references, std::wstring& note) {
    // Taken before any write, since writing changes the modification time; they are put back after
    // success.
    FILETIME created = {}, accessed = {}, modified = {};
    const bool haveTimes = GetFileTime(file, &created, &accessed, &modified) != 0;
    LARGE_INTEGER length = {};
    // A failed size query becomes 0, which makes ScanTopBoxes find nothing and ends the attempt
    // below without a write.
    const uint64_t fileSize = GetFileSizeEx(file, &length) ? static_cast<uint64_t>(length.QuadPart) : 0;

    const FileReader reader(file);
    const TopBoxes boxes = ScanTopBoxes(reader, fileSize);
    // A file that still has a "moov" is left untouched, and one without "mdat" has nothing to
    // index.
    if (boxes.moovFound || boxes.mdatOffset == ~0ull)
        return false;

    const uint64_t dataStart = boxes.mdatOffset + boxes.mdatHeaderSize;
    const uint64_t scanEnd = boxes.mdatEnd ? boxes.mdatEnd : fileSize;
    NalScan scan;
    {
        BufferedReader buffered([&reader](uint64_t offset, void* destination,
                                          uint32_t n) { return reader.Read(offset, destination, n); },
                                scanEnd);
        // The scan's own threshold counts slices, and one picture may have several, so the number
        // of pictures is checked separately.
        if (!ScanNalUnits(dataStart, true, buffered, scan) || scan.samples.size() < kMinSamples)
            return false;
    }

    Settings settings;
    RefInfo chosen;
    for (const auto& candidate : references) {
        RefInfo ref = ParseReferenceMoov(candidate);
        if (ref.videoValid && ref.codec == scan.codec) {
            // Moved out of the loop's local before its address is taken, so the pointer stays
            // valid until the function ends. The first reference with the same codec wins, which
            // is why their order matters.
            chosen = std::move(ref);
            settings.reference = &chosen;
            break;
        }
    }
    if (settings.reference) {
        settings.sampleEntry = chosen.videoEntry;
        settings.width = chosen.width;
        settings.height = chosen.height;
        settings.timescale = chosen.timescale;
        settings.frameDuration = chosen.frameDuration;
        note = kNoteReference;
    } else {
        // Without a reference, the sample entry has to be built from the stream's parameter sets;
        // HEVC needs a VPS besides the SPS and PPS.
        if (scan.sps.empty() || scan.pps.empty() || (scan.codec == kCodecHevc && scan.vps.empty())) {
            note = kNoteNoSettings;
            return false;
        }
        SpsInfo sps;
        const std::vector<uint8_t>& unit = scan.sps.front();
        if (scan.codec == kCodecHevc)
            ParseHevcSps(unit.data(), unit.size(), sps);
        else
            ParseAvcSps(unit.data(), unit.size(), sps);
        const bool timed = sps.timescale != 0 && sps.frameDuration != 0;
        // With no usable timing in the SPS, 30000 / 1000 gives the 30 pictures per second that the
        // note mentions.
        settings.timescale = timed ? sps.timescale : 30000;
        settings.frameDuration = timed ? sps.frameDuration : 1000;
        settings.width = static_cast<uint16_t>(sps.width);
        settings.height = static_cast<uint16_t>(sps.height);
        settings.sampleEntry = BuildSampleEntry(scan, sps);
        note = timed ? kNoteOwnTiming : kNoteAssumed;
    }

    SoundPlan plan;
    const bool withSound = settings.reference && PlanSound(scan, settings, plan);
    note += withSound ? kNoteSound : kNoteNoSound;
    const std::vector<uint8_t> moov =
        BuildMoov(settings.sampleEntry, scan, settings.width, settings.height, settings.timescale,
                  settings.frameDuration, withSound ? &plan : nullptr);

    // The new index goes after everything the file holds: the "mdat" is made to run to the old end
    // (it already does when its size was 0), so bytes past the last picture found (a stretch the
    // scan could not follow, or what lay after the old box) stay in the file rather than being cut.
    const uint64_t writeOffset = fileSize;
    uint64_t patchOffset = 0;
    std::vector<uint8_t> patch, original;
    // When the box already ends at the end of the file, no patch is needed and original stays
    // empty, which the rollback below relies on.
    if (boxes.mdatEnd != fileSize) {
        if (!MdatHeaderPatch(boxes, fileSize, patchOffset, patch))
            return false;
        // The bytes about to be overwritten are saved first; without them a failed append could
        // not be undone.
        original.resize(patch.size());
        if (!reader.Read(patchOffset, original.data(), static_cast<uint32_t>(original.size())) ||
            !WriteAt(file, patchOffset, patch.data(), patch.size()))
            return false;
    }
    if (!WriteAt(file, writeOffset, moov.data(), moov.size()) || !CutAt(file, writeOffset + moov.size())) {
        // Put the file back as it was: its old length and its old "mdat" header.
        CutAt(file, writeOffset);
        if (!original.empty())
            WriteAt(file, patchOffset, original.data(), original.size());
        return false;
    }
    if (haveTimes)
        SetFileTime(file, &created, &accessed, &modified);
    return true;
}

} // namespace

// Loops until the full length has arrived. Reaching the end of the file early gives false, and
// destination may then be partly filled.
bool FileReader::Read(uint64_t offset, void* destination, uint32_t length) const {
    uint8_t* p = static_cast<uint8_t*>(destination);
    while (length > 0) {
        const DWORD n = length > kMaxRead ? kMaxRead : length;
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(file_, p, n, &got, &at) || got == 0)
            return false;
        p += got;
        offset += got;
        length -= got;
    }
    return true;
}

// Hops from header to header by box size and stops at the first box that can't be followed,
// keeping what was found so far.
TopBoxes ScanTopBoxes(const FileReader& reader, uint64_t fileSize) {
    TopBoxes boxes;
    uint64_t pos = 0;
    bool havePrev = false;
    uint64_t prevOffset = 0, prevSize = 0;
    uint32_t prevType = 0;
    // Checking fileSize >= 8 first keeps the unsigned subtraction from wrapping on tiny files.
    for (int count = 0; count < kMaxTopBoxes && fileSize >= 8 && pos <= fileSize - 8; ++count) {
        uint8_t head[16] = {};
        const uint32_t n = static_cast<uint32_t>(fileSize - pos < 16 ? fileSize - pos : 16);
        if (!reader.Read(pos, head, n))
            break;
        uint64_t size = LoadBE32(head);
        uint64_t header = 8;
        // With fewer than 16 bytes left there is no 64-bit size to read; size stays 1, which is
        // below the header size and ends the walk.
        if (size == 1 && n >= 16) {
            size = LoadBE64(head + 8);
            header = 16;
        }
        bool printable = true;
        for (int i = 4; i < 8; ++i)
            printable = printable && head[i] >= 32 && head[i] <= 126;
        if (!printable)
            break;
        const uint32_t type = LoadBE32(head + 4);
        if (type == Tag("moov"))
            boxes.moovFound = true;
        if (type == Tag("mdat") && boxes.mdatOffset == ~0ull) {
            boxes.mdatOffset = pos;
            boxes.mdatHeaderSize = header;
            // When "mdat" is the first box, prevOffset keeps its all-ones value and
            // MdatHeaderPatch won't merge.
            if (havePrev) {
                boxes.prevOffset = prevOffset;
                boxes.prevType = prevType;
                boxes.prevSize = prevSize;
            }
            // A size of 0 or one past the end leaves mdatEnd at 0, so the caller scans to the end
            // of the file.
            if (size < header || size > fileSize - pos)
                break;
            boxes.mdatEnd = pos + size;
        } else if (size < header || size > fileSize - pos) {
            break;
        }
        havePrev = true;
        prevOffset = pos;
        prevType = type;
        prevSize = size;
        // The checks above guarantee at least 8 bytes of progress and no step beyond fileSize, so
        // pos can't overflow.
        pos += size;
    }
    return boxes;
}

bool Rebuild(const std::wstring& path, const std::vector<std::vector<uint8_t>>& references,
             std::wstring& note) {
    // Share mode 0 makes the open fail while another handle to the file conflicts with it, and
    // keeps others from opening it during the rebuild.
    OwnedFile file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        return false;
    try {
        // note may hold text even when the result is false, as when the stream's settings are
        // missing.
        return RebuildOpen(file.get(), references, note);
    } catch (...) {
        return false;
    }
}

} // namespace Mp4Fix
