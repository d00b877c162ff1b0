/*
 * Handles the input of the card list, of the tree shown inside it and of the two edit boxes,
 * through one subclass procedure that branches on the window. Mouse moves update the hot row and
 * its button and icon flags in App, and clicks start scans or toggle the tree. While the tree is
 * open, whatever may scroll or resize the list goes through ScrollWithTree, which holds back
 * drawing, lets the list move and then places the tree over its rows again. The list's item data
 * ties this together: it is an index into App's cards, or -1 for a placeholder row.
 */
#include "ui/folders/card_list_input.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

#include "ui/app/app.h"
#include "ui/results/filter_bar.h"
#include "ui/widgets/palette.h"
#include "ui/windows/scan_help.h"

namespace {

using widgets::Scale;

constexpr UINT_PTR kListSubclassId = 2;
constexpr UINT_PTR kTreeSubclassId = 3;
constexpr UINT_PTR kCardActionTool = 2;
constexpr UINT kQuickScanCommand = 1;
constexpr UINT kDeepScanCommand = 2;
constexpr UINT kScanHelpCommand = 3;
// Compared with the text of CardActionLabel to tell whether a card's button has a drop-down part
// and a tip, so both must stay the same to the letter.
constexpr wchar_t kScanLabel[] = L"스캔시작";

// Starts at -1, which no real width equals, so the first WM_SIZE handled with the tree closed
// counts as a change.
int lastClientWidth = -1;
// Wheel movement not yet worth a full notch, kept between messages for wheels that report in small
// steps.
int wheelRemainder = 0;

// The card under a point of the list, or -1 for a point outside the rows or a placeholder row;
// row receives the list row (-1 outside).
int CardAt(App& owner, LPARAM point, int& row) {
    // The answer packs the nearest row into the low word and a nonzero high word for a point
    // outside, so the high word must be looked at first.
    LRESULT hit = SendMessageW(owner.cardList, LB_ITEMFROMPOINT, 0, point);
    row = HIWORD(hit) != 0 ? -1 : static_cast<int>(LOWORD(hit));
    if (row < 0)
        return -1;
    LRESULT card = SendMessageW(owner.cardList, LB_GETITEMDATA, row, 0);
    // The upper bound guards against item data that no longer fits the current cards.
    if (card < 0 || static_cast<size_t>(card) >= owner.cards.size())
        return -1;
    return static_cast<int>(card);
}

bool RowRect(HWND list, int row, RECT& rect) {
    return SendMessageW(list, LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&rect)) != LB_ERR;
}

void RedrawAll(HWND list) {
    RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME | RDW_UPDATENOW);
}

