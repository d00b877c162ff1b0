/*
 * Shows the outcome of a recovery as a table in its own window, one row per result, worst verdict
 * first. ShowResultsWindow closes a table still open, sorts and summarises the results, and hands
 * them to the new window as a heap state kept in its user data. The list view stores no rows: it
 * asks for text and colours through WM_NOTIFY, and the answers are looked up in that state by row
 * index, so the vector must keep its order while the window lives. WM_DESTROY frees the state.
 * Double-clicks and the folder button lead to Explorer.
 */
#include "ui/windows/recovery_results.h"

#include <commctrl.h>
#include <shellapi.h>
#include <uxtheme.h>

#include <algorithm>
#include <array>
#include <memory>

#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/widgets/button.h"
#include "ui/widgets/gdi_scope.h"
#include "ui/widgets/messages.h"
#include "ui/widgets/owned_window.h"
#include "ui/widgets/palette.h"

namespace {

constexpr wchar_t kClassName[] = L"KelvoraResults";

// The one results window, or null. Set by ShowResultsWindow once creation succeeds and cleared by
// OnDestroy, however the window was closed.
HWND openWindow = nullptr;

using Result = Ntfs::RecoverState::Result;

// The sort key of a status: the worse the verdict, the smaller; codes the check does not know
// come last.
int VerdictRank(uint8_t status) {
    // Indexed by status: WontOpen (3) ranks 0, PartlyDamaged 1, Repaired 2, Unchecked 3 and Intact
    // 4, so intact files follow the unchecked ones. A new status needs an entry here, or it gets
    // 5.
    constexpr std::array<int, 5> ranks = {4, 2, 1, 0, 3};
    return status < ranks.size() ? ranks[status] : 5;
}

// Unchecked has no case of its own and shares the default with unknown codes, here and in
// StatusColor. A row with an unknown code therefore reads like an unchecked one, though SummaryOf
// leaves it out.
const wchar_t* StatusText(uint8_t status) {
    switch (status) {
    case Ntfs::ResultStatus::Intact:
        return L"● 온전함";
    case Ntfs::ResultStatus::Repaired:
        return L"◐ 고쳐서 살림";
    case Ntfs::ResultStatus::PartlyDamaged:
        return L"● 일부 손상";
    case Ntfs::ResultStatus::WontOpen:
        return L"✕ 열리지 않음";
    default:
        return L"○ 확인할 수 없음";
    }
}

COLORREF StatusColor(uint8_t status) {
    switch (status) {
    case Ntfs::ResultStatus::Intact:
        return widgets::Palette.c14;
    case Ntfs::ResultStatus::Repaired:
        return widgets::Palette.c8;
    case Ntfs::ResultStatus::PartlyDamaged:
        return widgets::Palette.c15;
    case Ntfs::ResultStatus::WontOpen:
        return widgets::Palette.c16;
    default:
        return widgets::Palette.c6;
    }
}

// The counts of statuses 0 to 4 as one line; unknown codes are not counted.
std::wstring SummaryOf(const std::vector<Result>& results) {
    std::array<uint64_t, 5> counts = {};
    for (const Result& result : results)
        if (result.status < counts.size())
            ++counts[result.status];
    return L"온전함 " + GroupDigits(counts[0]) + L" · 고쳐서 살림 " + GroupDigits(counts[1]) +
           L" · 일부 손상 " + GroupDigits(counts[2]) + L" · 열리지 않음 " + GroupDigits(counts[3]) +
           L" · 확인할 수 없음 " + GroupDigits(counts[4]) +
           L"   (두 번 클릭하면 그 파일을 탐색기에서 보여 줌)";
}

// "C:\Out\a.mp4" gives "a.mp4"; a name without a backslash comes back whole.
std::wstring FileNameOf(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The column numbers are the positions in AddColumns' table, so a column moved there must be moved
// here too. CustomDraw also relies on the verdict being column 0.
std::wstring CellText(const Result& result, int column) {
    switch (column) {
    case 0:
        return StatusText(result.status);
    case 1:
        return FileNameOf(result.path);
    case 2:
        return FormatByteSize(result.size);
    case 3:
        return result.note;
    case 4:
        return result.path;
    default:
        return {};
    }
}

// Null until ShowResultsWindow stores the state, which is after CreateWindowExW has already sent
// messages, and null again after OnDestroy. Callers have to test for it.
ResultsWindowState* StateOf(HWND window) {
    return reinterpret_cast<ResultsWindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// A failed registration leaves the flag false, so the next window tries again.
void RegisterResultsClass(HWND owner) {
    static bool registered = false;
    if (registered)
        return;
    registered = widgets::RegisterOwnedWindowClass(owner, kClassName, ResultsWndProc);
}

void AddColumns(HWND list) {
    struct Column {
        const wchar_t* caption;
        int width;
        int format;
    };
    constexpr Column columns[] = {{L"결과", 130, LVCFMT_LEFT},
                                  {L"파일", 260, LVCFMT_LEFT},
                                  {L"크기", 90, LVCFMT_RIGHT},
                                  {L"설명", 330, LVCFMT_LEFT},
                                  {L"저장한 위치", 380, LVCFMT_LEFT}};
    for (int i = 0; i < static_cast<int>(std::size(columns)); ++i) {
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.fmt = columns[i].format;
        column.cx = widgets::Scale(columns[i].width);
        // The structure serves reading and writing alike, hence the non-const pointer; an insert
        // only reads the caption.
        column.pszText = const_cast<wchar_t*>(columns[i].caption);
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
}

void CreateChildren(HWND window, ResultsWindowState& state) {
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    // LVS_OWNERDATA makes the list virtual: it is told a row count below and requests each cell
    // with LVN_GETDISPINFOW. The 10 by 10 size is a placeholder until LayoutResultsWindow runs.
    state.list = CreateWindowExW(
        0, WC_LISTVIEWW, L"",
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_OWNERDATA,
        0, 0, 10, 10, window, reinterpret_cast<HMENU>(ResultsControlId::List), instance, nullptr);
    SendMessageW(state.list, WM_SETFONT, reinterpret_cast<WPARAM>(widgets::Fonts.text), FALSE);
    SendMessageW(state.list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    SetWindowTheme(state.list, L"Explorer", nullptr);
    SendMessageW(state.list, LVM_SETBKCOLOR, 0, widgets::Palette.c2);
    SendMessageW(state.list, LVM_SETTEXTBKCOLOR, 0, widgets::Palette.c2);
    SendMessageW(state.list, LVM_SETTEXTCOLOR, 0, widgets::Palette.c5);
    AddColumns(state.list);
    // The count must match the results vector, as it is all the list knows of the rows.
    SendMessageW(state.list, LVM_SETITEMCOUNT, state.results.size(), 0);
    state.openButton = widgets::CreateButton(window, ResultsControlId::OpenFolder, widgets::kFolderGlyph,
                                             L"복구 폴더 열기", widgets::kOutlinedButton);
    state.closeButton =
        widgets::CreateButton(window, ResultsControlId::Close, L"", L"닫기", widgets::kPrimaryButton);
}

void Paint(HWND window) {
    PAINTSTRUCT paint;
    HDC windowDc = BeginPaint(window, &paint);
    {
        // The buffer lives in an inner scope so that it is gone before EndPaint releases the
        // window DC it was built on.
        widgets::BufferedDc buffer(window, windowDc);
        HDC dc = buffer.Dc();
        const RECT& client = buffer.Client();
        SetBkColor(dc, widgets::Palette.c0);
        // With no text and ETO_OPAQUE this fills the whole client area with the background colour,
        // which is why WM_ERASEBKGND has nothing to do.
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
        SetBkMode(dc, TRANSPARENT);
        constexpr UINT flags = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
        int left = widgets::Scale(14), right = client.right - widgets::Scale(14);
        RECT heading = {left, widgets::Scale(10), right, widgets::Scale(34)};
        {
            widgets::Selection font(dc, widgets::Fonts.bold);
            SetTextColor(dc, widgets::Palette.c5);
            DrawTextW(dc, L"복구 결과 확인 (저장한 파일을 형식 규칙으로 다시 검사)", -1, &heading, flags);
        }
        if (const ResultsWindowState* state = StateOf(window)) {
            RECT summary = {left, widgets::Scale(34), right, widgets::Scale(58)};
            widgets::Selection font(dc, widgets::Fonts.small);
            SetTextColor(dc, widgets::Palette.c6);
            DrawTextW(dc, state->summary.c_str(), -1, &summary, flags);
        }
    }
    EndPaint(window, &paint);
}

// Runs for each cell the list needs to draw. A request without LVIF_TEXT, with a row out of range
// or with no buffer is left unanswered.
void GiveCellText(const ResultsWindowState& state, NMLVDISPINFOW& info) {
    LVITEMW& item = info.item;
    if (!(item.mask & LVIF_TEXT) || item.iItem < 0 ||
        static_cast<size_t>(item.iItem) >= state.results.size() || !item.pszText || item.cchTextMax <= 0)
        return;
    std::wstring text = CellText(state.results[item.iItem], item.iSubItem);
    // Copies into the list's own buffer, since text dies on return. At most cchTextMax - 1
    // characters fit before the terminator; a longer note or path is cut in the display only.
    lstrcpynW(item.pszText, text.c_str(), item.cchTextMax);
}

// The list asks in stages, and each answer requests the next: the whole control, then each row,
// then each cell. Without the first two answers the cell stage would not arrive and the verdicts
// would lose their colours.
LRESULT CustomDraw(const ResultsWindowState& state, NMLVCUSTOMDRAW& draw) {
    switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
        return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
        size_t row = draw.nmcd.dwItemSpec;
        bool verdictCell = draw.iSubItem == 0 && row < state.results.size();
        // Set for every cell, not just the verdict, because a colour left in the structure would
        // carry over to the cells after it.
        draw.clrText = verdictCell ? StatusColor(state.results[row].status) : widgets::Palette.c5;
        draw.clrTextBk = widgets::Palette.c2;
        return CDRF_DODEFAULT;
    }
    default:
        return CDRF_DODEFAULT;
    }
}

// Explorer's argument for a path: the switch followed by the path in double quotes.
void ShowInExplorer(const std::wstring& option, const std::wstring& path) {
    std::wstring parameters = option + L"\"" + path + L"\"";
    ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL);
}

// A double-click beside the rows arrives as row -1 and is dropped here.
void ShowRowInExplorer(const ResultsWindowState& state, int row) {
    if (row < 0 || static_cast<size_t>(row) >= state.results.size())
        return;
    // A failed file carries only the item's name: there is nothing on disk to show.
    const std::wstring& path = state.results[row].path;
    if (path.find(L'\\') == std::wstring::npos)
        return;
    ShowInExplorer(L"/select,", path);
}

LRESULT OnNotify(HWND window, WPARAM wParam, LPARAM lParam) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    ResultsWindowState* state = StateOf(window);
    // The state is already gone while the list is being destroyed, because the parent gets
    // WM_DESTROY before its children; such late notifications go to the default handler.
    if (!state || header->idFrom != ResultsControlId::List)
        return DefWindowProcW(window, WM_NOTIFY, wParam, lParam);
    switch (header->code) {
    case LVN_GETDISPINFOW:
        GiveCellText(*state, *reinterpret_cast<NMLVDISPINFOW*>(lParam));
        return 0;
    case NM_CUSTOMDRAW:
        return CustomDraw(*state, *reinterpret_cast<NMLVCUSTOMDRAW*>(lParam));
    case NM_DBLCLK:
        ShowRowInExplorer(*state, reinterpret_cast<NMITEMACTIVATE*>(lParam)->iItem);
        return 0;
    case LVN_KEYDOWN:
        // The list holds the focus once clicked, so Escape reaches the window only through it.
        if (reinterpret_cast<NMLVKEYDOWN*>(lParam)->wVKey == VK_ESCAPE)
            DestroyWindow(window);
        return 0;
    default:
        return DefWindowProcW(window, WM_NOTIFY, wParam, lParam);
    }
}

// The user data is zeroed after the delete so that later messages find null through StateOf
// instead of a dangling pointer.
void OnDestroy(HWND window) {
    delete StateOf(window);
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (openWindow == window)
        openWindow = nullptr;
}

} // namespace

