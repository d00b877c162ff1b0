/*
 * Ends a recovery run in the main window: the worker is joined, the controls are given back, and
 * the run's state becomes one message. FinishRecover drives this and calls EndJob first, so the
 * worker is done before its counters and lists are read. A run refused as a whole shows just its
 * error. Otherwise Summary builds the text, and CheckText adds the verdicts when there are
 * results. ShowResultsAction ties the message's button to the results table, which also opens by
 * itself when a file came out repaired, damaged or unopenable.
 */
#include <windows.h>

#include <memory>
#include <utility>

#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/widgets/info_bar.h"
#include "ui/windows/recovery_completion.h"

namespace {

using Results = std::vector<Ntfs::RecoverState::Result>;

// At most this many failure lines are named in the summary; the rest are counted.
constexpr size_t kFailureLinesShown = 3;

// A negative counter shows as 0; cast straight to uint64_t, -1 would print as
// 18446744073709551615.
std::wstring Count(int32_t value) {
    return GroupDigits(static_cast<uint64_t>(value < 0 ? 0 : value));
}

// The heading's number comes from the failed counter, the remainder from the list: five lines give
// three bullets and a last one for the other 2, while three lines give no remainder.
std::wstring FailureText(int32_t failed, const std::vector<std::wstring>& lines) {
    std::wstring text = L" 복구하지 못한 파일 " + Count(failed) + L"개:";
    for (size_t i = 0; i < lines.size() && i < kFailureLinesShown; ++i)
        text += L"\n• " + lines[i];
    if (lines.size() > kFailureLinesShown)
        text += L"\n• 외 " + GroupDigits(lines.size() - kFailureLinesShown) + L"개";
    return text;
}

void EndJob(App& owner) {
    KillTimer(owner.hwnd, TimerPollJob);
    if (owner.worker.Handle())
        owner.worker.Join();
    owner.job = App::None;
    ShowWindow(owner.overlay, SW_HIDE);
    owner.SetBusyControls(false);
    // Applied after SetBusyControls, so this condition has the last word on the button: it needs
    // results from a scan that was not deep and a source other than the recycle bin.
    bool deepPossible = owner.hasResults && !owner.source.recycleBin && owner.scan && !owner.scan->deep;
    EnableWindow(owner.deepButton, deepPossible);
    InvalidateRect(owner.hwnd, &owner.listRect, FALSE);
}

} // namespace

namespace RecoveryCompletion {

// The counters are loaded one by one, not as a snapshot, so the figures belong together only once
// the run is over. A clause whose counter is 0 is left out.
std::wstring Summary(const Ntfs::RecoverState& state, const std::wstring& destination,
                     const std::vector<std::wstring>& failureLines, bool stopped) {
    std::wstring text = Count(state.recovered.load()) + L"개 파일을 " + destination + L" 에 저장했습니다.";
    if (int32_t restored = state.fromRestorePoint.load(); restored > 0)
        text +=
            L" 그중 " + Count(restored) +
            L"개는 덮어써진 상태였지만 Windows 이전 버전(볼륨 섀도 복사본)에 남아 있던 원본을 가져왔습니다.";
    if (int32_t repaired = state.repaired.load(); repaired > 0)
        text += L" 그중 " + Count(repaired) + L"개는 색인이 없어 열리지 않던 동영상을 고쳐서 살렸습니다.";
    if (int32_t partial = state.partial.load(); partial > 0)
        text += L" 그중 " + Count(partial) +
                L"개는 일부가 덮어써졌거나 읽지 못한 부분이 있어 내용이 손상되었을 수 있습니다.";
    if (int32_t failed = state.failed.load(); failed > 0)
        text += FailureText(failed, failureLines);
    if (stopped)
        text += L" (중간에 멈춤: 쓰다 만 파일은 지웠습니다)";
    return text;
}

StatusCounts CountByStatus(const Results& results) {
    StatusCounts counts = {};
    // The test keeps an unknown status from indexing past the five counters.
    for (const Ntfs::RecoverState::Result& result : results)
        if (result.status <= Ntfs::ResultStatus::Unchecked)
            ++counts[result.status];
    return counts;
}

std::wstring CheckText(const StatusCounts& counts) {
    return L"\n\n저장한 파일을 다시 검사한 결과: 온전함 " + GroupDigits(counts[Ntfs::ResultStatus::Intact]) +
           L" · 고쳐서 살림 " + GroupDigits(counts[Ntfs::ResultStatus::Repaired]) + L" · 일부 손상 " +
           GroupDigits(counts[Ntfs::ResultStatus::PartlyDamaged]) + L" · 열리지 않음 " +
           GroupDigits(counts[Ntfs::ResultStatus::WontOpen]) + L" · 확인할 수 없음 " +
           GroupDigits(counts[Ntfs::ResultStatus::Unchecked]);
}

} // namespace RecoveryCompletion

// The returned function holds its own share of the results, so it still works after FinishRecover
// has returned. Each call passes ShowResultsWindow a fresh copy, which that window may sort and
// keep.
std::function<void()> App::ShowResultsAction(HWND owner, std::shared_ptr<const Results> results,
                                             std::wstring destination) {
    return [owner, results = std::move(results), destination = std::move(destination)] {
        ShowResultsWindow(owner, destination, *results);
    };
}

void App::FinishRecover() {
    EndJob(*this);
    std::shared_ptr<Ntfs::RecoverState> state = recover;
    // Must be read before stopRequested is cleared below. The clearing precedes the early returns,
    // so a refused run leaves no stop request behind either.
    bool stopped = stopRequested || state->stopped.load();
    std::wstring title = stopped ? L"복구를 멈췄습니다" : L"복구 완료";
    stopRequested = false;

    std::wstring message;
    std::vector<std::wstring> failureLines;
    {
        // The lock covers just the copying and is released before a message is shown.
        Ntfs::ExclusiveLock hold(state->lock);
        message = state->message;
        failureLines = state->failureLines;
    }
    if (!message.empty()) {
        ShowMessage(widgets::kSeverityError, L"복구할 수 없습니다", message, L"");
        InvalidateResultInfo();
        return;
    }
    std::wstring summary = RecoveryCompletion::Summary(*state, recoverDestination, failureLines, stopped);
    widgets::Severity severity =
        stopped || state->failed.load() > 0 ? widgets::kSeverityWarning : widgets::kSeveritySuccess;
    auto results = std::make_shared<Results>();
    {
        Ntfs::ExclusiveLock hold(state->lock);
        *results = state->results;
    }
    if (results->empty()) {
        ShowMessage(severity, title, summary, recoverDestination);
        InvalidateResultInfo();
        return;
    }
    RecoveryCompletion::StatusCounts counts = RecoveryCompletion::CountByStatus(*results);
    summary += RecoveryCompletion::CheckText(counts);
    widgets::ShowInfo(infoBar, severity, title, summary, L"결과 테이블 보기",
                      ShowResultsAction(hwnd, results, recoverDestination));
    // Unchecked files do not count as trouble: 10 intact and 3 unchecked give 0 and leave the
    // table to the button, while 1 repaired and 2 unopenable give 3 and open it at once.
    uint64_t troubled = counts[Ntfs::ResultStatus::Repaired] + counts[Ntfs::ResultStatus::PartlyDamaged] +
                        counts[Ntfs::ResultStatus::WontOpen];
    if (troubled > 0)
        ShowResultsWindow(hwnd, recoverDestination, *results);
    InvalidateResultInfo();
}