void MoveActionTip(App& owner, const RECT& rect) {
    // Hover calls this on mouse moves, so an unchanged rectangle sends nothing to the tooltip.
    if (EqualRect(&rect, &owner.cardTipRect))
        return;
    owner.cardTipRect = rect;
    TOOLINFOW tool = {};
    tool.cbSize = sizeof tool;
    tool.hwnd = owner.cardList;
    tool.uId = kCardActionTool;
    tool.rect = rect;
    SendMessageW(owner.cardTip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void Hover(App& owner, LPARAM point) {
    int row = -1;
    // During a job no card is looked up, so nothing lights up. Over a placeholder row the row is
    // valid but the card is -1, and the hot row is cleared as well.
    int card = owner.job == App::None ? CardAt(owner, point, row) : -1;
    owner.SetHotCard(card < 0 ? -1 : row);
    bool overButton = false, overIcon = false;
    RECT rect;
    if (card >= 0 && RowRect(owner.cardList, row, rect)) {
        POINT at = {GET_X_LPARAM(point), GET_Y_LPARAM(point)};
        std::wstring label = CardActionLabel(owner.cards[card]);
        RECT button, icon;
        CardButtonRect(rect, label, button);
        CardTreeIconRect(rect, icon);
        overButton = PtInRect(&button, at) != 0;
        overIcon = owner.CardHasTreeIcon(card) && PtInRect(&icon, at);
        // Any other label gives the tip an empty rectangle, which no point can hit, so the tip
        // does not appear.
        MoveActionTip(owner, label == kScanLabel ? button : RECT{});
    }
    // SetHotCard has already repainted on a change of row; this covers moves between the parts of
    // the same row.
    if (overButton != owner.hotCardArrow || overIcon != owner.hotCardTreeIcon) {
        owner.hotCardArrow = overButton;
        owner.hotCardTreeIcon = overIcon;
        if (owner.hotCard >= 0 && RowRect(owner.cardList, owner.hotCard, rect))
            InvalidateRect(owner.cardList, &rect, FALSE);
    }
    if (!owner.cardListLeaveTracked) {
        TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, owner.cardList, 0};
        owner.cardListLeaveTracked = TrackMouseEvent(&track) != 0;
    }
}

void Leave(App& owner) {
    // The tracking request is used up by the leave message, so clearing the flag lets the next
    // Hover make a new one.
    owner.cardListLeaveTracked = false;
    owner.hotCardArrow = false;
    owner.hotCardTreeIcon = false;
    owner.SetHotCard(-1);
}

// The drop-down part of "스캔시작": a quick or a deep scan of the card, or the help on the two.
void ShowScanKindMenu(App& owner, int card, const RECT& button) {
    if (owner.job != App::None)
        return;
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    AppendMenuW(menu, MF_STRING, kQuickScanCommand, L"일반스캔 시작");
    AppendMenuW(menu, MF_STRING, kDeepScanCommand, L"정밀스캔 시작");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kScanHelpCommand, L"일반 vs 정밀 스캔 차이점");
    // Menus take screen coordinates. The right edge of the menu lines up with the right edge of
    // the button.
    POINT at = {button.right, button.bottom + Scale(2)};
    ClientToScreen(owner.cardList, &at);
    UINT chosen = FilterBar::trackMenu(menu, TPM_RIGHTALIGN, at.x, at.y, owner.hwnd);
    DestroyMenu(menu);
    if (chosen == kScanHelpCommand) {
        ShowScanHelp(owner.hwnd);
        return;
    }
    // Messages still run while the menu is open, so a job may have started or the cards may have
    // changed; both are checked again. A menu closed without a choice ends here too.
    if ((chosen != kQuickScanCommand && chosen != kDeepScanCommand) || owner.job != App::None ||
        static_cast<size_t>(card) >= owner.cards.size())
        return;
    // Raised only around the call, so a later plain scan does not turn into a deep one.
    owner.deepRequested = chosen == kDeepScanCommand;
    owner.ScanCard(card);
    owner.deepRequested = false;
}

// The recycle-bin card before its scan: the scan's end opens its tree.
void ScanThenOpenTree(App& owner, int card) {
    if (owner.job != App::None)
        return;
    // Set before the scan starts, so the wish is in place when the scan ends. If no job came of
    // the call, it is withdrawn below, lest a later scan open this tree.
    owner.cardToOpen = card;
    owner.ScanCard(card);
    if (owner.job == App::None && owner.cardToOpen == card)
        owner.cardToOpen = -1;
}

// A click on the card list; false leaves it to the list box (selection, double-click).
bool Click(App& owner, HWND list, LPARAM point, LRESULT& result) {
    LRESULT hit = SendMessageW(list, LB_ITEMFROMPOINT, 0, point);
    if (HIWORD(hit) != 0)
        return false;
    int row = LOWORD(hit);
    RECT rect;
    if (!RowRect(list, row, rect))
        return false;
    result = 0;
    LRESULT data = SendMessageW(list, LB_GETITEMDATA, row, 0);
    // A click on a placeholder row is swallowed, so the list box cannot select it.
    if (data < 0 || static_cast<size_t>(data) >= owner.cards.size())
        return true;
    int card = static_cast<int>(data);
    POINT at = {GET_X_LPARAM(point), GET_Y_LPARAM(point)};
    std::wstring label = CardActionLabel(owner.cards[card]);
    RECT button, icon;
    CardButtonRect(rect, label, button);
    if (PtInRect(&button, at)) {
        // The last 20 scaled pixels are the drop-down part. Where Scale(20) is 20 and the button's
        // right edge is 300, x from 280 to 299 opens the menu and 279 starts the scan.
        if (label == kScanLabel && at.x >= button.right - Scale(20))
            ShowScanKindMenu(owner, card, button);
        else
            owner.ScanCard(card);
        return true;
    }
    CardTreeIconRect(rect, icon);
    if (owner.CardHasTreeIcon(card) && PtInRect(&icon, at)) {
        if (owner.CardShowsResults(card) || owner.CardHasLiveTree(card))
            owner.ToggleCardTree(card);
        else
            ScanThenOpenTree(owner, card);
        return true;
    }
    return false;
}

