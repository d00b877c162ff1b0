// The filter bar of the real main window after a finished scan of known files: the name box, the
// extension popup with its counts and captions, the recoverability and deleted-date menus, the
// custom-range dialog and clearing every filter. The menus are answered through the bar's menu
// tracker; the dialog is the real one, filled in from a timer while it runs.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/ui/main_window_fixture.h"
#include "tests/ui/screenshot.h"
#include "ui/app/app.h"
#include "ui/app/banner.h"
#include "ui/results/date_filter.h"
#include "ui/results/filter_bar.h"

namespace {

// FILETIME values count ticks of 100 ns, ten million a second, so a day is 24 * 3600 * 10,000,000
// ticks. Dates in these tests are plain 64-bit tick counts, which lets them be added and divided
// directly.
constexpr uint64_t kDay = 864000000000ull;
constexpr uint64_t kMinute = 600000000ull;
// The tests run with TZ=Asia/Seoul: UTC+9 all year, no daylight saving.
constexpr uint64_t kSeoulOffset = 9 * 60 * kMinute;

// The high half is widened to 64 bits before the shift; shifting a 32-bit DWORD by 32 would be
// undefined.
uint64_t NowUtc() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// UTC of today's midnight in Seoul, worked out from the fixed offset rather than the system's zone.
uint64_t SeoulMidnight() {
    // Tick zero is a midnight, so integer division by kDay cuts off the time of day. The offset
    // goes on first, so that the cut falls at Seoul's midnight and not at UTC's: 20:00 UTC on the
    // 5th is 05:00 on the 6th in Seoul, and the result is 15:00 UTC on the 5th.
    uint64_t local = NowUtc() + kSeoulOffset;
    return local / kDay * kDay - kSeoulOffset;
}

// Gives the Seoul wall clock as a SYSTEMTIME, time of day included. FileTimeToSystemTime applies
// no time zone, so the offset added beforehand is the only shift.
SYSTEMTIME SeoulDate(uint64_t utc) {
    uint64_t local = utc + kSeoulOffset;
    FILETIME file = {static_cast<DWORD>(local), static_cast<DWORD>(local >> 32)};
    SYSTEMTIME date = {};
    FileTimeToSystemTime(&file, &date);
    return date;
}

// Builds one found entry. Name, rating and change time are what tell entries apart; folder, size
// and record number are the same for each. A changed of 0 stands for an entry without a date: the
// presets of the date test leave such rows out, and only the unfiltered list shows them.
Ntfs::Entry File(const std::wstring& name, int32_t rating, uint64_t changed = 0) {
    Ntfs::Entry entry;
    entry.name = name;
    entry.folder.Assign(L"Q:\\자료");
    entry.size = 100;
    entry.recordNumber = 40;
    entry.rating = rating;
    entry.recordChanged = changed;
    return entry;
}

// Semicolon, comma and bar all separate. Spaces are trimmed at the ends of a piece but kept inside
// it, so "a b ; c" gives "a b" and "c", and pieces left empty vanish.
TEST(FilterBarTexts, PatternsAreTrimmedLowerCasedNonEmptyPiecesInTypedOrder) {
    struct Case {
        std::wstring text;
        std::vector<std::wstring> patterns;
    } cases[] = {
        {L"", {}},          {L"   ", {}},
        {L"jpg", {L"jpg"}}, {L"  *.JPG ;; 보고서* , |Photo|", {L"*.jpg", L"보고서*", L"photo"}},
        {L";;;,,||", {}},   {L"a b ; c", {L"a b", L"c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilterBar::ParsePatterns(c.text), c.patterns) << testing::PrintToString(c.text);
}

TEST(FilterBarTexts, CaptionsAndPopupLabels) {
    // With nothing chosen the caption reads as "all" and gives the total; from one choice on it
    // gives chosen / total.
    EXPECT_EQ(FilterBar::ExtensionCaption(0, 1234), L"확장자: 전체 (1,234종) ▼");
    EXPECT_EQ(FilterBar::ExtensionCaption(1, 7), L"확장자: 1 / 7종 ▼");
    EXPECT_EQ(FilterBar::PopupLabel({L".jpg", 1234}), L"*.jpg (1,234개)");
    EXPECT_EQ(FilterBar::PopupLabel({L"", 2}), L"(확장자 없음) (2개)");
    // "<folder>" is the key folders are grouped under. Windows file names cannot hold "<", so it
    // does not collide with a real extension, which starts with a dot.
    EXPECT_EQ(FilterBar::PopupLabel({L"<folder>", 3}), L"폴더 (3개)");
    // Filter 3 is no choice of its own: it gets the same caption as -1, and the round trip below
    // leaves it out.
    const std::pair<int, const wchar_t*> ratings[] = {
        {-1, L"복구 가능성: 전체 ▼"}, {0, L"복구 가능성: 좋음 ▼"},   {1, L"복구 가능성: 중간 ▼"},
        {2, L"복구 가능성: 나쁨 ▼"},  {4, L"복구 가능성: 이름만 ▼"}, {3, L"복구 가능성: 전체 ▼"}};
    for (auto [filter, caption] : ratings)
        EXPECT_EQ(FilterBar::RecoverabilityCaption(filter), caption) << filter;
    // The menu's command ids differ from the filter values, since a menu answers 0 when it is
    // dismissed while filter 0 is a real choice. Turning a filter into its command and back must
    // lose nothing.
    for (int filter : {-1, 0, 1, 2, 4})
        EXPECT_EQ(FilterBar::RatingOfCommand(FilterBar::RatingCommand(filter)), filter);
}

TEST(DateFilterTexts, PeriodsOfEveryMode) {
    // Whole multiples of a day stand in for today's midnight, the start of the year and the two
    // custom dates. A period runs from its start up to, but not including, its end. Seven days
    // with today among them therefore start at t - 6 days and end at t + 1 day, and a custom range
    // ends a day after its last date so that this whole day counts. Modes outside 0 to 7 fall back
    // to no filter.
    const uint64_t t = 1000 * kDay, year = 700 * kDay, from = 900 * kDay, to = 905 * kDay;
    struct Case {
        int mode;
        DateFilter::Period period;
    } cases[] = {
        {0, {0, 0, 0}},
        {1, {1, t, t + kDay}},
        {2, {2, t - kDay, t}},
        {3, {3, t - 6 * kDay, t + kDay}},
        {4, {4, t - 29 * kDay, t + kDay}},
        {5, {5, t - 89 * kDay, t + kDay}},
        {6, {6, year, t + kDay}},
        {7, {7, from, to + kDay}},
        {8, {0, 0, 0}},
        {-1, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        DateFilter::Period period = DateFilter::PeriodOf(c.mode, t, year, from, to);
        EXPECT_EQ(period.mode, c.period.mode) << c.mode;
        EXPECT_EQ(period.from, c.period.from) << c.mode;
        EXPECT_EQ(period.to, c.period.to) << c.mode;
    }
}

TEST(DateFilterTexts, CaptionsCarryTheYearOnlyOutsideTheCurrentOne) {
    SYSTEMTIME a = {}, b = {};
    a.wYear = 2026, a.wMonth = 3, a.wDay = 7;
    b.wYear = 2026, b.wMonth = 12, b.wDay = 25;
    EXPECT_EQ(DateFilter::Caption(7, a, b, 2026), L"날짜: 03-07 ~ 12-25 ▼");
    // One date outside the current year is enough for both to show their year, so a range never
    // mixes the two forms.
    a.wYear = 2025;
    EXPECT_EQ(DateFilter::Caption(7, a, b, 2026), L"날짜: 2025-03-07 ~ 2026-12-25 ▼");
    EXPECT_EQ(DateFilter::Caption(0, a, b, 2026), L"날짜: 전체 ▼");
    EXPECT_EQ(DateFilter::Caption(3, a, b, 2026), L"날짜: 최근 7일 ▼");
    EXPECT_EQ(DateFilter::Caption(6, a, b, 2026), L"날짜: 올해 ▼");
    EXPECT_TRUE(DateFilter::DateBefore(a, b));
    // The comparison is strict: a date is not before itself, so a range of a single day does not
    // count as reversed.
    EXPECT_FALSE(DateFilter::DateBefore(b, b));
}

TEST(DateFilterTexts, LocalMidnightFollowsTheTimeZone) {
    SYSTEMTIME local = SeoulDate(NowUtc());
    // An afternoon time shows that the time of day is dropped. The expected value uses the fixed
    // offset while LocalMidnight goes by the time zone, so the two agree only under the TZ named
    // above.
    local.wHour = 17;
    local.wMinute = 45;
    EXPECT_EQ(DateFilter::LocalMidnight(local), SeoulMidnight());
}

// Gives each test a fresh main window holding eight rows made from hand-built entries. The window
// and its filters live in the global app, so tests change the filters through window messages or
// the app's fields and read the outcome back from there.
class FilterBarTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A function-local static is built once, on the first call, and lasts until the program
        // ends.
        static GdiplusSession gdiplus;
        testui::InitCommonControlsForTests();
    }

    void SetUp() override {
        testui::ResetProgramState();
        ASSERT_TRUE(testui::OpenMainWindow());
        // AnswerMenu replaces the tracker with a lambda that holds this fixture's address.
        // TearDown puts the saved one back before the fixture object goes away.
        saved = FilterBar::trackMenu;
        // Dates are set relative to today, so the expected rows hold on whatever day the test
        // runs. They sit on the edges of the presets: one minute before today, today's first
        // instant, the first instant of the last seven days, and one minute before that.
        const uint64_t today = SeoulMidnight();
        std::vector<Ntfs::Entry> entries = {
            File(L"여름.JPG", Ntfs::Rating::Good, today - kMinute), // yesterday 23:59
            File(L"겨울.jpg", Ntfs::Rating::Good, today),           // today 00:00
            File(L"jpg 목록.txt", Ntfs::Rating::Medium),
            File(L"보고서 1월.xlsx", Ntfs::Rating::Bad, today - 6 * kDay),
            File(L"비밀.doc", Ntfs::Rating::Encrypted, today - 6 * kDay - kMinute),
            File(L"이름만.png", Ntfs::Rating::NoLocation),
            File(L"README", Ntfs::Rating::Good),
        };
        // The folder is the eighth row and the seventh kind in the extension popup, but the counts
        // in the recoverability menu leave it out.
        Ntfs::Entry folder = File(L"사진", Ntfs::Rating::Good);
        folder.isFolder = true;
        entries.push_back(folder);
        app.source.path = L"Q:\\";
        app.source.name = L"테스트 드라이브 (Q:)";
        // Sets the state of a scan whose work has just ended, then runs the completion step that
        // turns the entries into rows. The entries and the job must be in place before FinishScan.
        app.hasResults = true;
        app.scan = std::make_shared<Ntfs::ScanState>();
        app.scan->entries = std::move(entries);
        app.scan->finished = true;
        app.job = App::Scan;
        app.FinishScan();
        testui::Pump(50);
    }

    void TearDown() override {
        FilterBar::trackMenu = saved;
        testui::CloseMainWindow();
    }

    // visibleRows holds indexes into app.rows in display order, so comparing these names checks
    // the order of the rows as well as which ones are shown.
    static std::vector<std::wstring> VisibleNames() {
        std::vector<std::wstring> names;
        for (uint32_t index : app.visibleRows)
            names.push_back(app.rows[index].name);
        return names;
    }

    // SendMessageW returns only after the command is handled, so a menu opened by it has been
    // answered and its filter applied by then.
    static void Command(int id) { SendMessageW(app.hwnd, WM_COMMAND, id, 0); }

    // Setting the text of the edit box raises the same change notification as typing does.
    static void TypeFilter(const wchar_t* text) {
        SetWindowTextW(app.nameFilterEdit, text);
        testui::Pump(20);
    }

    // Answers the next menu with choice and keeps its item texts (separators as "-") and the
    // command that carries the radio mark.
    void AnswerMenu(UINT choice) {
        // The answer stays installed for later menus until it is replaced. The items are read
        // while the menu is up, before the choice takes effect, so markedCommand tells the choice
        // in force before this one. It keeps its old value if no item is checked.
        FilterBar::trackMenu = [this, choice](HMENU menu, UINT, int, int, HWND) {
            menuTexts.clear();
            for (int i = 0; i < GetMenuItemCount(menu); ++i) {
                MENUITEMINFOW info = {};
                wchar_t text[200] = {};
                info.cbSize = sizeof info;
                info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
                info.dwTypeData = text;
                info.cch = 200;
                // TRUE looks items up by position, which also reaches separators, as they have no
                // command id to go by.
                GetMenuItemInfoW(menu, i, TRUE, &info);
                menuTexts.push_back(info.fType & MFT_SEPARATOR ? L"-" : text);
                if (info.fState & MFS_CHECKED)
                    markedCommand = info.wID;
            }
            return choice;
        };
    }

    FilterBar::MenuTracker saved;
    std::vector<std::wstring> menuTexts;
    UINT markedCommand = 0;
};

TEST_F(FilterBarTest, NamePatternsNarrowOnEveryChangeAndTheStatusBarCounts) {
    EXPECT_TRUE(app.filterBarShown);
    // Eight rows make seven kinds because .JPG and .jpg count as one.
    EXPECT_EQ(testui::ButtonText(app.extButton), L"확장자: 전체 (7종) ▼");
    // A pattern with a wildcard must fit the whole name, which leaves out "jpg 목록.txt". The bare
    // "jpg" further down matches anywhere in the name and brings that row in.
    TypeFilter(L"*.JPG");
    EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"여름.JPG", L"겨울.jpg"}));
    EXPECT_NE(app.StatusText().find(L"항목 8개 · 필터 결과 2개"), std::wstring::npos) << app.StatusText();
    TypeFilter(L"jpg");
    EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"여름.JPG", L"겨울.jpg", L"jpg 목록.txt"}));
    // A row passes if it fits one of the patterns. Rows keep their list order, not the order in
    // which the patterns were typed.
    TypeFilter(L"readme; 보고서*");
    EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"보고서 1월.xlsx", L"README"}));
    EXPECT_TRUE(IsWindowEnabled(app.clearFiltersButton));
    testui::SaveScreenshot(app.hwnd, "filter_bar_name");
    TypeFilter(L"");
    EXPECT_EQ(VisibleNames().size(), 8u);
    EXPECT_TRUE(app.namePatterns.empty());
    EXPECT_FALSE(IsWindowEnabled(app.clearFiltersButton));
}

