/*
 * Receives the main window's messages and passes each to the App method or local helper that
 * answers it. WndProc is the single entry: a handled message returns at once, and whatever breaks
 * out of the switch ends in DefWindowProcW. The helpers keep no state of their own; they read and
 * write App's fields, such as the hot flags, the running job and the busy depth. Closing has a
 * fixed order: settings and the last update check first, then the worker thread, then the preview,
 * and the window itself last.
 */
#include <windows.h>

#include <windowsx.h>

#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/app/banner.h"
#include "ui/folders/settings.h"
#include "ui/preview/preview.h"
#include "ui/widgets/gdi_scope.h"
#include "ui/widgets/messages.h"
#include "ui/widgets/overlay.h"
#include "ui/widgets/palette.h"
#include "ui/windows/scan_help.h"
#include "update/updater.h"

namespace {

// The macros keep the sign of each half, so a point left of or above the client area stays
// negative; a plain LOWORD would turn -1 into 65535.
POINT PointOf(LPARAM lParam) {
    return {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

// The index of the rectangle that holds the point, or -1.
int HitIndex(const RECT (&rects)[2], POINT point) {
    // PtInRect leaves out the right and bottom edges, so two rectangles that touch do not both
    // claim a point on their border.
    for (int i = 0; i < 2; ++i)
        if (PtInRect(&rects[i], point))
            return i;
    return -1;
}

void WriteUpdateAvailable(DWORD value) {
    WriteSetting(L"UpdateAvailable", REG_DWORD, &value, sizeof value);
}

// The closing window's last silent check: its answer is kept for the next start.
void LastUpdateCheck(HWND window) {
    // Hidden first, because the wait below blocks this thread for up to 8 seconds and the window
    // could not repaint meanwhile.
    ShowWindow(window, SW_HIDE);
    // Cleared so that the answer of an earlier check is not read below as the answer of this one.
    Update::LastState.exchange(0);
    HANDLE thread = StartUpdateCheck(nullptr, 0, true);
    if (!thread)
        return;
    WaitForSingleObject(thread, 8000);
    CloseHandle(thread);
    int state = Update::LastState.load();
    // Any other state, such as no answer within the wait, leaves the stored setting as it was.
    if (state == Update::NewerExists)
        WriteUpdateAvailable(1);
    else if (state == Update::UpToDate)
        WriteUpdateAvailable(0);
}

// Waits for the job thread in short slices and cancels its blocking device call before each, so
// that a read that blocks again on a failing disk cannot keep a hidden process alive.
void StopWorker(WorkerThread& worker, const std::shared_ptr<std::atomic<bool>>& stopFlag) {
    // Raised before the first cancel, so the job thread finds the flag set when its interrupted
    // call returns.
    if (stopFlag)
        stopFlag->exchange(true);
    // Cancelling reaches only a call that is blocked at that moment, hence a new attempt every 100
    // ms. The loop has no overall limit; it ends on any wait result other than a timeout, a failed
    // wait included.
    do
        CancelSynchronousIo(worker.Handle());
    while (WaitForSingleObject(worker.Handle(), 100) == WAIT_TIMEOUT);
    worker.Join();
}

// The nearest existing folder of a destination text: its parent folders in turn, then the root of
// its drive letter; empty when the text gives neither.
std::wstring ExistingFolderOf(std::wstring text) {
    // Each pass returns or shortens the text, so the loop ends. With neither folder present,
    // "D:\Out\New" is cut at index 6 to "D:\Out" and then at index 2 to "D:". A path to a file
    // moves on to its parent in the same way.
    while (!text.empty()) {
        DWORD attributes = GetFileAttributesW(text.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return text;
        size_t slash = text.rfind(L'\\');
        // The bound of 2 keeps the two leading backslashes of a network path from being cut.
        // "\\server\share" becomes "\\server", whose last backslash is at index 1; its second
        // character is no colon, so the result is empty.
        if (slash != std::wstring::npos && slash >= 2) {
            text.erase(slash);
            continue;
        }
        if (text.size() >= 2 && text[1] == L':')
            return text.substr(0, 2) + L"\\";
        return {};
    }
    return text;
}

} // namespace

std::wstring App::StatusText() {
    if (!hasResults) {
        // One card is left out of the count, so five cards read as four drives. The test for an
        // empty list keeps the unsigned subtraction from wrapping to a huge number.
        size_t drives = cards.empty() ? 0 : cards.size() - 1;
        return L"드라이브 " + std::to_wstring(drives) +
               L"개 · 스캔할 드라이브를 더블클릭하세요 (휴지통은 한 번 클릭)";
    }
    // Indexed by the job value, so the order must follow the job constants. A job outside Scan to
    // Imaging takes the entry for None; a new job needs both a label here and a wider range below.
    static const wchar_t* const kJobLabels[] = {L" · ", L" 스캔 중 · ", L" 복구 중 · ",
                                                L" 이미지 만드는 중 · "};
    std::wstring text = source.recycleBin ? L"휴지통" : source.name;
    text += kJobLabels[job >= Scan && job <= Imaging ? job : None];
    text += L"항목 " + GroupDigits(rows.size()) + L"개";
    if (FiltersActive())
        text += L" · 필터 결과 " + GroupDigits(visibleRows.size()) + L"개";
    return text;
}

std::wstring App::SelectionText() {
    if (selectedCount == 0)
        return {};
    return L"선택 " + GroupDigits(selectedCount) + L"개 · " + FormatByteSize(selectedBytes);
}

// For ratingFilter a negative value means off, so 0 already counts as a filter; dateMode is off at
// 0.
bool App::FiltersActive() const {
    return !namePatterns.empty() || !chosenExtensions.empty() || ratingFilter >= 0 || !folderFilter.empty() ||
           dateMode != 0;
}

void App::DrawStatusBar(HDC dc) {
    RECT text = statusRect;
    text.left += widgets::Scale(16);
    text.right -= widgets::Scale(16);
    widgets::Selection font(dc, widgets::Fonts.small);
    SetTextColor(dc, widgets::Palette.c6);
    SetBkMode(dc, TRANSPARENT);
    std::wstring left = StatusText();
    // DT_NOPREFIX shows an ampersand in a source name as it is, instead of underlining the letter
    // after it.
    DrawTextW(dc, left.c_str(), -1, &text,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT | DT_END_ELLIPSIS);
    std::wstring right = SelectionText();
    if (!right.empty())
        DrawTextW(dc, right.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_RIGHT);
}

void App::ShowRow(size_t row) {
    // The row arrives by a posted message, so the results may have changed since it was sent; an
    // index past the end is dropped. A negative value turned unsigned is huge and fails here too.
    if (row >= rows.size())
        return;
    shownRow = static_cast<int>(row);
    const ResultRow& shown = rows[row];
    // On the other tab a folder row selects the folder itself, while a file row selects the folder
    // that holds it.
    if (rightTab == 1)
        PreviewRow(row);
    else
        SelectExplorerFolder(shown.isFolder ? JoinPath(*shown.folder, shown.name) : *shown.folder);
}

void App::OpenDestination() {
    wchar_t buffer[520] = {};
    GetWindowTextW(destEdit, buffer, 520);
    std::wstring folder = ExistingFolderOf(TrimSpaces(buffer));
    if (folder.empty()) {
        ShowMessage(widgets::kSeverityWarning, L"폴더를 열 수 없습니다", L"복구 위치를 먼저 지정하세요.",
                    L"");
        return;
    }
    // Strips trailing backslashes but stops at three characters: "D:\Out\" becomes "D:\Out", while
    // "D:\" stays whole, since "D:" alone means the drive's current folder.
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    OpenInExplorer(hwnd, folder);
}

void App::Close() {
    WINDOWPLACEMENT placement = {};
    // GetWindowPlacement needs the length filled in beforehand. The structure holds the restored
    // rectangle beside the show state, so a window closed while maximized also records its normal
    // size.
    placement.length = sizeof placement;
    if (GetWindowPlacement(hwnd, &placement))
        WriteSetting(L"Window", REG_BINARY, &placement, sizeof placement);
    KillTimer(hwnd, TimerUpdateCheck);
    // This check can delay closing by seconds, so it is skipped when the update state is already
    // known or a version is being fetched.
    if (afterAgreementDone && !updateStateKnown && Update::SharedFetchingVersion().empty())
        LastUpdateCheck(hwnd);
    if (worker.Handle())
        ShowWindow(hwnd, SW_HIDE);
    // Polling stops before the worker does, because the job it follows is ended just below.
    KillTimer(hwnd, TimerPollJob);
    if (worker.Handle())
        StopWorker(worker, stopFlag);
    // Reset only after the thread has been joined; until then job still reads as running.
    job = None;
    preview::Shutdown();
    // Asked again instead of reusing the answer from above, since the update check and the
    // stopping of the worker may both have taken seconds.
    std::wstring fetching = Update::SharedFetchingVersion();
    if (!fetching.empty()) {
        ShowUpdatingOverlay(updatingOverlay, L"Kelvora v" + fetching + L" 업데이트 중입니다…");
        if (Update::TakeApplyAtExit())
            Update::LaunchHelper(false);
    }
    DestroyWindow(hwnd);
}

namespace {

// The cursor while the program is busy, or the hand over a link of the tab strip.
bool SetAppCursor(App& window, WPARAM wParam) {
    // stopRequested counts only while a job exists, so a flag left set after the job's end does
    // not hold the wait cursor.
    bool busy = (window.updatingOverlay && IsWindowVisible(window.updatingOverlay)) || window.busyDepth > 0 ||
                window.updateOverlayShown || (window.stopRequested && window.job != App::None);
    if (busy) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return true;
    }
    // A child control passes WM_SETCURSOR up to its parent, with wParam naming the window under
    // the mouse. The comparison keeps the hand off child controls.
    if ((window.guideHot || window.badgeHot) && reinterpret_cast<HWND>(wParam) == window.hwnd) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return true;
    }
    return false;
}

void HoverTabStrip(App& window, POINT point) {
    // No left tab lights up while a job runs. Here and below the new value is compared with the
    // old one first, so moving the mouse within one area causes no repaint.
    int hot = window.job != App::None ? -1 : HitIndex(window.tabRects, point);
    if (hot != window.hotTab) {
        window.hotTab = hot;
        InvalidateRect(window.hwnd, &window.tabStripRect, FALSE);
    }
    int hotRight = HitIndex(window.rightTabRects, point);
    if (hotRight != window.hotRightTab) {
        window.hotRightTab = hotRight;
        InvalidateRect(window.hwnd, &window.rightHeadRect, FALSE);
    }
    bool badge = window.updateAvailable && PtInRect(&window.badgeRect, point);
    if (badge != window.badgeHot) {
        window.badgeHot = badge;
        InvalidateRect(window.hwnd, &window.tabStripRect, FALSE);
    }
    bool guide = PtInRect(&window.guideRect, point) != 0;
    if (guide != window.guideHot) {
        window.guideHot = guide;
        InvalidateRect(window.hwnd, &window.tabStripRect, FALSE);
    }
    // One request yields one WM_MOUSELEAVE, so it is made once and again only after LeaveTabStrip
    // clears the flag. If the request fails, the flag stays false and the next move tries again.
    if (!window.leaveTracked) {
        TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, window.hwnd, 0};
        window.leaveTracked = TrackMouseEvent(&track) != 0;
    }
}

void LeaveTabStrip(App& window) {
    window.leaveTracked = false;
    if (window.hotRightTab >= 0) {
        window.hotRightTab = -1;
        InvalidateRect(window.hwnd, &window.rightHeadRect, FALSE);
    }
    if (window.hotTab >= 0 || window.guideHot || window.badgeHot) {
        window.hotTab = -1;
        window.guideHot = false;
        window.badgeHot = false;
        InvalidateRect(window.hwnd, &window.tabStripRect, FALSE);
    }
}

// Clicks on the tab strip's links; true when the click was one of them.
bool ClickTabStrip(App& window, POINT point) {
    // The badge's rectangle counts only while an update is available, so at other times a click
    // there goes on to the tests below.
    if (window.updateAvailable && PtInRect(&window.badgeRect, point)) {
        window.PromptUpdate();
        return true;
    }
    if (PtInRect(&window.guideRect, point)) {
        ShowScanHelp(window.hwnd);
        return true;
    }
    if (int clicked = HitIndex(window.tabRects, point); clicked >= 0) {
        window.SwitchTab(clicked);
        return true;
    }
    if (int clicked = HitIndex(window.rightTabRects, point); clicked >= 0) {
        window.SwitchRightTab(clicked);
        return true;
    }
    return false;
}

void OnTimer(App& window, UINT_PTR id) {
    switch (id) {
    case TimerPollJob:
        window.PollJob();
        return;
    case TimerFinishScan:
        window.ContinueFinishScan();
        return;
    case TimerShowRow:
        // Windows timers repeat until killed, so this makes the timer fire once. The value -1 in
        // pendingRow means that no row is waiting.
        KillTimer(window.hwnd, TimerShowRow);
        if (window.pendingRow != -1)
            PostMessageW(window.hwnd, MsgShowRow, window.pendingRow, 0);
        window.pendingRow = -1;
        return;
    case TimerUpdatingTimeout:
        window.HideUpdatingOverlay();
        return;
    case TimerUpdateCheck:
        KillTimer(window.hwnd, TimerUpdateCheck);
        // With a window handle given, the answer comes back as MsgUpdaterState, unlike the closing
        // check, which waits for the thread. Closing the handle does not end that thread.
        if (Update::SharedFetchingVersion().empty())
            if (HANDLE check = StartUpdateCheck(window.hwnd, Update::MsgUpdaterState, true))
                CloseHandle(check);
        return;
    }
}

// Only a list of the newest request replaces the held one; every other list is freed on arrival.
void OnDiskList(App& window, WPARAM generation, LPARAM list) {
    // Ownership travels with the message and is taken before the comparison. If request 5 is
    // current, a list from request 4 is therefore freed when the function returns.
    std::unique_ptr<DiskList> arrived(reinterpret_cast<DiskList*>(list));
    if (generation == window.diskListGeneration)
        window.diskList = std::move(arrived);
}

bool OnCommand(App& window, int id) {
    switch (id) {
    case ControlId::ThemeButton:
        window.ShowThemeMenu();
        return true;
    case widgets::kOverlayCloseId:
        ShowWindow(window.overlay, SW_HIDE);
        InvalidateRect(window.hwnd, &window.listRect, FALSE);
        return true;
    case ControlId::OpenDest:
        window.OpenDestination();
        return true;
    case ControlId::DestDriveButton:
        window.ShowDestinationMenu();
        return true;
    case ControlId::Browse:
        window.BrowseDestination();
        return true;
    case ControlId::ViewButton:
        window.ShowViewMenu();
        return true;
    case widgets::kOverlayActionId:
        // The overlay's one action button has two roles: it continues with a deep scan once the
        // card is done, and otherwise, also when the overlay has no data, it stops the job.
        if (const widgets::OverlayData* card = widgets::OverlayDataOf(window.overlay); card && card->done)
            window.StartDeepContinue();
        else
            window.Stop();
        return true;
    case ControlId::DeepScan:
        window.StartDeepContinue();
        return true;
    case ControlId::RecoverChosen:
        window.RecoverChosen(false);
        return true;
    case ControlId::RecoverAll:
        window.RecoverChosen(true);
        return true;
    }
    return false;
}

} // namespace

