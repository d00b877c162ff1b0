// The main window and the program's workflow in one class with a single global instance (`app`).
// It owns every child window of the main window, the running job's state, the result rows with
// their filters and the small pieces of interaction state. User-interface thread only; other
// threads reach it only through posted messages.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/drive_list.h"
#include "storage/run_states.h"
#include "storage/threads.h"
#include "ui/app/drive_info.h"
#include "ui/app/tab_state.h"
#include "ui/folders/folder_trees.h"
#include "ui/results/result_row.h"
#include "ui/widgets/info_bar.h"

// Window messages of the main window (with MsgPanelColor, MsgRelayout of widgets/messages.h,
// Update::MsgUpdaterState and MsgDiskList of storage/drive_list.h).
constexpr UINT MsgShowRow = WM_APP + 52;          // wParam: row index into App::rows
constexpr UINT MsgSelectionChanged = WM_APP + 53; // the result list's selection changed
constexpr UINT MsgCardTreeExpanded = WM_APP + 56; // the inline folder tree expanded an item

// Timers of the main window.
constexpr UINT_PTR TimerPollJob = 1;
constexpr UINT_PTR TimerShowRow = 2;
constexpr UINT_PTR TimerUpdatingTimeout = 3;
constexpr UINT_PTR TimerUpdateCheck = 4;
constexpr UINT_PTR TimerFinishScan = 5; // the next steps of a scan completion under way

// Control ids of the main window's children.
namespace ControlId {
constexpr int ThemeButton = 107;
constexpr int CardList = 110;
constexpr int ResultList = 111;
constexpr int ExplorerTree = 112;
constexpr int NameFilter = 113;
constexpr int ExtensionButton = 114;
constexpr int ClearFilters = 115;
constexpr int DestDriveButton = 118;
constexpr int DestEdit = 119;
constexpr int Browse = 120;
constexpr int RecoverChosen = 121;
constexpr int RecoverAll = 122;
constexpr int OpenDest = 123;
constexpr int ViewButton = 440;
constexpr int DeepScan = 443;
constexpr int DateButton = 460;
constexpr int CardTree = 461;
constexpr int RatingButton = 462;
} // namespace ControlId

// A scan completion under way (ui/results/scan_completion.cpp).
struct ScanFinishing;

class App {
public:
    // The running job (values of job).
    enum JobKind : int { None = 0, Scan = 1, Recover = 2, Imaging = 3 };

    App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // Waits for a job thread that is still held (normally the closing sequence joined it).
    ~App();

