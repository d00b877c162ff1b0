// The card list of the real main window: cards built from the prefix's drives (Q: is the NTFS
// fixture, mapped as a fixed drive), the recycle-bin card, the disk tab's cards, reselection after
// a refresh, the rows of the inline tree's placeholders, and how a card row is painted.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/drive_list.h"
#include "storage/text_utils.h"
#include "tests/ui/screenshot.h"
#include "tests/ui/widget_host.h"
#include "ui/app/app.h"
#include "ui/app/banner.h"
#include "ui/app/wait_cursor.h"
#include "ui/folders/settings.h"
#include "ui/widgets/palette.h"

namespace {

class DriveCardsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static GdiplusSession gdiplus;
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_TREEVIEW_CLASSES |
                                                              ICC_LISTVIEW_CLASSES | ICC_DATE_CLASSES};
        InitCommonControlsEx(&controls);
    }

    void SetUp() override {
        testui::ParkCursor();
        RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
        DWORD accepted = 1;
        WriteSetting(L"EulaAccepted", REG_DWORD, &accepted, sizeof accepted);
        Open();
    }

    void TearDown() override { Close(); }

    void Open() {
        Close();
        std::destroy_at(&app);
        std::construct_at(&app);
        app.instance = GetModuleHandleW(nullptr);
        app.CreateMainWindow(SW_SHOWNORMAL);
        ASSERT_NE(app.hwnd, nullptr);
        testui::Pump(100);
    }

    static void Close() {
        if (app.hwnd && IsWindow(app.hwnd))
            DestroyWindow(app.hwnd);
        testui::Pump(20);
        MSG quit;
        PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }

    static const DriveInfo* CardAt(const std::wstring& path) {
        for (const DriveInfo& card : app.cards)
            if (card.path == path)
                return &card;
        return nullptr;
    }

    static int RowOf(const std::wstring& path) {
        for (size_t i = 0; i < app.cards.size(); ++i)
            if (app.cards[i].path == path)
                return static_cast<int>(i);
        return -1;
    }

    static int CurrentRow() { return static_cast<int>(SendMessageW(app.cardList, LB_GETCURSEL, 0, 0)); }

    // Plain drive cards without icons, so that a test controls the list's rows.
    static void UseCards(const std::vector<std::wstring>& paths) {
        for (DriveInfo& card : app.cards)
            if (card.icon)
                DestroyIcon(card.icon);
        app.cards.clear();
        for (const std::wstring& path : paths) {
            DriveInfo card;
            card.path = path;
            card.name = L"카드 " + path;
            app.cards.push_back(card);
        }
        app.FillCardList(L"");
    }
};

bool CardType(UINT type) {
    return type == DRIVE_REMOVABLE || type == DRIVE_FIXED || type == DRIVE_CDROM || type == DRIVE_RAMDISK;
}

TEST_F(DriveCardsTest, RecycleBinComesFirstThenEveryLocalDrive) {
    ASSERT_FALSE(app.cards.empty());
    const DriveInfo& bin = app.cards[0];
    EXPECT_EQ(bin.path, L"::RECYCLE");
    EXPECT_EQ(bin.name, L"휴지통");
    EXPECT_EQ(bin.detail1, L"모든 드라이브의 휴지통");
    EXPECT_EQ(bin.detail3, L"클릭하면 휴지통 항목을 보여 줍니다");
    EXPECT_TRUE(bin.recycleBin);
    EXPECT_FALSE(bin.wholeDisk);
    EXPECT_EQ(bin.usedPercent, -1.0);
    SHQUERYRBINFO info = {};
    info.cbSize = sizeof info;
    if (SUCCEEDED(SHQueryRecycleBinW(nullptr, &info)))
        EXPECT_EQ(bin.detail2,
                  L"항목 " + GroupDigits(info.i64NumItems) + L"개 · " + FormatByteSize(info.i64Size));
    else
        EXPECT_EQ(bin.detail2, L"항목 수를 읽을 수 없음");

    // One card per local drive, in letter order; network and unknown drives get none. The heading
    // counts these cards without the recycle bin.
    std::vector<std::wstring> expected;
    for (const std::wstring& root : LogicalDriveRoots())
        if (CardType(GetDriveTypeW(root.c_str())))
            expected.push_back(root);
    std::vector<std::wstring> listed;
    for (size_t i = 1; i < app.cards.size(); ++i)
        listed.push_back(app.cards[i].path);
    EXPECT_EQ(listed, expected);
    EXPECT_NE(CardAt(L"Q:\\"), nullptr);
    EXPECT_EQ(SendMessageW(app.cardList, LB_GETCOUNT, 0, 0), static_cast<LRESULT>(app.cards.size()));
    EXPECT_EQ(app.StatusText(), L"드라이브 " + std::to_wstring(expected.size()) +
                                    L"개 · 스캔할 드라이브를 더블클릭하세요 (휴지통은 한 번 클릭)");
}

