// The result list's own input: the drag selection, the dark header, the row menu and copying.
#include "ui/results/list_interaction.h"

#include <windows.h>

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/app/keep_alive.h"
#include "ui/results/filter_bar.h"
#include "ui/results/recycle_restore.h"
#include "ui/widgets/gdi_scope.h"
#include "ui/widgets/palette.h"

using widgets::Scale;

namespace {

constexpr UINT_PTR kSubclassId = 1;
constexpr UINT_PTR kDragTimer = 77;
constexpr UINT kDragPeriod = 60;

// Row menu commands.
constexpr UINT kRecover = 400;
constexpr UINT kSelectAll = 401;
constexpr UINT kSelectNone = 402;
constexpr UINT kInvert = 403;
constexpr UINT kShowInTree = 404;
constexpr UINT kOnlyThisFolder = 405;
constexpr UINT kOnlyGood = 406;
constexpr UINT kClearFilters = 407;
constexpr UINT kCopyNames = 408;
constexpr UINT kCopyPaths = 409;
constexpr UINT kRestore = 410;

// A list item number is a position in visibleRows, which holds the index into rows. The -1 of
// ListView_GetNextItem gives nullptr. The pointer leads into owner.rows, so it must not outlive a
// change to that vector.
const ResultRow* VisibleRow(const App& owner, int item) {
    if (item < 0 || static_cast<size_t>(item) >= owner.visibleRows.size())
        return nullptr;
    return &owner.rows[owner.visibleRows[item]];
}

// The flag is cleared first because ReleaseCapture sends WM_CAPTURECHANGED to the list at once;
// were it still set, ResultListProc would enter here again and the selection message would be
// posted twice. release is false when the capture is already lost.
void EndDrag(HWND list, bool release) {
    app.dragSelecting = false;
    KillTimer(list, kDragTimer);
    if (release)
        ReleaseCapture();
    PostMessageW(app.hwnd, MsgSelectionChanged, 0, 0);
}

// The item under y in report view, scrolling by one row when y lies beyond the rows' top or the
// list's bottom; -1 when the point lies below the last row.
int ReportViewItem(HWND list, int y) {
    HWND header = ListView_GetHeader(list);
    RECT headerRect = {};
    int hh = header && IsWindowVisible(header) && GetWindowRect(header, &headerRect)
                 ? static_cast<int>(headerRect.bottom - headerRect.top)
                 : 0;
    RECT topRow = {};
    // LVM_SCROLL takes pixels in report view, so one step is the height of a row; 1 is used when
    // there is no top row to measure.
    int rh = 1;
    if (ListView_GetItemRect(list, ListView_GetTopIndex(list), &topRow, LVIR_BOUNDS))
        rh = std::max(1, static_cast<int>(topRow.bottom - topRow.top));
    RECT client = {};
    GetClientRect(list, &client);
    if (y < hh) {
        ListView_Scroll(list, 0, -rh);
        // Moves the point into the first row so that the hit test finds what scrolled in: under a
        // 24 pixel header, y = -5 becomes 25.
        y = hh + 1;
    } else if (y >= client.bottom) {
        ListView_Scroll(list, 0, rh);
        y = client.bottom - 1;
    }
    LVHITTESTINFO hit = {};
    hit.pt = {Scale(4), y};
    int item = ListView_SubItemHitTest(list, &hit);
    if (item >= 0)
        return item;
    // On a miss, a point at or below the bottom of the last row on the page counts as that row, so
    // dragging into the empty space reaches the end. With 5 rows, top index 0 and 20 per page,
    // last is min(4, 20) = 4. An empty list gives last = -1 and the result -1.
    int count = ListView_GetItemCount(list);
    int last = std::min(count - 1, ListView_GetTopIndex(list) + ListView_GetCountPerPage(list));
    RECT bounds = {};
    if (last < 0 || !ListView_GetItemRect(list, last, &bounds, LVIR_BOUNDS) || y < bounds.bottom)
        return -1;
    return last;
}

// Here the drag scrolls sideways, one step per call beyond the left or right edge, and x is pulled
// back inside for the hit test. A point over no item gives -1, which UpdateDragSelection ignores.
int NamesOnlyItem(HWND list, int x, int y) {
    RECT client = {};
    GetClientRect(list, &client);
    if (x < 0) {
        ListView_Scroll(list, -1, 0);
        x = 1;
    } else if (x >= client.right) {
        ListView_Scroll(list, 1, 0);
        x = client.right - 2;
    }
    // The inner max keeps the upper bound from falling below 0 when the client area has no height,
    // as std::clamp needs ordered bounds.
    y = std::clamp(y, 0, std::max(0, static_cast<int>(client.bottom) - 1));
    LVHITTESTINFO hit = {};
    hit.pt = {x, y};
    return ListView_HitTest(list, &hit);
}

// The header in the theme's colours: the system draws it light whatever the list's theme.
LRESULT DrawDarkHeader(HWND header, NMCUSTOMDRAW& draw) {
    const widgets::ThemePalette& palette = widgets::Palette;
    HDC dc = draw.hdc;
    switch (draw.dwDrawStage) {
    case CDDS_PREPAINT: {
        RECT client = {};
        GetClientRect(header, &client);
        widgets::FillSolid(dc, client, palette.c1);
        // Without these two flags the control would send neither the item stage nor the post-paint
        // stage handled below.
        return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
    }
    case CDDS_POSTPAINT: {
        RECT client = {};
        GetClientRect(header, &client);
        // The maximum over all columns is taken since item indexes need not follow the display
        // order. With columns ending at 600 in an 800 pixel header, 600 to 800 is filled again.
        LONG right = 0;
        for (int i = 0; i < Header_GetItemCount(header); ++i) {
            RECT item = {};
            if (Header_GetItemRect(header, i, &item))
                right = std::max(right, item.right);
        }
        if (right < client.right) {
            RECT rest = {right, client.top, client.right, client.bottom};
            widgets::FillSolid(dc, rest, palette.c1);
            widgets::FillSolid(dc, {right, client.bottom - 1, client.right, client.bottom}, palette.c4);
        }
        return 0;
    }
    case CDDS_ITEMPREPAINT: {
        RECT item = draw.rc;
        widgets::FillSolid(dc, item, (draw.uItemState & CDIS_HOT) ? palette.c12 : palette.c1);
        widgets::FillSolid(dc, {item.right - 1, item.top + Scale(6), item.right, item.bottom - Scale(6)},
                           palette.c4);
        widgets::FillSolid(dc, {item.left, item.bottom - 1, item.right, item.bottom}, palette.c4);
        wchar_t text[129] = {};
        HDITEMW info = {};
        info.mask = HDI_TEXT | HDI_FORMAT;
        info.pszText = text;
        info.cchTextMax = 128;
        Header_GetItem(header, static_cast<int>(draw.dwItemSpec), &info);
        std::wstring caption = text;
        // The arrow has to be part of the caption, because CDRF_SKIPDEFAULT below suppresses the
        // system's sort mark along with the rest of the item.
        if (info.fmt & HDF_SORTUP)
            caption += L"  ▲";
        else if (info.fmt & HDF_SORTDOWN)
            caption += L"  ▼";
        RECT box = {item.left + Scale(8), item.top, item.right - Scale(8), item.bottom};
        widgets::Selection font(dc, widgets::Fonts.text);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, palette.c6);
        UINT align = (info.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT ? DT_RIGHT : DT_LEFT;
        DrawTextW(dc, caption.c_str(), -1, &box,
                  align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        return CDRF_SKIPDEFAULT;
    }
    }
    return CDRF_DODEFAULT;
}

// During a drag this takes mouse moves, the drag timer, the button release and the capture loss
// away from the control; what is not handled here goes on to DefSubclassProc. The header's
// custom-draw notifications arrive because the list is the header's parent.
LRESULT CALLBACK ResultListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (app.dragSelecting) {
        switch (message) {
        case WM_MOUSEMOVE:
            UpdateDragSelection(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 0;
        case WM_TIMER:
            if (wParam != kDragTimer)
                break;
            // A mouse held still outside the list sends no moves, so the timer reads the cursor
            // itself and keeps the list scrolling.
            if (POINT cursor; GetCursorPos(&cursor) && ScreenToClient(list, &cursor))
                UpdateDragSelection(cursor.x, cursor.y);
            return 0;
        case WM_LBUTTONUP:
            EndDrag(list, true);
            return 0;
        case WM_CAPTURECHANGED:
            EndDrag(list, false);
            return 0;
        }
    }
    if (message == WM_NOTIFY && widgets::Palette.dark) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header->hwndFrom == ListView_GetHeader(list) && header->code == NM_CUSTOMDRAW)
            return DrawDarkHeader(header->hwndFrom, *reinterpret_cast<NMCUSTOMDRAW*>(lParam));
    }
    return DefSubclassProc(list, message, wParam, lParam);
}

