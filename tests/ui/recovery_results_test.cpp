// The recovery result window, opened over a plain owner window with hand-made results: its rows
// and their order, texts and colours, the summary line, the single instance, the ways it closes,
// its layout and its look in a light and a dark theme.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "storage/run_states.h"
#include "storage/text_utils.h"
#include "tests/ui/screenshot.h"
#include "tests/ui/widget_host.h"
#include "ui/app/app.h"
#include "ui/widgets/button.h"
#include "ui/widgets/palette.h"
#include "ui/windows/recovery_results.h"

namespace {

using Result = Ntfs::RecoverState::Result;

// Passed to the window as the recovery folder. Result paths lie below it, except that of the
// failed file, which has no folder.
constexpr wchar_t kFolder[] = L"C:\\복구";

// One result of every status in an order unlike the window's, two intact ones to show that equal
// verdicts keep their order, a code the check does not know, and a failure (its name only).
void FillMixedRecovery(Ntfs::RecoverState& state) {
    // Each entry is path, size in bytes, status and note. The two intact entries stand first and
    // sixth, so their order in the window shows whether the sort is stable.
    state.results = {
        {L"C:\\복구\\사진\\여름.jpg", 2400000, Ntfs::ResultStatus::Intact, L"이상 없음"},
        {L"C:\\복구\\문서\\보고서.docx", 51234, Ntfs::ResultStatus::WontOpen, L"ZIP 목록이 없음"},
        {L"C:\\복구\\영상\\여행.mp4", 734003200, Ntfs::ResultStatus::Repaired, L"끝부분을 고침"},
        {L"C:\\복구\\음악\\노래.mp3", 4100000, Ntfs::ResultStatus::PartlyDamaged, L"프레임 일부가 깨짐"},
        {L"C:\\복구\\기타\\자료.bin", 1000, Ntfs::ResultStatus::Unchecked, L"검사 규칙이 없는 형식"},
        {L"C:\\복구\\사진\\겨울.png", 0, Ntfs::ResultStatus::Intact, L""},
        {L"지워진메모.txt", 77, 7, L"읽을 수 없는 클러스터"},
    };
}

// The list is virtual (LVS_OWNERDATA) and stores no texts, so this message makes it ask its parent
// for the cell. The result is therefore what the window itself supplies. The buffer starts zeroed,
// so a cell that gets no text reads as empty, and longer texts are cut at 511 characters.
std::wstring CellText(HWND list, int row, int column) {
    wchar_t buffer[512] = {};
    LVITEMW item = {};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = static_cast<int>(std::size(buffer));
    SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return buffer;
}

// What the list's custom drawing asks of a sub-item (colours, and the result code).
struct DrawnCell {
    LRESULT result;
    COLORREF text;
    COLORREF background;
};

// Sends the window a hand-built custom draw notification, as the list would while painting, so
// colours can be checked without reading pixels.
DrawnCell DrawCell(HWND window, DWORD stage, size_t row, int column) {
    NMLVCUSTOMDRAW draw = {};
    // The header names the list as the sender, by handle and by id, so that the window can tell
    // which control is asking.
    draw.nmcd.hdr.hwndFrom = GetDlgItem(window, ResultsControlId::List);
    draw.nmcd.hdr.idFrom = ResultsControlId::List;
    draw.nmcd.hdr.code = NM_CUSTOMDRAW;
    draw.nmcd.dwDrawStage = stage;
    draw.nmcd.dwItemSpec = row;
    draw.iSubItem = column;
    // SendMessageW returns after the window has handled the message, so the colours it wrote into
    // draw can be read right away.
    LRESULT result = SendMessageW(window, WM_NOTIFY, ResultsControlId::List, reinterpret_cast<LPARAM>(&draw));
    return {result, draw.clrText, draw.clrTextBk};
}

RECT ChildRect(HWND child) {
    RECT rect;
    GetWindowRect(child, &rect);
    // A RECT is laid out as two POINTs, hence the count of 2. Passing a null source window means
    // screen coordinates, which are turned into the parent's client coordinates.
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

BOOL CALLBACK AddResultWindow(HWND window, LPARAM found) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    // Compares the class, not the title, so other windows of the thread, such as the owner, are
    // left out.
    if (std::wstring(name) == L"KelvoraResults")
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
    // TRUE keeps the enumeration going. Stopping at the first match would hide a second result
    // window.
    return TRUE;
}

// Looks at the thread's real windows instead of asking OpenResultsWindow, which returns a single
// handle and could not reveal a leftover one.
std::vector<HWND> ResultWindowsOfThread() {
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), AddResultWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// All tests share one owner window, while the result window is opened anew by each test and
// destroyed after it. Window, list and tests run on one thread, so messages sent between them are
// handled before the call returns.
class RecoveryResultsTest : public ::testing::Test {
protected:
    // The list view and button classes must be registered before a result window is created, since
    // it builds its controls from them.
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&controls);
        widgets::RegisterButtonClass();
        owner = std::make_unique<testui::Host>(1000, 700);
    }
    static void TearDownTestSuite() { owner.reset(); }

    void SetUp() override {
        // The sizes and distances in these tests are plain pixel values that hold at 96 dpi. At
        // another setting this fatal check keeps the test body from running.
        ASSERT_EQ(widgets::dpi, 96);
        // Some tests end with the dark theme applied, so each one starts again from theme 1.
        widgets::ApplyThemePalette(1);
        // Fonts are kept in a global and outlive a test, so they are made once.
        if (!widgets::Fonts.text)
            widgets::CreateFonts();
        testui::ParkCursor();
    }
    // Runs even when an ASSERT ended the test early, so a window left open cannot reach the next
    // test.
    void TearDown() override {
        if (HWND open = OpenResultsWindow())
            DestroyWindow(open);
        testui::Pump(20);
    }

    // Opens the window with the mixed recovery's results and returns it.
    static HWND Open() {
        // This object is gone when Open returns, while the tests read rows afterwards. The window
        // therefore has to hold its own results and must not point into this vector.
        Ntfs::RecoverState recovery;
        FillMixedRecovery(recovery);
        ShowResultsWindow(owner->Window(), kFolder, recovery.results);
        testui::Pump(50);
        return OpenResultsWindow();
    }

    // The window keeps its state pointer in its user data. The pointer is good only while the
    // window exists, so it has to be read before closing.
    static ResultsWindowState* StateOf(HWND window) {
        return reinterpret_cast<ResultsWindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }

    // Static because the suite functions run without a test object. TearDownTestSuite resets it,
    // so the owner is destroyed before the program's static objects are.
    static inline std::unique_ptr<testui::Host> owner;
};

