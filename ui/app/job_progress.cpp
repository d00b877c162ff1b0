#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <new>

#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/app/progress_texts.h"
#include "ui/results/scan_completion.h"
#include "ui/widgets/overlay.h"

namespace {

// At most this many entries are offered to the list per tick, so that a tick stays short.
constexpr uint32_t kFeedBatch = 4000;

// Set while the stop question of a format-recovery scan is open: its modal loop keeps handling
// clicks, and a second click must not open a second box.
bool StopConfirmOpen = false;

// Holds a run state's lock for its scope when the engine does not hold it.
class TryLock {
public:
    explicit TryLock(SRWLOCK& lock) : lock(lock), held(TryAcquireSRWLockExclusive(&lock) != 0) {}
    TryLock(const TryLock&) = delete;
    TryLock& operator=(const TryLock&) = delete;
    ~TryLock() {
        if (held)
            ReleaseSRWLockExclusive(&lock);
    }
    bool Held() const { return held; }

private:
    SRWLOCK& lock;
    bool held;
};

ProgressText::ScanCounters ReadCounters(const App& owner, const Ntfs::ScanState& state) {
    ProgressText::ScanCounters counters;
    counters.phase = state.phase.load();
    counters.formatScan = !state.diskPath.empty();
    counters.sampleStep = state.sampleStep.load();
    counters.stepDone = state.stepDone.load();
    counters.stepTotal = state.stepTotal.load();
    counters.scanDone = state.scanDone.load();
    counters.scanTotal = state.scanTotal.load();
    counters.carveDone = state.carveDone.load();
    counters.carveTotal = state.carveTotal.load();
    counters.carvedCount = state.carvedCount.load();
    counters.clusterSize = state.clusterSize;
    counters.rowsFed = owner.rowsFed;
    counters.sourceLabel = owner.sourceLabel;
    return counters;
}

void PollScan(App& owner) {
    std::shared_ptr<Ntfs::ScanState> state = owner.scan;
    // The completion makes every row again from all entries, so the tick that hands over to it
    // feeds none: the list's new count alone would cost that tick a redraw of its scroll bars.
    bool finished = state->finished.load();
    if (!finished)
        owner.FeedRows();
    if (owner.sourceLabel.empty()) {
        TryLock hold(state->lock);
        if (hold.Held())
            owner.sourceLabel = state->sourceLabel;
    }
    ProgressText::RateClock clock{owner.rateTick, owner.rateStartDone};
    ProgressText::Progress progress =
        ProgressText::Scan(ReadCounters(owner, *state), clock, owner.verifyTick, GetTickCount());
    owner.rateTick = clock.tick;
    owner.rateStartDone = clock.startDone;
    if (owner.stopRequested)
        progress.detail = ProgressText::Stopping(progress.detail, owner.source.wholeDisk);
    widgets::SetOverlayProgress(owner.overlay, ProgressText::ScanTitle(owner.source, state->deep),
                                progress.detail, progress.value, progress.indeterminate);
    owner.InvalidateResultInfo();
    if (finished)
        owner.FinishScan();
}

void PollRecover(App& owner) {
    std::shared_ptr<Ntfs::RecoverState> state = owner.recover;
    uint64_t total = state->bytesTotal.load();
    uint64_t done = std::min(state->bytesDone.load(), total);
    std::wstring name;
    {
        TryLock hold(state->lock);
        if (hold.Held())
            name = state->currentName;
    }
    auto handled = static_cast<uint64_t>(state->recovered.load() + state->failed.load());
    std::wstring detail = L"파일 " + GroupDigits(handled) + L" / " +
                          GroupDigits(static_cast<uint64_t>(state->filesTotal.load())) + L" · " +
                          FormatByteSize(done) + L" / " + FormatByteSize(total);
    if (owner.stopRequested)
        detail = L"멈추는 중… 쓰다 만 파일은 지웁니다.\n" + detail;
    else if (!name.empty())
        detail += L"\n" + name;
    double value = total == 0 ? 0 : static_cast<double>(done) * 100 / static_cast<double>(total);
    widgets::SetOverlayProgress(owner.overlay, L"복구 중", detail, value, total == 0);
    if (state->finished.load())
        owner.FinishRecover();
}

void PollImaging(App& owner) {
    std::shared_ptr<Ntfs::ImageState> state = owner.image;
    ProgressText::ImageCounters counters;
    counters.done = state->bytesDone.load();
    counters.total = state->bytesTotal.load();
    counters.unreadable = state->bytesUnreadable.load();
    counters.pass = state->pass.load();
    counters.resumed = state->resumed.load();
    counters.stopping = owner.stopRequested;
    counters.sourceName = owner.imageSourceName;
    counters.imagePath = owner.imagePath;
    ProgressText::RateClock clock{owner.rateTick, owner.rateStartDone};
    ProgressText::Progress progress = ProgressText::Imaging(counters, clock, GetTickCount());
    owner.rateTick = clock.tick;
    owner.rateStartDone = clock.startDone;
    widgets::SetOverlayProgress(owner.overlay, ProgressText::kImagingTitle, progress.detail, progress.value,
                                progress.indeterminate);
    if (state->finished.load())
        owner.FinishImaging();
}

// Asks before a format-recovery scan stops; the scan waits while the question is open. True
// when the stop should go on: the answer was yes and the scan is still running unstopped.
bool ConfirmFormatStop(App& owner) {
    std::shared_ptr<Ntfs::ScanState> state = owner.scan;
    StopConfirmOpen = true;
    if (state)
        state->paused.store(true);
    int answer =
        MessageBoxW(owner.hwnd,
                    L"지금 멈추면 스캔 결과를 올바로 표시할 수 없습니다. 그래도 멈추시겠습니까?\n\n멈추면 "
                    L"지금까지 읽은 데까지만 원래 이름과 폴더를 맞춥니다. 아직 읽지 않은 곳의 파일은 "
                    L"이름이나 경로가 비어 나올 수 있습니다.",
                    L"포맷 복구 스캔 멈춤", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    StopConfirmOpen = false;
    if (state)
        state->paused.store(false);
    return answer == IDYES && owner.job == App::Scan && !owner.stopRequested;
}

} // namespace

void App::PollJob() {
    // A tick that was already queued when the completion began has nothing left to follow.
    if (scanFinishing)
        return;
    if (job == Scan && scan)
        PollScan(*this);
    else if (job == Recover && recover)
        PollRecover(*this);
    else if (job == Imaging && image)
        PollImaging(*this);
}

void App::FeedRows() {
    if (!scan)
        return;
    TryLock hold(scan->lock);
    if (!hold.Held())
        return;
    const std::vector<Ntfs::Entry>& entries = scan->entries;
    // The naming of a deep continuation removes entries, so the count may fall below what was fed;
    // the rows of the run are built again at its completion.
    if (rowsFed >= entries.size())
        return;
    auto end =
        static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(rowsFed) + kFeedBatch, entries.size()));
    size_t visibleBefore = visibleRows.size();
    try {
        for (uint32_t i = rowsFed; i < end; ++i) {
            if (ScanRows::Admit(entries[i], source.recycleBin) != ScanRows::Admission::Keep)
                continue;
            rows.push_back(MakeRow(entries[i], i));
            if (RowPasses(rows.back()))
                visibleRows.push_back(static_cast<uint32_t>(rows.size() - 1));
        }
    } catch (const std::bad_alloc&) {
        // The batch ends here; the scan completion builds every row again from all entries.
        while (!visibleRows.empty() && visibleRows.back() >= rows.size())
            visibleRows.pop_back();
    }
    rowsFed = end;
    if (visibleRows.size() != visibleBefore)
        ListView_SetItemCountEx(resultList, visibleRows.size(), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
}