    // Creates, places and shows the main window; hwnd stays null when it cannot be created.
    void CreateMainWindow(int showCommand);
    // The window procedure of "KelvoraMain": routes every message to the global instance.
    static LRESULT CALLBACK StaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);

    // The deferred start-up that follows the user agreement; runs once.
    void AfterAgreement();

    // Update handling: the badge's question, the check thread's states (MsgUpdaterState), the
    // download behind the "updating" popup and hiding that popup.
    void PromptUpdate();
    void OnUpdaterState(int state);
    void StartUpdateDownload();
    void HideUpdatingOverlay();

    // Child windows and layout.
    void CreateControls();
    void Layout();
    COLORREF PanelColorFor(HWND child);

    // Caption, system menu and view mode.
    LRESULT OnNcCalcSize(WPARAM wParam, LPARAM lParam);
    LRESULT OnNcHitTest(LPARAM lParam);
    LRESULT OnNcActivate(WPARAM wParam);
    LRESULT OnNcButton(UINT message, WPARAM wParam, LPARAM lParam);
    // Caption-button parts of the mouse messages; true when the message was handled.
    void CaptionMouseMove(POINT point);
    bool CaptionButtonDown();
    bool CaptionButtonUp(POINT point);
    void CaptionMouseLeave();
    RECT CaptionButtonRect(int index);
    void DrawCaption(HDC dc);
    UINT ShowSystemMenu(int x, int y);
    void SetViewMode(bool namesOnly, bool store);
    void ShowViewMenu();

    // Painting and themes.
    void Paint(HDC dc);
    void DrawStatusBar(HDC dc);
    void ApplyTheme();
    void ShowThemeMenu();

    // Messages in the information bar.
    void ShowMessage(widgets::Severity severity, const std::wstring& title, const std::wstring& text,
                     const std::wstring& folder);
    void ShowTabHelp();
    void InvalidateResultInfo();

    // The status bar's left and right texts.
    std::wstring StatusText();
    std::wstring SelectionText();
    // Whether any result filter is set.
    bool FiltersActive() const;
    // The selected card of the card list, or null.
    const DriveInfo* SelectedDrive();

    // The card list: its cards built from the system's drives and disks, their rows and drawing.
    void RefreshDriveCards();
    void RefreshDiskCards();
    // Refills the list from cards and selects the last card whose path equals path exactly.
    void FillCardList(const std::wstring& path);
    bool CardHasLiveTree(int index);
    bool CardHasTreeIcon(int index);
    // Whether the card is the source of the result rows shown now.
    bool CardShowsResults(int index);
    // LBN_SELCHANGE and LBN_DBLCLK of the card list.
    void OnCardListCommand(int code);
    void MeasureCard(MEASUREITEMSTRUCT& item);
    void DrawCard(const DRAWITEMSTRUCT& item);
    // Moves the tree-icon tip of the card list to rect (list coordinates; empty takes it away).
    void SetCardTipRect(const RECT& rect);

    // The closing sequence of WM_CLOSE.
    void Close();
    // Opens the destination folder (or its nearest existing parent) in Explorer.
    void OpenDestination();
    // The destination of a recovery. RefreshDestinations rebuilds the candidate drives (never a
    // drive being recovered from), fills an empty or forbidden destination box and checks it;
    // CheckDestination sets destOk, destStatus, the free-space figures and the drive button's
    // caption from the box's text and returns destOk. Commands 118 (drive menu), 120 (folder
    // picker) and the notifications of the box (119) come to the last three.
    void RefreshDestinations();
    bool CheckDestination();
    void ShowDestinationMenu();
    void BrowseDestination();
    void OnDestEditCommand(int code);

    // Scan completion: turns the finished run of scan into result rows, writes the scan log and
    // shows the outcome. Called by PollJob once the run's finished flag is set. A large run
    // completes in steps of about 80 ms, the next ones on timer 5 (ContinueFinishScan), so that
    // the window keeps handling its messages; the job ends with the last step.
    void FinishScan();
    void ContinueFinishScan();
    // The summary link's action: posts the deep-scan command (443) to the main window.
    std::function<void()> DeepScanAction() const;

    // Starting scans: a card of the card list, any card, and the deep continuation of a finished
    // quick scan. Every start refuses while a job runs.
    void ScanCard(int index);
    void StartScan(const DriveInfo& card);
    // Whether the finished quick scan of this tab can go on as a deep scan.
    bool CanContinueDeep() const;
    // Puts the finished progress card into its done state with the deep-scan suggestion.
    void ShowDeepHint();
    void StartDeepContinue();
    // The body of a scan job: runs the engine's scan with its own references to both.
    static std::function<void()> ScanJob(std::shared_ptr<Ntfs::ScanState> state,
                                         std::shared_ptr<std::atomic<bool>> stop);
    // The body of a deep continuation on the finished quick scan's state, likewise.
    static std::function<void()> DeepContinueJob(std::shared_ptr<Ntfs::ScanState> state,
                                                 std::shared_ptr<std::atomic<bool>> stop);

    // Disk imaging from the format tab: the create-image card's start (disk menu, destination and
    // its checks), the image file picker (save or open; empty when cancelled), the scan of an image
    // file, the end of a run on the UI thread, and the job's body with its own references.
    void StartImaging();
    std::wstring PickImageFile(bool save, const std::wstring& defaultName);
    void ScanImageFile(const std::wstring& path);
    void FinishImaging();
    static std::function<void()> ImagingJob(std::wstring sourcePath, std::wstring imagePath,
                                            std::shared_ptr<Ntfs::ImageState> state,
                                            std::shared_ptr<std::atomic<bool>> stop);

    // Following the running job on timer 1: progress texts, row feeding and the hand-over to the
    // finish step; stopping it; the controls a running job disables.
    void PollJob();
    void FeedRows();
    void Stop();
    void SetBusyControls(bool busy);
    void ShowProgressOverlay(bool show);

    // Result rows and their cells: a row made from an entry of the tab's scan, the per-extension
    // icon and type name (cached for the window's life), the virtual list's texts and colours, and
    // the selection totals of the status bar.
    ResultRow MakeRow(const Ntfs::Entry& entry, uint32_t index);
    int32_t ExtensionIcon(const std::wstring& ext, bool isFolder);
    const std::wstring& ExtensionTypeName(const std::wstring& ext, bool isFolder);
    void RowText(NMLVDISPINFOW& info);
    LRESULT RowColor(NMLVCUSTOMDRAW& draw);
    void UpdateSelectionTotals();
    // The result list's notifications that the rows answer; false leaves the notification to others.
    bool OnResultListNotify(NMHDR& header, LRESULT& result);

    // The visible rows: the filter predicate, the rebuild with its sort, the header's column click
    // and sort mark.
    bool RowPasses(const ResultRow& row);
    void Refilter();
    void SortRows();
    void OnColumnClick(int column);
    void UpdateSortArrows();

    // The tabs: exchanging the live members with a tab's slot, and the switch a tab click asks for
    // (refused while a job runs).
    void SwapTabState(TabState& slot);
    void SwitchTab(int newTab);

    // The right panel's tabs (0 the explorer folder tree, 1 the preview) and the row shown in it:
    // ShowRow takes MsgShowRow, PreviewRow previews one row (or clears the pane for none), and
    // PreviewTempFolder is where temporary copies may go, off every scanned drive (empty: nowhere).
    void SwitchRightTab(int newTab);
    void ShowRow(size_t row);
    void PreviewRow(size_t row);
    std::wstring PreviewTempFolder();

    // The filter bar: its visibility, the name patterns, the extension statistics with their
    // check-list popup, the recoverability menu, the deleted-date menu with its custom range, and
    // clearing every filter. OnFilterCommand takes the bar's WM_COMMAND (false: not one of its ids).
    bool OnFilterCommand(int id, int code);
    void ShowFilterBar(bool show);
    void ApplyNameFilter();
    void BuildExtensionStats();
    void UpdateExtensionButton();
    void UpdateRecoverabilityButton();
    void OnExtensionButton();
    void ShowExtensionPopup();
    void FillExtensionPopup();
    void SetAllExtensions(bool check);
    void ShowRecoverabilityMenu();
    void SetDateFilter(int mode);
    void UpdateDateButton();
    void ShowDateMenu();
    // Shows the custom-range dialog; true when the user confirmed a range (then in customFrom/To).
    bool PickDateRange();
    void ClearFilters();

    // Recovering: the commands that turn the chosen rows, all visible rows or one found folder into
    // entry indexes and check them; the start of the recovery job; its completion on the UI thread.
    void RecoverChosen(bool all);
    void RecoverFolder(std::wstring folder);
    // Bytes of the chosen file rows and of every file row below a chosen folder row (all rows).
    uint64_t ChosenSize(const std::vector<uint32_t>& rowIndexes);
    // Assumes that no job runs; keepFolder is empty except for the recovery of one found folder.
    void StartRecover(std::vector<uint32_t> entries, const std::wstring& destination,
                      std::wstring keepFolder);
    // The body of a recovery job: runs the engine's recovery once with its own references.
    static std::function<void()> RecoverJob(std::shared_ptr<Ntfs::ScanState> state,
                                            std::shared_ptr<Ntfs::RecoverState> recovery,
                                            std::vector<uint32_t> entries, std::wstring destination,
                                            std::shared_ptr<std::atomic<bool>> stop, std::wstring keepFolder);
    void FinishRecover();

    // The recycle-bin view: the row menu's restore command, which moves the chosen items back to
    // the folders they were deleted from and scans the bins again.
    void ShowRowMenu();
    void RestoreFromRecycleBin();
    // Puts the selected rows' names (or with withFolder their original full paths) on the clipboard.
    void CopySelectedNames(bool withFolder);
    // The result link's action: opens the result window on its own copy of the results each time.
    static std::function<void()>
    ShowResultsAction(HWND owner, std::shared_ptr<const std::vector<Ntfs::RecoverState::Result>> results,
                      std::wstring destination);

    // The explorer folder tree of the right panel: the found folders from the rows, the top level
    // rebuilt at start, after a scan and on a tab switch, children filled when first expanded, the
    // reveal of a folder (selects it without filtering the list), drawing, menu and notifications
    // (OnExplorerTreeNotify: false when the notification is not one the tree answers).
    void CollectFoundFolders();
    void BuildExplorerTree();
    HTREEITEM AddExplorerItem(HTREEITEM parent, const std::wstring& text, const std::wstring& path,
                              bool foundOnly, int image, int selectedImage);
    void ExpandExplorerItem(HTREEITEM item);
    void CollapseSiblings(HTREEITEM item);
    void SelectExplorerFolder(const std::wstring& folder);
    LRESULT ExplorerTreeCustomDraw(NMTVCUSTOMDRAW& draw);
    LRESULT DrawExplorerItem(NMTVCUSTOMDRAW& draw);
    void ShowExplorerTreeMenu();
    bool OnExplorerTreeNotify(NMHDR& header, LRESULT& result);
    // The inline folder tree under a card: the list row of a card, the results tree's folder map
    // from the rows or the live folders of a drive, opening and closing under a card, the
    // placeholder rows it lies over and its placement, the reveal of a found folder (which filters
    // the list), the scan of one live folder, drawing, menu and notifications.
    int CardToListIndex(int card) const;
    int CardOrderKey(const std::wstring& key) const;
    void BuildResultFolders();
    void BuildLiveFolders(int card);
    void ListSubfolders(const std::wstring& key);
    HTREEITEM AddCardTreeItem(HTREEITEM parent, const std::wstring& key);
    void ExpandCardTreeItem(HTREEITEM item);
    void ToggleCardTree(int card);
    void SyncCardTreeRows();
    void PlaceCardTree();
    void SelectCardTreeFolder(const std::wstring& key);
    void ScanFolder(int card, const std::wstring& path);
    LRESULT CardTreeCustomDraw(NMTVCUSTOMDRAW& draw);
    void ShowCardTreeMenu();
    bool OnCardTreeNotify(NMHDR& header, LRESULT& result);
    // The card list's hover: invalidates the old and the new hot row.
    void SetHotCard(int row);

    // Members, in the order of the window's catalogue.
    HINSTANCE instance = nullptr;
    HWND hwnd = nullptr;
    bool startedAfterUpdate = false;
    bool afterAgreementDone = false;
    HWND themeButton = nullptr;
    HWND cardList = nullptr;
    HWND resultList = nullptr;
    HWND explorerTree = nullptr;
    HWND nameFilterEdit = nullptr;
    HWND extButton = nullptr;
    HWND clearFiltersButton = nullptr;
    HWND infoBar = nullptr;
    HWND overlay = nullptr;
    HWND destDriveButton = nullptr;
    HWND destEdit = nullptr;
    HWND browseButton = nullptr;
    HWND recoverChosenButton = nullptr;
    HWND recoverAllButton = nullptr;
    HWND openDestButton = nullptr;
    uint64_t destFree = 0;
    uint64_t destTotal = 0;
    HWND extPopup = nullptr;
    HWND extPopupList = nullptr;
    HWND banner = nullptr;
    HWND updatingOverlay = nullptr;
    HWND dateButton = nullptr;
    HWND ratingButton = nullptr;
    HWND previewPane = nullptr;
    HWND cardTree = nullptr;
    HWND cardTip = nullptr;
    int rightTab = 0;
    int tab = 0;
    RECT tabStripRect = {};
    RECT tabRects[2] = {};
    int hotTab = -1;
    int hotRightTab = -1;
    HWND mainTip = nullptr;
    HWND destTip = nullptr;
    RECT guideRect = {};
    bool guideHot = false;
    RECT badgeRect = {};
    bool badgeHot = false;
    bool updateAvailable = false;
    bool updateRequested = false;
    bool updateStateKnown = false;
    bool settingTextGuard = false;
    int rightTabIcons[2] = {};
    RECT rightTabRects[2] = {};
    int shownRow = -1;
    int dateMode = 0;
    uint64_t dateFrom = 0;
    uint64_t dateTo = 0;
    int placeholderRows = 0;
    int placeholderHeight = 0;
    int lastCardRow = -1;
    HWND hotEdit = nullptr;
    HIMAGELIST systemImageList = nullptr;
    RECT captionRect = {};
    RECT cardPanelRect = {};
    RECT resultPanelRect = {};
    RECT rightPanelRect = {};
    RECT bottomPanelRect = {};
    RECT statusRect = {};
    RECT headingRect = {};
    RECT listRect = {};
    RECT nameFilterFrame = {};
    RECT destEditFrame = {};
    RECT cardHeadRect = {};
    RECT cardFootRect = {};
    RECT rightHeadRect = {};
    RECT destStatusRect = {};
    RECT destLabelRect = {};
    bool filterBarShown = false;
    int theme = 2;
    RECT captionBar = {};
    int hotCaptionButton = -1;
    int pressedCaptionButton = -1;
    bool leaveTracked = false;
    bool windowActive = true;
    HICON captionIcon = nullptr;
    HWND deepButton = nullptr;
    HWND viewButton = nullptr;
    bool namesOnlyView = false;
    int detailsNameWidth = 300;
    bool deepRequested = false;
    int pendingRow = -1;
    HBRUSH backBrush = nullptr;
    HBRUSH panelBrush = nullptr;
    HBRUSH fieldBrush = nullptr;
    std::vector<DriveInfo> cards;
    bool hasResults = false;
    DriveInfo source;
    JobKind job = None;
    WorkerThread worker;
    std::shared_ptr<std::atomic<bool>> stopFlag;
    std::shared_ptr<Ntfs::ScanState> scan;
    std::shared_ptr<Ntfs::RecoverState> recover;
    std::shared_ptr<Ntfs::ImageState> image; // the last imaging run, kept until the next one
    std::wstring imagePath;                  // its image file
    std::wstring imageSourceName;            // its source disk's card name
    bool stopRequested = false;
    uint32_t rowsFed = 0;
    uint32_t rateTick = 0;
    uint64_t rateStartDone = 0;
    uint32_t verifyTick = 0;
    std::wstring recoverDestination;
    std::wstring sourceLabel;
    int busyDepth = 0;
    bool updateOverlayShown = false;
    std::vector<ResultRow> rows;
    std::vector<uint32_t> visibleRows;
    int sortColumn = -1;
    bool sortAscending = true;
    std::vector<std::wstring> namePatterns;
    std::set<std::wstring> chosenExtensions;
    std::wstring folderFilter;
    int ratingFilter = -1;
    uint64_t selectedCount = 0;
    uint64_t selectedBytes = 0;
    bool selectionMsgPending = false;
    std::map<std::wstring, int32_t> iconCache;
    std::map<std::wstring, std::wstring> typeNameCache;
    int folderIcon = 0;
    int openFolderIcon = 0;
    bool destOk = false;
    std::wstring destStatus;
    std::vector<std::wstring> destDrives;
    bool settingDestGuard = false;
    std::unique_ptr<DiskList> diskList;
    uint32_t diskListGeneration = 0;
    std::wstring lastImageFile;
    bool cardTreeOpen = false;
    int cardTreeCard = -1;
    int hotCard = -1;
    bool hotCardArrow = false;
    bool hotCardTreeIcon = false;
    int cardToOpen = -1;
    std::wstring folderToShow;
    std::wstring folderToShowText;
    int folderToShowCard = -1;
    std::wstring carryText;
    std::vector<ExtensionStat> extStats;
    HWND extSelectAllButton = nullptr;
    HWND extClearAllButton = nullptr;
    bool popupFilling = false;
    uint32_t popupHiddenTick = 0;
    SYSTEMTIME customFrom = {}; // the last confirmed custom date range (local dates); year 0 before
    SYSTEMTIME customTo = {};
    bool cardTreeSilent = false;
    bool dragSelecting = false; // a drag selection over the result list runs
    bool dragAdditive = false;  // it began with Ctrl held: rows selected before stay
    int dragAnchor = -1;        // the list item where it began
    int dragLast = -1;          // the item it last reached
    TabState tabs[2];           // the hidden tab's state; the shown tab's slot is not read
    // A scan completion under way, else null.
    std::shared_ptr<ScanFinishing> scanFinishing;
    // Folder key -> that folder's child folders among the found items (lower-cased name -> name).
    std::map<std::wstring, std::map<std::wstring, std::wstring>> foundFolders;
    std::vector<ExplorerDrive> explorerDrives; // read once per card refresh
    std::vector<ExplorerNode> explorerNodes;
    std::wstring explorerSelection; // key of the folder last revealed by SelectExplorerFolder
    bool explorerBusy = false;
    int explorerRedrawHold = 0;
    std::unordered_map<std::wstring, CardFolder, FolderKeyHash> resultFolders; // by folder key
    std::vector<std::wstring> cardTreeRoots; // keys of the inline tree's top level, in display order
    std::vector<std::wstring> cardTreePaths; // key of every inserted inline-tree item (its lParam)
    bool cardTreeLive = false;               // the open (or last) inline tree lists live folders
    bool cardListLeaveTracked = false;
    RECT cardTipRect = {}; // the rectangle of the card tip's action-button tool
};

// Starts a detached-to-be update check thread with a new request; returns its handle (the caller
// closes it) or null, in which case the request was freed.
HANDLE StartUpdateCheck(HWND window, UINT message, bool checkOnly);

// Opens the recovery result window over owner with its own copy of results (replacing an open
// one); folder is the recovery destination that its "open folder" button shows.
void ShowResultsWindow(HWND owner, const std::wstring& folder,
                       std::vector<Ntfs::RecoverState::Result> results);

// The one main window of the process.
extern App app;

// The label of a card's action button.
std::wstring CardActionLabel(const DriveInfo& card);
// Where a card row's action button and folder-tree icon lie, in the list's client coordinates;
// drawing and mouse handling both use them, so they always agree.
void CardButtonRect(const RECT& row, const std::wstring& label, RECT& button);
void CardTreeIconRect(const RECT& row, RECT& icon);