TEST_F(DriveCardsTest, FixtureDriveCardTexts) {
    const DriveInfo* card = CardAt(L"Q:\\");
    ASSERT_NE(card, nullptr);
    wchar_t label[261] = {}, fileSystem[261] = {};
    ASSERT_TRUE(GetVolumeInformationW(L"Q:\\", label, 261, nullptr, nullptr, nullptr, fileSystem, 261));
    std::wstring title = label[0] ? label : L"로컬 디스크";
    EXPECT_EQ(card->name, title + L" (Q:)");
    std::wstring detail1 = L"로컬 디스크";
    if (fileSystem[0])
        detail1 += std::wstring(L" · ") + fileSystem;
    // A bus caption may stand between the type and the file system where the system knows one.
    EXPECT_EQ(card->detail1.substr(0, 6), L"로컬 디스크");
    EXPECT_TRUE(card->detail1.ends_with(detail1.substr(6))) << card->detail1;
    EXPECT_FALSE(card->holdsWindows);
    EXPECT_FALSE(card->detail1.ends_with(L" · Windows"));
    EXPECT_FALSE(card->detail2.empty());
    EXPECT_NE(card->detail2, L"미디어 없음");
    ULARGE_INTEGER available = {}, total = {};
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"Q:\\", &available, &total, nullptr));
    ASSERT_GT(total.QuadPart, 0u);
    // Q: is a folder on the host's disk, which other work may fill or free between the card's
    // making and this check: its free space is taken as shown when within 1 % of it now.
    const std::wstring totalText = L" / " + FormatByteSize(total.QuadPart) + L" 남음";
    ASSERT_TRUE(card->detail3.ends_with(totalText)) << card->detail3;
    const std::wstring freeText = card->detail3.substr(0, card->detail3.size() - totalText.size());
    bool matches = false;
    for (int step = -10; step <= 10 && !matches; ++step)
        matches = FormatByteSize(static_cast<uint64_t>(static_cast<int64_t>(available.QuadPart) +
                                                    static_cast<int64_t>(available.QuadPart / 1000) * step)) ==
               freeText;
    EXPECT_TRUE(matches) << card->detail3 << L" against " << FormatByteSize(available.QuadPart);
    EXPECT_GE(card->usedPercent, 0.0);
    EXPECT_LE(card->usedPercent, 100.0);
    EXPECT_NE(card->icon, nullptr);
    EXPECT_EQ(card->kind, DriveInfo::Source);
    EXPECT_FALSE(card->wholeDisk || card->recycleBin);
    EXPECT_TRUE(card->volumes.empty());

    // The drive of the Windows folder says so.
    wchar_t windows[260] = {};
    GetWindowsDirectoryW(windows, 260);
    const DriveInfo* system = CardAt(std::wstring(windows, 2) + L"\\");
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(system->holdsWindows);
    EXPECT_TRUE(system->detail1.ends_with(L" · Windows")) << system->detail1;
}

