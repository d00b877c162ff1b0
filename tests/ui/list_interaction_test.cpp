// The result list's own input in the real main window: drag selection with and without Ctrl, the
// row menu's items and greying, both copy commands through the clipboard, the folder and rating
// commands, and the header drawn in a dark theme's colours.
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
#include "ui/results/filter_bar.h"
#include "ui/results/list_interaction.h"
#include "ui/widgets/palette.h"

namespace {

// The folder "Q:\" already ends in a backslash, so joining must not add a second one, while
// "Q:\문서" needs one.
TEST(ListCopyText, LinesAreSeparatedNotEndedAndAnEmptyFolderGivesTheName) {
    // Rows hold pointers to their folder strings, so these locals have to outlive the rows.
    const std::wstring docs = L"Q:\\문서", root = L"Q:\\", none;
    ResultRow a, b, c;
    a.name = L"보고서.docx", a.folder = &docs;
    b.name = L"루트.txt", b.folder = &root;
    c.name = L"f1.jpg", c.folder = &none;
    EXPECT_EQ(ListInteraction::CopyText({&a, &b, &c}, false), L"보고서.docx\r\n루트.txt\r\nf1.jpg");
    EXPECT_EQ(ListInteraction::CopyText({&a, &b, &c}, true),
              L"Q:\\문서\\보고서.docx\r\nQ:\\루트.txt\r\nf1.jpg");
    EXPECT_EQ(ListInteraction::CopyText({}, true), L"");
}

// The defaulted comparison covers id, text and greying, so comparing two vectors of these also
// checks the order of the menu.
struct MenuItem {
    UINT id;
    std::wstring text;
    bool greyed;
    bool operator==(const MenuItem&) const = default;
};

// Each test gets a new window with 20 known rows. The helpers send the messages a mouse would
// cause straight to the window procedures. SendMessageW returns after the handler has run, so
// results can be checked right after a call.
class ListInteractionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Constructed on the first call and destroyed at process exit, so GDI+ outlasts the
        // windows of this suite.
        static GdiplusSession gdiplus;
        testui::InitCommonControlsForTests();
    }

    void SetUp() override {
        // Has to come before the window is made, because creation reads the stored settings.
        testui::ResetProgramState();
        ASSERT_TRUE(testui::OpenMainWindow());
        saved = FilterBar::trackMenu;
        std::vector<Ntfs::Entry> entries;
        for (int i = 0; i < 20; ++i) {
            Ntfs::Entry entry;
            entry.name = L"파일 " + std::to_wstring(i) + L".txt";
            // Rows 0-9 lie in the folder and rows 10-19 in its subfolder. Rows 18 and 19 are
            // changed below into a folder and a carved file without a folder, and the counts in
            // the tests rest on this split.
            entry.folder.Assign(i < 10 ? L"Q:\\문서" : L"Q:\\문서\\하위");
            entry.size = 100;
            entries.push_back(entry);
        }
        entries[19].carved = true;
        entries[19].folder.Assign(L"");
        entries[18].isFolder = true;
        entries[18].name = L"모음";
        app.source.path = L"Q:\\";
        app.source.name = L"테스트 드라이브 (Q:)";
        app.hasResults = true;
        // The scan state is filled by hand and marked finished, so FinishScan builds the rows
        // through the program's own path without a drive being read.
        app.scan = std::make_shared<Ntfs::ScanState>();
        app.scan->entries = std::move(entries);
        app.scan->finished = true;
        app.job = App::Scan;
        app.FinishScan();
        // The info bar takes room above the list while it shows, so it is hidden before the
        // layout.
        widgets::HideInfoBar(app.infoBar);
        ShowWindow(app.overlay, SW_HIDE);
        app.Layout();
        testui::Pump(50);
    }

    void TearDown() override {
        // The replacement tracker captures this fixture and would point to a destroyed object in
        // the next test.
        FilterBar::trackMenu = saved;
        // The key state belongs to the thread, so a Ctrl left down by a test that stopped early
        // would reach the next one.
        SetControl(false);
        testui::CloseMainWindow();
    }

    // Changes this thread's key table, which GetKeyState reads; the high bit 0x80 means down. No
    // key message is sent.
    static void SetControl(bool down) {
        BYTE keys[256];
        GetKeyboardState(keys);
        keys[VK_CONTROL] = down ? 0x80 : 0;
        SetKeyboardState(keys);
    }

    // The search starts after the given index, so -1 includes row 0. The result is ascending and
    // can be compared with Range.
    static std::vector<int> Selected() {
        std::vector<int> items;
        for (int i = ListView_GetNextItem(app.resultList, -1, LVNI_SELECTED); i >= 0;
             i = ListView_GetNextItem(app.resultList, i, LVNI_SELECTED))
            items.push_back(i);
        return items;
    }

    // Both ends are included: Range(3, 10) has eight rows.
    static std::vector<int> Range(int from, int to) {
        std::vector<int> items;
        for (int i = from; i <= to; ++i)
            items.push_back(i);
        return items;
    }

    // In the list's client coordinates. Scrolling moves the rows, so the point is worked out anew
    // for each message.
    static POINT ItemPoint(int item) {
        RECT rect = {};
        ListView_GetItemRect(app.resultList, item, &rect, LVIR_BOUNDS);
        return {rect.left + 20, (rect.top + rect.bottom) / 2};
    }

    // Sends the main window the notification the list itself would send, so no real button press
    // is needed and the selection is not touched beforehand.
    static void BeginDrag(int item) {
        NMLISTVIEW drag = {};
        drag.hdr.hwndFrom = app.resultList;
        drag.hdr.idFrom = ControlId::ResultList;
        drag.hdr.code = LVN_BEGINDRAG;
        drag.iItem = item;
        SendMessageW(app.hwnd, WM_NOTIFY, ControlId::ResultList, reinterpret_cast<LPARAM>(&drag));
    }

    static void MoveTo(int item) {
        POINT point = ItemPoint(item);
        SendMessageW(app.resultList, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(point.x, point.y));
    }

    // The point lies on row 0, outside the ranges swept in the drag test, so a release that
    // extended the selection would show there.
    static void Release() {
        POINT point = ItemPoint(0);
        SendMessageW(app.resultList, WM_LBUTTONUP, 0, MAKELPARAM(point.x, point.y));
        testui::Pump(20);
    }

    static void Select(std::vector<int> items) {
        // Index -1 addresses all rows. Clearing first makes the selection exactly the given rows,
        // and an empty list just clears it.
        ListView_SetItemState(app.resultList, -1, 0, LVIS_SELECTED);
        for (int item : items)
            ListView_SetItemState(app.resultList, item, LVIS_SELECTED, LVIS_SELECTED);
    }

    // Opens the row menu, keeps its items and answers with choice.
    void OpenMenu(UINT choice) {
        // Stands in for the modal menu, which would wait for input. The returned id acts as the
        // picked command, and 0 as a dismissed menu.
        FilterBar::trackMenu = [this, choice](HMENU menu, UINT, int, int, HWND) {
            items.clear();
            for (int i = 0; i < GetMenuItemCount(menu); ++i) {
                // Set up anew for each item, because GetMenuItemInfoW overwrites cch with the
                // length of the text it returned.
                MENUITEMINFOW info = {};
                wchar_t text[200] = {};
                info.cbSize = sizeof info;
                info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
                info.dwTypeData = text;
                info.cch = 200;
                // TRUE makes i a position rather than a command id.
                GetMenuItemInfoW(menu, i, TRUE, &info);
                if (!(info.fType & MFT_SEPARATOR))
                    items.push_back({info.wID, text, (info.fState & MFS_GRAYED) != 0});
            }
            return choice;
        };
        // Only the notification is sent; a real right click could first change the selection the
        // test has set. The item index stays 0 whatever is selected.
        NMITEMACTIVATE click = {};
        click.hdr.hwndFrom = app.resultList;
        click.hdr.idFrom = ControlId::ResultList;
        click.hdr.code = NM_RCLICK;
        SendMessageW(app.hwnd, WM_NOTIFY, ControlId::ResultList, reinterpret_cast<LPARAM>(&click));
    }

    // In menu order without separators, so position 0 is command 400 and position 9 is command
    // 409.
    std::vector<bool> Greyed() const {
        std::vector<bool> greyed;
        for (const MenuItem& item : items)
            greyed.push_back(item.greyed);
        return greyed;
    }

    static std::wstring Clipboard() {
        std::wstring text;
        // A distinct text lets a failed comparison show that the clipboard was busy, not empty.
        if (!OpenClipboard(app.hwnd))
            return L"(no clipboard)";
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            // The clipboard owns the handle, so the text is copied before closing and the memory
            // is not freed here.
            text = static_cast<const wchar_t*>(GlobalLock(data));
            GlobalUnlock(data);
        }
        CloseClipboard();
        return text;
    }

    FilterBar::MenuTracker saved;
    std::vector<MenuItem> items;
};

