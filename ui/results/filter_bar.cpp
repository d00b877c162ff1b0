// The filter bar above the result list: the name box, the extension button with its check-list
// popup and the recoverability menu. Each control stores one filter value and refilters.
#include "ui/results/filter_bar.h"

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <map>

#include "storage/entry.h"
#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/app/keep_alive.h"
#include "ui/widgets/button.h"
#include "ui/widgets/messages.h"
#include "ui/widgets/palette.h"

using widgets::Scale;

namespace FilterBar {

// Turns clicks and typing in the filter controls into the values App::RowPasses tests, then has
// Refilter rebuild the visible rows. Pure helpers parse patterns, count rows and build captions,
// while the App methods hold the state and drive the windows. BuildExtensionStats derives extStats
// from the rows, the popup's items carry indexes into that list, and ticks put its keys into
// chosenExtensions. The popup is created at its first showing and only hidden afterwards. Code
// that sets check marks itself raises popupFilling first, so that its own notifications are not
// taken for the user's clicks.
MenuTracker trackMenu = [](HMENU menu, UINT flags, int x, int y, HWND owner) {
    return static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | flags, x, y, 0, owner, nullptr));
};

namespace {

// Lower-cases in place by explicit length. Patterns must be lower-case because NamePasses compares
// them with a lower-cased name.
std::wstring Lower(std::wstring text) {
    if (!text.empty())
        CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

} // namespace

std::vector<std::wstring> ParsePatterns(std::wstring text) {
    text = Lower(TrimSpaces(std::move(text)));
    std::vector<std::wstring> patterns;
    size_t start = 0;
    // The <= lets an empty last piece take one more harmless turn and also ends the loop, since
    // start becomes size + 1 after the last piece. For example, L" *.JPG; png,," gives "*.jpg" and
    // "png", and an empty box gives no patterns, which RowPasses treats as no name filter.
    while (start <= text.size()) {
        size_t end = text.find_first_of(L";,|", start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring piece = TrimSpaces(text.substr(start, end - start));
        if (!piece.empty())
            patterns.push_back(std::move(piece));
        start = end + 1;
    }
    return patterns;
}

std::vector<ExtensionStat> CountExtensions(const std::vector<ResultRow>& rows) {
    // Few distinct keys against many rows: one string comparison chain per row through the map.
    std::map<std::wstring, uint32_t> counts;
    for (const ResultRow& row : rows) {
        KeepAlive();
        // Folders share one key whatever their ext holds. RowPasses looks folder rows up under the
        // same text, so the two must stay equal.
        ++counts[row.isFolder ? kFolderKey : row.ext];
    }
    std::vector<ExtensionStat> stats;
    stats.reserve(counts.size());
    for (auto& [key, count] : counts)
        stats.push_back({key, count});
    // Keys are unique after the map, so no two entries tie and the unstable std::sort still gives
    // one fixed order: .txt 9, .png 5, .jpg 5 becomes .txt, .jpg, .png.
    std::sort(stats.begin(), stats.end(), [](const ExtensionStat& a, const ExtensionStat& b) {
        return a.count != b.count ? a.count > b.count : a.ext < b.ext;
    });
    return stats;
}

std::wstring ExtensionCaption(size_t chosen, size_t kinds) {
    if (chosen == 0)
        return L"확장자: 전체 (" + GroupDigits(kinds) + L"종) ▼";
    return L"확장자: " + GroupDigits(chosen) + L" / " + GroupDigits(kinds) + L"종 ▼";
}

// The folder key is tested first, since it would otherwise be shown as an extension.
std::wstring PopupLabel(const ExtensionStat& stat) {
    std::wstring label = stat.ext == kFolderKey ? L"폴더"
                         : stat.ext.empty()     ? L"(확장자 없음)"
                                                : L"*" + stat.ext;
    return label + L" (" + GroupDigits(stat.count) + L"개)";
}

std::wstring RecoverabilityCaption(int filter) {
    const wchar_t* label = L"전체";
    switch (filter) {
    case Ntfs::Rating::Good:
        label = L"좋음";
        break;
    case Ntfs::Rating::Medium:
        label = L"중간";
        break;
    case Ntfs::Rating::Bad:
        label = L"나쁨";
        break;
    case Ntfs::Rating::NoLocation:
        label = L"이름만";
        break;
    }
    return std::wstring(L"복구 가능성: ") + label + L" ▼";
}

// Counts over all rows given, not just those passing the filters. Encrypted is folded into bad
// just as RatingPasses does it; change both together, or the menu's number and the rows shown for
// it will differ.
RatingCounts CountRatings(const std::vector<ResultRow>& rows) {
    RatingCounts counts;
    for (const ResultRow& row : rows) {
        KeepAlive();
        if (row.isFolder)
            continue;
        switch (row.rating) {
        case Ntfs::Rating::Good:
            ++counts.good;
            break;
        case Ntfs::Rating::Medium:
            ++counts.medium;
            break;
        case Ntfs::Rating::Bad:
        case Ntfs::Rating::Encrypted:
            ++counts.bad;
            break;
        case Ntfs::Rating::NoLocation:
            ++counts.nameOnly;
            break;
        }
    }
    return counts;
}

// Command 0 is left free because the menu tracker returns it on dismissal. Good, Medium and Bad
// must stay consecutive from 0 for the shift by 2 to hold: 0, 1 and 2 become 2, 3 and 4. Anything
// else, such as -1, selects command 1.
UINT RatingCommand(int filter) {
    if (filter == Ntfs::Rating::NoLocation)
        return 5;
    if (filter >= Ntfs::Rating::Good && filter <= Ntfs::Rating::Bad)
        return static_cast<UINT>(filter + 2);
    return 1;
}

// The inverse of RatingCommand. The result -1 switches the rating filter off, because RowPasses
// applies it only from 0 upwards.
int RatingOfCommand(UINT command) {
    if (command == 5)
        return Ntfs::Rating::NoLocation;
    if (command >= 2 && command <= 4)
        return static_cast<int>(command) - 2;
    return -1;
}

} // namespace FilterBar

namespace {

constexpr wchar_t kPopupClass[] = L"KelvoraExtPopup";
constexpr int kSelectAllId = 130;
constexpr int kClearAllId = 131;
constexpr int kCheckListId = 132;
constexpr int kPopupWidth = 320;
constexpr int kPopupHeight = 440;
// In milliseconds, compared with a difference of GetTickCount values.
constexpr DWORD kReopenDelay = 300;

// The list view keeps the check box as a state image index in bits 12 to 15: 1 is unchecked, 2 is
// checked. A state of 0x2000 therefore gives 2.
bool Checked(UINT state) {
    return ((state & LVIS_STATEIMAGEMASK) >> 12) == 2;
}

// LVN_ITEMCHANGED also arrives for selection and focus changes, so the old and new states are
// XORed and only a difference in the check box bits counts: 0x1000 to 0x2000 leaves 0x3000, while
// a mere selection leaves 0.
void OnCheckChanged(App& owner, const NMLISTVIEW& change) {
    if (owner.popupFilling || !(change.uChanged & LVIF_STATE) ||
        !((change.uNewState ^ change.uOldState) & LVIS_STATEIMAGEMASK))
        return;
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = change.iItem;
    if (!ListView_GetItem(owner.extPopupList, &item))
        return;
    // The item's lParam is its index in extStats, set by FillExtensionPopup; the range test guards
    // the lookup.
    if (item.lParam < 0 || static_cast<size_t>(item.lParam) >= owner.extStats.size())
        return;
    // This reference points into extStats, so nothing before the insert or erase below may rebuild
    // that list.
    const std::wstring& key = owner.extStats[item.lParam].ext;
    // A tick replaces typed patterns. namePatterns is not cleared here; it empties when the box's
    // EN_CHANGE reaches ApplyNameFilter through OnFilterCommand.
    if (!owner.namePatterns.empty())
        SetWindowTextW(owner.nameFilterEdit, L"");
    if (Checked(change.uNewState))
        owner.chosenExtensions.insert(key);
    else
        owner.chosenExtensions.erase(key);
    owner.UpdateExtensionButton();
    owner.Refilter();
}

LRESULT CALLBACK ExtPopupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ACTIVATE:
        // The tick is stamped only when losing the activation is what closes the popup;
        // OnExtensionButton reads it to recognise the click that did so.
        if (LOWORD(wParam) == WA_INACTIVE && IsWindowVisible(window)) {
            ShowWindow(window, SW_HIDE);
            app.popupHiddenTick = GetTickCount();
        }
        return 0;
    // The class has no background brush, so the popup fills itself. ExtTextOutW with ETO_OPAQUE
    // and no text paints the rectangle in the background colour without creating a brush.
    case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(window, &client);
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkColor(dc, widgets::Palette.c2);
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
        return 1;
    }
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom == kCheckListId && header->code == LVN_ITEMCHANGED)
            OnCheckChanged(app, *reinterpret_cast<const NMLISTVIEW*>(lParam));
        // ShowExtensionPopup gives the list the focus, so Escape is normally reported by the list;
        // the WM_KEYDOWN case serves when the popup itself has the focus.
        if (header->idFrom == kCheckListId && header->code == LVN_KEYDOWN &&
            reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey == VK_ESCAPE)
            ShowWindow(window, SW_HIDE);
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) {
            ShowWindow(window, SW_HIDE);
            return 0;
        }
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == kSelectAllId || LOWORD(wParam) == kClearAllId) {
            app.SetAllExtensions(LOWORD(wParam) == kSelectAllId);
            return 0;
        }
        break;
    case widgets::MsgPanelColor:
        return widgets::Palette.c2;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Succeeds at once if the class already exists, so CreatePopup can be tried again after a window
