// The two tabs of the real main window: a tab keeps its rows, filter text, sort and selected card
// while the other is shown, the format tab starts empty with the shown tab's sort, and a switch is
// refused while a job runs.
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
#include "ui/widgets/info_bar.h"

namespace {

// Starts each test in the normal tab with five finished results, built by hand so that no drive is
// read. The static helpers act on the window through messages and read back what it shows.
class TabsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static GdiplusSession gdiplus;
        testui::InitCommonControlsForTests();
    }

    void SetUp() override {
        testui::ResetProgramState();
        ASSERT_TRUE(testui::OpenMainWindow());
        std::vector<Ntfs::Entry> entries;
        const wchar_t* names[] = {L"a.jpg", L"b.png", L"c.jpg", L"d.txt", L"e.jpg"};
        // The sizes run from 100 to 500 in the order of the names, so sorting by size, largest
        // first, reverses the list.
        for (int i = 0; i < 5; ++i) {
            Ntfs::Entry entry;
            entry.name = names[i];
            entry.folder.Assign(L"Q:\\자료");
            entry.size = 100 * (i + 1);
            entries.push_back(entry);
        }
        app.source = testui::TestDriveQ();
        app.hasResults = true;
        app.scan = std::make_shared<Ntfs::ScanState>();
        app.scan->entries = std::move(entries);
        app.scan->finished = true;
        app.job = App::Scan;
        // FinishScan turns the entries into rows, so the scan state, the source and the job all
        // have to be set before it.
        app.FinishScan();
        testui::Pump(50);
    }

    void TearDown() override {
        // A test may set job itself, so it is back to idle before the window closes.
        app.job = App::None;
        testui::CloseMainWindow();
    }

    // Clicks the middle of the tab through the window's own mouse handling, so a refusal there is
    // tested too; app.SwitchTab would skip that way in.
    static void ClickTab(int index) {
        const RECT& rect = app.tabRects[index];
        LPARAM point = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        SendMessageW(app.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, point);
        SendMessageW(app.hwnd, WM_LBUTTONUP, 0, point);
        testui::Pump(50);
    }

    // Sends the parent the notification a header click causes. iItem is -1 because a column click
    // belongs to no row.
    static void ClickColumn(int column) {
        NMLISTVIEW click = {};
        click.hdr.hwndFrom = app.resultList;
        click.hdr.idFrom = ControlId::ResultList;
        click.hdr.code = LVN_COLUMNCLICK;
        click.iItem = -1;
        click.iSubItem = column;
        SendMessageW(app.hwnd, WM_NOTIFY, ControlId::ResultList, reinterpret_cast<LPARAM>(&click));
    }

    static std::wstring NameBoxText() {
        wchar_t text[100] = {};
        GetWindowTextW(app.nameFilterEdit, text, 100);
        return text;
    }

    // The returned bits include HDF_SORTUP and HDF_SORTDOWN, which draw the sort arrow.
    static int HeaderFormat(int column) {
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        Header_GetItem(ListView_GetHeader(app.resultList), column, &item);
        return item.fmt;
    }

    // visibleRows holds indexes into rows in the order shown, so the names reflect the filter and
    // the sort together.
    static std::vector<std::wstring> VisibleNames() {
        std::vector<std::wstring> names;
        for (uint32_t index : app.visibleRows)
            names.push_back(app.rows[index].name);
        return names;
    }
};