TEST_F(FilterBarTest, ExtensionPopupCountsChoosesAndClearsTheNameFilter) {
    // The name filter leaves one row, yet the popup below counts two .jpg files: its counts cover
    // all rows, not the filtered ones.
    TypeFilter(L"여름");
    Command(ControlId::ExtensionButton);
    testui::Pump(50);
    ASSERT_TRUE(app.extPopup && IsWindowVisible(app.extPopup));
    std::vector<std::wstring> labels;
    for (int i = 0; i < ListView_GetItemCount(app.extPopupList); ++i) {
        wchar_t text[100] = {};
        ListView_GetItemText(app.extPopupList, i, 0, text, 100);
        labels.push_back(text);
        EXPECT_FALSE(ListView_GetCheckState(app.extPopupList, i)) << i;
    }
    EXPECT_EQ(labels,
              (std::vector<std::wstring>{L"*.jpg (2개)", L"(확장자 없음) (1개)", L"*.doc (1개)",
                                         L"*.png (1개)", L"*.txt (1개)", L"*.xlsx (1개)", L"폴더 (1개)"}));
    testui::SaveScreenshot(app.extPopup, "filter_bar_extension_popup");

    ListView_SetCheckState(app.extPopupList, 0, TRUE);
    testui::Pump(20);
    EXPECT_EQ(GetWindowTextLengthW(app.nameFilterEdit), 0) << "a choice drops the name filter";
    EXPECT_EQ(testui::ButtonText(app.extButton), L"확장자: 1 / 7종 ▼");
    EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"여름.JPG", L"겨울.jpg"}));
    // Item 6 is the folder entry. Chosen extensions add up, so its row joins the two pictures.
    ListView_SetCheckState(app.extPopupList, 6, TRUE);
    EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"여름.JPG", L"겨울.jpg", L"사진"}));

    SendMessageW(app.extPopup, WM_COMMAND, 131, 0); // 모두 해제
    EXPECT_EQ(testui::ButtonText(app.extButton), L"확장자: 전체 (7종) ▼");
    EXPECT_EQ(VisibleNames().size(), 8u);
    // Choosing all seven shows the same rows as choosing none, but it is a state of its own: the
    // caption reads 7 / 7 and not "all".
    SendMessageW(app.extPopup, WM_COMMAND, 130, 0); // 모두 선택
    EXPECT_EQ(testui::ButtonText(app.extButton), L"확장자: 7 / 7종 ▼");
    EXPECT_EQ(VisibleNames().size(), 8u);
    EXPECT_TRUE(ListView_GetCheckState(app.extPopupList, 3));

    // A click on the button while the popup shows closes it; right after the popup hid itself the
    // click does not reopen it, later it does.
    Command(ControlId::ExtensionButton);
    EXPECT_FALSE(IsWindowVisible(app.extPopup));
    // The tick is set by hand to play a popup that hid itself just now, as it would when the click
    // lands on its own button. A second in the past is long enough for the click to open it again.
    app.popupHiddenTick = GetTickCount();
    Command(ControlId::ExtensionButton);
    EXPECT_FALSE(IsWindowVisible(app.extPopup));
    app.popupHiddenTick = GetTickCount() - 1000;
    Command(ControlId::ExtensionButton);
    EXPECT_TRUE(IsWindowVisible(app.extPopup));
    // A name typed after the choice combines with it.
    TypeFilter(L"겨울");
    EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"겨울.jpg"}));
}