TEST_F(DriveCardsTest, RefreshSelectsTheSameDriveAgain) {
    int row = RowOf(L"Q:\\");
    ASSERT_GE(row, 0);
    SendMessageW(app.cardList, LB_SETCURSEL, row, 0);
    app.RefreshDriveCards();
    ASSERT_NE(app.SelectedDrive(), nullptr);
    EXPECT_EQ(app.SelectedDrive()->path, L"Q:\\");
    EXPECT_EQ(CurrentRow(), RowOf(L"Q:\\"));

    SendMessageW(app.cardList, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    app.RefreshDriveCards();
    EXPECT_EQ(app.SelectedDrive(), nullptr);
}

// The row to select is the last card with exactly the path; an empty path selects nothing.
TEST_F(DriveCardsTest, FillCardListMatchesThePathExactly) {
    UseCards({L"C:\\", L"", L"Q:\\", L"C:\\"});
    struct Case {
        const wchar_t* path;
        int row;
    } cases[] = {{L"C:\\", 3}, {L"Q:\\", 2}, {L"", -1}, {L"q:\\", -1}, {L"Q:", -1}, {L"X:\\", -1}};
    for (const Case& c : cases) {
        app.FillCardList(c.path);
        EXPECT_EQ(CurrentRow(), c.row) << c.path;
    }
}

TEST_F(DriveCardsTest, FillCardListClosesTheInlineTree) {
    app.cardTreeOpen = true;
    app.cardTreeCard = 1;
    app.placeholderRows = 3;
    ShowWindow(app.cardTree, SW_SHOW);
    app.FillCardList(L"Q:\\");
    EXPECT_FALSE(app.cardTreeOpen);
    EXPECT_EQ(app.cardTreeCard, -1);
    EXPECT_EQ(app.placeholderRows, 0);
    EXPECT_FALSE(IsWindowVisible(app.cardTree));
    for (size_t i = 0; i < app.cards.size(); ++i)
        EXPECT_EQ(SendMessageW(app.cardList, LB_GETITEMDATA, i, 0), static_cast<LRESULT>(i));
}

// Cards 0 to 3 with the inline tree open under card 1 and two placeholder rows (rows 2 and 3).
TEST_F(DriveCardsTest, PlaceholderRowsAreNeverTheSelectedCard) {
    UseCards({L"C:\\", L"D:\\", L"E:\\", L"F:\\"});
    app.placeholderHeight = 20;
    for (int row : {2, 3})
        SendMessageW(app.cardList, LB_INSERTSTRING, row, -1);
    app.cardTreeOpen = true;
    app.cardTreeCard = 1;
    app.placeholderRows = 2;
    RECT placeholder = {};
    SendMessageW(app.cardList, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&placeholder));
    EXPECT_EQ(placeholder.bottom - placeholder.top, 20);

    SendMessageW(app.cardList, LB_SETCURSEL, 2, 0);
    EXPECT_EQ(app.SelectedDrive(), nullptr);
    SendMessageW(app.cardList, LB_SETCURSEL, 4, 0);
    ASSERT_NE(app.SelectedDrive(), nullptr);
    EXPECT_EQ(app.SelectedDrive()->path, L"E:\\");

    // A selection that lands on a placeholder moves on to a card: down past the placeholders when
    // the user came from the open card or above it, back to the open card when coming from below.
    struct Case {
        int lastRow, landed, expected;
    } cases[] = {{0, 2, 4}, {1, 3, 4}, {4, 3, 1}, {5, 2, 1}, {-1, 2, 1}};
    for (const Case& c : cases) {
        app.lastCardRow = c.lastRow;
        SendMessageW(app.cardList, LB_SETCURSEL, c.landed, 0);
        app.OnCardListCommand(LBN_SELCHANGE);
        EXPECT_EQ(CurrentRow(), c.expected) << c.lastRow << " " << c.landed;
        EXPECT_EQ(app.lastCardRow, c.expected);
        EXPECT_NE(app.SelectedDrive(), nullptr);
    }
}