TEST_F(TabsTest, TheFilterTextRowCountAndSortComeBack) {
    SetWindowTextW(app.nameFilterEdit, L"jpg");
    testui::Pump(20);
    ClickColumn(1); // size, largest first
    // The three jpg files have sizes 500, 300 and 100; b.png and d.txt are filtered out.
    ASSERT_EQ(VisibleNames(), (std::vector<std::wstring>{L"e.jpg", L"c.jpg", L"a.jpg"}));
    // LB_SETCURSEL does not notify the parent, so the switch has to find this selection without
    // having been told of it.
    SendMessageW(app.cardList, LB_SETCURSEL, 2, 0);
    const DriveInfo* chosen = app.SelectedDrive();
    ASSERT_NE(chosen, nullptr);
    // The path is copied because the other tab fills the card list anew, and the pointer need not
    // outlive that.
    std::wstring chosenPath = chosen->path;

    ClickTab(1);
    EXPECT_EQ(app.tab, 1);
    EXPECT_TRUE(app.rows.empty());
    EXPECT_FALSE(app.hasResults);
    EXPECT_FALSE(app.filterBarShown);
    EXPECT_FALSE(IsWindowVisible(app.resultList));
    EXPECT_EQ(NameBoxText(), L"");
    EXPECT_EQ(app.sortColumn, 1) << "a first visit keeps the shown tab's sort";
    EXPECT_FALSE(app.sortAscending);
    EXPECT_TRUE(widgets::InfoBarVisible(app.infoBar));
    ASSERT_FALSE(app.cards.empty());
    EXPECT_EQ(app.cards.back().kind, DriveInfo::ImageFileCard) << "the format tab lists disks and images";
    testui::SaveScreenshot(app.hwnd, "tab_format");
    // Sorts the format tab by another column, so the two tabs differ and a sort shared between
    // them would show up on either return.
    ClickColumn(0);

    ClickTab(0);
    EXPECT_EQ(app.tab, 0);
    EXPECT_EQ(NameBoxText(), L"jpg");
    EXPECT_EQ(app.namePatterns, (std::vector<std::wstring>{L"jpg"}));
    EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"e.jpg", L"c.jpg", L"a.jpg"}));
    EXPECT_EQ(ListView_GetItemCount(app.resultList), 3);
    EXPECT_EQ(app.sortColumn, 1);
    EXPECT_FALSE(app.sortAscending);
    // The arrow must be on the size column alone; one left on column 0 would be the format tab's.
    EXPECT_TRUE(HeaderFormat(1) & HDF_SORTDOWN);
    EXPECT_FALSE(HeaderFormat(0) & (HDF_SORTUP | HDF_SORTDOWN));
    EXPECT_TRUE(app.filterBarShown);
    EXPECT_TRUE(IsWindowVisible(app.resultList));
    // The button counts the kinds among all five rows, jpg, png and txt, not just the jpg rows the
    // filter lets through.
    EXPECT_EQ(testui::ButtonText(app.extButton), L"확장자: 전체 (3종) ▼");
    const DriveInfo* back = app.SelectedDrive();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->path, chosenPath);
    EXPECT_TRUE(widgets::InfoBarVisible(app.infoBar));
    testui::SaveScreenshot(app.hwnd, "tab_normal_back");

    // The format tab kept its own sort.
    ClickTab(1);
    EXPECT_EQ(app.sortColumn, 0);
    EXPECT_TRUE(app.sortAscending);
}

// Only the job value is set and no thread runs, which is enough for the refusal. The bar is hidden
// first, so that seeing it afterwards proves the refusal showed it.
TEST_F(TabsTest, ASwitchWhileAJobRunsIsRefused) {
    widgets::HideInfoBar(app.infoBar);
    app.job = App::Scan;
    ClickTab(1);
    EXPECT_EQ(app.tab, 0);
    EXPECT_EQ(app.rows.size(), 5u);
    EXPECT_TRUE(widgets::InfoBarVisible(app.infoBar));
    EXPECT_EQ(widgets::InfoBarTitle(app.infoBar), L"작업 중입니다");
    app.job = App::None;
    // The shown tab again changes nothing.
    widgets::HideInfoBar(app.infoBar);
    // The job is idle again, so a bar that appeared now could only come from switching to the tab
    // already shown.
    app.SwitchTab(0);
    EXPECT_FALSE(widgets::InfoBarVisible(app.infoBar));
}

} // namespace