TEST_F(FilterBarTest, RecoverabilityMenuCountsFilesAndFilters) {
    AnswerMenu(4);
    Command(ControlId::RatingButton);
    // Three files are good although four rows have that rating, because the folder is not counted.
    // The encrypted file is counted with the bad ones, and the filter shows it with them.
    EXPECT_EQ(menuTexts, (std::vector<std::wstring>{L"전체", L"-", L"● 좋음 (3개)", L"● 중간 (1개)",
                                                    L"● 나쁨 (2개)", L"○ 이름만 (1개)"}));
    EXPECT_EQ(markedCommand, 1u);
    EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"보고서 1월.xlsx", L"비밀.doc"}));
    EXPECT_EQ(testui::ButtonText(app.ratingButton), L"복구 가능성: 나쁨 ▼");
    AnswerMenu(5);
    Command(ControlId::RatingButton);
    EXPECT_EQ(markedCommand, 4u);
    EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"이름만.png"}));
    AnswerMenu(0); // dismissed
    Command(ControlId::RatingButton);
    EXPECT_EQ(app.ratingFilter, 4);
    AnswerMenu(1);
    Command(ControlId::RatingButton);
    EXPECT_EQ(VisibleNames().size(), 8u);
    EXPECT_EQ(testui::ButtonText(app.ratingButton), L"복구 가능성: 전체 ▼");
}