// The lowest selected item when it is a visible row.
const ResultRow* FirstSelectedRow(const App& owner) {
    return VisibleRow(owner, ListView_GetNextItem(owner.resultList, -1, LVNI_SELECTED));
}

void Append(HMENU menu, UINT id, const std::wstring& caption, bool greyed) {
    AppendMenuW(menu, MF_STRING | (greyed ? MF_GRAYED : 0), id, caption.c_str());
}

// Goes through every visible row, so redrawing is off meanwhile and KeepAlive is called on each
// pass. The final InvalidateRect is needed because changes made with WM_SETREDRAW off are not
// painted by themselves.
void InvertSelection(App& owner) {
    SendMessageW(owner.resultList, WM_SETREDRAW, FALSE, 0);
    for (size_t i = 0; i < owner.visibleRows.size(); ++i) {
        KeepAlive();
        int item = static_cast<int>(i);
        bool selected = ListView_GetItemState(owner.resultList, item, LVIS_SELECTED) & LVIS_SELECTED;
        ListView_SetItemState(owner.resultList, item, selected ? 0 : LVIS_SELECTED, LVIS_SELECTED);
    }
    SendMessageW(owner.resultList, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(owner.resultList, nullptr, TRUE);
}

void OnlyThisFolder(App& owner, const ResultRow& row) {
    owner.folderFilter = FolderKey(*row.folder);
    owner.SelectExplorerFolder(*row.folder);
    owner.Refilter();
    InvalidateRect(owner.hwnd, &owner.headingRect, FALSE);
    InvalidateRect(owner.hwnd, &owner.statusRect, FALSE);
}

void OnlyGood(App& owner) {
    owner.ratingFilter = 0;
    owner.UpdateRecoverabilityButton();
    owner.Refilter();
    InvalidateRect(owner.hwnd, &owner.statusRect, FALSE);
    InvalidateRect(owner.hwnd, &owner.headingRect, FALSE);
}

} // namespace