TEST_F(ListInteractionTest, DragFromTenToThreeAndBackToSix) {
    BeginDrag(10);
    EXPECT_TRUE(app.dragSelecting);
    MoveTo(3);
    EXPECT_EQ(Selected(), Range(3, 10));
    // Row 10 stays the anchor, so coming back to 6 deselects rows 3 to 5 again.
    MoveTo(6);
    EXPECT_EQ(Selected(), Range(6, 10));
    EXPECT_TRUE(ListView_GetItemState(app.resultList, 6, LVIS_FOCUSED) & LVIS_FOCUSED);
    Release();
    EXPECT_FALSE(app.dragSelecting);
    EXPECT_EQ(app.selectedCount, 5u) << "the release recounts the selection";

    // With Ctrl at the start, rows selected before and rows swept over stay.
    Select({15});
    // Ctrl is down only while the drag begins, which shows that the mode is fixed then and not
    // read again on each move.
    SetControl(true);
    BeginDrag(10);
    SetControl(false);
    MoveTo(3);
    MoveTo(6);
    Release();
    // Rows 3 to 5 stay although the pointer went back to 6, and row 15 stays from before: nine
    // rows in all.
    std::vector<int> expected = Range(3, 10);
    expected.push_back(15);
    EXPECT_EQ(Selected(), expected);
}