TEST_F(FilterBarTest, DatePresetsCutAtLocalMidnight) {
    // The seven-day preset keeps the row at exactly today - 6 days and drops the one a minute
    // earlier, which the 30-day preset takes in. Rows without a date come back only with command
    // 470.
    struct Case {
        UINT command;
        const wchar_t* caption;
        std::vector<std::wstring> names;
    } cases[] = {
        {471, L"날짜: 오늘 ▼", {L"겨울.jpg"}},
        {472, L"날짜: 어제 ▼", {L"여름.JPG"}},
        {473, L"날짜: 최근 7일 ▼", {L"여름.JPG", L"겨울.jpg", L"보고서 1월.xlsx"}},
        {474, L"날짜: 최근 30일 ▼", {L"여름.JPG", L"겨울.jpg", L"보고서 1월.xlsx", L"비밀.doc"}},
        {470,
         L"날짜: 전체 ▼",
         {L"여름.JPG", L"겨울.jpg", L"jpg 목록.txt", L"보고서 1월.xlsx", L"비밀.doc", L"이름만.png",
          L"README", L"사진"}},
    };
    // The radio mark must follow the last choice; 470, no date filter, is in force at the start.
    UINT previous = 470;
    for (const Case& c : cases) {
        AnswerMenu(c.command);
        Command(ControlId::DateButton);
        EXPECT_EQ(markedCommand, previous) << c.command;
        EXPECT_EQ(menuTexts.size(), 11u);
        EXPECT_EQ(VisibleNames(), c.names) << c.command;
        EXPECT_EQ(testui::ButtonText(app.dateButton), c.caption);
        previous = c.command;
    }
}

