#include "ui/results/scan_completion.h"

#include <windows.h>

#include <new>
#include <stdexcept>

#include "storage/text_utils.h"
#include "storage/threads.h"
#include "ui/app/app.h"
#include "ui/app/wait_cursor.h"
#include "ui/results/recycle_restore.h"
#include "ui/results/scan_log.h"

namespace ScanRows {

Admission Admit(const Ntfs::Entry& entry, bool recycleBinSource) {
    if (!entry.isFolder && entry.size == 0)
        return Admission::Skip;
    if (!recycleBinSource && IsExcludedItem(entry.folder.Text(), entry.name, entry.isFolder))
        return Admission::Exclude;
    return Admission::Keep;
}

void Count(RowClasses& classes, const Ntfs::Entry& entry) {
    ++classes.made;
    if (entry.carved)
        ++classes.carved;
    if (entry.isFolder) {
        ++classes.folders;
        return;
    }
    if (entry.origin == Ntfs::EntryOrigin::LogFileCopy)
        ++classes.fromLogFile;
    if (entry.rating == Ntfs::Rating::NoLocation)
        ++classes.nameOnly;
    else if (entry.rating == Ntfs::Rating::Good)
        ++classes.good;
    else if (entry.rating == Ntfs::Rating::Medium)
        ++classes.medium;
    else
        ++classes.bad;
}

std::wstring MemoryNote(uint64_t entries, uint64_t made) {
    return L"메모리가 부족해 찾은 항목 " + GroupDigits(entries) + L"개 가운데 " + GroupDigits(made) +
           L"개만 목록에 보여 줍니다. 필요한 폴더만 골라 먼저 복구해 보세요.";
}

std::wstring BuildErrorNote(uint64_t entries, uint64_t made) {
    return L"목록을 만드는 중 오류가 나 찾은 항목 " + GroupDigits(entries) + L"개 가운데 " +
           GroupDigits(made) + L"개만 목록에 보여 줍니다.";
}

} // namespace ScanRows

namespace {

// Runs FocusScannedFolder on every way out of the completion, before the wait cursor goes.
class FocusGuard {
public:
    explicit FocusGuard(App& owner) : owner(owner) {}
    FocusGuard(const FocusGuard&) = delete;
    FocusGuard& operator=(const FocusGuard&) = delete;
    ~FocusGuard();

private:
    App& owner;
};

// Peeks the message queue at most every 250 ms so that the system does not report the window as
// hung during the long loops; nothing is taken out of the queue.
void KeepWindowAlive() {
    static DWORD keepAliveTick = 0;
    DWORD now = GetTickCount();
    if (now - keepAliveTick < 250)
        return;
    keepAliveTick = now;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD);
}

// The outcome of the row build that the later steps share.
struct RowBuild {
    RowClasses classes;
    std::wstring failure;
};

RowBuild BuildRows(App& owner) {
    Ntfs::ScanState& scan = *owner.scan;
    RowBuild build;
    bool recycleBin = owner.source.recycleBin;
    Ntfs::ExclusiveLock hold(scan.lock);
    build.failure = scan.message;
    std::vector<ResultRow>().swap(owner.rows);
    std::vector<uint32_t>().swap(owner.visibleRows);
    try {
        owner.rows.reserve(scan.entries.size());
    } catch (const std::bad_alloc&) {
        // The rows are appended without the reservation.
    }
    try {
        for (size_t i = 0; i < scan.entries.size(); ++i) {
            KeepWindowAlive();
            const Ntfs::Entry& entry = scan.entries[i];
            ScanRows::Admission admission = ScanRows::Admit(entry, recycleBin);
            if (admission == ScanRows::Admission::Exclude)
                ++build.classes.excluded;
            if (admission != ScanRows::Admission::Keep)
                continue;
            owner.rows.push_back(owner.MakeRow(entry, static_cast<uint32_t>(i)));
            ScanRows::Count(build.classes, entry);
        }
    } catch (const std::bad_alloc&) {
        if (build.failure.empty())
            build.failure = ScanRows::MemoryNote(scan.entries.size(), build.classes.made);
    } catch (const std::exception&) {
        // Whatever else breaks one row must not leave the window busy: the rows made so far stay
        // and the run is reported as cut short.
        if (build.failure.empty())
            build.failure = ScanRows::BuildErrorNote(scan.entries.size(), build.classes.made);
    }
    owner.rowsFed = static_cast<uint32_t>(scan.entries.size());
    return build;
}

// The filter controls and the list show only when there are rows to filter and list.
void ShowResultControls(App& owner) {
    bool any = !owner.rows.empty();
    owner.filterBarShown = any;
    for (HWND control : {owner.nameFilterEdit, owner.extButton, owner.dateButton, owner.ratingButton,
                         owner.clearFiltersButton})
        ShowWindow(control, any ? SW_SHOW : SW_HIDE);
    if (!any && owner.extPopup)
        ShowWindow(owner.extPopup, SW_HIDE);
    owner.Layout();
    ShowWindow(owner.resultList, any ? SW_SHOW : SW_HIDE);
}

