// The deleted-date filter: its presets by local midnight, the custom-range dialog and the command
// that clears every filter at once.
#include "ui/results/date_filter.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <utility>

#include "ui/app/app.h"
#include "ui/results/filter_bar.h"
#include "ui/widgets/button.h"

namespace DateFilter {

Period PeriodOf(int mode, uint64_t today, uint64_t newYear, uint64_t customFrom, uint64_t customTo) {
    // The exclusive end is 24 hours after today's midnight, so periods that include today also
    // cover what is deleted later in the day.
    const uint64_t end = today + kDay;
    switch (mode) {
    case 1:
        return {1, today, end};
    case 2:
        return {2, today - kDay, today};
    case 3:
        // Today counts as one of the seven days, hence six days back: on 10 March the period runs
        // from 4 March 00:00 up to, but not including, 11 March 00:00. The 30 and 90 day cases
        // count the same way.
        return {3, today - 6 * kDay, end};
    case 4:
        return {4, today - 29 * kDay, end};
    case 5:
        return {5, today - 89 * kDay, end};
    case 6:
        return {6, newYear, end};
    case 7:
        // customTo is the midnight that opens the last chosen day, so one day is added to include
        // it: 1 to 3 May ends at 4 May 00:00.
        return {7, customFrom, customTo + kDay};
    }
    return {};
}

uint64_t LocalMidnight(SYSTEMTIME local) {
    // The parameter is a copy, so clearing the time leaves the caller's value intact. In a UTC+9
    // zone, 5 March 14:30 becomes 5 March 00:00 local and then 4 March 15:00 UTC.
    local.wHour = local.wMinute = local.wSecond = local.wMilliseconds = 0;
    SYSTEMTIME utc = {};
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc))
        utc = local;
    FILETIME time = {};
    // A date that FILETIME cannot express, such as one with year 0, gives 0.
    if (!SystemTimeToFileTime(&utc, &time))
        return 0;
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::wstring FormatDate(const SYSTEMTIME& date, bool withYear) {
    wchar_t text[32];
    if (withYear)
        std::swprintf(text, 32, L"%04u-%02u-%02u", date.wYear, date.wMonth, date.wDay);
    else
        std::swprintf(text, 32, L"%02u-%02u", date.wMonth, date.wDay);
    return text;
}

std::wstring Caption(int mode, const SYSTEMTIME& customFrom, const SYSTEMTIME& customTo, WORD currentYear) {
    static const wchar_t* const kLabels[] = {L"전체",      L"오늘",      L"어제", L"최근 7일",
                                             L"최근 30일", L"최근 90일", L"올해"};
    std::wstring label;
    if (mode == 7) {
        // One date outside the current year puts the year on both: in 2025 a range reads
        // "2024-12-30 ~ 2025-01-02", while one wholly in 2025 reads "03-01 ~ 03-07".
        bool years = customFrom.wYear != currentYear || customTo.wYear != currentYear;
        label = FormatDate(customFrom, years) + L" ~ " + FormatDate(customTo, years);
    } else {
        // The label order must follow the mode numbers; a mode outside 1-6 falls back to the first
        // label.
        label = kLabels[mode >= 1 && mode <= 6 ? mode : 0];
    }
    return L"날짜: " + label + L" ▼";
}

// The time of day is ignored, so two values on the same date are not before each other, whichever
// way round they are passed.
bool DateBefore(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    if (a.wYear != b.wYear)
        return a.wYear < b.wYear;
    if (a.wMonth != b.wMonth)
        return a.wMonth < b.wMonth;
    return a.wDay < b.wDay;
}

void DialogTemplate::AddString(const wchar_t* text) {
    for (; *text; ++text)
        words.push_back(static_cast<WORD>(*text));
    words.push_back(0);
}

// The low word goes first, which matches a DWORD's little-endian layout in memory.
void DialogTemplate::AddDword(DWORD value) {
    words.push_back(LOWORD(value));
    words.push_back(HIWORD(value));
}

// The count in items must equal the number of AddItem calls that follow, and style must contain
// DS_SETFONT, because the point size and face are written unconditionally and are read only under
// that style.
void DialogTemplate::Begin(DWORD style, WORD items, short x, short y, short cx, short cy,
                           const wchar_t* title, WORD pointSize, const wchar_t* face) {
    words.clear();
    AddDword(style);
    AddDword(0);
    for (WORD value :
         {items, static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(cx), static_cast<WORD>(cy)})
        words.push_back(value);
    words.push_back(0); // no menu
    words.push_back(0); // the default class
    AddString(title);
    words.push_back(pointSize);
    AddString(face);
}