namespace ListInteraction {

void Subclass(HWND list) {
    SetWindowSubclass(list, ResultListProc, kSubclassId, 0);
}

// Only sets up the drag; rows change when UpdateDragSelection runs, from a mouse move or the
// timer. The capture keeps moves and the button release coming to the list when the cursor is
// outside it.
void BeginDrag(int item) {
    app.dragSelecting = true;
    app.dragAnchor = item;
    // No item has the number -1, so the first update is not skipped even when it hits the anchor.
    app.dragLast = -1;
    // Ctrl is sampled once: a negative value means held, and pressing or letting go later does not
    // change the mode.
    app.dragAdditive = GetKeyState(VK_CONTROL) < 0;
    SetCapture(app.resultList);
    SetTimer(app.resultList, kDragTimer, kDragPeriod, nullptr);
}

std::wstring CopyText(const std::vector<const ResultRow*>& rows, bool withFolder) {
    std::wstring text;
    for (const ResultRow* row : rows) {
        if (!text.empty())
            text += L"\r\n";
        text += withFolder && !row->folder->empty() ? JoinPath(*row->folder, row->name) : row->name;
    }
    return text;
}

} // namespace ListInteraction

// Selects the range from the anchor to the item under the point. Without Ctrl the old selection is
// cleared each time, so with anchor 5, going to 8 and back to 6 leaves 5 and 6. With Ctrl nothing
// is cleared and 5 to 8 stay selected.
void UpdateDragSelection(int x, int y) {
    HWND list = app.resultList;
    if (app.visibleRows.empty() || app.dragAnchor < 0)
        return;
    int item = app.namesOnlyView ? NamesOnlyItem(list, x, y) : ReportViewItem(list, y);
    if (item < 0 || item == app.dragLast)
        return;
    app.dragLast = item;
    if (!app.dragAdditive)
        ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
    for (int i = std::min(app.dragAnchor, item); i <= std::max(app.dragAnchor, item); ++i)
        ListView_SetItemState(list, i, LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetItemState(list, item, LVIS_FOCUSED, LVIS_FOCUSED);
}

void App::ShowRowMenu() {
    if (visibleRows.empty())
        return;
    uint64_t selected = ListView_GetSelectedCount(resultList);
    bool running = job != None;
    const ResultRow* first = FirstSelectedRow(*this);
    bool located = first && !first->folder->empty() && !first->carved;
    bool recycle = hasResults && source.recycleBin;
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    if (recycle) {
        uint64_t live = RecycleRestore::CountLiveSelected(*this);
        Append(menu, kRestore, RecycleRestore::MenuCaption(live), live == 0 || running);
    }
    std::wstring count = L" (" + GroupDigits(selected) + L"개)";
    Append(menu, kRecover, (recycle ? L"하단의 복구 경로로 복구" : L"선택 항목 복구") + count,
           selected == 0 || running);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    Append(menu, kSelectAll, L"모두 선택\tCtrl+A", false);
    Append(menu, kSelectNone, L"선택 해제", selected == 0);
    Append(menu, kInvert, L"선택 반전", false);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    Append(menu, kShowInTree, L"원래 위치를 폴더 트리에서 보기", !located);
    Append(menu, kOnlyThisFolder, L"이 폴더의 항목만 보기", !located || running);
    Append(menu, kOnlyGood, L"복구 가능성 \"좋음\"만 보기", running);
    Append(menu, kClearFilters, L"필터 모두 지우기", !FiltersActive());
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    Append(menu, kCopyNames, L"이름 복사", selected == 0);
    Append(menu, kCopyPaths, L"원래 경로 복사", selected == 0);
    POINT cursor = {};
    GetCursorPos(&cursor);
    // The id comes back as a return value, so the menu can be destroyed before the command runs; a
    // value without a case below does nothing.
    UINT chosen = FilterBar::trackMenu(menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, hwnd);
    DestroyMenu(menu);
    switch (chosen) {
    case kRecover:
        RecoverChosen(false);
        return;
    case kSelectAll:
        SetFocus(resultList);
        ListView_SetItemState(resultList, -1, LVIS_SELECTED, LVIS_SELECTED);
        return;
    case kSelectNone:
        ListView_SetItemState(resultList, -1, 0, LVIS_SELECTED);
        return;
    case kInvert:
        InvertSelection(*this);
        return;
    case kShowInTree:
        // A folder row leads to the folder itself: folder C:\A and name B give C:\A\B, while a
        // file B gives C:\A.
        if (first)
            SelectExplorerFolder(first->isFolder ? JoinPath(*first->folder, first->name) : *first->folder);
        return;
    case kOnlyThisFolder:
        if (first)
            OnlyThisFolder(*this, *first);
        return;
    case kOnlyGood:
        OnlyGood(*this);
        return;
    case kClearFilters:
        SendMessageW(hwnd, WM_COMMAND, ControlId::ClearFilters, 0);
        return;
    case kCopyNames:
        CopySelectedNames(false);
        return;
    case kCopyPaths:
        CopySelectedNames(true);
        return;
    case kRestore:
        RestoreFromRecycleBin();
        return;
    }
}

void App::CopySelectedNames(bool withFolder) {
    std::vector<const ResultRow*> chosen;
    for (int item = ListView_GetNextItem(resultList, -1, LVNI_SELECTED); item >= 0;
         item = ListView_GetNextItem(resultList, item, LVNI_SELECTED)) {
        const ResultRow* row = VisibleRow(*this, item);
        // Items come in ascending order, so once one lies outside visibleRows the later ones do
        // too.
        if (!row)
            break;
        chosen.push_back(row);
    }
    std::wstring text = ListInteraction::CopyText(chosen, withFolder);
    // The text is made before the clipboard is opened, so an empty selection leaves its present
    // content alone.
    if (text.empty() || !OpenClipboard(hwnd))
        return;
    EmptyClipboard();
    // CF_UNICODETEXT ends with a null character: two characters need (2 + 1) * 2 = 6 bytes.
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* target = GlobalLock(memory)) {
            memcpy(target, text.c_str(), bytes);
            GlobalUnlock(memory);
            // After success the system owns the memory and it must not be freed here; only a
            // refused block still belongs to this method.
            if (!SetClipboardData(CF_UNICODETEXT, memory))
                GlobalFree(memory);
        } else {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
}
