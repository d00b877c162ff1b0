/*
 * Starts a recovery on the worker thread and shows the window as busy with it. StartRecover first
 * sets the job state and the progress card, then starts the thread with the closure from
 * RecoverJob, and sets the polling timer only once that has succeeded. If the start throws,
 * UndoStart takes the busy state back and shows an error.
 */
#include <windows.h>

#include <exception>
#include <memory>
#include <utility>

#include "engine/recover.h"
#include "ui/app/app.h"
#include "ui/app/scan_start.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/overlay.h"

namespace {

constexpr UINT kPollPeriod = 100;

// A thread that cannot be created undoes the start, so the window never waits for a job that
// does not exist.
void UndoStart(App& owner) {
    KillTimer(owner.hwnd, TimerPollJob);
    owner.job = App::None;
    owner.ShowProgressOverlay(false);
    owner.InvalidateResultInfo();
    owner.ShowMessage(widgets::kSeverityError, L"복구를 시작할 수 없습니다",
                      L"작업 스레드를 만들 수 없습니다. 다른 프로그램을 닫은 뒤 다시 시도하세요.", L"");
}

} // namespace

// The closure holds the scan state, recovery state and stop flag by shared pointer, so they live
// as long as the job even if App replaces its own pointers.
std::function<void()> App::RecoverJob(std::shared_ptr<Ntfs::ScanState> state,
                                      std::shared_ptr<Ntfs::RecoverState> recovery,
                                      std::vector<uint32_t> entries, std::wstring destination,
                                      std::shared_ptr<std::atomic<bool>> stop, std::wstring keepFolder) {
    // The job runs once, so the entry list is moved out of it rather than copied.
    return [state, recovery, entries = std::move(entries), destination, stop,
            keepFolder = std::move(keepFolder)]() mutable {
        Ntfs::Recover(state, std::move(entries), destination, recovery, Ntfs::StopToken(stop), keepFolder);
    };
}

void App::StartRecover(std::vector<uint32_t> entries, const std::wstring& destination,
                       std::wstring keepFolder) {
    // Each run gets a new state object, so its progress does not mix with that of an earlier run.
    recover = std::make_shared<Ntfs::RecoverState>();
    recoverDestination = destination;
    stopRequested = false;
    job = Recover;
    widgets::HideInfoBar(infoBar);
    ShowProgressOverlay(true);
    widgets::SetOverlayProgress(overlay, L"복구 중", L"준비 중…", 0, true);
    widgets::SetOverlayRunning(overlay, L"복구 멈춤", true);
    InvalidateResultInfo();

    // A new flag for each run: a stop meant for an earlier job cannot reach this one.
    stopFlag = std::make_shared<std::atomic<bool>>(false);
    try {
        JobThread::start(worker, RecoverJob(scan, recover, std::move(entries), destination, stopFlag,
                                            std::move(keepFolder)));
    } catch (const std::exception&) {
        UndoStart(*this);
        return;
    }
    SetTimer(hwnd, TimerPollJob, kPollPeriod, nullptr);
}