void ShowOutcome(App& owner, const ScanSummary::Facts& facts) {
    ScanSummary::Message message = ScanSummary::Compose(facts);
    if (message.carryConsumed)
        owner.carryText.clear();
    if (message.form == ScanSummary::Form::Summary)
        widgets::ShowInfoWithTip(owner.infoBar, message.severity, message.title, message.text, message.tip,
                                 message.deepLink ? L"▶ 정밀스캔" : L"",
                                 message.deepLink ? owner.DeepScanAction() : nullptr);
    else
        owner.ShowMessage(message.severity, message.title, message.text, message.folder);
    if (message.deepHint)
        owner.ShowDeepHint();
    owner.InvalidateResultInfo();
}

std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(0, slash);
}

// Whether a file row lies in the folder of key or below it. A drive root's key already ends in
// its backslash, so it is not doubled.
bool FileRowUnder(const ResultRow& row, const std::wstring& key, const std::wstring& prefix) {
    if (row.isFolder)
        return false;
    std::wstring rowKey = FolderKey(*row.folder);
    return rowKey == key || rowKey.compare(0, prefix.size(), prefix) == 0;
}

bool AnyFileUnder(const App& owner, const std::wstring& key) {
    std::wstring prefix = !key.empty() && key.back() == L'\\' ? key : key + L'\\';
    for (const ResultRow& row : owner.rows) {
        KeepWindowAlive();
        if (FileRowUnder(row, key, prefix))
            return true;
    }
    return false;
}

// Reveals the folder a folder scan asked for, or says that nothing was deleted there.
void FocusScannedFolder(App& owner) {
    owner.cardToOpen = -1;
    std::wstring key = std::move(owner.folderToShow);
    std::wstring text = std::move(owner.folderToShowText);
    int card = owner.folderToShowCard;
    owner.folderToShow.clear();
    owner.folderToShowText.clear();
    owner.folderToShowCard = -1;
    if (key.empty() || card < 0 || !owner.CardShowsResults(card))
        return;
    if (!AnyFileUnder(owner, key))
        owner.ShowMessage(
            widgets::kSeverityInfo, L"\"" + text + L"\" 폴더에서는 삭제된 파일을 찾지 못했습니다",
            L"드라이브 전체에서 찾은 항목을 보여 드립니다. 아래 [정밀스캔]으로 빈 공간을 더 찾아볼 수 "
            L"있습니다.",
            L"");
}

FocusGuard::~FocusGuard() {
    try {
        FocusScannedFolder(owner);
    } catch (...) {
        // A failure here must not take the window down while the completion unwinds.
    }
}

} // namespace

std::function<void()> App::DeepScanAction() const {
    HWND window = hwnd;
    return [window] { PostMessageW(window, WM_COMMAND, ControlId::DeepScan, 0); };
}

void App::FinishScan() {
    WaitCursor wait(*this);
    FocusGuard focus(*this);
    KillTimer(hwnd, TimerPollJob);
    if (worker.Handle())
        worker.Join();
    job = None;
    ScanSummary::Facts facts;
    facts.stopped = stopRequested || scan->stopped.load();
    stopRequested = false;
    ScanLog::StepTimes times;
    times.at[0] = GetTickCount64();
    RowBuild build = BuildRows(*this);
    if (source.recycleBin)
        RecycleRestore::MarkItemDrives(*this);
    times.at[1] = GetTickCount64();

    ScanLog::Header header{source.name, sourceLabel, build.classes.made, build.failure};
    facts.logPath = ScanLog::WriteBesideProgram(ScanLog::Text(*scan, header));
    times.at[2] = GetTickCount64();

    BuildExtensionStats();
    shownRow = -1;
    times.at[3] = GetTickCount64();
    Refilter();
    times.at[4] = GetTickCount64();
    ShowWindow(overlay, SW_HIDE);
    SetBusyControls(false);
    EnableWindow(deepButton, CanContinueDeep());
    InvalidateRect(hwnd, &listRect, FALSE);
    ShowResultControls(*this);
    times.at[5] = GetTickCount64();
    times.at[6] = GetTickCount64();
    ScanLog::AppendStepTimes(facts.logPath, times);

    facts.failure = build.failure;
    facts.logFolder = facts.logPath.empty() ? L"" : FolderOf(facts.logPath);
    facts.rows = build.classes;
    {
        Ntfs::ExclusiveLock hold(scan->lock);
        facts.raisedToGood = scan->raisedToGood;
    }
    facts.restorePointMatches = scan->restorePointMatches;
    facts.readFailures = scan->readFailures.load();
    facts.deep = scan->deep;
    facts.source = &source;
    facts.carryText = carryText;
    facts.canContinueDeep = CanContinueDeep();
    ShowOutcome(*this, facts);
}