// creation that failed.
bool RegisterPopupClass() {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    if (GetClassInfoExW(GetModuleHandleW(nullptr), kPopupClass, &windowClass))
        return true;
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DROPSHADOW;
    windowClass.lpfnWndProc = ExtPopupProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kPopupClass;
    return RegisterClassExW(&windowClass) != 0;
}

// Takes unscaled units and returns the child, so that creation and placement fit in one
// expression. The Z order, which is also the tab order, stays as created.
HWND PlacedChild(HWND child, int x, int y, int width, int height) {
    SetWindowPos(child, nullptr, Scale(x), Scale(y), Scale(width), Scale(height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    return child;
}

// On failure extPopup stays null, which ShowExtensionPopup checks before going on and which makes
// the next click try again. The window is owned by the main window, so it stays above it and is
// destroyed with it.
void CreatePopup(App& owner) {
    if (!RegisterPopupClass())
        return;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    owner.extPopup =
        CreateWindowExW(WS_EX_TOOLWINDOW, kPopupClass, nullptr, WS_POPUP | WS_BORDER | WS_CLIPCHILDREN, 0, 0,
                        Scale(kPopupWidth), Scale(kPopupHeight), owner.hwnd, nullptr, instance, nullptr);
    if (!owner.extPopup)
        return;
    owner.extSelectAllButton = PlacedChild(
        widgets::CreateButton(owner.extPopup, kSelectAllId, L"", L"모두 선택", widgets::kOutlinedButton), 10,
        10, 100, 30);
    owner.extClearAllButton = PlacedChild(
        widgets::CreateButton(owner.extPopup, kClearAllId, L"", L"모두 해제", widgets::kOutlinedButton), 116,
        10, 100, 30);
    // LVS_SHAREIMAGELISTS keeps the list from destroying the image list along with itself, as
    // systemImageList belongs to the App.
    HWND list =
        CreateWindowExW(0, WC_LISTVIEWW, nullptr,
                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL |
                            LVS_SHAREIMAGELISTS | LVS_NOCOLUMNHEADER,
                        0, 0, 10, 10, owner.extPopup,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCheckListId)), instance, nullptr);
    owner.extPopupList = PlacedChild(list, 4, 48, 310, 386);
    ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    ListView_SetImageList(list, owner.systemImageList, LVSIL_SMALL);
    SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(widgets::Fonts.text), FALSE);
    // Report view shows no items without a column, so one is inserted even though the header is
    // hidden.
    LVCOLUMNW column = {};
    column.mask = LVCF_WIDTH;
    column.cx = Scale(280);
    ListView_InsertColumn(list, 0, &column);
    owner.ApplyTheme();
}

} // namespace

