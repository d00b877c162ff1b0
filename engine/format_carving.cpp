// Header carving of a deep format scan: at every 4 KiB block outside the live volumes' used
// clusters, the signature recogniser decides whether a file starts there and how long it is; each
// file found becomes an entry at once, counted in 4 KiB blocks from the disk's start.
#include <cstdio>

#include "engine/carving.h"
#include "engine/format_scan.h"
#include "engine/signature.h"
#include "formats/length_probes.h"

namespace Ntfs {
namespace {

constexpr uint64_t kBlock = 4096;

uint64_t Blocks(uint64_t bytes) {
    return bytes / kBlock + (bytes % kBlock != 0);
}

} // namespace

bool CarveAt(FormatRun& run, const uint8_t* slot, uint64_t abs) {
    if (!run.probe || abs % kBlock != 0 || abs < run.nextCarve || IsOffsetInUse(run.liveVolumes, abs))
        return true;
    Probe& probe = *run.probe;
    probe.SetWindow(abs, MaxCarveLength(slot));
    SignatureHit hit = MatchSignature(slot, probe);
    if (run.stop.Stopped())
        return false;
    if (hit.length == 0)
        return true;
    Entry entry;
    wchar_t name[32];
    swprintf(name, 32, L"찾은파일_%06u", run.carveCounter++);
    entry.name = name + hit.extension;
    entry.size = hit.length;
    entry.carved = true;
    entry.hasData = true;
    entry.clusterSize = 4096;
    entry.partitionOffset = 0;
    entry.folder.Assign(L"파티션 밖:\\(빈 공간에서 찾은 파일)");
    const uint64_t first = abs / kBlock;
    if (hit.gapLength == 0) {
        entry.runs.push_back({int64_t(first), Blocks(hit.length)});
    } else {
        uint64_t before = hit.gapOffset / kBlock;
        entry.runs.push_back({int64_t(first), before});
        entry.runs.push_back(
            {int64_t((abs + hit.gapOffset + hit.gapLength) / kBlock), Blocks(hit.length) - before});
    }
    if (hit.extension == L".jpg")
        NameByCaptureDate(probe, hit.length, entry);
    uint64_t used = 0, all = 0;
    for (const Run& piece : entry.runs)
        CountUsedBytes(run.liveVolumes, uint64_t(piece.start) * kBlock, piece.length * kBlock, used, all);
    entry.rating = used > 0 ? (used * 2 >= all ? Rating::Bad : Rating::Medium)
                            : (hit.gapLength > 0 ? Rating::Medium : Rating::Good);
    if (hit.moovMissing) {
        entry.videoIndexMissing = true;
        if (entry.rating == Rating::Good)
            entry.rating = Rating::Medium;
    }
    const uint64_t end = abs + kBlock * entry.runs.front().length;
    size_t index = 0;
    {
        ExclusiveLock hold(run.state.lock);
        // Another file begins inside the previous one: that one is not whole as measured.
        if (abs < run.previousEnd && run.previousIndex < run.state.entries.size() &&
            run.state.entries[run.previousIndex].rating == Rating::Good)
            run.state.entries[run.previousIndex].rating = Rating::Medium;
        index = run.state.entries.size();
        run.state.entries.push_back(std::move(entry));
    }
    run.headerFound.push_back(index);
    run.state.carvedCount.fetch_add(1);
    if (hit.lengthConfirmed && (used == 0 || hit.extension == L".mp3")) {
        run.nextCarve = end;
    } else {
        run.previousEnd = end;
        run.previousIndex = index;
    }
    return true;
}

} // namespace Ntfs