// The custom-range dialog as it runs: its proposed dates are read, a reversed range is put in and
// confirmed.
struct DialogAnswer {
    SYSTEMTIME proposedFrom = {}, proposedTo = {};
    SYSTEMTIME from = {}, to = {};
    bool seen = false;
};
// A timer callback gets no pointer of the caller's, so the test and FillRangeDialog share this
// global. The test fills in from and to before the dialog opens and reads the rest afterwards.
DialogAnswer dialogAnswer;

// Called from the message loop the dialog runs while it is open. As long as the dialog is not
// found the timer is left alone, and the next tick tries again.
void CALLBACK FillRangeDialog(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = FindWindowW(L"#32770", L"지운 날짜 직접 지정");
    if (!dialog)
        return;
    // Stopped before anything else, so that no further tick fills in the dialog a second time.
    KillTimer(nullptr, timer);
    dialogAnswer.seen = true;
    // The proposed dates are read before the test's own dates overwrite them in the same two
    // controls.
    SendDlgItemMessageW(dialog, 1001, DTM_GETSYSTEMTIME, 0,
                        reinterpret_cast<LPARAM>(&dialogAnswer.proposedFrom));
    SendDlgItemMessageW(dialog, 1002, DTM_GETSYSTEMTIME, 0,
                        reinterpret_cast<LPARAM>(&dialogAnswer.proposedTo));
    testui::SaveScreenshot(dialog, "date_range_dialog");
    SendDlgItemMessageW(dialog, 1001, DTM_SETSYSTEMTIME, GDT_VALID,
                        reinterpret_cast<LPARAM>(&dialogAnswer.from));
    SendDlgItemMessageW(dialog, 1002, DTM_SETSYSTEMTIME, GDT_VALID,
                        reinterpret_cast<LPARAM>(&dialogAnswer.to));
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
}