// The popup is a window of its own and must be hidden separately from the bar's controls. No
// filter value is cleared here.
void App::ShowFilterBar(bool show) {
    filterBarShown = show;
    for (HWND control : {nameFilterEdit, extButton, dateButton, ratingButton, clearFiltersButton})
        ShowWindow(control, show ? SW_SHOW : SW_HIDE);
    if (!show && extPopup)
        ShowWindow(extPopup, SW_HIDE);
    Layout();
}

// At most 1023 characters are read; longer text is cut. Ticked extensions are kept, so both
// filters then apply together.
void App::ApplyNameFilter() {
    wchar_t buffer[1024] = {};
    GetWindowTextW(nameFilterEdit, buffer, 1024);
    namePatterns = FilterBar::ParsePatterns(buffer);
    Refilter();
}

// Must run whenever rows changes. The choice is cleared before the refill so that the items come
// up unticked, and an open popup is refilled because its items index the old extStats; a hidden
// one is refilled when shown. The visible rows stay as they are until the next Refilter.
void App::BuildExtensionStats() {
    extStats = FilterBar::CountExtensions(rows);
    chosenExtensions.clear();
    if (extPopup && IsWindowVisible(extPopup))
        FillExtensionPopup();
    UpdateExtensionButton();
}

void App::UpdateExtensionButton() {
    widgets::SetButtonCaption(extButton, FilterBar::ExtensionCaption(chosenExtensions.size(), extStats.size()));
}