TEST_F(ListInteractionTest, DragAboveTheRowsScrollsAndStopsAtTheTop) {
    // Scrolled to the end so that rows can lie above the visible part for the drag to reach.
    ListView_EnsureVisible(app.resultList, 19, FALSE);
    testui::Pump(20);
    int top = ListView_GetTopIndex(app.resultList);
    BeginDrag(12);
    // The y of -30 is packed into 16 bits, so the receiver must read it as signed; unsigned it
    // would be 65506, far below the list.
    SendMessageW(app.resultList, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(20, -30));
    // Equality is allowed because the top is already 0 when all rows fit.
    EXPECT_LE(ListView_GetTopIndex(app.resultList), top);
    std::vector<int> selected = Selected();
    ASSERT_FALSE(selected.empty());
    EXPECT_EQ(selected.back(), 12);
    EXPECT_EQ(selected.front(), ListView_GetTopIndex(app.resultList));
    // Losing the capture ends the drag as a release does.
    ReleaseCapture();
    testui::Pump(20);
    EXPECT_FALSE(app.dragSelecting);
}

TEST_F(ListInteractionTest, RowMenuItemsAndTheirGreying) {
    Select({2, 4});
    OpenMenu(0);
    // The count in the first label comes from the two selected rows. Only the clearing of filters
    // is greyed, as none is set.
    const std::vector<MenuItem> expected = {
        {400, L"선택 항목 복구 (2개)", false},
        {401, L"모두 선택\tCtrl+A", false},
        {402, L"선택 해제", false},
        {403, L"선택 반전", false},
        {404, L"원래 위치를 폴더 트리에서 보기", false},
        {405, L"이 폴더의 항목만 보기", false},
        {406, L"복구 가능성 \"좋음\"만 보기", false},
        {407, L"필터 모두 지우기", true},
        {408, L"이름 복사", false},
        {409, L"원래 경로 복사", false},
    };
    EXPECT_EQ(items, expected);

    Select({});
    OpenMenu(0);
    // Without a selection, selecting all, inverting and the rating filter remain usable.
    EXPECT_EQ(Greyed(), (std::vector<bool>{true, false, true, false, true, true, false, true, true, true}));

    // A carved row has no place to show or filter by.
    Select({19});
    OpenMenu(0);
    EXPECT_EQ(Greyed(),
              (std::vector<bool>{false, false, false, false, true, true, false, true, false, false}));

    // While a scan runs the recovery and filter commands are greyed, the selection ones and the
    // folder tree's reveal are not.
    Select({1});
    // Only the field is set and no thread runs; it is put back as soon as the menu has been read.
    app.job = App::Scan;
    OpenMenu(0);
    app.job = App::None;
    EXPECT_EQ(Greyed(), (std::vector<bool>{true, false, false, false, false, true, true, true, false, false}));
}