// Leaves out the time of day, which differs between the pickers' values and the dates worked out
// here.
bool SameDate(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

TEST_F(FilterBarTest, CustomRangeProposesTheLastWeekAndSwapsAReversedRange) {
    const uint64_t today = SeoulMidnight();
    dialogAnswer = {};
    // Noon keeps both dates half a day away from midnight. From lies a day after to, which makes
    // the range reversed.
    dialogAnswer.from = SeoulDate(today + 12 * 60 * kMinute); // today, noon
    dialogAnswer.to = SeoulDate(today - 12 * 60 * kMinute);   // yesterday, noon
    // The timer must be running before the command is sent, because Command does not return until
    // the dialog closes. Without a window SetTimer ignores the id passed in and returns a new one,
    // which is needed to stop the timer.
    UINT_PTR timer = SetTimer(nullptr, 0, 50, FillRangeDialog);
    AnswerMenu(477);
    Command(ControlId::DateButton);
    // Stops the timer in case the dialog never appeared; after a normal run the callback has
    // already done so.
    KillTimer(nullptr, timer);
    ASSERT_TRUE(dialogAnswer.seen);
    EXPECT_TRUE(SameDate(dialogAnswer.proposedTo, SeoulDate(NowUtc())));
    EXPECT_TRUE(SameDate(dialogAnswer.proposedFrom, SeoulDate(NowUtc() - 7 * kDay)));
    EXPECT_EQ(app.dateMode, 7);
    // The earlier date ends up in customFrom although it was entered as the end. Both days count
    // in full, so yesterday 23:59 and today 00:00 are both listed.
    EXPECT_TRUE(SameDate(app.customFrom, dialogAnswer.to));
    EXPECT_TRUE(SameDate(app.customTo, dialogAnswer.from));
    EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"여름.JPG", L"겨울.jpg"}));
    std::wstring caption = L"날짜: " + DateFilter::FormatDate(dialogAnswer.to, false) + L" ~ " +
                           DateFilter::FormatDate(dialogAnswer.from, false) + L" ▼";
    // On January 1st the range reaches into the year before, and both dates then carry their year,
    // as in 2025-12-31 ~ 2026-01-01.
    if (dialogAnswer.to.wYear != dialogAnswer.from.wYear)
        caption = L"날짜: " + DateFilter::FormatDate(dialogAnswer.to, true) + L" ~ " +
                  DateFilter::FormatDate(dialogAnswer.from, true) + L" ▼";
    EXPECT_EQ(testui::ButtonText(app.dateButton), caption);
}

