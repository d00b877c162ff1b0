// The two folder trees in the real main window, on the fixture drive T: (ui_tree.img: deleted
// T:\users\a\x.txt and T:\users\b\y.txt, a deleted folder T:\old with two files; its live folders
// are users\a, users\b and "live only") and on rows made from hand-built entries: the inline tree
// under a card with its counts, placeholder rows and filter, the explorer tree's merge of live and
// found folders with its filter and reveal, and the card list's clicks, hover and wheel.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/main_window_fixture.h"
#include "tests/ui/screenshot.h"
#include "ui/app/app.h"
#include "ui/app/banner.h"
#include "ui/results/filter_bar.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/overlay.h"
#include "ui/windows/scan_help.h"

namespace {

struct MenuItem {
    UINT id;
    std::wstring text;
    bool greyed;
    bool operator==(const MenuItem&) const = default;
};

std::vector<MenuItem> MenuItems(HMENU menu) {
    std::vector<MenuItem> items;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[128] = {};
        MENUITEMINFOW info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_STATE | MIIM_STRING | MIIM_FTYPE;
        info.dwTypeData = text;
        info.cch = 128;
        GetMenuItemInfoW(menu, i, TRUE, &info);
        // Wine reports separators as greyed; they have no state of their own.
        bool separator = (info.fType & MFT_SEPARATOR) != 0;
        items.push_back({info.wID, text, !separator && (info.fState & MFS_GRAYED) != 0});
    }
    return items;
}

std::wstring ItemText(HWND tree, HTREEITEM item) {
    wchar_t text[300] = {};
    TVITEMW data = {};
    data.mask = TVIF_TEXT | TVIF_HANDLE;
    data.hItem = item;
    data.pszText = text;
    data.cchTextMax = 300;
    TreeView_GetItem(tree, &data);
    return text;
}

std::vector<std::wstring> ChildTexts(HWND tree, HTREEITEM parent) {
    std::vector<std::wstring> texts;
    HTREEITEM item = parent ? TreeView_GetChild(tree, parent) : TreeView_GetRoot(tree);
    for (; item; item = TreeView_GetNextSibling(tree, item))
        texts.push_back(ItemText(tree, item));
    return texts;
}

HTREEITEM ChildNamed(HWND tree, HTREEITEM parent, const std::wstring& text) {
    HTREEITEM item = parent ? TreeView_GetChild(tree, parent) : TreeView_GetRoot(tree);
    for (; item; item = TreeView_GetNextSibling(tree, item))
        if (ItemText(tree, item) == text)
            return item;
    return nullptr;
}

// The top-level explorer item of a drive, by the "(X:)" its text ends with.
HTREEITEM DriveItem(const wchar_t* letter) {
    std::wstring tail = std::wstring(L"(") + letter + L")";
    for (HTREEITEM item = TreeView_GetRoot(app.explorerTree); item;
         item = TreeView_GetNextSibling(app.explorerTree, item)) {
        std::wstring text = ItemText(app.explorerTree, item);
        if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
            return item;
    }
    return nullptr;
}

int ChildrenMark(HWND tree, HTREEITEM item) {
    TVITEMW data = {};
    data.mask = TVIF_CHILDREN | TVIF_HANDLE;
    data.hItem = item;
    TreeView_GetItem(tree, &data);
    return data.cChildren;
}