TEST_F(RecoveryResultsTest, WindowClassTitleOwnerAndSize) {
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    wchar_t text[64] = {};
    GetClassNameW(window, text, 64);
    EXPECT_STREQ(text, L"KelvoraResults");
    GetWindowTextW(window, text, 64);
    EXPECT_STREQ(text, L"Kelvora - 복구 결과");
    EXPECT_EQ(GetWindow(window, GW_OWNER), owner->Window());
    EXPECT_TRUE(IsWindowVisible(window));
    RECT rect, ownerRect;
    GetWindowRect(window, &rect);
    GetWindowRect(owner->Window(), &ownerRect);
    EXPECT_EQ(rect.right - rect.left, 900);
    EXPECT_EQ(rect.bottom - rect.top, 560);
    // Equal sums of opposite edges mean equal centres. Comparing sums avoids halving, which could
    // hide a one-pixel shift.
    EXPECT_EQ(rect.left + rect.right, ownerRect.left + ownerRect.right);
    EXPECT_EQ(rect.top + rect.bottom, ownerRect.top + ownerRect.bottom);
}

TEST_F(RecoveryResultsTest, RowsAreWorstFirstWithTheirTexts) {
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    HWND list = GetDlgItem(window, ResultsControlId::List);
    ASSERT_NE(list, nullptr);

    struct Row {
        const wchar_t* verdict;
        const wchar_t* name;
        uint64_t size;
        const wchar_t* note;
        const wchar_t* path;
    };
    // Worst verdict first, then the unchecked and intact ones, with the unknown code 7 last
    // although it shares the unchecked text. The two intact rows stay in recovery order.
    const Row expected[] = {
        {L"✕ 열리지 않음", L"보고서.docx", 51234, L"ZIP 목록이 없음", L"C:\\복구\\문서\\보고서.docx"},
        {L"● 일부 손상", L"노래.mp3", 4100000, L"프레임 일부가 깨짐", L"C:\\복구\\음악\\노래.mp3"},
        {L"◐ 고쳐서 살림", L"여행.mp4", 734003200, L"끝부분을 고침", L"C:\\복구\\영상\\여행.mp4"},
        {L"○ 확인할 수 없음", L"자료.bin", 1000, L"검사 규칙이 없는 형식", L"C:\\복구\\기타\\자료.bin"},
        {L"● 온전함", L"여름.jpg", 2400000, L"이상 없음", L"C:\\복구\\사진\\여름.jpg"},
        {L"● 온전함", L"겨울.png", 0, L"", L"C:\\복구\\사진\\겨울.png"},
        {L"○ 확인할 수 없음", L"지워진메모.txt", 77, L"읽을 수 없는 클러스터", L"지워진메모.txt"},
    };
    // Fatal, because the loop below would otherwise ask for rows that the list does not have.
    ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(std::size(expected)));
    for (int row = 0; row < static_cast<int>(std::size(expected)); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(CellText(list, row, 0), expected[row].verdict);
        // The name is the part of the path behind the last backslash. The failed file has no
        // backslash, so its name and path columns are the same.
        EXPECT_EQ(CellText(list, row, 1), expected[row].name);
        EXPECT_EQ(CellText(list, row, 2), FormatByteSize(expected[row].size));
        // Without this check, an empty text from both the formatter and the cell would pass as
        // equal.
        EXPECT_FALSE(CellText(list, row, 2).empty());
        EXPECT_EQ(CellText(list, row, 3), expected[row].note);
        EXPECT_EQ(CellText(list, row, 4), expected[row].path);
    }
    // The unknown code is not counted.
    EXPECT_EQ(StateOf(window)->summary,
              L"온전함 2 · 고쳐서 살림 1 · 일부 손상 1 · 열리지 않음 1 · 확인할 수 없음 1   "
              L"(두 번 클릭하면 그 파일을 탐색기에서 보여 줌)");
    EXPECT_EQ(StateOf(window)->folder, kFolder);
}

