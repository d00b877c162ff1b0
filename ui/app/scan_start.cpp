#include "ui/app/scan_start.h"

#include <windows.h>

#include <commctrl.h>

#include <exception>
#include <memory>

#include "engine/scan.h"
#include "ui/app/app.h"
#include "ui/app/progress_texts.h"
#include "ui/app/scanned_drive_mask.h"
#include "ui/preview/preview.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/overlay.h"

namespace JobThread {

StartFunction start = [](WorkerThread& worker, std::function<void()> job) { worker.Start(std::move(job)); };

} // namespace JobThread

namespace {

constexpr UINT kPollPeriod = 100;

// Every drive letter the run reads: each volume of a disk, else the card's own drive. The
// recycle bins span all drives: the drives of the items they hold are marked once they are listed.
void MarkScannedDrives(const DriveInfo& card) {
    if (card.wholeDisk) {
        for (const std::wstring& root : card.volumes)
            MarkScannedPath(root + L"\\");
        return;
    }
    if (!card.recycleBin)
        MarkScannedPath(card.path);
}

void ResetResults(App& owner) {
    owner.hasResults = true;
    owner.sourceLabel.clear();
    std::vector<ResultRow>().swap(owner.rows);
    std::vector<uint32_t>().swap(owner.visibleRows);
    ListView_SetItemCountEx(owner.resultList, 0, 0);
    owner.rowsFed = 0;
    owner.rateTick = 0;
    owner.stopRequested = false;
}

void ResetFilters(App& owner) {
    owner.chosenExtensions.clear();
    owner.folderFilter.clear();
    owner.namePatterns.clear();
    owner.ratingFilter = -1;
    owner.dateMode = 0;
    owner.dateFrom = 0;
    owner.dateTo = 0;
    owner.UpdateDateButton();
    owner.UpdateRecoverabilityButton();
    owner.settingTextGuard = true;
    SetWindowTextW(owner.nameFilterEdit, L"");
    owner.settingTextGuard = false;
    owner.filterBarShown = false;
    for (HWND control : {owner.nameFilterEdit, owner.extButton, owner.dateButton, owner.ratingButton,
                         owner.clearFiltersButton})
        ShowWindow(control, SW_HIDE);
    if (owner.extPopup)
        ShowWindow(owner.extPopup, SW_HIDE);
    owner.Layout();
}

void HideInfoBar(App& owner) {
    widgets::HideInfoBar(owner.infoBar);
}

void ShowRunningCard(App& owner, const std::wstring& title) {
    owner.ShowProgressOverlay(true);
    widgets::SetOverlayProgress(owner.overlay, title, L"준비 중…", 0, true);
    widgets::SetOverlayRunning(owner.overlay, L"스캔 멈춤", true);
}

// Starts the job thread and the polling. A thread that cannot be created undoes the start, so
// the window is never left waiting for a job that does not exist.
void StartJob(App& owner, std::function<void()> job) {
    try {
        JobThread::start(owner.worker, std::move(job));
    } catch (const std::exception&) {
        KillTimer(owner.hwnd, TimerPollJob);
        owner.job = App::None;
        owner.ShowProgressOverlay(false);
        InvalidateRect(owner.hwnd, &owner.listRect, FALSE);
        owner.InvalidateResultInfo();
        owner.ShowMessage(widgets::kSeverityError, L"스캔을 시작할 수 없습니다",
                          L"작업 스레드를 만들 수 없습니다. 다른 프로그램을 닫은 뒤 다시 시도하세요.", L"");
        return;
    }
    SetTimer(owner.hwnd, TimerPollJob, kPollPeriod, nullptr);
}

bool AsksToScanWindowsDisk(HWND window) {
    return MessageBoxW(
               window,
               L"이 디스크에는 지금 쓰고 있는 Windows 가 있습니다.\n\nKelvora 는 이 디스크에 아무것도 쓰지 "
               L"않지만, 스캔하는 동안에도 Windows 자신은 이 디스크에 계속 씁니다. 포맷한 디스크가 맞는지 "
               L"확인하세요.\n\n계속할까요?",
               L"포맷 복구", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

} // namespace

std::function<void()> App::ScanJob(std::shared_ptr<Ntfs::ScanState> state,
                                   std::shared_ptr<std::atomic<bool>> stop) {
    return [state, stop] { Ntfs::Scan(state, Ntfs::StopToken(stop)); };
}

void App::ScanCard(int index) {
    if (index < 0 || static_cast<size_t>(index) >= cards.size())
        return;
    if (job != None) {
        ShowMessage(widgets::kSeverityWarning, L"작업 중입니다",
                    L"진행 중인 스캔이나 복구를 멈춘 뒤 다시 누르세요.", L"");
        return;
    }
    SendMessageW(cardList, LB_SETCURSEL, CardToListIndex(index), 0);
    DriveInfo card = cards[index];
    StartScan(card);
}

void App::StartScan(const DriveInfo& card) {
    if (job != None) {
        ShowMessage(widgets::kSeverityWarning, L"작업 중입니다", L"진행 중인 스캔이나 복구를 먼저 멈추세요.",
                    L"");
        return;
    }
    if (card.kind == DriveInfo::CreateImageCard) {
        StartImaging();
        return;
    }
    if (card.kind == DriveInfo::ImageFileCard) {
        std::wstring path = PickImageFile(false, L"");
        if (!path.empty())
            ScanImageFile(path);
        return;
    }
    if (card.wholeDisk && card.holdsWindows && !AsksToScanWindowsDisk(hwnd))
        return;
    source = card;
    source.icon = nullptr;
    MarkScannedDrives(card);
    ResetResults(*this);
    ResetFilters(*this);
    if (cardTreeOpen || placeholderRows != 0) {
        cardTreeOpen = false;
        SyncCardTreeRows();
    }
    SetCardTipRect(RECT{});
    resultFolders.clear();
    cardTreeRoots.clear();
    shownRow = -1;
    preview::Clear(previewPane, L"");

    scan = std::make_shared<Ntfs::ScanState>();
    scan->sourcePath = card.path;
    if (card.wholeDisk)
        scan->diskPath = card.path;
    scan->deep = deepRequested;
    deepRequested = false;

    job = Scan;
    HideInfoBar(*this);
    ShowRunningCard(*this, ProgressText::ScanTitle(card, scan->deep));
    // The candidates now leave out the drives just marked.
    RefreshDestinations();
    InvalidateResultInfo();
    stopFlag = std::make_shared<std::atomic<bool>>(false);
    StartJob(*this, ScanJob(scan, stopFlag));
}

bool App::CanContinueDeep() const {
    return job == None && hasResults && !source.recycleBin && scan && !scan->deep;
}

void App::ShowDeepHint() {
    widgets::SetOverlayDone(overlay, ProgressText::DeepHintTitle(rows.size()),
                            ProgressText::DeepHintDetail(source, rows.size()), L"정밀스캔");
    ShowWindow(overlay, SW_SHOWNA);
    SetWindowPos(overlay, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    Layout();
}

std::function<void()> App::DeepContinueJob(std::shared_ptr<Ntfs::ScanState> state,
                                           std::shared_ptr<std::atomic<bool>> stop) {
    return [state, stop] { Ntfs::DeepContinue(state, Ntfs::StopToken(stop)); };
}

void App::StartDeepContinue() {
    if (!CanContinueDeep())
        return;
    if (scan->clusterBitmap.empty()) {
        // Nothing kept to continue from: the deep scan runs from the beginning, with rows, filters
        // and counters reset as for a first scan (and the question before a scan of the Windows
        // disk asked again).
        deepRequested = true;
        StartScan(source);
        return;
    }
    // The same state goes on: its entries, log and bitmap stay, and the rows already shown stay
    // until the completion builds them again from the entries as they then stand.
    scan->deep = true;
    scan->finished.exchange(false);
    scan->stopped.exchange(false);
    scan->carveDone.exchange(0);
    scan->carveTotal.exchange(0);
    scan->carvedCount.exchange(0);
    scan->phase.exchange(Ntfs::ScanPhase::Carving);
    {
        Ntfs::ExclusiveLock hold(scan->lock);
        scan->message.clear();
    }
    rateTick = 0;
    stopRequested = false;
    job = Scan;
    HideInfoBar(*this);
    ShowRunningCard(*this, source.name + L" 정밀 스캔 중");
    Layout();
    InvalidateResultInfo();
    stopFlag = std::make_shared<std::atomic<bool>>(false);
    StartJob(*this, DeepContinueJob(scan, stopFlag));
}
