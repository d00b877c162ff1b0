#include "ui/results/scan_completion.h"

#include <windows.h>

#include <new>
#include <stdexcept>

#include "storage/text_utils.h"
#include "storage/threads.h"
#include "ui/app/app.h"
#include "ui/app/keep_alive.h"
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

// A completion step of many rows works for about this long before the window handles its other
// messages; a further step starts in the same message only while less than kStartBudget ms have
// passed, so that no message of the window takes much longer than 250 ms. A small run completes
// within the call to FinishScan.
constexpr DWORD kStepBudget = 80;
constexpr DWORD kStartBudget = 40;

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

// The outcome of the row build that the later steps share.
struct RowBuild {
    RowClasses classes;
    std::wstring failure;
};

// The steps of a completion, in their order.
enum class FinishStep { Rows, Log, Refilter, Folders, Show };

} // namespace

// A scan completion under way: what its steps share from the first to the last. Member order
// matters: the focus guard runs before the wait cursor is released.
struct ScanFinishing {
    explicit ScanFinishing(App& owner) : wait(owner), focus(owner) {}
    WaitCursor wait;
    FocusGuard focus;
    FinishStep step = FinishStep::Rows;
    size_t nextEntry = 0; // the first entry the row build has not looked at
    RowBuild build;
    ScanSummary::Facts facts;
    ScanLog::StepTimes times;
};