// The wheel over the cards with the inline tree open: a notch passes three placeholder rows at a
// time (they are short) and one card.
LRESULT WheelWithTree(HWND list, WPARAM wParam, int& top) {
    SCROLLINFO info = {};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    int delta = GET_WHEEL_DELTA_WPARAM(wParam);
    // At either end nothing is scrolled, and leaving here keeps drawing on. With nMax 9 and a page
    // of 4, position 6 is the last, since 6 + 4 is above 9.
    if (GetScrollInfo(list, SB_VERT, &info)) {
        if (delta > 0 && info.nPos <= info.nMin)
            return -1;
        if (delta < 0 && info.nPage != 0 && info.nPos + static_cast<int>(info.nPage) > info.nMax)
            return -1;
    }
    // Drawing stays off on return; ScrollWithTree must turn it on again.
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    wheelRemainder += delta;
    // Two moves of 60 add up to one notch of 120. A single delta of -240 runs the loop twice and
    // moves down twice, leaving 0.
    while (wheelRemainder >= WHEEL_DELTA || wheelRemainder <= -WHEEL_DELTA) {
        int direction = wheelRemainder > 0 ? -1 : 1;
        wheelRemainder += direction * WHEEL_DELTA;
        // The row about to be passed is the one above the top when going up and the top row itself
        // when going down. If row 5 is on top and is a placeholder, a notch down leads to row 8,
        // or to the last row if that comes first.
        int past = direction < 0 ? top - 1 : top;
        bool placeholder = past >= 0 && past < count && SendMessageW(list, LB_GETITEMDATA, past, 0) == -1;
        top = std::clamp(top + (placeholder ? 3 : 1) * direction, 0, std::max(0, count - 1));
    }
    // Sent past this subclass on purpose: SendMessageW would bring LB_SETTOPINDEX back into
    // ScrollWithTree.
    DefSubclassProc(list, LB_SETTOPINDEX, top, 0);
    return 0;
}

// Scrolling and resizing while the inline tree lies over its placeholder rows: the tree moves
// with the rows it covers.
LRESULT ScrollWithTree(App& owner, HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
    int before = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
    LRESULT result = 0;
    if (message == WM_MOUSEWHEEL) {
        int top = before;
        if (WheelWithTree(list, wParam, top) != 0)
            return 0;
    } else {
        SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        result = DefSubclassProc(list, message, wParam, lParam);
        // Keys, a new selection and a resize can change the picture without moving the top row, so
        // these always place the tree and repaint.
        if (message != WM_VSCROLL && message != LB_SETTOPINDEX) {
            owner.PlaceCardTree();
            SendMessageW(list, WM_SETREDRAW, TRUE, 0);
            RedrawAll(list);
            return result;
        }
    }
    // No row moved, so the pending update is dropped instead of redrawing the same picture.
    if (static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0)) == before) {
        SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        ValidateRect(list, nullptr);
        return result;
    }
    // The tree moves while drawing is still off, so that rows and tree change on screen together.
    owner.PlaceCardTree();
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    RedrawAll(list);
    return result;
}

// When true, the default handling passes WM_SETCURSOR on to the main window, where SetAppCursor
// can show the wait cursor.
bool CursorStaysDefault(const App& owner) {
    return owner.busyDepth > 0 || owner.updateOverlayShown || (owner.stopRequested && owner.job != App::None) ||
           owner.hotCard == -1;
}