TEST_F(DriveCardsTest, DiskTabCards) {
    app.tab = 1;
    app.lastImageFile = L"D:\\이미지\\disk0.img";
    app.RefreshDriveCards();
    ASSERT_GE(app.cards.size(), 2u);
    const DriveInfo& create = app.cards[app.cards.size() - 2];
    EXPECT_EQ(create.path, L"");
    EXPECT_EQ(create.name, L"디스크 이미지 만들기");
    EXPECT_EQ(create.detail1, L"읽기 오류가 나거나 소리가 나는 디스크용");
    EXPECT_EQ(create.detail2, L"디스크를 한 번만 읽어 다른 드라이브에 파일로 떠 둠");
    EXPECT_EQ(create.detail3, L"원본에는 아무것도 쓰지 않음 · 멈춰도 이어서 가능");
    EXPECT_EQ(create.kind, DriveInfo::CreateImageCard);
    EXPECT_TRUE(create.wholeDisk);
    const DriveInfo& image = app.cards.back();
    EXPECT_EQ(image.path, L"D:\\이미지\\disk0.img");
    EXPECT_EQ(image.name, L"이미지 파일에서 복구");
    EXPECT_EQ(image.detail1, L"만들어 둔 디스크 이미지(.img)로 스캔");
    EXPECT_EQ(image.detail2, L"disk0.img");
    EXPECT_EQ(image.detail3, L"[열기]를 눌러 이미지 파일을 고르세요");
    EXPECT_EQ(image.kind, DriveInfo::ImageFileCard);
    EXPECT_TRUE(image.wholeDisk);
    for (size_t i = 0; i + 2 < app.cards.size(); ++i) {
        const DriveInfo& disk = app.cards[i];
        EXPECT_TRUE(disk.path.starts_with(L"\\\\.\\PhysicalDrive")) << disk.path;
        EXPECT_TRUE(disk.name.starts_with(L"디스크 ")) << disk.name;
        EXPECT_TRUE(disk.wholeDisk);
        EXPECT_EQ(disk.detail2.starts_with(L"지금 드라이브 글자 없음"), disk.volumes.empty());
    }
    EXPECT_FALSE(app.CardHasLiveTree(0));
    EXPECT_FALSE(app.CardHasTreeIcon(static_cast<int>(app.cards.size()) - 1));

    // The create-image card has no path and is never selected again after a refresh.
    SendMessageW(app.cardList, LB_SETCURSEL, app.cards.size() - 2, 0);
    app.RefreshDriveCards();
    EXPECT_EQ(app.SelectedDrive(), nullptr);
    SendMessageW(app.cardList, LB_SETCURSEL, app.cards.size() - 1, 0);
    app.RefreshDriveCards();
    ASSERT_NE(app.SelectedDrive(), nullptr);
    EXPECT_EQ(app.SelectedDrive()->kind, DriveInfo::ImageFileCard);

    app.lastImageFile.clear();
    app.RefreshDriveCards();
    EXPECT_EQ(app.cards.back().detail2, L"원본 디스크 대신 이미지를 읽음");
}

TEST_F(DriveCardsTest, TreePredicates) {
    int q = RowOf(L"Q:\\");
    ASSERT_GT(q, 0);
    EXPECT_TRUE(app.CardHasLiveTree(q));
    EXPECT_FALSE(app.CardHasLiveTree(0)); // the recycle bin
    EXPECT_TRUE(app.CardHasTreeIcon(0));
    EXPECT_FALSE(app.CardHasLiveTree(-1));
    EXPECT_FALSE(app.CardHasTreeIcon(static_cast<int>(app.cards.size())));

    // Results of Q: belong to the Q: card whatever the letter case, but not while a scan runs.
    app.hasResults = true;
    app.source.path = L"q:\\";
    app.rows.resize(1);
    EXPECT_TRUE(app.CardShowsResults(q));
    EXPECT_FALSE(app.CardShowsResults(0));
    app.job = App::Scan;
    EXPECT_FALSE(app.CardShowsResults(q));
    app.job = App::Recover;
    EXPECT_TRUE(app.CardShowsResults(q));
    app.rows.clear();
    EXPECT_FALSE(app.CardShowsResults(q));
    app.job = App::None;
    app.hasResults = false;
}