namespace {

// Clears the rows (releasing their storage) and empties the list, which shows nothing until the
// new rows are filtered; reserves room for one row per entry when memory allows.
void StartRows(App& owner, ScanFinishing& finishing) {
    Ntfs::ExclusiveLock hold(owner.scan->lock);
    finishing.build.failure = owner.scan->message;
    SendMessageW(owner.resultList, LVM_SETITEMCOUNT, 0, 0);
    std::vector<ResultRow>().swap(owner.rows);
    std::vector<uint32_t>().swap(owner.visibleRows);
    try {
        owner.rows.reserve(owner.scan->entries.size());
    } catch (const std::bad_alloc&) {
        // The rows are appended without the reservation.
    }
}

// Makes rows from the entries until all are done or the step's time is up; true when all are.
// The lock is held for one call, not across messages: a preview worker that waits for it meanwhile
// only copies entries, which no longer change after the join.
bool BuildRows(App& owner, ScanFinishing& finishing, DWORD start) {
    Ntfs::ScanState& scan = *owner.scan;
    RowBuild& build = finishing.build;
    bool recycleBin = owner.source.recycleBin;
    Ntfs::ExclusiveLock hold(scan.lock);
    size_t& i = finishing.nextEntry;
    try {
        for (; i < scan.entries.size(); ++i) {
            if (GetTickCount() - start >= kStepBudget)
                return false;
            KeepAlive();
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
    return true;
}

// The filter controls show only when there are rows to filter; the list is shown at the end of the
// step.
void ShowResultControls(App& owner) {
    bool any = !owner.rows.empty();
    owner.filterBarShown = any;
    for (HWND control : {owner.nameFilterEdit, owner.extButton, owner.dateButton, owner.ratingButton,
                         owner.clearFiltersButton})
        ShowWindow(control, any ? SW_SHOW : SW_HIDE);
    if (!any && owner.extPopup)
        ShowWindow(owner.extPopup, SW_HIDE);
    owner.Layout();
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

// The scan log with the row count, then the extension counts.
void WriteLog(App& owner, ScanFinishing& finishing) {
    const RowBuild& build = finishing.build;
    ScanLog::Header header{owner.source.name, owner.sourceLabel, build.classes.made, build.failure};
    finishing.facts.logPath = ScanLog::WriteBesideProgram(ScanLog::Text(*owner.scan, header));
    finishing.times.at[2] = GetTickCount64();
    owner.BuildExtensionStats();
    // The inline tree's folders are built again from the new rows when it opens.
    owner.resultFolders.clear();
    owner.cardTreeRoots.clear();
    owner.shownRow = -1;
    finishing.times.at[3] = GetTickCount64();
}

// The last step, in one message: the job ends, the window leaves its busy state, shows the list
// and its filters and the outcome. No input is handled between the job's end and the outcome.
void ShowResults(App& owner, ScanFinishing& finishing) {
    // The filter bar and the information bar each change the list's size here: Wine takes about
    // a tenth of a second for every resize of a visible list and a few milliseconds for a hidden
    // one, which is drawn once when it is shown again, in a paint message of its own.
    ShowWindow(owner.resultList, SW_HIDE);
    owner.job = App::None;
    ShowWindow(owner.overlay, SW_HIDE);
    owner.SetBusyControls(false);
    EnableWindow(owner.deepButton, owner.CanContinueDeep());
    InvalidateRect(owner.hwnd, &owner.listRect, FALSE);
    ShowResultControls(owner);
    owner.BuildExplorerTree();
    finishing.times.at[6] = GetTickCount64();
    ScanSummary::Facts& facts = finishing.facts;
    ScanLog::AppendStepTimes(facts.logPath, finishing.times);

    facts.failure = finishing.build.failure;
    facts.logFolder = facts.logPath.empty() ? L"" : FolderOf(facts.logPath);
    facts.rows = finishing.build.classes;
    {
        Ntfs::ExclusiveLock hold(owner.scan->lock);
        facts.raisedToGood = owner.scan->raisedToGood;
    }
    facts.restorePointMatches = owner.scan->restorePointMatches;
    facts.readFailures = owner.scan->readFailures.load();
    facts.deep = owner.scan->deep;
    facts.source = &owner.source;
    facts.carryText = owner.carryText;
    facts.canContinueDeep = owner.CanContinueDeep();
    ShowOutcome(owner, facts);
    ShowWindow(owner.resultList, owner.rows.empty() ? SW_HIDE : SW_SHOW);
}

// Runs the completion's next step; true when it was the last.
bool RunStep(App& owner, ScanFinishing& finishing, DWORD start) {
    switch (finishing.step) {
    case FinishStep::Rows:
        if (!BuildRows(owner, finishing, start))
            return false;
        if (owner.source.recycleBin)
            RecycleRestore::MarkItemDrives(owner);
        finishing.times.at[1] = GetTickCount64();
        finishing.step = FinishStep::Log;
        return false;
    case FinishStep::Log:
        WriteLog(owner, finishing);
        finishing.step = FinishStep::Refilter;
        return false;
    case FinishStep::Refilter:
        owner.Refilter();
        finishing.times.at[4] = GetTickCount64();
        finishing.step = FinishStep::Folders;
        return false;
    case FinishStep::Folders:
        // A step of its own: at 100,000 rows it takes about a tenth of a second.
        owner.CollectFoundFolders();
        finishing.times.at[5] = GetTickCount64();
        finishing.step = FinishStep::Show;
        return false;
    case FinishStep::Show:
        ShowResults(owner, finishing);
        return true;
    }
    return true;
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
        KeepAlive();
        if (FileRowUnder(row, key, prefix))
            return true;
    }
    return false;
}

// Reveals the folder a folder scan asked for, or says that nothing was deleted there.
void FocusScannedFolder(App& owner) {
    int open = owner.cardToOpen;
    owner.cardToOpen = -1;
    if (open >= 0 && owner.CardShowsResults(open) && !(owner.cardTreeOpen && owner.cardTreeCard == open))
        owner.ToggleCardTree(open);
    std::wstring key = std::move(owner.folderToShow);
    std::wstring text = std::move(owner.folderToShowText);
    int card = owner.folderToShowCard;
    owner.folderToShow.clear();
    owner.folderToShowText.clear();
    owner.folderToShowCard = -1;
    if (key.empty() || card < 0 || !owner.CardShowsResults(card))
        return;
    if (AnyFileUnder(owner, key)) {
        if (!(owner.cardTreeOpen && owner.cardTreeCard == card))
            owner.ToggleCardTree(card);
        owner.SelectCardTreeFolder(key);
        return;
    }
    owner.ShowMessage(widgets::kSeverityInfo, L"\"" + text + L"\" 폴더에서는 삭제된 파일을 찾지 못했습니다",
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
    KillTimer(hwnd, TimerPollJob);
    if (worker.Handle())
        worker.Join();
    auto finishing = std::make_shared<ScanFinishing>(*this);
    finishing->facts.stopped = stopRequested || scan->stopped.load();
    stopRequested = false;
    finishing->times.at[0] = GetTickCount64();
    StartRows(*this, *finishing);
    scanFinishing = std::move(finishing);
    ContinueFinishScan();
}

void App::ContinueFinishScan() {
    KillTimer(hwnd, TimerFinishScan);
    if (!scanFinishing)
        return;
    // Held here too: the last step drops the member, and the guards run when this call ends.
    std::shared_ptr<ScanFinishing> finishing = scanFinishing;
    DWORD start = GetTickCount();
    try {
        while (!RunStep(*this, *finishing, start)) {
            if (GetTickCount() - start >= kStartBudget) {
                // A timer, not a posted message: input and painting come first.
                SetTimer(hwnd, TimerFinishScan, USER_TIMER_MINIMUM, nullptr);
                return;
            }
        }
    } catch (...) {
        // An unexpected failure still ends the job, so that the window does not stay busy.
        job = None;
        scanFinishing.reset();
        throw;
    }
    scanFinishing.reset();
}