TEST_F(FilterBarTest, ClearingAllFiltersBringsEveryRowBack) {
    AnswerMenu(471);
    Command(ControlId::DateButton);
    // These two fields are set directly, which does not refresh the list by itself. The name typed
    // next filters again and applies all of them together. The folder is given in lower case, the
    // form in which folder filters are kept.
    app.ratingFilter = 0;
    app.folderFilter = L"q:\\자료";
    TypeFilter(L"겨울");
    ASSERT_EQ(VisibleNames().size(), 1u);
    Command(ControlId::ClearFilters);
    EXPECT_EQ(VisibleNames().size(), 8u);
    EXPECT_EQ(app.dateMode, 0);
    EXPECT_EQ(app.ratingFilter, -1);
    EXPECT_TRUE(app.folderFilter.empty());
    EXPECT_TRUE(app.namePatterns.empty());
    EXPECT_EQ(GetWindowTextLengthW(app.nameFilterEdit), 0);
    EXPECT_EQ(testui::ButtonText(app.dateButton), L"날짜: 전체 ▼");
    EXPECT_EQ(testui::ButtonText(app.ratingButton), L"복구 가능성: 전체 ▼");
    // Clearing leaves all extensions chosen, not none. All rows show, but the button for clearing
    // stays enabled.
    EXPECT_EQ(testui::ButtonText(app.extButton), L"확장자: 7 / 7종 ▼");
    EXPECT_TRUE(IsWindowEnabled(app.clearFiltersButton)) << "every extension chosen counts as a filter";
    testui::SaveScreenshot(app.hwnd, "filter_bar_cleared");
}

TEST_F(FilterBarTest, ANewScanResetsTheCaptions) {
    AnswerMenu(472);
    Command(ControlId::DateButton);
    AnswerMenu(2);
    Command(ControlId::RatingButton);
    app.StartScan(testui::TestDriveQ());
    // Checked while the new scan is still running: the captions go back to "all" and the bar is
    // hidden at its start, not at its end.
    EXPECT_EQ(testui::ButtonText(app.dateButton), L"날짜: 전체 ▼");
    EXPECT_EQ(testui::ButtonText(app.ratingButton), L"복구 가능성: 전체 ▼");
    EXPECT_FALSE(app.filterBarShown);
    // Waits for the scan to end, so that TearDown does not close the window under a running job.
    ASSERT_TRUE(testui::WaitForJob());
}

} // namespace