LRESULT App::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_MOVE:
        PlaceUpdatingOverlay(updatingOverlay);
        return 0;
    case WM_SIZE:
        Layout();
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        Paint(dc);
        EndPaint(hwnd, &paint);
        return 0;
    }
    case WM_CLOSE:
        // Close destroys the window itself, so the message must not go on to DefWindowProcW, which
        // would destroy it again.
        Close();
        return 0;
    case WM_ERASEBKGND:
        // Claims the background as erased, so Windows does not fill it before Paint draws.
        return 1;
    case WM_SETCURSOR:
        if (SetAppCursor(*this, wParam))
            return TRUE;
        break;
    case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        limits->ptMinTrackSize = {widgets::Scale(1040), widgets::Scale(640)};
        return 0;
    }
    case WM_NCCALCSIZE:
        return OnNcCalcSize(wParam, lParam);
    case WM_NCHITTEST:
        return OnNcHitTest(lParam);
    case WM_NCACTIVATE:
        return OnNcActivate(wParam);
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
        return OnNcButton(message, wParam, lParam);
    case WM_MEASUREITEM:
        if (wParam != ControlId::CardList)
            break;
        MeasureCard(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_DRAWITEM:
        if (wParam != ControlId::CardList)
            break;
        // A pure focus change draws nothing but is still answered as handled.
        if (reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->itemAction != ODA_FOCUS)
            DrawCard(*reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_COMMAND:
        // The low word is the control and the high word its notification code. The card list and
        // the destination box need that code; OnCommand sees only the id, and ids it rejects go to
        // the filter handler.
        if (LOWORD(wParam) == ControlId::CardList) {
            OnCardListCommand(HIWORD(wParam));
            return 0;
        }
        if (LOWORD(wParam) == ControlId::DestEdit) {
            OnDestEditCommand(HIWORD(wParam));
            return 0;
        }
        if (OnCommand(*this, LOWORD(wParam)) || OnFilterCommand(LOWORD(wParam), HIWORD(wParam)))
            return 0;
        break;
    case WM_TIMER:
        OnTimer(*this, wParam);
        return 0;
    case WM_CTLCOLOREDIT:
        SetTextColor(reinterpret_cast<HDC>(wParam), widgets::Palette.c5);
        SetBkColor(reinterpret_cast<HDC>(wParam), widgets::Palette.c2);
        // The system fills the rest of the box with this brush, while SetBkColor only covers the
        // area behind the text, so the two must match. The brush stays App's property.
        return reinterpret_cast<LRESULT>(fieldBrush);
    case WM_CTLCOLORLISTBOX:
        SetTextColor(reinterpret_cast<HDC>(wParam), widgets::Palette.c5);
        SetBkColor(reinterpret_cast<HDC>(wParam), widgets::Palette.c0);
        return reinterpret_cast<LRESULT>(backBrush);
    case WM_MOUSEMOVE:
        CaptionMouseMove(PointOf(lParam));
        HoverTabStrip(*this, PointOf(lParam));
        break;
    case WM_LBUTTONDOWN:
        // The caption buttons come first; the tab strip sees the click only if they did not take
        // it.
        if (CaptionButtonDown() || ClickTabStrip(*this, PointOf(lParam)))
            return 0;
        break;
    case WM_LBUTTONUP:
        if (CaptionButtonUp(PointOf(lParam)))
            return 0;
        break;
    case WM_CAPTURECHANGED:
        // Alt-Tab or a popup took the mouse away from a pressed caption button: the press is off.
        if (pressedCaptionButton >= 0) {
            pressedCaptionButton = -1;
            hotCaptionButton = -1;
            InvalidateRect(hwnd, &captionBar, FALSE);
        }
        break;
    case WM_MOUSELEAVE:
        LeaveTabStrip(*this);
        CaptionMouseLeave();
        break;
    case widgets::MsgPanelColor:
        return PanelColorFor(reinterpret_cast<HWND>(lParam));
    case widgets::MsgRelayout:
        Layout();
        return 0;
    case MsgDiskList:
        OnDiskList(*this, wParam, lParam);
        return 0;
    case Update::MsgUpdaterState:
        OnUpdaterState(static_cast<int>(wParam));
        return 0;
    case MsgSelectionChanged:
        UpdateSelectionTotals();
        return 0;
    case MsgCardTreeExpanded:
        SyncCardTreeRows();
        return 0;
    case MsgShowRow:
        ShowRow(wParam);
        return 0;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        LRESULT result = 0;
        // Tested before the list's own handler, which therefore does not see right clicks. For the
        // handlers below, true means answered, and result is what the control receives.
        if (header->idFrom == ControlId::ResultList && header->code == NM_RCLICK) {
            ShowRowMenu();
            return 0;
        }
        if (header->idFrom == ControlId::ResultList && OnResultListNotify(*header, result))
            return result;
        if (header->idFrom == ControlId::ExplorerTree && OnExplorerTreeNotify(*header, result))
            return result;
        if (header->idFrom == ControlId::CardTree && OnCardTreeNotify(*header, result))
            return result;
        break;
    }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}