void App::UpdateRecoverabilityButton() {
    widgets::SetButtonCaption(ratingButton, FilterBar::RecoverabilityCaption(ratingFilter));
    Layout();
}

void App::ShowExtensionPopup() {
    if (!extPopup)
        CreatePopup(*this);
    if (!extPopup)
        return;
    FillExtensionPopup();
    RECT button = {};
    GetWindowRect(extButton, &button);
    // Lines up the right edges: with button.right at 900 and a scaled width of 320, x is 580.
    // SWP_NOSIZE makes the zero sizes ignored.
    SetWindowPos(extPopup, HWND_TOP, button.right - Scale(kPopupWidth), button.bottom + Scale(4), 0, 0,
                 SWP_NOSIZE | SWP_SHOWWINDOW);
    SetFocus(extPopupList);
}

void App::FillExtensionPopup() {
    if (!extPopupList)
        return;
    // Each SetCheckState below raises LVN_ITEMCHANGED; without the flag OnCheckChanged would empty
    // the name box and refilter for item after item.
    popupFilling = true;
    SendMessageW(extPopupList, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(extPopupList);
    for (size_t i = 0; i < extStats.size(); ++i) {
        const ExtensionStat& stat = extStats[i];
        std::wstring label = FilterBar::PopupLabel(stat);
        bool folder = stat.ext == FilterBar::kFolderKey;
        LVITEMW item = {};
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        item.iItem = static_cast<int>(i);
        item.pszText = label.data();
        item.iImage = ExtensionIcon(folder ? std::wstring() : stat.ext, folder);
        item.lParam = static_cast<LPARAM>(i);
        int index = ListView_InsertItem(extPopupList, &item);
        // The check mark is set after the insertion because the list view gives a new item an
        // unchecked box.
        ListView_SetCheckState(extPopupList, index, chosenExtensions.contains(stat.ext));
    }
    // For the last column this flag stretches the width to fill the list.
    ListView_SetColumnWidth(extPopupList, 0, LVSCW_AUTOSIZE_USEHEADER);
    SendMessageW(extPopupList, WM_SETREDRAW, TRUE, 0);
    popupFilling = false;
}

// Unticking everything leaves an empty set, which RowPasses reads as no extension filter, so it
// does not hide the rows. The set is filled directly and the boxes follow under popupFilling,
// giving one Refilter at the end instead of one per box.
void App::SetAllExtensions(bool check) {
    if (!namePatterns.empty())
        SetWindowTextW(nameFilterEdit, L"");
    chosenExtensions.clear();
    if (check)
        for (const ExtensionStat& stat : extStats)
            chosenExtensions.insert(stat.ext);
    if (extPopupList) {
        popupFilling = true;
        int count = ListView_GetItemCount(extPopupList);
        for (int i = 0; i < count; ++i)
            ListView_SetCheckState(extPopupList, i, check);
        popupFilling = false;
    }
    UpdateExtensionButton();
    Refilter();
}

// With the popup hidden at tick 10000, a click handled at 10080 is 80 ms later and leaves it
// closed; one at 10500 opens it.
void App::OnExtensionButton() {
    if (extPopup && IsWindowVisible(extPopup)) {
        ShowWindow(extPopup, SW_HIDE);
        return;
    }
    // The click that took the activation from the popup hid it a moment ago: it must not reopen.
    if (GetTickCount() - popupHiddenTick > kReopenDelay)
        ShowExtensionPopup();
}

// The literal ids 1 to 5 must match RatingCommand and RatingOfCommand.
void App::ShowRecoverabilityMenu() {
    FilterBar::RatingCounts counts = FilterBar::CountRatings(rows);
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    auto count = [](uint64_t n) { return L" (" + GroupDigits(n) + L"개)"; };
    AppendMenuW(menu, MF_STRING, 1, L"전체");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, 2, (L"● 좋음" + count(counts.good)).c_str());
    AppendMenuW(menu, MF_STRING, 3, (L"● 중간" + count(counts.medium)).c_str());
    AppendMenuW(menu, MF_STRING, 4, (L"● 나쁨" + count(counts.bad)).c_str());
    AppendMenuW(menu, MF_STRING, 5, (L"○ 이름만" + count(counts.nameOnly)).c_str());
    CheckMenuRadioItem(menu, 1, 5, FilterBar::RatingCommand(ratingFilter), MF_BYCOMMAND);
    RECT button = {};
    GetWindowRect(ratingButton, &button);
    UINT chosen = FilterBar::trackMenu(menu, 0, button.left, button.bottom, hwnd);
    DestroyMenu(menu);
    // A dismissed menu returns 0, which RatingOfCommand would turn into -1, so leaving here is
    // what preserves the current filter.
    if (chosen < 1 || chosen > 5)
        return;
    ratingFilter = FilterBar::RatingOfCommand(chosen);
    UpdateRecoverabilityButton();
    Refilter();
}

// Returns true for the bar's own ids even when the notification is ignored, and false tells the
// caller to look elsewhere. While settingTextGuard is set, text changes in the name box are not
// parsed.
bool App::OnFilterCommand(int id, int code) {
    switch (id) {
    case ControlId::NameFilter:
        if (code == EN_CHANGE && !settingTextGuard)
            ApplyNameFilter();
        return true;
    case ControlId::ExtensionButton:
        OnExtensionButton();
        return true;
    case ControlId::RatingButton:
        ShowRecoverabilityMenu();
        return true;
    case ControlId::DateButton:
        ShowDateMenu();
        return true;
    case ControlId::ClearFilters:
        ClearFilters();
        return true;
    }
    return false;
}