bool Expanded(HWND tree, HTREEITEM item) {
    return (TreeView_GetItemState(tree, item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
}

int CardIndex(const std::wstring& path) {
    for (size_t i = 0; i < app.cards.size(); ++i)
        if (app.cards[i].path == path)
            return static_cast<int>(i);
    return -1;
}

LPARAM PointParam(POINT point) {
    return MAKELPARAM(point.x, point.y);
}

// A click of the user on a tree item's text. The tree waits in its button-down handler for the
// release to arrive in the queue (a drag may begin), so the release is posted first.
void ClickItem(HWND tree, HTREEITEM item) {
    RECT text = {};
    TreeView_GetItemRect(tree, item, &text, TRUE);
    POINT centre = {(text.left + text.right) / 2, (text.top + text.bottom) / 2};
    PostMessageW(tree, WM_LBUTTONUP, 0, PointParam(centre));
    SendMessageW(tree, WM_LBUTTONDOWN, MK_LBUTTON, PointParam(centre));
    testui::Pump(30);
}

RECT ListRow(int row) {
    RECT rect = {};
    SendMessageW(app.cardList, LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&rect));
    return rect;
}

RECT TreeInList() {
    RECT rect = {};
    GetWindowRect(app.cardTree, &rect);
    MapWindowPoints(nullptr, app.cardList, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void ClickList(POINT point) {
    SendMessageW(app.cardList, WM_LBUTTONDOWN, MK_LBUTTON, PointParam(point));
    SendMessageW(app.cardList, WM_LBUTTONUP, 0, PointParam(point));
}

Ntfs::Entry FileEntry(const std::wstring& folder, const std::wstring& name) {
    Ntfs::Entry entry;
    entry.name = name;
    entry.folder.Assign(folder);
    entry.size = 10;
    return entry;
}

class FolderTreesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static GdiplusSession gdiplus;
        testui::InitCommonControlsForTests();
    }

    void SetUp() override {
        testui::ResetProgramState();
        ASSERT_TRUE(testui::OpenMainWindow());
        saved = FilterBar::trackMenu;
        driveT = CardIndex(L"T:\\");
        ASSERT_GE(driveT, 0) << "the fixture drive T: has no card";
    }

    void TearDown() override {
        FilterBar::trackMenu = saved;
        if (HWND help = ScanHelpWindow())
            DestroyWindow(help);
        testui::CloseMainWindow();
    }

    // A real quick scan of T:, finished.
    void ScanT() {
        app.ScanCard(driveT);
        ASSERT_TRUE(testui::WaitForJob());
        ASSERT_FALSE(app.rows.empty());
        widgets::HideInfoBar(app.infoBar);
        ShowWindow(app.overlay, SW_HIDE);
        testui::Pump(50);
    }

    // Rows made by the scan completion from hand-built entries, as if card were scanned.
    void FinishWith(const DriveInfo& card, std::vector<Ntfs::Entry> entries) {
        app.source = card;
        app.source.icon = nullptr;
        app.hasResults = true;
        app.scan = std::make_shared<Ntfs::ScanState>();
        app.scan->entries = std::move(entries);
        app.scan->finished = true;
        app.job = App::Scan;
        app.FinishScan();
        widgets::HideInfoBar(app.infoBar);
        ShowWindow(app.overlay, SW_HIDE);
        testui::Pump(30);
    }

    void Shot(const char* name) {
        RedrawWindow(app.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        testui::Pump(100);
        testui::SaveScreenshot(app.hwnd, name);
    }

    FilterBar::MenuTracker saved;
    int driveT = -1;
};

TEST_F(FolderTreesTest, InlineTreeOfAScannedCardCountsFilesAndFilters) {
    ScanT();
    app.ToggleCardTree(driveT);
    // Opening scrolled the cards so that the tree's first rows show.
    int top = static_cast<int>(SendMessageW(app.cardList, LB_GETTOPINDEX, 0, 0));
    RECT client = {};
    GetClientRect(app.cardList, &client);
    EXPECT_LE(ListRow(driveT + app.placeholderRows).bottom, client.bottom);
    ASSERT_TRUE(app.cardTreeOpen);
    EXPECT_FALSE(app.cardTreeLive);
    EXPECT_EQ(ChildTexts(app.cardTree, nullptr), (std::vector<std::wstring>{L"old  (2)", L"users  (2)"}));
    HTREEITEM users = ChildNamed(app.cardTree, nullptr, L"users  (2)");
    ASSERT_NE(users, nullptr);
    TreeView_Expand(app.cardTree, users, TVE_EXPAND);
    testui::Pump(50); // the expansion's posted message fits the placeholder rows
    EXPECT_EQ(SendMessageW(app.cardList, LB_GETTOPINDEX, 0, 0), top) << "new rows keep the cards in place";
    EXPECT_EQ(ChildTexts(app.cardTree, users), (std::vector<std::wstring>{L"a  (1)", L"b  (1)"}));

    // Four visible items: four rows for them and one free row below, all right after the card.
    EXPECT_EQ(app.placeholderRows, 5);
    for (int row = driveT + 1; row <= driveT + 5; ++row)
        EXPECT_EQ(SendMessageW(app.cardList, LB_GETITEMDATA, row, 0), -1) << row;
    EXPECT_EQ(app.CardToListIndex(driveT), driveT);
    EXPECT_EQ(app.CardToListIndex(driveT + 1), driveT + 6);
    EXPECT_EQ(app.CardToListIndex(driveT - 1), driveT - 1);
    EXPECT_EQ(TreeInList().top, ListRow(driveT).bottom);
    EXPECT_EQ(TreeInList().bottom - TreeInList().top, 4 * app.placeholderHeight);
    Shot("card_tree_results");

    // Choosing a folder filters the list to it; a placeholder row takes no click.
    ClickItem(app.cardTree, ChildNamed(app.cardTree, users, L"a  (1)"));
    EXPECT_EQ(app.folderFilter, L"t:\\users\\a");
    ASSERT_EQ(app.visibleRows.size(), 1u);
    EXPECT_EQ(app.rows[app.visibleRows[0]].name, L"x.txt");
    int selected = static_cast<int>(SendMessageW(app.cardList, LB_GETCURSEL, 0, 0));
    RECT placeholder = ListRow(driveT + 5);
    ClickList({placeholder.left + 3, placeholder.top + 2});
    EXPECT_EQ(SendMessageW(app.cardList, LB_GETCURSEL, 0, 0), selected);

    // Closing a results tree takes its folder filter away.
    app.ToggleCardTree(driveT);
    EXPECT_FALSE(app.cardTreeOpen);
    EXPECT_EQ(app.placeholderRows, 0);
    EXPECT_TRUE(app.folderFilter.empty());
    EXPECT_EQ(app.visibleRows.size(), app.rows.size());
    EXPECT_FALSE(IsWindowVisible(app.cardTree));
}

TEST_F(FolderTreesTest, ExplorerTreeMergesLiveAndFoundFoldersAndFilters) {
    ScanT();
    HTREEITEM drive = DriveItem(L"T:");
    ASSERT_NE(drive, nullptr);
    HTREEITEM other = DriveItem(L"C:");
    ASSERT_NE(other, nullptr);
    TreeView_Expand(app.explorerTree, other, TVE_EXPAND);
    EXPECT_TRUE(Expanded(app.explorerTree, other));
    TreeView_Expand(app.explorerTree, drive, TVE_EXPAND);
    EXPECT_FALSE(Expanded(app.explorerTree, other)) << "opening one drive closes the others";

    // Each folder once; the live users folder keeps its live entry, old is found only.
    EXPECT_EQ(ChildTexts(app.explorerTree, drive), (std::vector<std::wstring>{L"live only", L"old", L"users"}));
    auto node = [](HTREEITEM item) {
        TVITEMW data = {};
        data.mask = TVIF_PARAM | TVIF_HANDLE;
        data.hItem = item;
        TreeView_GetItem(app.explorerTree, &data);
        return app.explorerNodes.at(data.lParam);
    };
    HTREEITEM old = ChildNamed(app.explorerTree, drive, L"old");
    HTREEITEM users = ChildNamed(app.explorerTree, drive, L"users");
    ASSERT_TRUE(old && users);
    EXPECT_TRUE(node(old).foundOnly);
    EXPECT_EQ(node(old).path, L"T:\\old");
    EXPECT_EQ(ChildrenMark(app.explorerTree, old), 0) << "a found-only folder without found subfolders";
    EXPECT_FALSE(node(users).foundOnly);
    EXPECT_EQ(ChildrenMark(app.explorerTree, users), 1);

    ClickItem(app.explorerTree, old);
    EXPECT_EQ(app.folderFilter, L"t:\\old");
    ASSERT_FALSE(app.visibleRows.empty());
    for (uint32_t row : app.visibleRows)
        EXPECT_EQ(app.rows[row].folderKey->compare(0, 6, L"t:\\old"), 0) << *app.rows[row].folderKey;
    Shot("explorer_tree_found_folders");
}

TEST_F(FolderTreesTest, RevealingAFolderSelectsItWithoutFiltering) {
    ScanT();
    app.SelectExplorerFolder(L"T:\\users\\a");
    HTREEITEM selected = TreeView_GetSelection(app.explorerTree);
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(ItemText(app.explorerTree, selected), L"a");
    EXPECT_EQ(ItemText(app.explorerTree, TreeView_GetParent(app.explorerTree, selected)), L"users");
    EXPECT_TRUE(app.folderFilter.empty());
    EXPECT_EQ(app.explorerSelection, L"t:\\users\\a");
    size_t nodes = app.explorerNodes.size();
    app.SelectExplorerFolder(L"t:\\USERS\\a\\");
    EXPECT_EQ(TreeView_GetSelection(app.explorerTree), selected);
    EXPECT_EQ(app.explorerNodes.size(), nodes);

    // Folders the tree did not list are added on the way, found only.
    app.SelectExplorerFolder(L"T:\\old\\deeper\\x");
    selected = TreeView_GetSelection(app.explorerTree);
    EXPECT_EQ(ItemText(app.explorerTree, selected), L"x");
    EXPECT_EQ(ItemText(app.explorerTree, TreeView_GetParent(app.explorerTree, selected)), L"deeper");
    EXPECT_TRUE(app.explorerNodes.back().foundOnly);
    EXPECT_TRUE(app.folderFilter.empty());

    // A row settled on in the list shows its folder; the row menu's command does the same.
    uint32_t y = 0;
    while (y < app.rows.size() && app.rows[y].name != L"y.txt")
        ++y;
    ASSERT_LT(y, app.rows.size());
    SendMessageW(app.hwnd, MsgShowRow, y, 0);
    EXPECT_EQ(ItemText(app.explorerTree, TreeView_GetSelection(app.explorerTree)), L"b");
    EXPECT_EQ(app.shownRow, static_cast<int>(y));

    // Coming back to the tree's tab shows the shown row's folder again.
    app.SelectExplorerFolder(L"T:\\live only");
    app.SwitchRightTab(1);
    app.SwitchRightTab(0);
    EXPECT_EQ(ItemText(app.explorerTree, TreeView_GetSelection(app.explorerTree)), L"b");

    app.SelectExplorerFolder(L"T:\\live only");
    std::vector<MenuItem> shown;
    FilterBar::trackMenu = [&](HMENU menu, UINT, int, int, HWND) {
        shown = MenuItems(menu);
        return 404u;
    };
    ListView_SetItemState(app.resultList, -1, 0, LVIS_SELECTED);
    for (size_t item = 0; item < app.visibleRows.size(); ++item)
        if (app.visibleRows[item] == y)
            ListView_SetItemState(app.resultList, static_cast<int>(item), LVIS_SELECTED, LVIS_SELECTED);
    app.ShowRowMenu();
    EXPECT_EQ(ItemText(app.explorerTree, TreeView_GetSelection(app.explorerTree)), L"b");
    bool offered = false;
    for (const MenuItem& item : shown)
        if (item.id == 404)
            offered = !item.greyed;
    EXPECT_TRUE(offered);
}

// The top level of a results tree by the kind of source, on hand-built rows.
TEST_F(FolderTreesTest, ResultsTreeTopLevelBySource) {
    int driveC = CardIndex(L"C:\\"), driveQ = CardIndex(L"Q:\\");
    ASSERT_GE(driveC, 0);
    ASSERT_GE(driveQ, 0);

    // One folder under the drive's root: expanded at once; counts carry a comma every three digits.
    std::vector<Ntfs::Entry> many;
    for (int i = 0; i < 1200; ++i)
        many.push_back(FileEntry(i < 1000 ? L"T:\\사진\\여름" : L"T:\\사진", L"p" + std::to_wstring(i) + L".jpg"));
    FinishWith(app.cards[driveT], std::move(many));
    app.ToggleCardTree(driveT);
    EXPECT_EQ(ChildTexts(app.cardTree, nullptr), std::vector<std::wstring>{L"사진  (1,200)"});
    HTREEITEM photos = TreeView_GetRoot(app.cardTree);
    EXPECT_TRUE(Expanded(app.cardTree, photos));
    EXPECT_EQ(ChildTexts(app.cardTree, photos), std::vector<std::wstring>{L"여름  (1,000)"});
    app.ToggleCardTree(driveT);

    // The recycle bins: one item per drive named as its card, in the cards' order; a drive
    // without a card comes last.
    FinishWith(app.cards[0], {FileEntry(L"T:\\a", L"1.txt"), FileEntry(L"K:\\b", L"2.txt"),
                              FileEntry(L"Q:\\c", L"3.txt"), FileEntry(L"C:\\d", L"4.txt")});
    ASSERT_TRUE(app.source.recycleBin);
    app.ToggleCardTree(0);
    ASSERT_TRUE(app.cardTreeOpen);
    std::vector<std::pair<int, std::wstring>> order = {{driveC, app.cards[driveC].name + L"  (1)"},
                                                       {driveQ, app.cards[driveQ].name + L"  (1)"},
                                                       {driveT, app.cards[driveT].name + L"  (1)"}};
    std::sort(order.begin(), order.end());
    std::vector<std::wstring> expected;
    for (const auto& [card, text] : order)
        expected.push_back(text);
    expected.push_back(L"K:  (1)");
    EXPECT_EQ(ChildTexts(app.cardTree, nullptr), expected);
    app.ToggleCardTree(0);

    // A whole disk: the roots of the found paths, in both trees (the explorer tree in the
    // format-recovery tab).
    DriveInfo disk;
    disk.path = L"\\\\.\\PhysicalDrive100";
    disk.name = L"디스크 100";
    disk.wholeDisk = true;
    app.cards.push_back(disk);
    FinishWith(disk, {FileEntry(L"파티션 2:\\문서", L"a.doc"), FileEntry(L"파티션 1:\\사진", L"b.jpg")});
    app.ToggleCardTree(static_cast<int>(app.cards.size() - 1));
    EXPECT_EQ(ChildTexts(app.cardTree, nullptr), (std::vector<std::wstring>{L"파티션 1  (1)", L"파티션 2  (1)"}));
    app.tab = 1;
    app.BuildExplorerTree();
    EXPECT_EQ(ChildTexts(app.explorerTree, nullptr), (std::vector<std::wstring>{L"파티션 1", L"파티션 2"}));
    for (const ExplorerNode& root : app.explorerNodes)
        EXPECT_TRUE(root.foundOnly);
    app.tab = 0;
}

TEST_F(FolderTreesTest, LiveTreeListsTheDrivesFoldersAndScansOne) {
    // A drive without results shows its live folders, without counts; it does not filter.
    app.ToggleCardTree(driveT);
    ASSERT_TRUE(app.cardTreeOpen);
    EXPECT_TRUE(app.cardTreeLive);
    EXPECT_EQ(ChildTexts(app.cardTree, nullptr), (std::vector<std::wstring>{L"live only", L"users"}));
    EXPECT_EQ(app.placeholderRows, 3);
    HTREEITEM empty = ChildNamed(app.cardTree, nullptr, L"live only");
    TreeView_Expand(app.cardTree, empty, TVE_EXPAND);
    EXPECT_EQ(ChildrenMark(app.cardTree, empty), 0) << "a folder without subfolders loses its button";
    ClickItem(app.cardTree, ChildNamed(app.cardTree, nullptr, L"users"));
    EXPECT_TRUE(app.folderFilter.empty());
    Shot("card_tree_live");

    // A tree without items keeps two rows: R: is an empty folder.
    int driveR = CardIndex(L"R:\\");
    ASSERT_GE(driveR, 0);
    app.ToggleCardTree(driveR);
    EXPECT_EQ(app.cardTreeCard, driveR);
    EXPECT_EQ(app.placeholderRows, 2);
    app.ToggleCardTree(driveR);

    // Scanning one folder from the menu reveals it in the results tree of the scan.
    app.ToggleCardTree(driveT);
    HTREEITEM users = ChildNamed(app.cardTree, nullptr, L"users");
    RECT text = {};
    TreeView_GetItemRect(app.cardTree, users, &text, TRUE);
    POINT at = {text.left + 4, (text.top + text.bottom) / 2};
    ClientToScreen(app.cardTree, &at);
    SetCursorPos(at.x, at.y);
    std::vector<MenuItem> shown;
    FilterBar::trackMenu = [&](HMENU menu, UINT, int, int, HWND) {
        shown = MenuItems(menu);
        return 426u;
    };
    app.ShowCardTreeMenu();
    EXPECT_EQ(shown, (std::vector<MenuItem>{{426, L"현재 폴더 스캔", false}, {427, L"현재 폴더 복구", true}}));
    ASSERT_EQ(app.job, App::Scan);
    ASSERT_TRUE(testui::WaitForJob());
    testui::ParkCursor();
    EXPECT_TRUE(app.cardTreeOpen);
    EXPECT_FALSE(app.cardTreeLive);
    EXPECT_EQ(app.folderFilter, L"t:\\users");
    HTREEITEM chosen = TreeView_GetSelection(app.cardTree);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(ItemText(app.cardTree, chosen), L"users  (2)");
    for (uint32_t row : app.visibleRows)
        EXPECT_EQ(app.rows[row].folderKey->compare(0, 8, L"t:\\users"), 0);
}

TEST_F(FolderTreesTest, ScanButtonMenuTreeIconAndClicksDuringAJob) {
    int row = app.CardToListIndex(driveT);
    SendMessageW(app.cardList, LB_SETTOPINDEX, row, 0);
    RECT card = ListRow(row);
    RECT button = {};
    CardButtonRect(card, CardActionLabel(app.cards[driveT]), button);
    std::vector<MenuItem> shown;
    int menus = 0;
    UINT choice = 2;
    FilterBar::trackMenu = [&](HMENU menu, UINT, int, int, HWND) {
        ++menus;
        shown = MenuItems(menu);
        return choice;
    };

    // The right 20 px of "스캔시작" is its drop-down part.
    ClickList({button.right - 5, (button.top + button.bottom) / 2});
    EXPECT_EQ(shown, (std::vector<MenuItem>{{1, L"일반스캔 시작", false},
                                            {2, L"정밀스캔 시작", false},
                                            {0, L"", false},
                                            {3, L"일반 vs 정밀 스캔 차이점", false}}));
    ASSERT_EQ(app.job, App::Scan);
    EXPECT_TRUE(app.scan->deep);
    EXPECT_FALSE(app.deepRequested);

    // While the scan runs no click reaches the cards, and none is hot.
    int selection = static_cast<int>(SendMessageW(app.cardList, LB_GETCURSEL, 0, 0));
    RECT first = ListRow(0);
    SendMessageW(app.cardList, WM_MOUSEMOVE, 0, PointParam({first.left + 20, first.top + 20}));
    EXPECT_EQ(app.hotCard, -1);
    ClickList({button.right - 5, (button.top + button.bottom) / 2});
    ClickList({first.left + 20, first.top + 20});
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(SendMessageW(app.cardList, LB_GETCURSEL, 0, 0), selection);
    ASSERT_TRUE(testui::WaitForJob());

    // Further left the button starts the quick scan at once.
    card = ListRow(app.CardToListIndex(driveT));
    CardButtonRect(card, CardActionLabel(app.cards[driveT]), button);
    ClickList({button.right - 30, (button.top + button.bottom) / 2});
    EXPECT_EQ(menus, 1);
    ASSERT_EQ(app.job, App::Scan);
    EXPECT_FALSE(app.scan->deep);
    ASSERT_TRUE(testui::WaitForJob());

    // The tree icon opens the card's tree; the hover follows the mouse.
    card = ListRow(app.CardToListIndex(driveT));
    RECT icon = {};
    CardTreeIconRect(card, icon);
    POINT middle = {(icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2};
    SendMessageW(app.cardList, WM_MOUSEMOVE, 0, PointParam(middle));
    EXPECT_EQ(app.hotCard, app.CardToListIndex(driveT));
    EXPECT_TRUE(app.hotCardTreeIcon);
    EXPECT_FALSE(app.hotCardArrow);
    ClickList(middle);
    EXPECT_TRUE(app.cardTreeOpen);
    EXPECT_EQ(app.cardTreeCard, driveT);

    // The menu's third choice opens the help.
    choice = 3;
    card = ListRow(app.CardToListIndex(driveT));
    CardButtonRect(card, CardActionLabel(app.cards[driveT]), button);
    ClickList({button.right - 5, (button.top + button.bottom) / 2});
    EXPECT_NE(ScanHelpWindow(), nullptr);
    EXPECT_EQ(app.job, App::None);
}

TEST_F(FolderTreesTest, WheelScrollsCardsAndTreeTogether) {
    // A short window, so that the cards scroll, and a tree of nine drives under the first card.
    SetWindowPos(app.hwnd, nullptr, 0, 0, 1040, 640, SWP_NOZORDER | SWP_NOMOVE);
    testui::Pump(50);
    std::vector<Ntfs::Entry> entries;
    for (wchar_t letter = L'A'; letter <= L'I'; ++letter)
        entries.push_back(FileEntry(std::wstring(1, letter) + L":\\휴지통 폴더", L"f.txt"));
    FinishWith(app.cards[0], std::move(entries));
    app.ToggleCardTree(0);
    ASSERT_EQ(app.placeholderRows, 10);
    auto top = [] { return static_cast<int>(SendMessageW(app.cardList, LB_GETTOPINDEX, 0, 0)); };
    auto wheel = [](HWND over, int delta) {
        SendMessageW(over, WM_MOUSEWHEEL, MAKEWPARAM(0, delta), 0);
        testui::Pump(10);
    };
    SendMessageW(app.cardList, LB_SETTOPINDEX, 0, 0);
    ASSERT_EQ(top(), 0);
    EXPECT_EQ(TreeInList().top, ListRow(0).bottom);
    wheel(app.cardList, WHEEL_DELTA);
    EXPECT_EQ(top(), 0) << "up at the top does nothing";

    // Past the card one row, past placeholder rows three at a time; the wheel over the tree
    // scrolls the list, and the tree stays on its rows.
    wheel(app.cardTree, -WHEEL_DELTA);
    EXPECT_EQ(top(), 1);
    EXPECT_EQ(TreeInList().top, 0);
    wheel(app.cardTree, -WHEEL_DELTA);
    EXPECT_EQ(top(), 4);
    EXPECT_EQ(TreeInList().top, -3 * app.placeholderHeight);
    Shot("card_tree_scrolled");
    // Two half notches make one step.
    wheel(app.cardList, WHEEL_DELTA / 2);
    EXPECT_EQ(top(), 4);
    wheel(app.cardList, WHEEL_DELTA / 2);
    EXPECT_EQ(top(), 1);
    wheel(app.cardList, WHEEL_DELTA);
    EXPECT_EQ(top(), 0);
    EXPECT_EQ(TreeInList().top, ListRow(0).bottom);
}

} // namespace
