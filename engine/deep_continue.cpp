// The deep continuation of a finished quick scan of a drive: carving of the free clusters the quick
// scan's bitmap shows, naming of the carved files (NTFS) and the content check, appended to the
// same state so that the quick scan's entries and log stay.
#include <new>

#include "engine/carving.h"
#include "engine/scan.h"

namespace Ntfs {
namespace {

void SetMessage(ScanState& state, const std::wstring& text) {
    ExclusiveLock hold(state.lock);
    state.message = text;
}

void AppendLog(ScanState& state, const std::wstring& text) {
    ExclusiveLock hold(state.lock);
    state.log += text;
}

void Continue(ScanState& state, const StopToken& stop) {
    // Consumed: a second continuation of the same state finds nothing to carve.
    std::vector<uint8_t> bitmap = std::move(state.clusterBitmap);
    state.clusterBitmap = {};
    Volume volume;
    std::wstring error;
    if (!volume.OpenVolume(state.sourcePath, error)) {
        SetMessage(state, error);
        return;
    }
    if (bitmap.empty())
        return;
    state.phase.store(ScanPhase::Carving);
    AppendLog(state, L"\r\n[이어서 정밀 스캔]\r\n");
    CarveFreeSpace(volume, bitmap, state, stop);
    if (stop.Stopped())
        state.stopped.store(true);
    if (volume.fsKind == FsKind::Ntfs)
        MergeCarvedNames(volume, bitmap, state);
    else
        AppendLog(state, L"정밀 스캔: 빈 공간에서 찾은 파일 " + std::to_wstring(state.carvedCount.load()) + L"\r\n");
    if (!stop.Stopped())
        VerifyContents(state, stop, &bitmap);
}

} // namespace

void DeepContinue(std::shared_ptr<ScanState> state, StopToken stop) {
    try {
        Continue(*state, stop);
    } catch (const std::bad_alloc&) {
        SetMessage(*state, L"메모리가 부족해 정밀 스캔을 끝까지 하지 못했습니다. 지금까지 찾은 항목만 보여 줍니다.");
    } catch (...) {
        SetMessage(*state, L"정밀 스캔 중 예상하지 못한 오류가 났습니다. 지금까지 찾은 항목만 보여 줍니다.");
    }
    // The user interface joins the thread once it sees finished, so finished is the last write.
    state->phase.exchange(ScanPhase::Finishing);
    state->finished.exchange(true);
}

} // namespace Ntfs