// The sort is stable, so files with the same verdict keep the order of the run. Statuses 0, 3, 4,
// 2 come out as 3, 2, 4, 0.
void SortResultsByVerdict(std::vector<Result>::iterator first, std::vector<Result>::iterator last) {
    std::stable_sort(first, last, [](const Result& a, const Result& b) {
        return VerdictRank(a.status) < VerdictRank(b.status);
    });
}

// Null when no results window is open.
HWND OpenResultsWindow() {
    return openWindow;
}

// Works upward from the bottom right corner: the close button first, then the folder button to its
// left. With Scale returning its argument, a client area of 880 by 520 gives a list 852 wide and
// 396 high, ending at 460, and buttons at 474.
void LayoutResultsWindow(HWND window, const ResultsWindowState& state) {
    RECT client;
    GetClientRect(window, &client);
    int margin = widgets::Scale(14), buttonHeight = widgets::Scale(32), top = widgets::Scale(64);
    MoveWindow(state.list, margin, top, client.right - 2 * margin,
               client.bottom - 2 * margin - buttonHeight - top, TRUE);
    int buttonTop = client.bottom - margin - buttonHeight;
    int closeWidth = widgets::ButtonWidth(state.closeButton);
    int closeLeft = client.right - margin - closeWidth;
    MoveWindow(state.closeButton, closeLeft, buttonTop, closeWidth, buttonHeight, TRUE);
    int openWidth = widgets::ButtonWidth(state.openButton);
    MoveWindow(state.openButton, closeLeft - widgets::Scale(8) - openWidth, buttonTop, openWidth,
               buttonHeight, TRUE);
}

