// Files split around another file. A driver that allocates first fit writes a file into the hole a
// deleted one left; where the hole ends at another file, the rest goes after that file. Measuring
// the first part then breaks at the other file's start (or, for a PDF, whose end is searched for,
// runs over it). The recogniser measures the file found there, joins the window around its
// allocation units and keeps the joined file only when it checks whole.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/signature.h"
#include "formats/file_check.h"
#include "formats/length_probes.h"

namespace Ntfs {

namespace {

constexpr uint64_t kMiB = 1048576;
// A joined file is read whole for its check.
constexpr uint64_t kJoinLimit = 48 * kMiB;
// How far from its start a file whose measurement failed outright is searched for the file it
// was written around.
constexpr uint64_t kFailedSearch = 16 * kMiB;
// How far back from a break: a JPEG decoder may take some foreign bytes for coded data before it
// fails, and an MP3 frame walk keeps the frame that runs into the other file.
constexpr uint64_t kBreakSearch = 256 * 1024;
constexpr int kMostInnerStarts = 4;
constexpr int kMostPdfEnds = 8;
constexpr uint32_t kStartBytes = 512;

// Jpeg: decoding tells where the file broke. Walked: a structure walk that fails at a foreign
// run. Checked: a walk whose answer the format's checker proves. Loose: a walk that may go on
// through another file's structure, which no checker catches. Pdf: an end found by search.
enum class JoinKind { None, Jpeg, Walked, Checked, Loose, Pdf, Mp3 };

bool StartsWith(const uint8_t* head, const char* text, size_t length) {
    return std::memcmp(head, text, length) == 0;
}

JoinKind KindOf(const uint8_t* head) {
    if (StartsWith(head, "\xFF\xD8\xFF", 3))
        return JoinKind::Jpeg;
    if (StartsWith(head, "%PDF-", 5))
        return JoinKind::Pdf;
    if (StartsWith(head, "ID3", 3))
        return JoinKind::Mp3;
    if (StartsWith(head, "GIF8", 4))
        return JoinKind::Loose;
    if (StartsWith(head, "PK\x03\x04", 4))
        return JoinKind::Checked;
    if (StartsWith(head, "\x89PNG\r\n\x1A\n", 8) || StartsWith(head + 4, "ftyp", 4))
        return JoinKind::Walked;
    return JoinKind::None;
}

// Whether a block at an allocation unit's start begins like a file of its own.
bool BeginsFile(const uint8_t* block) {
    const bool zero = std::all_of(block, block + kStartBytes, [](uint8_t b) { return b == 0; });
    return !zero && (LooksLikeFileStart(block) || StartsWith(block, "ID3", 3));
}

// The window as the hit was measured in; the joining changes it and puts it back however it ends.
class WindowKeeper {
public:
    explicit WindowKeeper(Probe& probe) : probe(probe), start(probe.WindowStart()), length(probe.WindowLength()) {}
    ~WindowKeeper() { probe.SetWindow(start, length); }
    WindowKeeper(const WindowKeeper&) = delete;
    WindowKeeper& operator=(const WindowKeeper&) = delete;

private:
    Probe& probe;
    uint64_t start;
    uint64_t length;
};

// The content check's verdict on the length bytes from window offset 0: Unknown when they are too
// many to hold or cannot be read.
FileCheck::Verdict CheckBytes(Probe& probe, uint64_t length, const std::wstring& extension) {
    if (length == 0 || length > kJoinLimit)
        return FileCheck::Verdict::Unknown;
    std::vector<uint8_t>& bytes = probe.Scratch();
    bytes.resize(static_cast<size_t>(length));
    if (!probe.Read(0, bytes.data(), static_cast<uint32_t>(length)))
        return FileCheck::Verdict::Unknown;
    return static_cast<FileCheck::Verdict>(
        FileCheck::Check(bytes.data(), static_cast<uint32_t>(length), extension));
}

bool ChecksWhole(Probe& probe, uint64_t length, const std::wstring& extension) {
    return CheckBytes(probe, length, extension) == FileCheck::Verdict::Intact;
}

// The verdict on the hit's bytes, joined around its own gap.
FileCheck::Verdict CheckHit(Probe& probe, const SignatureHit& hit) {
    if (hit.gapLength == 0)
        return CheckBytes(probe, hit.length, hit.extension);
    const uint64_t start = probe.WindowStart();
    const uint64_t window = probe.WindowLength();
    probe.SetGap(hit.gapOffset, hit.gapLength);
    const FileCheck::Verdict verdict = probe.GapLength() == hit.gapLength
                                           ? CheckBytes(probe, hit.length, hit.extension)
                                           : FileCheck::Verdict::Unknown;
    probe.SetWindow(start, window);
    return verdict;
}

// A PDF measured to the end marker of a file after it (the end search takes the last marker within
// reach, for incremental updates): the latest earlier end that checks whole.
void FitPdfEnd(Probe& probe, SignatureHit& hit) {
    const uint64_t start = probe.WindowStart();
    uint64_t end = hit.length;
    for (int n = 0; n < kMostPdfEnds && end > 1; ++n) {
        probe.SetWindow(start, end - 1);
        end = PdfLength(probe);
        if (end == 0)
            return;
        if (ChecksWhole(probe, end, hit.extension)) {
            hit.length = end;
            hit.lengthConfirmed = true;
            hit.checkedWhole = true;
            return;
        }
    }
}

// The whole unjoined file that starts at window offset at (block holds its first bytes), or a hit
// of length 0.
SignatureHit InnerFile(Probe& probe, uint64_t at, const uint8_t* block) {
    const uint64_t start = probe.WindowStart();
    const uint64_t length = probe.WindowLength();
    probe.SetWindow(start + at, MaxCarveLength(block));
    SignatureHit inner = MatchUnjoined(block, probe);
    // A PDF's end is found by search: it counts once the file checks whole to it.
    if (KindOf(block) == JoinKind::Pdf && inner.length != 0 && !ChecksWhole(probe, inner.length, inner.extension))
        FitPdfEnd(probe, inner);
    else if (KindOf(block) == JoinKind::Pdf)
        inner.lengthConfirmed = inner.length != 0;
    probe.SetWindow(start, length);
    if (!inner.lengthConfirmed || inner.gapLength != 0 || inner.brokenAt != 0)
        inner.length = 0;
    return inner;
}

// The foreign run a file may be split around: the allocation units of a whole file starting at an
// aligned window offset, tried from from towards to (down when to < from), past no more than a few
// file starts.
bool FindInnerFile(Probe& probe, uint64_t from, uint64_t to, uint64_t& gapOffset, uint64_t& gapLength) {
    const uint64_t unit = probe.Alignment();
    const uint64_t window = probe.WindowLength();
    const bool down = to < from;
    uint64_t pos = down ? from / unit * unit : (from + unit - 1) / unit * unit;
    std::vector<uint8_t> block(kStartBytes);
    for (int starts = 0; starts < kMostInnerStarts && pos != 0 && (down ? pos >= to : pos < to);
         pos = down ? pos - unit : pos + unit) {
        if (probe.Stop().Stopped() || pos >= window || window - pos < kStartBytes)
            return false;
        if (!probe.Read(pos, block.data(), kStartBytes))
            return false;
        if (!BeginsFile(block.data()))
            continue;
        ++starts;
        const SignatureHit inner = InnerFile(probe, pos, block.data());
        if (inner.length == 0)
            continue;
        const uint64_t units = (inner.length + unit - 1) / unit * unit;
        if (units >= window - pos)
            return false;
        gapOffset = pos;
        gapLength = units;
        return true;
    }
    return false;
}

// The file measured over the window joined around the gap, when it runs past the gap and holds
// together there; otherwise a hit of length 0. unjoined is the length measured without the join.
SignatureHit MeasureJoined(const uint8_t* head, Probe& probe, JoinKind kind, uint64_t gapOffset, uint64_t gapLength,
                           uint64_t unjoined) {
    probe.SetGap(gapOffset, gapLength);
    SignatureHit joined;
    if (probe.GapLength() != gapLength)
        return joined;
    joined = MatchUnjoined(head, probe);
    bool whole = joined.length > gapOffset && joined.gapLength == 0;
    if (whole && kind == JoinKind::Jpeg)
        whole = joined.brokenAt == 0 && joined.lengthConfirmed;
    else if (whole && kind == JoinKind::Mp3)
        whole = joined.length > unjoined;
    else if (whole)
        whole = ChecksWhole(probe, joined.length, joined.extension);
    if (!whole)
        return SignatureHit{};
    joined.gapOffset = gapOffset;
    joined.gapLength = gapLength;
    joined.lengthConfirmed = true;
    // A photo's decoding said itself whether it reached the end; an MP3 has no checker.
    if (kind != JoinKind::Jpeg)
        joined.checkedWhole = kind != JoinKind::Mp3;
    return joined;
}

} // namespace

void CheckContent(Probe& probe, SignatureHit& hit) {
    if (!hit.checkedWhole && hit.length != 0 && FileCheck::IsCheckable(hit.extension))
        hit.checkedWhole = CheckHit(probe, hit) == FileCheck::Verdict::Intact;
}

bool FileStartsBefore(Probe& probe, uint64_t offset) {
    const uint64_t unit = probe.Alignment();
    const uint64_t window = probe.WindowLength();
    const uint64_t lowest = offset > kBreakSearch ? offset - kBreakSearch : 1;
    std::vector<uint8_t> block(kStartBytes);
    for (uint64_t pos = offset / unit * unit; pos != 0 && pos >= lowest; pos -= unit) {
        if (pos >= window || window - pos < kStartBytes || !probe.Read(pos, block.data(), kStartBytes))
            return false;
        if (BeginsFile(block.data()))
            return true;
    }
    return false;
}

void JoinAroundFile(const uint8_t* head, Probe& probe, SignatureHit& hit) {
    const JoinKind kind = KindOf(head);
    if (kind == JoinKind::None || probe.GapLength() != 0)
        return;
    WindowKeeper keep(probe);
    const uint64_t window = probe.WindowLength();
    const uint64_t unit = probe.Alignment();
    uint64_t from = unit;
    uint64_t to = std::min(window, kFailedSearch);
    // Only a file that ends where the other one ends ran on into it.
    bool endsWithInner = false;
    switch (kind) {
    case JoinKind::Jpeg:
        if (hit.brokenAt == 0)
            return;
        from = hit.brokenAt;
        to = hit.brokenAt > kBreakSearch ? hit.brokenAt - kBreakSearch : 1;
        break;
    case JoinKind::Mp3:
        // Only a frame that runs over the other file's start breaks the walk.
        if (hit.length < 2)
            return;
        from = hit.length - 1;
        to = hit.length > kBreakSearch ? hit.length - kBreakSearch : 1;
        break;
    case JoinKind::Walked:
        if (hit.length != 0 && !hit.moovMissing)
            return;
        break;
    case JoinKind::Loose:
        if (hit.length > kJoinLimit)
            return;
        if (hit.length != 0) {
            to = hit.length;
            endsWithInner = true;
        }
        break;
    case JoinKind::Checked:
    case JoinKind::Pdf:
        if (hit.length != 0) {
            // Only bytes the checker finds broken are worth joining; a verdict it cannot give (a
            // variant it does not judge, a file too large to hold) leaves the hit as it is.
            const FileCheck::Verdict verdict = CheckHit(probe, hit);
            hit.checkedWhole = verdict == FileCheck::Verdict::Intact;
            if (verdict != FileCheck::Verdict::Damaged)
                return;
            if (kind == JoinKind::Pdf)
                to = hit.length;
        }
        break;
    case JoinKind::None:
        return;
    }
    uint64_t gapOffset = 0;
    uint64_t gapLength = 0;
    if (FindInnerFile(probe, from, to, gapOffset, gapLength) &&
        (!endsWithInner || gapOffset + gapLength >= hit.length)) {
        const SignatureHit joined = MeasureJoined(head, probe, kind, gapOffset, gapLength, hit.length);
        if (joined.length != 0) {
            hit = joined;
            return;
        }
        probe.SetWindow(probe.WindowStart(), window);
    }
    if (kind == JoinKind::Pdf && hit.length != 0)
        FitPdfEnd(probe, hit);
}

} // namespace Ntfs
