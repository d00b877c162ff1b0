#include "ui/app/app.h"
#include "ui/folders/card_list_input.h"

#include <commctrl.h>
#include <shellapi.h>

#include <commoncontrols.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "ui/app/banner.h"
#include "ui/preview/preview.h"
#include "ui/results/list_interaction.h"
#include "ui/widgets/button.h"
#include "ui/widgets/gdi_scope.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/overlay.h"
#include "ui/widgets/palette.h"

using widgets::Scale;

namespace {

// Heights of the fixed bands, top to bottom.
constexpr int kCaptionHeight = 40;
constexpr int kTabStripBottom = 86;
constexpr int kBottomPanelHeight = 124;
constexpr int kStatusBarHeight = 28;
constexpr int kCardPanelWidth = 310;
constexpr int kCaptionButtonWidth = 46;
// Room of one layout pass: every child the layout moves, with some to spare.
constexpr int kDeferredMoves = 28;

constexpr int kTipWidth = 420;

const wchar_t* const kTabTitles[2] = {L"일반 복구", L"포맷 복구"};
const wchar_t* const kTabSubtitles[2] = {L"(포맷하지 않은 경우)", L"(이미 포맷해 버린 경우)"};
const wchar_t* const kRightTabTitles[2] = {L"원본 경로", L"미리보기"};
constexpr wchar_t kGuideText[] = L"사용법 보기";
constexpr wchar_t kBadgeText[] = L"업데이트 있음";
constexpr wchar_t kDestLabel[] = L"복구파일 저장위치";

// Tools of the tooltips: the card list's hot tree icon and action button, the right-panel tabs.
constexpr UINT_PTR kCardTreeIconTool = 1;
constexpr UINT_PTR kCardActionTool = 2;
constexpr UINT_PTR kRightTabTool = 10;

struct ResultColumn {
    const wchar_t* title;
    int width;
    int format;
};

constexpr ResultColumn kResultColumns[] = {
    {L"이름", 300, LVCFMT_LEFT},        {L"크기", 90, LVCFMT_RIGHT},      {L"유형", 160, LVCFMT_LEFT},
    {L"복구 가능성", 110, LVCFMT_LEFT}, {L"원래 위치", 320, LVCFMT_LEFT}, {L"레코드 변경", 130, LVCFMT_LEFT},
    {L"수정한 날짜", 130, LVCFMT_LEFT}, {L"만든 날짜", 130, LVCFMT_LEFT}, {L"MFT 레코드", 120, LVCFMT_LEFT},
    {L"특성", 60, LVCFMT_LEFT},
};

HWND CreateChild(HWND parent, const wchar_t* className, DWORD style, int id, DWORD exStyle = 0) {
    return CreateWindowExW(exStyle, className, nullptr, WS_CHILD | style, 0, 0, 10, 10, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                           nullptr);
}

HWND CreateHiddenButton(HWND parent, int id, const std::wstring& glyph, const std::wstring& text, int style) {
    HWND button = widgets::CreateButton(parent, id, glyph, text, style);
    ShowWindow(button, SW_HIDE);
    return button;
}

HWND CreateEdit(HWND parent, int id, DWORD visibility, const wchar_t* cueBanner) {
    HWND edit = CreateChild(parent, WC_EDITW, visibility | WS_TABSTOP | ES_AUTOHSCROLL, id);
    SendMessageW(edit, EM_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(cueBanner));
    return edit;
}

HWND CreateTooltip(HWND owner) {
    HWND tip =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0,
                        0, 10, 10, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    return tip;
}

// Adds a subclassing tool; its rectangle stays empty until the code that knows the hot area sets it.
void AddTool(HWND tip, HWND window, UINT_PTR id, UINT flags, const wchar_t* text) {
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_SUBCLASS | flags;
    tool.hwnd = window;
    tool.uId = id;
    tool.lpszText = const_cast<wchar_t*>(text); // the tooltip keeps a copy
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void SetToolRect(HWND tip, HWND window, UINT_PTR id, const RECT& rect) {
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = window;
    tool.uId = id;
    tool.rect = rect;
    SendMessageW(tip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void SetFont(HWND window, HFONT font) {
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

void SetUpResultList(HWND list, HIMAGELIST images) {
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | LVS_EX_LABELTIP |
                                                LVS_EX_DOUBLEBUFFER);
    if (HWND header = ListView_GetHeader(list))
        SetWindowLongPtrW(header, GWL_STYLE, GetWindowLongPtrW(header, GWL_STYLE) | HDS_HOTTRACK);
    for (int i = 0; i < static_cast<int>(std::size(kResultColumns)); ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
        column.fmt = kResultColumns[i].format;
        column.cx = Scale(kResultColumns[i].width);
        column.pszText = const_cast<wchar_t*>(kResultColumns[i].title);
        ListView_InsertColumn(list, i, &column);
    }
    ListView_SetImageList(list, images, LVSIL_SMALL);
}

void SetUpTree(HWND tree, HIMAGELIST images, int itemHeight) {
    TreeView_SetExtendedStyle(tree, TVS_EX_DOUBLEBUFFER, TVS_EX_DOUBLEBUFFER);
    TreeView_SetImageList(tree, images, TVSIL_NORMAL);
    TreeView_SetItemHeight(tree, Scale(itemHeight));
}

// The shell's process-wide small-icon list; the shell owns it, so it is never destroyed.
HIMAGELIST SystemSmallImages() {
    IImageList* images = nullptr;
    if (FAILED(SHGetImageList(SHIL_SMALL, IID_PPV_ARGS(&images))))
        return nullptr;
    return reinterpret_cast<HIMAGELIST>(images);
}

int SystemIconIndex(const wchar_t* name, DWORD attributes, UINT extraFlags) {
    SHFILEINFOW info{};
    SHGetFileInfoW(name, attributes, &info, sizeof info,
                   SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES | extraFlags);
    return info.iIcon;
}

int TextWidth(HFONT font, const wchar_t* text) {
    widgets::ScreenDc screen;
    widgets::Selection selection(screen.Get(), font);
    SIZE size{};
    GetTextExtentPoint32W(screen.Get(), text, static_cast<int>(wcslen(text)), &size);
    return size.cx;
}

void Show(HWND window, bool shown) {
    if (window)
        ShowWindow(window, shown ? SW_SHOWNA : SW_HIDE);
}

// One child's place in a layout pass.
struct Placement {
    HWND window;
    int x;
    int y;
    int width;
    int height;
};

using Placements = std::vector<Placement>;

void Place(Placements& moves, HWND window, int x, int y, int width, int height) {
    if (window)
        moves.push_back({window, x, y, std::max(0, width), std::max(0, height)});
}

// Moves all children in one deferred batch, so that they repaint once. A batch that fails part
// way is abandoned by the system, so then every child is moved on its own instead.
void ApplyPlacements(const Placements& moves) {
    constexpr UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    HDWP batch = BeginDeferWindowPos(kDeferredMoves);
    for (const Placement& move : moves) {
        if (!batch)
            break;
        batch = DeferWindowPos(batch, move.window, nullptr, move.x, move.y, move.width, move.height, flags);
    }
    if (batch && EndDeferWindowPos(batch))
        return;
    for (const Placement& move : moves)
        SetWindowPos(move.window, nullptr, move.x, move.y, move.width, move.height, flags);
}

// The bands and columns of the client area in one layout pass, in pixels.
struct Bands {
    int width = 0;         // client width
    int height = 0;        // client height
    int tabBottom = 0;     // bottom of the tab strip, top of the content band
    int contentBottom = 0; // bottom of the content band, top of the bottom panel
    int resultLeft = 0;    // left edge of the result panel (right edge of the card panel)
    int resultRight = 0;   // right edge of the result panel (left edge of the right panel)
    int rightWidth = 0;    // width of the right panel
};

// The preview needs more room than the folder tree, and both get more on a wide window.
int RightPanelWidth(int width, int rightTab) {
    bool wide = width > Scale(1300);
    if (rightTab == 1)
        return Scale(wide ? 440 : 340);
    return Scale(wide ? 320 : 250);
}

Bands ComputeBands(HWND window, int rightTab) {
    RECT client{};
    GetClientRect(window, &client);
    Bands bands;
    bands.width = client.right;
    bands.height = client.bottom;
    bands.tabBottom = Scale(kTabStripBottom);
    // A low window keeps a usable content band; the bottom panel may then cover the status bar.
    bands.contentBottom = std::max(bands.tabBottom + Scale(200),
                                   bands.height - Scale(kBottomPanelHeight) - Scale(kStatusBarHeight));
    bands.resultLeft = Scale(kCardPanelWidth);
    bands.rightWidth = RightPanelWidth(bands.width, rightTab);
    bands.resultRight = bands.width - bands.rightWidth;
    return bands;
}

void LayoutTabs(App& self, const Bands& bands) {
    int x = Scale(12);
    for (int i = 0; i < 2; ++i) {
        int width = Scale(18) + TextWidth(widgets::Fonts.heading, kTabTitles[i]) + Scale(8) +
                    TextWidth(widgets::Fonts.small, kTabSubtitles[i]) + Scale(18);
        self.tabRects[i] = {x, Scale(44), x + width, bands.tabBottom};
        x += width + Scale(4);
    }
}

void LayoutCaption(App& self, const Bands& bands, Placements& moves) {
    const int width = bands.width;
    const int tabBottom = bands.tabBottom;
    self.captionRect = {0, 0, width, Scale(kCaptionHeight)};
    self.captionBar = self.captionRect;
    self.tabStripRect = {0, Scale(kCaptionHeight), width, tabBottom};
    LayoutTabs(self, bands);

    int guideWidth = TextWidth(widgets::Fonts.text, kGuideText);
    self.guideRect = {width - Scale(22) - guideWidth, Scale(50), width - Scale(18), tabBottom - Scale(8)};
    if (self.updateAvailable) {
        int badgeWidth = TextWidth(widgets::Fonts.bold, kBadgeText) + Scale(4);
        int right = self.guideRect.left - Scale(16);
        self.badgeRect = {right - badgeWidth, Scale(50), right, tabBottom - Scale(8)};
    } else {
        SetRectEmpty(&self.badgeRect);
    }

    // The theme button sits left of the three caption buttons.
    int themeWidth = widgets::ButtonWidth(self.themeButton);
    Place(moves, self.themeButton, width - 3 * Scale(kCaptionButtonWidth) - themeWidth - Scale(8), Scale(5),
          themeWidth, Scale(30));
}

void LayoutCardPanel(App& self, const Bands& bands, Placements& moves) {
    const int top = bands.tabBottom;
    const int bottom = bands.contentBottom;
    self.cardPanelRect = {0, top, Scale(kCardPanelWidth), bottom};
    self.cardHeadRect = {Scale(18), top + Scale(4), Scale(298), top + Scale(30)};
    self.cardFootRect = {Scale(18), bottom - Scale(46), Scale(296), bottom - Scale(6)};
    Place(moves, self.cardList, Scale(12), top + Scale(34), Scale(290), bottom - top - Scale(86));
}

void LayoutRightPanel(App& self, const Bands& bands, Placements& moves) {
    const int left = bands.resultRight;
    const int top = bands.tabBottom;
    const int bottom = bands.contentBottom;
    self.rightPanelRect = {left, top, bands.width, bottom};
    self.rightHeadRect = {left + Scale(12), top + Scale(8), bands.width - Scale(12), top + Scale(40)};

    // The two tab headers are right-aligned in the header line.
    int widths[2];
    for (int i = 0; i < 2; ++i)
        widths[i] = TextWidth(widgets::Fonts.bold, kRightTabTitles[i]) + Scale(46);
    const RECT& head = self.rightHeadRect;
    int x = head.right - widths[1] - widths[0] - Scale(2);
    for (int i = 0; i < 2; ++i) {
        self.rightTabRects[i] = {x, head.top, x + widths[i], head.bottom};
        SetToolRect(self.mainTip, self.hwnd, kRightTabTool + i, self.rightTabRects[i]);
        x += widths[i] + Scale(2);
    }

    const int paneTop = top + Scale(44);
    const int paneHeight = bottom - top - Scale(46);
    Place(moves, self.explorerTree, left + Scale(6), paneTop, bands.rightWidth - Scale(14), paneHeight);
    Place(moves, self.previewPane, left + Scale(2), paneTop, bands.rightWidth - Scale(10), paneHeight);
    Show(self.explorerTree, self.rightTab == 0);
    Show(self.previewPane, self.rightTab == 1);
}

// The view menu matters once the list has rows, and already during a deep or disk scan of a tab
// that shows results, whose rows arrive only at its end.
bool ViewButtonWanted(const App& self) {
    if (!self.rows.empty())
        return true;
    if (self.job != App::Scan || !self.scan || !self.hasResults)
        return false;
    return self.scan->deep || !self.scan->diskPath.empty();
}

void LayoutHeading(App& self, const Bands& bands, Placements& moves) {
    const int left = bands.resultLeft;
    const int right = bands.resultRight;
    const int top = bands.tabBottom;
    self.resultPanelRect = {left, top, right, bands.contentBottom};
    self.headingRect = {left + Scale(18), top + Scale(8), right - Scale(16), top + Scale(40)};
    Show(self.deepButton, false);
    if (!ViewButtonWanted(self)) {
        Show(self.viewButton, false);
        return;
    }
    int width = widgets::ButtonWidth(self.viewButton);
    int buttonLeft = right - Scale(12) - width;
    Place(moves, self.viewButton, buttonLeft, top + Scale(9), width, Scale(30));
    Show(self.viewButton, true);
    // The heading text ends before the button.
    self.headingRect.right = buttonLeft - Scale(14);
}

// Places the filter bar at y, right to left from the panel's right edge; returns the y below it.
int LayoutFilterBar(App& self, const Bands& bands, int y, Placements& moves) {
    const int height = Scale(32);
    int x = bands.resultRight - Scale(12);
    auto placeLeft = [&](HWND button, int width, int gapAfter) {
        x -= width;
        Place(moves, button, x, y, width, height);
        x -= gapAfter;
    };
    placeLeft(self.clearFiltersButton, Scale(34), Scale(6));
    placeLeft(self.ratingButton, std::max(Scale(160), widgets::ButtonWidth(self.ratingButton)), Scale(8));
    placeLeft(self.dateButton, std::max(Scale(150), widgets::ButtonWidth(self.dateButton)), Scale(8));
    placeLeft(self.extButton, std::max(Scale(200), widgets::ButtonWidth(self.extButton)), Scale(8));
    // x is now the extension button's left edge minus the 8 px gap before it. On a narrow panel the
    // buttons leave no room, and the frame shrinks to nothing instead of being painted reversed.
    const int frameLeft = bands.resultLeft + Scale(16);
    self.nameFilterFrame = {frameLeft, y, std::max(frameLeft, x), y + height};
    const RECT& frame = self.nameFilterFrame;
    Place(moves, self.nameFilterEdit, frame.left + Scale(10), y + Scale(7),
          frame.right - frame.left - Scale(20), Scale(20));
    return y + Scale(40);
}

// Places the information bar at y while it shows a message; returns the y below it.
int LayoutInfoBar(App& self, const Bands& bands, int y, Placements& moves) {
    if (!self.infoBar || !widgets::InfoBarVisible(self.infoBar))
        return y;
    int width = bands.resultRight - bands.resultLeft - Scale(32);
    int height = std::max(Scale(40), Scale(20) + widgets::InfoBarHeight(self.infoBar, width));
    Place(moves, self.infoBar, bands.resultLeft + Scale(16), y, width, height);
    return y + height + Scale(8);
}

// The result list fills the panel from y down; the progress card floats centred over it.
void LayoutResultList(App& self, const Bands& bands, int y, Placements& moves) {
    self.listRect = {bands.resultLeft + Scale(1), y, bands.resultRight, bands.contentBottom};
    const RECT& list = self.listRect;
    Place(moves, self.resultList, list.left, list.top, list.right - list.left, list.bottom - list.top);

    const widgets::OverlayData* card = self.overlay ? widgets::OverlayDataOf(self.overlay) : nullptr;
    int width = std::min(static_cast<int>(list.right - list.left) - Scale(24), Scale(560));
    int height = Scale(256) + (card ? card->extraHeight : 0);
    int left = (list.left + list.right - width) / 2;
    int top = std::max(y + Scale(8), (bands.contentBottom + y - height) / 2);
    Place(moves, self.overlay, left, top, width, height);
}

void LayoutResultPanel(App& self, const Bands& bands, Placements& moves) {
    LayoutHeading(self, bands, moves);
    int y = bands.tabBottom + Scale(46);
    if (self.filterBarShown)
        y = LayoutFilterBar(self, bands, y, moves);
    y = LayoutInfoBar(self, bands, y, moves);
    LayoutResultList(self, bands, y, moves);
}

// The banner's size: at most its natural width at 69 px high and at most what leaves 620 px for
// the destination rows, keeping the picture's aspect. The width is below 1 without a picture.
SIZE BannerSize(int clientWidth) {
    LoadBannerImage();
    SIZE image = BannerImageSize();
    if (image.cx < 1 || image.cy < 1)
        return {0, 0};
    const int naturalHeight = Scale(69);
    int natural = naturalHeight * image.cx / image.cy;
    int shown = std::min(clientWidth - Scale(620), natural);
    if (shown < 1)
        return {shown, 0};
    return {shown, naturalHeight * shown / natural};
}

// Places the banner at the bottom panel's right end, or hides it when the window is too narrow
// for it; returns the right limit of the destination rows.
int LayoutBanner(App& self, const Bands& bands, Placements& moves) {
    SIZE size = BannerSize(bands.width);
    if (size.cx < Scale(300)) {
        Show(self.banner, false);
        return bands.width - Scale(16);
    }
    Place(moves, self.banner, bands.width - size.cx - Scale(16),
          bands.contentBottom + (Scale(kBottomPanelHeight) - size.cy) / 2, size.cx, size.cy);
    Show(self.banner, true);
    return bands.width - size.cx - Scale(36);
}

// The second destination row: the folder box, as wide as the room allows between 120 and 300 px,
// then the buttons left to right.
void LayoutDestinationRow(App& self, int left, int top, int limit, Placements& moves) {
    const int gap = Scale(8);
    const int height = Scale(32);
    const int allWidth = std::max(Scale(120), widgets::ButtonWidth(self.recoverAllButton));
    const int chosenWidth = std::max(Scale(150), widgets::ButtonWidth(self.recoverChosenButton));
    const int browseWidth = widgets::ButtonWidth(self.browseButton);
    const int folderWidth = Scale(36);
    int frameRight =
        std::max(left + Scale(120), std::min(left + Scale(300), limit - 4 * gap - folderWidth - browseWidth -
                                                                    chosenWidth - allWidth));
    self.destEditFrame = {left, top, frameRight, top + height};
    Place(moves, self.destEdit, left + Scale(10), top + Scale(7), frameRight - left - Scale(20), Scale(20));

    int x = frameRight + gap;
    auto placeRight = [&](HWND button, int width) {
        Place(moves, button, x, top, width, height);
        x += width + gap;
    };
    placeRight(self.browseButton, browseWidth);
    placeRight(self.openDestButton, folderWidth);
    placeRight(self.recoverChosenButton, chosenWidth);
    placeRight(self.recoverAllButton, allWidth);
}

void LayoutBottomPanel(App& self, const Bands& bands, Placements& moves) {
    const int top = bands.contentBottom;
    self.bottomPanelRect = {0, top, bands.width, top + Scale(kBottomPanelHeight)};
    int limit = LayoutBanner(self, bands, moves);

    const int firstRow = top + Scale(14);
    const int labelEnd = Scale(18) + Scale(12) + TextWidth(widgets::Fonts.bold, kDestLabel);
    self.destLabelRect = {Scale(18), firstRow, labelEnd - Scale(6), firstRow + Scale(32)};
    Place(moves, self.destDriveButton, labelEnd, firstRow, std::max(Scale(160), limit - labelEnd), Scale(32));

    const int secondRow = firstRow + Scale(42);
    LayoutDestinationRow(self, labelEnd, secondRow, limit, moves);
    self.destStatusRect = {labelEnd, secondRow + Scale(40), limit, secondRow + Scale(64)};
}

} // namespace

void App::CreateControls() {
    themeButton =
        widgets::CreateButton(hwnd, ControlId::ThemeButton, L"◐", L"시스템 테마 ▼", widgets::kFlatButton);
    // The scan summary's link posts the deep button's command; the button itself is never shown.
    deepButton = CreateHiddenButton(hwnd, ControlId::DeepScan, L"▶", L"정밀스캔", widgets::kPrimaryButton);
    viewButton = CreateHiddenButton(hwnd, ControlId::ViewButton, L"☰", L"자세히 ▼", widgets::kFlatButton);
    cardList = CreateChild(hwnd, WC_LISTBOXW,
                           WS_VISIBLE | WS_CLIPCHILDREN | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY |
                               LBS_OWNERDRAWVARIABLE | LBS_NOINTEGRALHEIGHT,
                           ControlId::CardList);
    resultList = CreateChild(hwnd, WC_LISTVIEWW,
                             WS_CLIPSIBLINGS | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS |
                                 LVS_SHAREIMAGELISTS | LVS_OWNERDATA,
                             ControlId::ResultList);
    explorerTree = CreateChild(hwnd, WC_TREEVIEWW,
                               WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_LINESATROOT |
                                   TVS_SHOWSELALWAYS | TVS_TRACKSELECT | TVS_FULLROWSELECT,
                               ControlId::ExplorerTree);
    nameFilterEdit = CreateEdit(hwnd, ControlId::NameFilter, 0,
                                L"필터: 이름 일부 또는 *.jpg; 보고서*.xlsx  (; 로 여러 개)");
    extButton = CreateHiddenButton(hwnd, ControlId::ExtensionButton, L"", L"확장자: 전체 ▼",
                                   widgets::kOutlinedButton);
    dateButton =
        CreateHiddenButton(hwnd, ControlId::DateButton, L"", L"날짜: 전체 ▼", widgets::kOutlinedButton);
    ratingButton = CreateHiddenButton(hwnd, ControlId::RatingButton, L"", L"복구 가능성: 전체 ▼",
                                      widgets::kOutlinedButton);
    clearFiltersButton = CreateHiddenButton(hwnd, ControlId::ClearFilters, widgets::kFilterClearGlyph, L"",
                                            widgets::kOutlinedButton);
    cardTree = CreateChild(cardList, WC_TREEVIEWW,
                           WS_TABSTOP | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS |
                               TVS_TRACKSELECT | TVS_FULLROWSELECT | TVS_NOHSCROLL,
                           ControlId::CardTree);
    cardTip = CreateTooltip(cardList);
    mainTip = CreateTooltip(hwnd);
    infoBar = CreateChild(hwnd, L"KVInfoBar", 0, 0);
    overlay = widgets::CreateOverlay(hwnd);
    destDriveButton = widgets::CreateButton(hwnd, ControlId::DestDriveButton, L"", L"다른 드라이브 선택 ▼",
                                            widgets::kOutlinedButton);
    destEdit = CreateEdit(hwnd, ControlId::DestEdit, WS_VISIBLE,
                          L"복구한 파일을 저장할 폴더 (스캔하는 드라이브가 아닌 곳)");
    browseButton =
        widgets::CreateButton(hwnd, ControlId::Browse, L"", L"찾아보기…", widgets::kOutlinedButton);
    recoverChosenButton = widgets::CreateButton(hwnd, ControlId::RecoverChosen, L"⇩", L"선택 항목 복구",
                                                widgets::kPrimaryButton);
    recoverAllButton =
        widgets::CreateButton(hwnd, ControlId::RecoverAll, L"⇊", L"전체 복구", widgets::kPrimaryButton);
    if (widgets::ButtonData* data = widgets::ButtonDataOf(recoverAllButton))
        data->bold = true;
    openDestButton = widgets::CreateButton(hwnd, ControlId::OpenDest, widgets::kFolderGlyph, L"",
                                           widgets::kOutlinedButton);
    LoadBannerImage();
    banner = CreateBanner(hwnd, kHomePageUrl, L"오르반 홈페이지 열기");
    updatingOverlay = CreateUpdatingOverlay(hwnd);

    systemImageList = SystemSmallImages();
    SetUpResultList(resultList, systemImageList);
    ListInteraction::Subclass(resultList);
    detailsNameWidth = Scale(300);
    if (namesOnlyView)
        SetViewMode(true, false);
    SetUpTree(explorerTree, systemImageList, 24);
    SetUpTree(cardTree, systemImageList, 22);

    folderIcon = SystemIconIndex(L"folder", FILE_ATTRIBUTE_DIRECTORY, 0);
    openFolderIcon = SystemIconIndex(L"folder", FILE_ATTRIBUTE_DIRECTORY, SHGFI_OPENICON);
    rightTabIcons[0] = openFolderIcon;
    rightTabIcons[1] = SystemIconIndex(L"x.jpg", FILE_ATTRIBUTE_NORMAL, 0);

    SendMessageW(cardTip, TTM_SETMAXTIPWIDTH, 0, Scale(kTipWidth));
    SendMessageW(mainTip, TTM_SETMAXTIPWIDTH, 0, Scale(kTipWidth));
    AddTool(cardTip, cardList, kCardTreeIconTool, 0, L"원본경로별 삭제 파일 보기");
    AddTool(cardTip, cardList, kCardActionTool, 0,
            L"일반스캔을 시작합니다.\r\n정밀스캔을 바로 시작하려면 화살표를 누르세요.");
    AddTool(mainTip, hwnd, kRightTabTool, 0,
            L"찾은 파일이 원래 있던 폴더를 트리로 보여 줍니다.\r\n폴더를 누르면 그 폴더의 파일만 목록에 "
            L"나옵니다.");
    AddTool(
        mainTip, hwnd, kRightTabTool + 1, 0,
        L"목록에서 고른 파일의 내용을 복구하기 전에 미리 봅니다.\r\n사진·문서가 온전한지 눈으로 확인할 수 "
        L"있습니다.");
    destTip = CreateTooltip(hwnd);
    AddTool(destTip, hwnd, reinterpret_cast<UINT_PTR>(openDestButton), TTF_IDISHWND,
            L"복구 위치를 탐색기로 열기");

    for (HWND window : {cardList, resultList, explorerTree, nameFilterEdit, destEdit, cardTree})
        SetFont(window, widgets::Fonts.text);
    previewPane = preview::CreatePane(hwnd);
    CardListInput::Subclass(*this);
}

void App::Layout() {
    if (!resultList)
        return;
    const Bands bands = ComputeBands(hwnd, rightTab);
    Placements moves;
    moves.reserve(kDeferredMoves);
    LayoutCaption(*this, bands, moves);
    LayoutCardPanel(*this, bands, moves);
    LayoutRightPanel(*this, bands, moves);
    LayoutResultPanel(*this, bands, moves);
    LayoutBottomPanel(*this, bands, moves);
    statusRect = {0, bands.height - Scale(kStatusBarHeight), bands.width, bands.height};
    ApplyPlacements(moves);

    // The progress card floats over the result list, whatever changed the z-order since.
    if (overlay)
        SetWindowPos(overlay, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    PlaceUpdatingOverlay(updatingOverlay);
    InvalidateRect(hwnd, nullptr, FALSE);
}

COLORREF App::PanelColorFor(HWND child) {
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&rect), 2);
    // A point just inside the child's corner tells which panel it stands on.
    POINT point{rect.left + 1, rect.top + 1};
    if (PtInRect(&captionRect, point) || PtInRect(&cardPanelRect, point))
        return widgets::Palette.c0;
    return widgets::Palette.c1;
}