LRESULT CALLBACK ResultsWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        OnDestroy(window);
        return 0;
    case WM_SIZE:
        if (const ResultsWindowState* state = StateOf(window))
            LayoutResultsWindow(window, *state);
        return 0;
    case WM_PAINT:
        Paint(window);
        return 0;
    case WM_ERASEBKGND:
        // Claims the background as erased; clearing it before Paint copies over it would flicker.
        return 1;
    case widgets::MsgPanelColor:
        // The buttons round their corners into the window's background.
        return widgets::Palette.c0;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        // The heading, margins and buttons take 124 units of height, so this minimum leaves the
        // list a usable area.
        info->ptMinTrackSize = {widgets::Scale(520), widgets::Scale(320)};
        return 0;
    }
    case WM_NOTIFY:
        return OnNotify(window, wParam, lParam);
    // Reached when the window itself has the focus; with the focus in the list, OnNotify handles
    // Escape.
    case WM_KEYDOWN:
        if (wParam != VK_ESCAPE)
            break;
        DestroyWindow(window);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == ResultsControlId::Close) {
            DestroyWindow(window);
            return 0;
        }
        if (LOWORD(wParam) == ResultsControlId::OpenFolder) {
            if (const ResultsWindowState* state = StateOf(window))
                ShowInExplorer(L"/e,", state->folder);
            return 0;
        }
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Takes the results by value because it sorts them and moves them into the state; the caller's
// order stays as it was.
void ShowResultsWindow(HWND owner, const std::wstring& folder, std::vector<Result> results) {
    // DestroyWindow runs OnDestroy before it returns, so the old state is freed and openWindow is
    // null from here on.
    if (openWindow)
        DestroyWindow(openWindow);
    RegisterResultsClass(owner);
    SortResultsByVerdict(results.begin(), results.end());
    auto state = std::make_unique<ResultsWindowState>();
    // Must come before the move below, which empties results.
    state->summary = SummaryOf(results);
    state->results = std::move(results);
    state->folder = folder;

    RECT ownerRect = {};
    GetWindowRect(owner, &ownerRect);
    int width = widgets::Scale(900), height = widgets::Scale(560);
    // Centres on the owner; a narrower owner gives a position left of its edge: left 100 and width
    // 800 with a window of 900 give 50.
    int x = ownerRect.left + (ownerRect.right - ownerRect.left - width) / 2;
    int y = ownerRect.top + (ownerRect.bottom - ownerRect.top - height) / 2;
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE));
    HWND window =
        CreateWindowExW(0, kClassName, L"Kelvora - 복구 결과", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, x, y,
                        width, height, owner, nullptr, instance, nullptr);
    // The unique_ptr still owns the state here, so a failed creation frees it.
    if (!window)
        return;
    // From here the window owns the state and OnDestroy deletes it. It is stored before the
    // children are created, so that the list's first notifications already find it.
    ResultsWindowState* kept = state.release();
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(kept));
    openWindow = window;
    CreateChildren(window, *kept);
    LayoutResultsWindow(window, *kept);
    ShowWindow(window, SW_SHOWNORMAL);
}