TEST_F(RecoveryResultsTest, ColumnsCaptionsWidthsAndAlignment) {
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    HWND list = GetDlgItem(window, ResultsControlId::List);
    struct Column {
        const wchar_t* caption;
        int width;
        int format;
    };
    const Column expected[] = {{L"결과", 130, LVCFMT_LEFT},
                               {L"파일", 260, LVCFMT_LEFT},
                               {L"크기", 90, LVCFMT_RIGHT},
                               {L"설명", 330, LVCFMT_LEFT},
                               {L"저장한 위치", 380, LVCFMT_LEFT}};
    // A report list has no message for its column count, so the count is taken from its header
    // control.
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(std::size(expected)));
    for (int i = 0; i < static_cast<int>(std::size(expected)); ++i) {
        SCOPED_TRACE(i);
        wchar_t caption[64] = {};
        LVCOLUMNW column = {};
        // The list fills in just the fields named in the mask; width and alignment would stay 0
        // without their flags.
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.pszText = caption;
        column.cchTextMax = 64;
        ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&column)));
        EXPECT_STREQ(caption, expected[i].caption);
        EXPECT_EQ(column.cx, expected[i].width);
        // The format can carry other flags besides the alignment, so those bits are masked off
        // first.
        EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, expected[i].format);
    }
    LONG_PTR style = GetWindowLongPtrW(list, GWL_STYLE);
    EXPECT_TRUE(style & LVS_OWNERDATA);
    // The view type is a two-bit number, not a set of flags. LVS_LIST is 3 and LVS_REPORT is 1, so
    // testing the report bit alone would accept the list view as well.
    EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
    EXPECT_TRUE(style & LVS_SINGLESEL);
    LRESULT extended = SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    EXPECT_TRUE(extended & LVS_EX_FULLROWSELECT);
}