TEST_F(ListInteractionTest, CopyCommandsPutTheNamesAndPathsOnTheClipboard) {
    // One row from each folder and the carved one, whose empty folder leaves the bare name even in
    // the path copy.
    Select({1, 12, 19});
    OpenMenu(408);
    EXPECT_EQ(Clipboard(), L"파일 1.txt\r\n파일 12.txt\r\n파일 19.txt");
    OpenMenu(409);
    EXPECT_EQ(Clipboard(), L"Q:\\문서\\파일 1.txt\r\nQ:\\문서\\하위\\파일 12.txt\r\n파일 19.txt");
}

TEST_F(ListInteractionTest, SelectionFolderAndRatingCommands) {
    OpenMenu(401);
    EXPECT_EQ(Selected().size(), 20u);
    Select({0, 1});
    OpenMenu(403);
    EXPECT_EQ(Selected(), Range(2, 19));
    OpenMenu(402);
    EXPECT_TRUE(Selected().empty());

    // On a folder row the filter takes the folder that holds it, not the folder itself.
    Select({18});
    OpenMenu(405);
    // The filter is kept in lower case, hence the small q.
    EXPECT_EQ(app.folderFilter, L"q:\\문서\\하위");
    // The subfolder was given ten rows, and carved row 19 lost its folder, which leaves nine.
    EXPECT_EQ(app.visibleRows.size(), 9u); // rows 10-18
    OpenMenu(407);
    EXPECT_TRUE(app.folderFilter.empty());
    EXPECT_EQ(app.visibleRows.size(), 20u);
    OpenMenu(406);
    // 0 is the filter for the best rating, not the absence of a filter.
    EXPECT_EQ(app.ratingFilter, 0);
    EXPECT_EQ(testui::ButtonText(app.ratingButton), L"복구 가능성: 좋음 ▼");
    // Of 20 rows only folder row 18 drops out; the carved row 19 stays.
    EXPECT_EQ(app.visibleRows.size(), 19u) << "the folder row goes";
}

TEST_F(ListInteractionTest, TheHeaderIsDrawnInTheDarkThemesColours) {
    app.theme = 2;
    app.ApplyTheme();
    ASSERT_TRUE(widgets::Palette.dark);
    // Sorting by column 1 keeps the arrow out of column 0, whose pixels are read below.
    app.sortColumn = 1;
    app.sortAscending = false;
    app.UpdateSortArrows();
    HWND header = ListView_GetHeader(app.resultList);
    // RDW_UPDATENOW paints before the call returns, so the pixels are not left over from the
    // earlier theme.
    RedrawWindow(header, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    testui::Pump(50);
    testui::SaveScreenshot(app.resultList, "result_list_dark_header");
    RECT item = {};
    ASSERT_TRUE(Header_GetItemRect(header, 0, &item));
    HDC dc = GetDC(header);
    // Close to the corner, to stay clear of the caption text.
    COLORREF inside = GetPixel(dc, item.left + 3, item.top + 2);
    // The right edge of a RECT is exclusive, so the item's last pixel column is right - 1.
    COLORREF divider = GetPixel(dc, item.right - 1, (item.top + item.bottom) / 2);
    ReleaseDC(header, dc);
    EXPECT_EQ(inside, widgets::Palette.c1);
    EXPECT_EQ(divider, widgets::Palette.c4);
}

} // namespace