// The padding depends on the words written so far. RangeDialog's header takes 33 words (11 up to
// the class, 12 for the title, 1 for the point size, 9 for the face), so its first item is
// preceded by one zero word.
void DialogTemplate::AddItem(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom,
                             const wchar_t* className, const wchar_t* text) {
    // Each item starts on a DWORD boundary of the template.
    if (words.size() % 2 != 0)
        words.push_back(0);
    AddDword(style);
    AddDword(0);
    for (WORD value :
         {static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(cx), static_cast<WORD>(cy), id})
        words.push_back(value);
    if (className) {
        AddString(className);
    } else {
        // 0xFFFF in place of a class name says that the next word is the atom of a predefined
        // class.
        words.push_back(0xFFFF);
        words.push_back(atom);
    }
    AddString(text);
    words.push_back(0); // no creation data
}

DialogTemplate RangeDialog() {
    constexpr WORD kButton = 0x0080;
    constexpr WORD kStatic = 0x0082;
    constexpr DWORD kShown = WS_CHILD | WS_VISIBLE;
    DialogTemplate dialog;
    dialog.Begin(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 7, 0, 0, 200, 92,
                 L"지운 날짜 직접 지정", 9, L"Segoe UI");
    dialog.AddItem(kShown, 10, 8, 180, 10, 1000, kStatic, nullptr,
                   L"레코드 변경 시각(지운 때) 기준으로 거릅니다.");
    dialog.AddItem(kShown, 10, 28, 40, 10, 0xFFFF, kStatic, nullptr, L"시작일");
    // The date picker's class must already be registered by the common controls, or the dialog
    // cannot be created. DateRangeDlgProc addresses the two pickers by the ids 1001 and 1002.
    dialog.AddItem(kShown | WS_TABSTOP, 54, 26, 136, 14, 1001, 0, DATETIMEPICK_CLASSW, L"");
    dialog.AddItem(kShown, 10, 48, 40, 10, 0xFFFF, kStatic, nullptr, L"종료일");
    dialog.AddItem(kShown | WS_TABSTOP, 54, 46, 136, 14, 1002, 0, DATETIMEPICK_CLASSW, L"");
    dialog.AddItem(kShown | WS_TABSTOP | BS_DEFPUSHBUTTON, 84, 70, 50, 14, IDOK, kButton, nullptr, L"확인");
    dialog.AddItem(kShown | WS_TABSTOP, 140, 70, 50, 14, IDCANCEL, kButton, nullptr, L"취소");
    return dialog;
}

} // namespace DateFilter