TEST_F(DriveCardsTest, WaitCursorRestoresTheBusyDepth) {
    EXPECT_EQ(app.busyDepth, 0);
    try {
        WaitCursor outer(app);
        WaitCursor inner(app);
        EXPECT_EQ(app.busyDepth, 2);
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(app.busyDepth, 0);
}

TEST_F(DriveCardsTest, ButtonAndTreeIconRectangles) {
    struct Case {
        int dpi;
    } cases[] = {{96}, {144}};
    for (const Case& c : cases) {
        widgets::dpi = c.dpi;
        widgets::CreateFonts();
        auto s = [&](int size) { return MulDiv(size, c.dpi, 96); };
        RECT row = {0, 200, 290, 200 + s(112)};
        RECT scan, refresh, icon;
        CardButtonRect(row, L"스캔시작", scan);
        CardButtonRect(row, L"새로고침", refresh);
        EXPECT_EQ(scan.right, 290 - s(10) - s(2)) << c.dpi;
        EXPECT_EQ(scan.top, 200 + s(7) + s(3));
        EXPECT_EQ(scan.bottom, scan.top + s(25));
        // Same text width (four Hangul syllables): the scan button is wider by its arrow part.
        EXPECT_EQ((scan.right - scan.left) - (refresh.right - refresh.left), s(18));
        CardTreeIconRect(row, icon);
        EXPECT_EQ(icon.right, 290 - s(8) - s(2)) << c.dpi;
        EXPECT_EQ(icon.right - icon.left, s(26));
        EXPECT_EQ(icon.bottom, 200 + s(112) - s(6) - s(5));
        EXPECT_EQ(icon.bottom - icon.top, s(24));
        // A taller row keeps the icon at the card's corner.
        RECT tall = {0, 200, 290, 200 + s(300)}, tallIcon;
        CardTreeIconRect(tall, tallIcon);
        EXPECT_EQ(tallIcon.bottom, icon.bottom);
    }
    widgets::dpi = 96;
    widgets::CreateFonts();
    EXPECT_EQ(CardActionLabel(app.cards[0]), L"새로고침");
    DriveInfo card;
    EXPECT_EQ(CardActionLabel(card), L"스캔시작");
    card.kind = DriveInfo::CreateImageCard;
    EXPECT_EQ(CardActionLabel(card), L"만들기");
    card.kind = DriveInfo::ImageFileCard;
    EXPECT_EQ(CardActionLabel(card), L"열기");
}

// Paints card 0 of the given cards into a canvas row of 290 x 112 pixels.
void PaintRow(testui::Canvas& canvas, UINT state, ULONG_PTR data = 0) {
    DRAWITEMSTRUCT item = {};
    item.CtlType = ODT_LISTBOX;
    item.CtlID = ControlId::CardList;
    item.itemID = 0;
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = state;
    item.hwndItem = app.cardList;
    item.hDC = canvas.Dc();
    item.rcItem = {0, 0, 290, 112};
    item.itemData = data;
    app.DrawCard(item);
}

TEST_F(DriveCardsTest, UsageBarColours) {
    UseCards({L"Q:\\"});
    testui::Canvas canvas(app.cardList);
    ASSERT_GE(canvas.width, 290);
    // The card body starts at y 3; the bar runs from x 66 to 290 - 2 - 12 - 32 = 244 (the card has
    // a tree icon), at y 77 to 81.
    const int left = 66, right = 244, y = 79;
    struct Case {
        double percent;
        COLORREF quarter, threeQuarters;
    } cases[] = {
        {50.0, widgets::Palette.c8, widgets::Palette.c4},
        {89.9, widgets::Palette.c8, widgets::Palette.c8},
        {90.0, widgets::Palette.c16, widgets::Palette.c16},
        {150.0, widgets::Palette.c16, widgets::Palette.c16},
        {0.0, widgets::Palette.c4, widgets::Palette.c4},
    };
    int quarter = left + (right - left) / 4, threeQuarters = left + (right - left) * 3 / 4;
    for (const Case& c : cases) {
        app.cards[0].usedPercent = c.percent;
        PaintRow(canvas, 0);
        EXPECT_EQ(canvas.At(quarter, y), c.quarter) << c.percent;
        EXPECT_EQ(canvas.At(threeQuarters, y), c.threeQuarters) << c.percent;
    }
    // The whole track is used above 100 %.
    app.cards[0].usedPercent = 150.0;
    PaintRow(canvas, 0);
    EXPECT_EQ(canvas.At(right - 3, y), widgets::Palette.c16);
    // No bar without a percentage.
    app.cards[0].usedPercent = -1.0;
    PaintRow(canvas, 0);
    EXPECT_NE(canvas.At(quarter, y), widgets::Palette.c4);
    EXPECT_NE(canvas.At(quarter, y), widgets::Palette.c8);
}

TEST_F(DriveCardsTest, ActionButtonColours) {
    UseCards({L"::RECYCLE", L"Q:\\"});
    app.cards[0].recycleBin = true;
    testui::Canvas canvas(app.cardList);
    struct Case {
        int card;
        bool hot;
        App::JobKind job;
        COLORREF fill;
    } cases[] = {
        {0, false, App::None, widgets::Palette.c2},  {0, true, App::None, widgets::Palette.c8},
        {1, false, App::None, widgets::Palette.c8},  {1, true, App::None, widgets::Palette.c9},
        {0, false, App::Scan, widgets::Palette.c12}, {1, true, App::Recover, widgets::Palette.c12},
    };
    for (const Case& c : cases) {
        std::swap(app.cards[0], app.cards[c.card]);
        app.hotCard = c.hot ? 0 : -1;
        app.hotCardArrow = c.hot;
        app.job = c.job;
        RECT button;
        CardButtonRect({0, 0, 290, 112}, CardActionLabel(app.cards[0]), button);
        PaintRow(canvas, 0);
        // Just inside the left end, clear of the rounded corners and the label.
        EXPECT_EQ(canvas.At(button.left + 4, (button.top + button.bottom) / 2), c.fill)
            << c.card << c.hot << c.job;
        std::swap(app.cards[0], app.cards[c.card]);
    }
    app.job = App::None;
    app.hotCard = -1;
    app.hotCardArrow = false;
}

TEST_F(DriveCardsTest, PlaceholderRowsArePaintedAsBackground) {
    UseCards({L"Q:\\"});
    testui::Canvas canvas(app.cardList);
    RECT row = {0, 0, 290, 112};
    FillRect(canvas.Dc(), &row, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    PaintRow(canvas, 0, static_cast<ULONG_PTR>(-1));
    EXPECT_EQ(canvas.Count({0, 0, 290, 112}, widgets::Palette.c0), 290 * 112);
}

TEST_F(DriveCardsTest, CardListScreenshot) {
    int q = RowOf(L"Q:\\");
    ASSERT_GT(q, 0);
    SendMessageW(app.cardList, LB_SETCURSEL, q, 0);
    app.hotCard = 0;
    InvalidateRect(app.cardList, nullptr, TRUE);
    testui::Pump(150);
    testui::SaveScreenshot(app.hwnd, "drive_cards_main_window");
    testui::SaveScreenshot(app.cardList, "drive_cards_list");
    app.hotCard = -1;
}

} // namespace