// Each row's verdict cell in its status colour, every other cell in the text colour, on the
// list's background, in a light and a dark theme.
TEST_F(RecoveryResultsTest, CellColoursFollowTheTheme) {
    for (int theme : {1, 2}) {
        SCOPED_TRACE(theme);
        // The palette has to be in place before the window opens, as the list's own colours are
        // compared with it right afterwards. In the second round Open also replaces the light
        // window.
        widgets::ApplyThemePalette(theme);
        HWND window = Open();
        ASSERT_NE(window, nullptr);
        const widgets::ThemePalette& p = widgets::Palette;
        HWND list = GetDlgItem(window, ResultsControlId::List);
        EXPECT_EQ(static_cast<COLORREF>(SendMessageW(list, LVM_GETBKCOLOR, 0, 0)), p.c2);
        EXPECT_EQ(static_cast<COLORREF>(SendMessageW(list, LVM_GETTEXTBKCOLOR, 0, 0)), p.c2);
        EXPECT_EQ(static_cast<COLORREF>(SendMessageW(list, LVM_GETTEXTCOLOR, 0, 0)), p.c5);

        // Custom drawing goes down in stages: the list asks about items only if this answer
        // requests it, and about sub-items only if the next one does. If either answer were wrong,
        // the verdict colours would not appear on screen, even though the direct sub-item calls
        // below would still pass.
        EXPECT_EQ(DrawCell(window, CDDS_PREPAINT, 0, 0).result, CDRF_NOTIFYITEMDRAW);
        EXPECT_EQ(DrawCell(window, CDDS_ITEMPREPAINT, 0, 0).result, CDRF_NOTIFYSUBITEMDRAW);
        // Rows worst first: won't open, partly damaged, repaired, unchecked, intact, intact, code 7.
        const COLORREF verdictColours[] = {p.c16, p.c15, p.c8, p.c6, p.c14, p.c14, p.c6};
        // Both flags together mark the stage in which iSubItem is valid and the cell colours are
        // taken over.
        constexpr DWORD subItem = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
        for (size_t row = 0; row < std::size(verdictColours); ++row) {
            SCOPED_TRACE(row);
            DrawnCell verdict = DrawCell(window, subItem, row, 0);
            EXPECT_EQ(verdict.result, CDRF_DODEFAULT);
            EXPECT_EQ(verdict.text, verdictColours[row]);
            EXPECT_EQ(verdict.background, p.c2);
            // Column 1 stands for the cells without a verdict. It is asked right after the
            // coloured cell, so a verdict colour that spilled over would show.
            DrawnCell name = DrawCell(window, subItem, row, 1);
            EXPECT_EQ(name.text, p.c5);
            EXPECT_EQ(name.background, p.c2);
        }
        // A row past the end (the list may ask while it shrinks) gets the plain text colour.
        EXPECT_EQ(DrawCell(window, subItem, std::size(verdictColours), 0).text, p.c5);
        EXPECT_EQ(SendMessageW(window, widgets::MsgPanelColor, 0, 0), static_cast<LRESULT>(p.c0));
    }
}