namespace {

using Range = std::pair<SYSTEMTIME, SYSTEMTIME>;

// Menu commands are this base plus the mode: 470-476 stand for modes 0-6, and 477 is the custom
// range, mode 7.
constexpr UINT kFirstModeCommand = 470;
constexpr UINT kCustomCommand = 477;

void CentreOnOwner(HWND dialog) {
    RECT owner = {}, own = {};
    GetWindowRect(GetWindow(dialog, GW_OWNER), &owner);
    GetWindowRect(dialog, &own);
    int width = own.right - own.left;
    int height = own.bottom - own.top;
    // Half of the owner's two edges less the dialog's width gives equal margins: an owner from 100
    // to 900 and a dialog 300 wide give a left edge of 350, with 250 on either side.
    SetWindowPos(dialog, nullptr, (owner.left + owner.right - width) / 2,
                 (owner.top + owner.bottom - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

INT_PTR CALLBACK DateRangeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        // lParam carries the Range only in this message, so the pointer is kept for the later
        // WM_COMMAND. It points to a local of PickDateRange, which outlives the modal dialog.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        auto* range = reinterpret_cast<Range*>(lParam);
        SendDlgItemMessageW(dialog, 1001, DTM_SETSYSTEMTIME, GDT_VALID,
                            reinterpret_cast<LPARAM>(&range->first));
        SendDlgItemMessageW(dialog, 1002, DTM_SETSYSTEMTIME, GDT_VALID,
                            reinterpret_cast<LPARAM>(&range->second));
        CentreOnOwner(dialog);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            // The range is written on OK alone; cancelling leaves it as it came in.
            auto* range = reinterpret_cast<Range*>(GetWindowLongPtrW(dialog, DWLP_USER));
            SendDlgItemMessageW(dialog, 1001, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&range->first));
            SendDlgItemMessageW(dialog, 1002, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&range->second));
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

// Subtracting in FILETIME units lets the conversion back handle month and year ends: 3 March less
// 7 days is 24 February in a common year. The clock time stays the same, with no time-zone step.
SYSTEMTIME DaysBefore(const SYSTEMTIME& time, int days) {
    FILETIME file = {};
    SystemTimeToFileTime(&time, &file);
    uint64_t value = ((static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime) -
                     static_cast<uint64_t>(days) * DateFilter::kDay;
    file = {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
    SYSTEMTIME result = {};
    FileTimeToSystemTime(&file, &result);
    return result;
}

} // namespace

// For mode 7 customFrom and customTo must be set beforehand, as PickDateRange does. The fields are
// stored before UpdateDateButton, which builds its caption from dateMode.
void App::SetDateFilter(int mode) {
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    SYSTEMTIME newYear = now;
    newYear.wMonth = 1;
    newYear.wDay = 1;
    newYear.wDayOfWeek = 0;
    uint64_t customStart = mode == 7 ? DateFilter::LocalMidnight(customFrom) : 0;
    uint64_t customEnd = mode == 7 ? DateFilter::LocalMidnight(customTo) : 0;
    DateFilter::Period period = DateFilter::PeriodOf(
        mode, DateFilter::LocalMidnight(now), DateFilter::LocalMidnight(newYear), customStart, customEnd);
    // The mode is taken from the period, not the argument, so an unknown one is stored as 0.
    dateMode = period.mode;
    dateFrom = period.from;
    dateTo = period.to;
    UpdateDateButton();
    Refilter();
    InvalidateRect(hwnd, &headingRect, FALSE);
}

void App::UpdateDateButton() {
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    widgets::SetButtonCaption(dateButton, DateFilter::Caption(dateMode, customFrom, customTo, now.wYear));
    // The caption's length varies with the mode, so the layout is redone, but only while the bar
    // is shown.
    if (filterBarShown)
        Layout();
}

void App::ShowDateMenu() {
    static const wchar_t* const kModes[] = {L"전체",      L"오늘",      L"어제", L"최근 7일",
                                            L"최근 30일", L"최근 90일", L"올해"};
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, L"지운 날짜 (레코드 변경 시각 기준)");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    for (UINT i = 0; i < 7; ++i)
        AppendMenuW(menu, MF_STRING, kFirstModeCommand + i, kModes[i]);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kCustomCommand, L"직접 지정…");
    UINT mark = kFirstModeCommand + static_cast<UINT>(dateMode >= 0 && dateMode <= 7 ? dateMode : 0);
    // The radio range spans all eight commands, so checking one clears the other seven.
    CheckMenuRadioItem(menu, kFirstModeCommand, kCustomCommand, mark, MF_BYCOMMAND);
    RECT button = {};
    GetWindowRect(dateButton, &button);
    UINT chosen = FilterBar::trackMenu(menu, 0, button.left, button.bottom, hwnd);
    DestroyMenu(menu);
    // Command 473, for example, gives mode 3. The custom command changes the filter only if
    // PickDateRange returns true, and any other result, such as 0, changes nothing.
    if (chosen >= kFirstModeCommand && chosen < kCustomCommand)
        SetDateFilter(static_cast<int>(chosen - kFirstModeCommand));
    else if (chosen == kCustomCommand && PickDateRange())
        SetDateFilter(7);
}

bool App::PickDateRange() {
    Range range{customFrom, customTo};
    // Year 0 marks a custom range that was never picked; the dialog then opens with today and the
    // date seven days earlier.
    if (customFrom.wYear == 0) {
        GetLocalTime(&range.second);
        range.first = DaysBefore(range.second, 7);
    }
    DateFilter::DialogTemplate dialog = DateFilter::RangeDialog();
    INT_PTR answer = DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                                             reinterpret_cast<const DLGTEMPLATE*>(dialog.words.data()), hwnd,
                                             DateRangeDlgProc, reinterpret_cast<LPARAM>(&range));
    // A dialog that could not be created also ends here, since its result is not IDOK either.
    if (answer != IDOK)
        return false;
    // Dates entered in reverse are swapped, so the stored start never lies after the stored end.
    if (DateFilter::DateBefore(range.second, range.first))
        std::swap(range.first, range.second);
    customFrom = range.first;
    customTo = range.second;
    return true;
}

// customFrom and customTo are kept, so the range dialog next opens with the last picked dates.
void App::ClearFilters() {
    folderFilter.clear();
    ratingFilter = -1;
    dateMode = 0;
    dateFrom = 0;
    dateTo = 0;
    UpdateDateButton();
    UpdateRecoverabilityButton();
    // Changing the selection notifies the parent window during the call itself, so the flag is set
    // for just that span.
    cardTreeSilent = true;
    TreeView_SelectItem(cardTree, nullptr);
    cardTreeSilent = false;
    InvalidateRect(hwnd, &headingRect, FALSE);
    SetWindowTextW(nameFilterEdit, L"");
    SetAllExtensions(true);
    // Refiltering comes last, when every filter above has been reset.
    Refilter();
}