void App::Stop() {
    // A scan whose completion runs has ended: there is nothing to stop.
    if (job == None || stopRequested || scanFinishing)
        return;
    if (job == Scan && source.wholeDisk) {
        if (StopConfirmOpen || !ConfirmFormatStop(*this))
            return;
    }
    stopRequested = true;
    if (stopFlag)
        stopFlag->store(true);
    // A read that hangs on a failing disk returns at once, so the engine sees the flag.
    if (worker.Handle())
        CancelSynchronousIo(worker.Handle());
    widgets::SetOverlayRunning(overlay, L"멈추는 중…", false);
}

void App::SetBusyControls(bool busy) {
    for (HWND control : {recoverChosenButton, recoverAllButton, destDriveButton, destEdit, browseButton})
        EnableWindow(control, !busy);
    InvalidateRect(cardList, nullptr, FALSE);
    if (busy) {
        hotCard = -1;
        hotTab = -1;
    }
    InvalidateRect(hwnd, &tabStripRect, FALSE);
}

void App::ShowProgressOverlay(bool show) {
    if (show) {
        ShowWindow(resultList, SW_SHOW);
        widgets::SetOverlayProgress(overlay, L"", L"준비 중…", 0, true);
        ShowWindow(overlay, SW_SHOWNA);
        SetWindowPos(overlay, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    } else {
        ShowWindow(overlay, SW_HIDE);
    }
    SetBusyControls(show);
    EnableWindow(deepButton, CanContinueDeep());
    InvalidateRect(hwnd, &listRect, FALSE);
}