LRESULT CardListMessage(App& owner, HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
    bool treeOpen = owner.cardTreeOpen;
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
        // The selection cannot change while a job runs.
        if (owner.job != App::None)
            return 0;
        // Windows sends a double-click in place of the second button-down, so it takes the same
        // path; a quick second click on the tree icon still toggles the tree.
        if (message != WM_RBUTTONDOWN) {
            LRESULT result = 0;
            if (Click(owner, list, lParam, result))
                return result;
        }
        break;
    case WM_NOTIFY:
        // The inline tree's notifications reach its parent, the list; the main window answers them.
        return SendMessageW(owner.hwnd, WM_NOTIFY, wParam, lParam);
    case WM_SETCURSOR:
        if (CursorStaysDefault(owner))
            break;
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    case WM_SIZE:
        if (treeOpen)
            return ScrollWithTree(owner, list, message, wParam, lParam);
        // Only a new width redraws the whole list; a change of height alone is left to the list
        // box.
        if (LOWORD(lParam) != lastClientWidth) {
            lastClientWidth = LOWORD(lParam);
            LRESULT result = DefSubclassProc(list, message, wParam, lParam);
            RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
            return result;
        }
        break;
    case WM_KEYDOWN:
    case WM_VSCROLL:
    case LB_SETCURSEL:
    case LB_SETTOPINDEX:
    case WM_MOUSEWHEEL:
        if (treeOpen)
            return ScrollWithTree(owner, list, message, wParam, lParam);
        break;
    case WM_MOUSEMOVE:
        Hover(owner, lParam);
        break;
    case WM_MOUSELEAVE:
        Leave(owner);
        break;
    }
    return DefSubclassProc(list, message, wParam, lParam);
}

// The hover frame the main window paints around the name-filter and destination boxes.
void EditHover(App& owner, HWND edit, UINT message) {
    // The frame belongs to the main window, not to the edit box, so that is the window to
    // invalidate.
    const RECT& frame = edit == owner.nameFilterEdit ? owner.nameFilterFrame : owner.destEditFrame;
    if (message == WM_MOUSEMOVE && owner.hotEdit != edit) {
        owner.hotEdit = edit;
        InvalidateRect(owner.hwnd, &frame, FALSE);
        TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, edit, 0};
        TrackMouseEvent(&track);
    } else if (message == WM_MOUSELEAVE && owner.hotEdit == edit) {
        owner.hotEdit = nullptr;
        InvalidateRect(owner.hwnd, &frame, FALSE);
    }
}

LRESULT CALLBACK CardListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    // The pointer is the one Subclass handed over, so the App must outlive these subclassed
    // windows.
    App& owner = *reinterpret_cast<App*>(data);
    if (window == owner.cardTree) {
        // The wheel over the tree scrolls the cards and the tree together.
        if (message == WM_MOUSEWHEEL)
            return SendMessageW(owner.cardList, WM_MOUSEWHEEL, wParam, lParam);
        return DefSubclassProc(window, message, wParam, lParam);
    }
    if (window == owner.cardList)
        return CardListMessage(owner, window, message, wParam, lParam);
    if (message == WM_MOUSEMOVE || message == WM_MOUSELEAVE)
        EditHover(owner, window, message);
    return DefSubclassProc(window, message, wParam, lParam);
}

} // namespace

namespace CardListInput {

// All four windows must exist by now, and the call must come from the thread that owns them.
void Subclass(App& owner) {
    DWORD_PTR data = reinterpret_cast<DWORD_PTR>(&owner);
    for (HWND window : {owner.cardList, owner.nameFilterEdit, owner.destEdit})
        SetWindowSubclass(window, CardListProc, kListSubclassId, data);
    SetWindowSubclass(owner.cardTree, CardListProc, kTreeSubclassId, data);
}


} // namespace CardListInput

// Takes a row of the list, not an index into the cards. Both the old and the new row are
// invalidated; a row that no longer exists has no rectangle and is skipped.
void App::SetHotCard(int row) {
    if (row == hotCard)
        return;
    RECT rect;
    if (hotCard >= 0 && RowRect(cardList, hotCard, rect))
        InvalidateRect(cardList, &rect, FALSE);
    hotCard = row;
    if (row >= 0 && RowRect(cardList, row, rect))
        InvalidateRect(cardList, &rect, FALSE);
}