// A second request closes the first window and opens another; it does not refill the old one.
// Folder and rows must both come from the new call.
TEST_F(RecoveryResultsTest, SecondRequestLeavesOneWindowWithTheNewResults) {
    HWND first = Open();
    ASSERT_NE(first, nullptr);
    std::vector<Result> later = {{L"C:\\복구\\새 파일.txt", 10, Ntfs::ResultStatus::Intact, L""}};
    ShowResultsWindow(owner->Window(), L"D:\\다른 폴더", later);
    testui::Pump(50);
    HWND second = OpenResultsWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(IsWindow(first));
    // Comparing the whole vector checks two things at once: that one result window exists, and
    // that it is the one OpenResultsWindow reports.
    EXPECT_EQ(ResultWindowsOfThread(), std::vector<HWND>{second});
    HWND list = GetDlgItem(second, ResultsControlId::List);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_EQ(CellText(list, 0, 1), L"새 파일.txt");
    EXPECT_EQ(StateOf(second)->folder, L"D:\\다른 폴더");
}

TEST_F(RecoveryResultsTest, ClosesByButtonEscapeInWindowAndInList) {
    struct Way {
        const char* name;
        // A plain function pointer is enough, since the lambdas below capture nothing and convert
        // to it.
        void (*close)(HWND window);
    };
    const Way ways[] = {
        {"close button",
         [](HWND window) { widgets::ButtonClick(GetDlgItem(window, ResultsControlId::Close)); }},
        {"escape on the window", [](HWND window) { SendMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0); }},
        {"escape in the list",
         [](HWND window) {
             HWND list = GetDlgItem(window, ResultsControlId::List);
             SetFocus(list);
             // Sent straight to the list, so no message loop sees the key first. The window has to
             // learn of Escape from the list itself.
             SendMessageW(list, WM_KEYDOWN, VK_ESCAPE, 0);
         }},
        {"caption close box", [](HWND window) { SendMessageW(window, WM_CLOSE, 0, 0); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        HWND window = Open();
        ASSERT_NE(window, nullptr);
        way.close(window);
        // Gives messages that closing may have posted a chance to run before the window is
        // checked.
        testui::Pump(20);
        EXPECT_FALSE(IsWindow(window));
        // The remembered handle must be cleared along with the window, or the next request would
        // deal with a dead one.
        EXPECT_EQ(OpenResultsWindow(), nullptr);
    }
    // Other keys leave it open.
    HWND window = Open();
    // Enter and the down arrow stand for the other keys; the arrow belongs to the list and must
    // keep working there.
    SendMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
    SendMessageW(GetDlgItem(window, ResultsControlId::List), WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(RecoveryResultsTest, LayoutAndMinimumSize) {
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    // The opening size and a smaller one. Distances to the right and bottom edges have to hold for
    // both, which fixed positions could not manage.
    for (SIZE size : {SIZE{900, 560}, SIZE{700, 400}}) {
        SCOPED_TRACE(size.cx);
        SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        testui::Pump(20);
        RECT client;
        // The sizes above include the frame, so the expected edges are taken from the client area.
        GetClientRect(window, &client);
        RECT list = ChildRect(GetDlgItem(window, ResultsControlId::List));
        EXPECT_EQ(list.left, 14);
        EXPECT_EQ(list.top, 64);
        EXPECT_EQ(list.right, client.right - 14);
        // Counted up from the bottom: margin 14, button 32, gap 14. The list thus ends 60 pixels
        // above the client edge, and a change to the button height has to move it too.
        EXPECT_EQ(list.bottom, client.bottom - 14 - 32 - 14);
        HWND closeButton = GetDlgItem(window, ResultsControlId::Close);
        HWND openButton = GetDlgItem(window, ResultsControlId::OpenFolder);
        RECT close = ChildRect(closeButton), open = ChildRect(openButton);
        EXPECT_EQ(close.right, client.right - 14);
        EXPECT_EQ(close.bottom, client.bottom - 14);
        EXPECT_EQ(close.bottom - close.top, 32);
        // Button widths follow from their content, so the expected value is asked of the button
        // and not written as a number.
        EXPECT_EQ(close.right - close.left, widgets::ButtonWidth(closeButton));
        EXPECT_EQ(open.right, close.left - 8);
        EXPECT_EQ(open.top, close.top);
        EXPECT_EQ(open.right - open.left, widgets::ButtonWidth(openButton));
    }
    // Sent directly with a zeroed structure, so the values read back are those the window filled
    // in. They are outer sizes, frame included.
    MINMAXINFO info = {};
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 520);
    EXPECT_EQ(info.ptMinTrackSize.y, 320);

    auto* open = widgets::ButtonDataOf(GetDlgItem(window, ResultsControlId::OpenFolder));
    auto* close = widgets::ButtonDataOf(GetDlgItem(window, ResultsControlId::Close));
    // Both pointers are used below, so a missing one has to end the test here.
    ASSERT_TRUE(open && close);
    EXPECT_EQ(open->text, L"복구 폴더 열기");
    EXPECT_EQ(open->glyph, widgets::kFolderGlyph);
    EXPECT_EQ(open->style, widgets::kOutlinedButton);
    EXPECT_EQ(close->text, L"닫기");
    EXPECT_TRUE(close->glyph.empty());
    EXPECT_EQ(close->style, widgets::kPrimaryButton);
}

// An empty result list still opens the window, and the summary names every verdict with 0 instead
// of leaving it out.
TEST_F(RecoveryResultsTest, NoResultsShowsAnEmptyListAndZeroCounts) {
    ShowResultsWindow(owner->Window(), kFolder, {});
    HWND window = OpenResultsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SendMessageW(GetDlgItem(window, ResultsControlId::List), LVM_GETITEMCOUNT, 0, 0), 0);
    EXPECT_EQ(StateOf(window)->summary,
              L"온전함 0 · 고쳐서 살림 0 · 일부 손상 0 · 열리지 않음 0 · 확인할 수 없음 0   "
              L"(두 번 클릭하면 그 파일을 탐색기에서 보여 줌)");
}

TEST_F(RecoveryResultsTest, SortKeepsRecoveryOrderWithinAVerdict) {
    // More rows than a short insertion pass would see, so a merge step has to keep the order too.
    std::vector<Result> results;
    // Five known codes and 9, which has no verdict. Mixed in this order, neighbouring rows never
    // share a status.
    const uint8_t statuses[] = {0, 3, 1, 2, 4, 9};
    // 60 rows over six statuses make ten per status. The path holds the starting index, so each
    // row can be recognised after sorting.
    for (int i = 0; i < 60; ++i)
        results.push_back({std::to_wstring(i), 0, statuses[i % 6], L""});
    SortResultsByVerdict(results.begin(), results.end());
    const uint8_t order[] = {3, 2, 1, 4, 0, 9};
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        // Position 23 is group 2, place 3. Its status is order[2] = 1, which stands at index 2 in
        // statuses, so the row must have started at 2 + 3 * 6 = 20 and carry the path "20".
        size_t group = i / 10, within = i % 10;
        EXPECT_EQ(results[i].status, order[group]);
        int recoveryIndex =
            static_cast<int>(std::find(std::begin(statuses), std::end(statuses), order[group]) -
                             std::begin(statuses)) +
            static_cast<int>(within) * 6;
        EXPECT_EQ(results[i].path, std::to_wstring(recoveryIndex));
    }
}

TEST_F(RecoveryResultsTest, ScreenshotsInALightAndADarkTheme) {
    for (int theme : {1, 2}) {
        widgets::ApplyThemePalette(theme);
        HWND window = Open();
        ASSERT_NE(window, nullptr);
        SetForegroundWindow(window);
        // RDW_UPDATENOW paints the window and its children before the call returns, so the picture
        // does not depend on a paint message still waiting.
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        // Waits longer than the other tests so that the screen can show the finished window.
        testui::Pump(300);
        // No picture is compared in this test; the two images, one per theme, are there to be
        // looked at.
        testui::SaveScreenshot(window, theme == 1 ? "recovery_results_light" : "recovery_results_dark");
    }
}

} // namespace
