/*
 * Runs the steps of a scan in order, each later one only while no stop is asked and the state's
 * message is empty, and turns an exception into a message so that the closing writes are still
 * reached.
 */
#include <new>

#include "engine/scan.h"

namespace Ntfs {
namespace {

// The message doubles as the failure flag: text left by one step keeps the next from starting.
bool StillGoing(ScanState& state, const StopToken& stop) {
    if (stop.Stopped())
        return false;
    ExclusiveLock hold(state.lock);
    return state.message.empty();
}

void ReplaceMessage(ScanState& state, const wchar_t* text) {
    ExclusiveLock hold(state.lock);
    state.message = text;
}

} // namespace

void Scan(std::shared_ptr<ScanState> state, StopToken stop) {
    try {
        ScanImpl(state, stop);
        if (StillGoing(*state, stop))
            MatchShadowCopies(*state, stop);
        if (StillGoing(*state, stop))
            VerifyContents(*state, stop, &state->clusterBitmap);
    } catch (const std::bad_alloc&) {
        ReplaceMessage(*state,
                       L"메모리가 부족해 스캔을 끝까지 하지 못했습니다. 지금까지 찾은 항목만 보여 줍니다.");
    } catch (...) {
        ReplaceMessage(*state, L"스캔 중 예상하지 못한 오류가 났습니다. 지금까지 찾은 항목만 보여 줍니다.");
    }
    // The user interface joins the thread once it sees finished, so finished is the last write.
    state->phase.exchange(2);
    state->finished.exchange(true);
}

} // namespace Ntfs
