/*
 * Draws the main window's client area and applies the chosen theme to the window and its native
 * controls. Paint draws into an off-screen buffer from back to front, and its helpers take their
 * rectangles, hover state and texts from App without laying anything out themselves. Colours come
 * from the shared Palette, which ApplyTheme refills before it recreates the brushes, recolours the
 * controls and redraws everything. ShowThemeMenu stores the user's choice and then goes through
 * ApplyTheme. The texts of an empty result area depend on the scan state, which is read only if
 * its lock is free at that moment.
 */
#include "ui/app/app.h"

#include <uxtheme.h>

#include <algorithm>
#include <string>
#include <vector>

#include "storage/proc_address.h"
#include "storage/text_utils.h"
#include "ui/folders/settings.h"
#include "ui/preview/preview.h"
#include "ui/widgets/button.h"
#include "ui/widgets/gdi_scope.h"
#include "ui/widgets/palette.h"

using widgets::Fonts;
using widgets::kNoColor;
using widgets::Palette;
using widgets::Scale;

using widgets::FillSolid;
using widgets::TextWidth;

namespace {

// DT_VCENTER works only together with DT_SINGLELINE. DT_NOPREFIX keeps an ampersand in a path or
// name visible instead of turning it into an underline.
constexpr UINT kSingleLine = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
constexpr int kTabRadius = 6;
constexpr int kFrameRadius = 4;
constexpr int kSpaceBarWidth = 160;

// The theme menu's texts by theme id - 1; the theme button shows them followed by " ▼".
constexpr const wchar_t* kThemeNames[10] = {
    L"라이트 모드",   L"다크 모드", L"매킨토시 모드", L"오피스 모드", L"미드나잇 블루",
    L"포레스트 그린", L"로즈",      L"파스텔",        L"우드 빈티지", L"고대비"};
constexpr int kDarkTheme = 2;
// Theme id n gets command 200 + n, so the menu uses 201 to 210 and none of them collides with the
// 0 that a cancelled menu returns.
constexpr UINT kThemeCommandBase = 200;

constexpr const wchar_t* kTabTitles[2] = {L"일반 복구", L"포맷 복구"};
constexpr const wchar_t* kTabSubtitles[2] = {L"(포맷하지 않은 경우)", L"(이미 포맷해 버린 경우)"};
constexpr const wchar_t* kRightTabLabels[2] = {L"원본 경로", L"미리보기"};

// The three texts of the empty result area.
struct EmptyTexts {
    std::wstring headline;
    std::wstring detail;
    std::wstring tip;
};

// Releases, when it goes, a lock that TryAcquireSRWLockExclusive obtained.
class HeldLock {
public:
    explicit HeldLock(SRWLOCK& lock) : lock(lock) {}
    // A copy would release the same lock a second time.
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { ReleaseSRWLockExclusive(&lock); }

private:
    SRWLOCK& lock;
};

// y is the top edge of the line; its thickness grows downwards. VerticalLine likewise grows to the
// right of x.
void HorizontalLine(HDC dc, int left, int right, int y, COLORREF color) {
    FillSolid(dc, {left, y, right, y + Scale(1)}, color);
}

void VerticalLine(HDC dc, int x, int top, int bottom, COLORREF color) {
    FillSolid(dc, {x, top, x + Scale(1), bottom}, color);
}

// Relies on the transparent background mode that Paint sets on the DC. The text colour stays
// changed after the call, so every text sets its own. The rectangle is a copy, which callers can
// build in place.
void DrawIn(HDC dc, HFONT font, COLORREF color, const std::wstring& text, RECT rect, UINT format) {
    widgets::Selection use(dc, font);
    SetTextColor(dc, color);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
}

void PaintWorkTab(const App& self, HDC dc, int index) {
    const RECT& tab = self.tabRects[index];
    bool current = index == self.tab;
    if (!current && index == self.hotTab)
        widgets::FillHover(dc, {tab.left, tab.top, tab.right, tab.bottom - Scale(4)}, Scale(kTabRadius),
                           Palette.c0);
    // The right edge stays at the tab's edge while the left moves on: title first, then the
    // subtitle behind it in the same band.
    RECT band = {tab.left + Scale(18), tab.top, tab.right, tab.bottom - Scale(2)};
    // While a job is running, the title of the other tab takes the fainter colour that subtitles
    // use.
    COLORREF titleColor = current ? Palette.c5 : self.job != App::None ? Palette.c7 : Palette.c6;
    DrawIn(dc, Fonts.heading, titleColor, kTabTitles[index], band, kSingleLine);
    // Measured with the title's own font. Unscaled, a title 80 wide puts the subtitle at 18 + 80 +
    // 8 = 106 from the tab's left edge.
    band.left += TextWidth(dc, Fonts.heading, kTabTitles[index]) + Scale(8);
    DrawIn(dc, Fonts.small, current ? Palette.c6 : Palette.c7, kTabSubtitles[index], band, kSingleLine);
    if (current)
        FillSolid(dc, {tab.left + Scale(10), tab.bottom - Scale(3), tab.right - Scale(10), tab.bottom},
                  Palette.c8);
}

void PaintTabStrip(const App& self, HDC dc) {
    const RECT& strip = self.tabStripRect;
    widgets::FillGloss(dc, {-Scale(2), strip.top - Scale(1), strip.right + Scale(2), strip.bottom}, 0,
                       Palette.c0);
    // Guards the index into the two tab rectangles. The raised shape and the bottom line are drawn
    // before the tabs, so that titles and the accent bar lie on top.
    if (self.tab == 0 || self.tab == 1) {
        const RECT& tab = self.tabRects[self.tab];
        RECT raised = {tab.left + Scale(4), tab.top + Scale(2), tab.right - Scale(4), tab.bottom - Scale(4)};
        COLORREF fill = widgets::BlendColor(Palette.c0, Palette.c2, 55);
        widgets::FillRoundRect(dc, raised, Scale(kTabRadius), fill, kNoColor);
        widgets::FillGloss(dc, raised, Scale(kTabRadius), fill);
    }
    HorizontalLine(dc, 0, strip.right, strip.bottom - Scale(1), Palette.c4);
    for (int i = 0; i < 2; ++i)
        PaintWorkTab(self, dc, i);
}

// A right-aligned link of the tab strip, underlined while the mouse is over it.
void PaintLink(HDC dc, HFONT font, const std::wstring& text, const RECT& rect, bool hot) {
    DrawIn(dc, font, Palette.c8, text, rect, kSingleLine | DT_RIGHT);
    if (!hot)
        return;
    // The text is right-aligned, so the underline starts at the right edge minus the text width:
    // with the edge at 900 and a text 70 wide it runs from 830 to 900.
    int y = (rect.top + rect.bottom) / 2 + Scale(9);
    HorizontalLine(dc, rect.right - TextWidth(dc, font, text), rect.right, y, Palette.c8);
}

std::wstring CardCountText(const App& self) {
    size_t count = self.cards.size();
    // The disk tab counts every card. On the normal tab four cards read as three drives plus the
    // recycle bins, and an empty list stays at 0 instead of wrapping the unsigned count.
    if (self.tab == 1)
        return std::to_wstring(count) + L"개";
    // One card of the normal tab is the recycle bins.
    return std::to_wstring(count > 0 ? count - 1 : 0) + L"개 + 휴지통";
}

void PaintCardHeadings(const App& self, HDC dc) {
    std::wstring heading = self.tab == 1 ? L"디스크" : L"드라이브";
    RECT head = self.cardHeadRect;
    DrawIn(dc, Fonts.bold, Palette.c5, heading, head, kSingleLine);
    // The count follows the heading on the same line, so its start is measured with the bold font
    // the heading was drawn in.
    head.left += TextWidth(dc, Fonts.bold, heading) + Scale(8);
    DrawIn(dc, Fonts.text, Palette.c6, CardCountText(self), head, kSingleLine);
    const wchar_t* hint =
        self.tab == 1
            ? L"포맷해 버린 디스크의 [스캔시작]을 누르세요. 디스크는 읽기만 하고 아무것도 쓰지 않습니다."
            : L"스캔할 드라이브를 더블클릭하세요. 휴지통은 한 번만 클릭하면 바로 보입니다.";
    DrawIn(dc, Fonts.small, Palette.c7, hint, self.cardFootRect, DT_WORDBREAK | DT_NOPREFIX);
}

void PaintPanels(const App& self, HDC dc) {
    const RECT& results = self.resultPanelRect;
    const RECT& right = self.rightPanelRect;
    // Both fills come first, because the separator lines lie inside the panel rectangles and would
    // be painted over.
    FillSolid(dc, results, Palette.c1);
    FillSolid(dc, right, Palette.c1);
    VerticalLine(dc, results.left, results.top, results.bottom, Palette.c4);
    HorizontalLine(dc, results.left, right.right, results.top, Palette.c4);
    VerticalLine(dc, right.left, right.top, right.bottom, Palette.c4);
}

void AppendCardItems(std::vector<std::wstring>& items, const DriveInfo& card, bool scanned) {
    // The recycle bins are a single item, without the suffix that scanned drives and disks get.
    if (card.recycleBin) {
        items.push_back(L"휴지통");
        return;
    }
    std::wstring text = card.name;
    if (scanned)
        text += card.wholeDisk ? L"|포맷 전 항목" : L"|삭제된 항목";
    // The first '|' splits the text into two items; an empty piece is left out.
    size_t bar = text.find(L'|');
    // Only the first bar splits. A scanned card named "C:" gives "C:" and the suffix; "A|B" gives
    // "A" and "B|" followed by the suffix; an empty name leaves just the suffix. Without any bar,
    // find returns npos and substr yields the whole text.
    std::wstring first = text.substr(0, bar);
    if (!first.empty())
        items.push_back(first);
    if (bar != std::wstring::npos && bar + 1 < text.size())
        items.push_back(text.substr(bar + 1));
}

std::vector<std::wstring> PathItems(App& self) {
    std::vector<std::wstring> items = {L"내 PC"};
    // Once there are results the path names the drive they came from, even if another card has
    // been selected since. Without results or a selection only the first item remains.
    const DriveInfo* card = self.hasResults ? &self.source : self.SelectedDrive();
    if (card)
        AppendCardItems(items, *card, self.hasResults);
    if (self.hasResults && !self.folderFilter.empty())
        items.push_back(L"폴더: " + self.folderFilter);
    return items;
}

void PaintPathBar(App& self, HDC dc) {
    std::vector<std::wstring> items = PathItems(self);
    const RECT& bar = self.headingRect;
    int x = bar.left;
    // Stops as soon as an item would start beyond the bar, so later items of a long path are
    // dropped.
    for (size_t i = 0; i < items.size() && x < bar.right; ++i) {
        if (i > 0) {
            DrawIn(dc, Fonts.symbol, Palette.c7, L"\u203A", {x, bar.top, bar.right, bar.bottom}, kSingleLine);
            x += Scale(18);
            // The separator itself may have used up the remaining room.
            if (x >= bar.right)
                break;
        }
        bool last = i + 1 == items.size();
        HFONT font = last ? Fonts.bold : Fonts.text;
        DrawIn(dc, font, last ? Palette.c5 : Palette.c6, items[i], {x, bar.top, bar.right, bar.bottom},
               kSingleLine | DT_END_ELLIPSIS);
        // Adds the full text width even if the item was cut with an ellipsis. In a bar from 0 to
        // 500, an item of 450 starting at 88 moves x to 548, which ends the loop.
        x += TextWidth(dc, font, items[i]) + Scale(10);
    }
}

// The frame around an edit box: accent while it has the focus, darker while the mouse is over it.
void PaintEditFrame(const App& self, HDC dc, const RECT& frame, HWND edit) {
    COLORREF border = Palette.c3;
    // The null test matters: GetFocus returns null when no window of this thread has the focus,
    // and a missing edit box would then look focused.
    if (edit && GetFocus() == edit)
        border = Palette.c8;
    else if (edit && edit == self.hotEdit)
        border = Palette.c6;
    widgets::FillRoundRect(dc, frame, Scale(kFrameRadius), Palette.c2, border);
}

EmptyTexts DefaultEmptyTexts(int tab) {
    EmptyTexts texts;
    texts.detail =
        L"스캔 중 언제든 멈출 수 있으며 스캔은 읽기전용으로 진행되므로 디스크에 손상을 주지 않습니다.";
    if (tab == 1) {
        texts.headline = L"복구할 디스크를 더블클릭하거나 [스캔시작] 하세요.";
        texts.detail +=
            L"\n주) 디스크 이미지 만들기/복구는 복구 전문가를 위한 기능이오니 일반 사용자께서는 스캔 & "
            L"복구를 이용하세요.";
    } else {
        texts.headline = L"복구할 드라이브를 더블클릭하거나 [스캔시작] 하세요.";
        texts.detail +=
            L"\n특정 폴더의 파일을 복구하려면 트리모양 아이콘을 누른 후 원하는 폴더에서 마우스 우클릭 "
            L"메뉴를 선택하세요.";
    }
    return texts;
}

// What a scan that left the list empty says; the caller holds the state's lock.
EmptyTexts ScanEmptyTexts(const App& self, const Ntfs::ScanState& state) {
    // The engine's message comes first, since after a failed scan an empty list says nothing about
    // deleted files. The recycle bins come next, because the scan advice further down does not fit
    // them.
    if (!state.message.empty())
        return {L"스캔하지 못했습니다", state.message, L""};
    if (self.source.recycleBin)
        return {L"휴지통이 비어 있습니다", L"휴지통을 비운 파일은 원래 드라이브를 스캔하면 찾을 수 있습니다.",
                L""};
    EmptyTexts texts;
    texts.headline = L"삭제된 항목을 찾지 못했습니다";
    // After a deep scan the detail stays empty, and PaintEmptyState then moves the tip up into its
    // place.
    if (!state.deep)
        texts.detail = L"위쪽 [정밀스캔]을 누르면 빈 공간에서 사진·문서 등을 더 찾을 수 있습니다.";
    // A whole-disk scan already is the format recovery, so the tip would point to where the user
    // is.
    if (!self.source.wholeDisk)
        texts.tip = L"혹시 포맷한 디스크라면 [포맷 복구] 탭에서 복구를 진행하십시오.";
    return texts;
}

EmptyTexts EmptyStateTexts(const App& self) {
    // Needs both the flag and the scan object, whose lock is used next.
    if (!self.hasResults || !self.scan)
        return DefaultEmptyTexts(self.tab);
    // Painting never waits for the engine: while it holds the lock this paint shows the defaults.
    if (!TryAcquireSRWLockExclusive(&self.scan->lock))
        return DefaultEmptyTexts(self.tab);
    // The returned texts are built before this object is destroyed, so the message is copied while
    // the lock is still held.
    HeldLock held(self.scan->lock);
    return ScanEmptyTexts(self, *self.scan);
}

// All positions are offsets from the centre of the result list: icon above, headline just over the
// middle, detail and tip below.
void PaintEmptyState(const App& self, HDC dc) {
    const RECT& list = self.listRect;
    int cx = (list.left + list.right) / 2;
    int cy = (list.top + list.bottom) / 2;
    // Loaded at the scaled size for each paint and without LR_SHARED, so this function owns the
    // icon and must destroy it.
    auto icon = static_cast<HICON>(
        LoadImageW(self.instance, MAKEINTRESOURCEW(1), IMAGE_ICON, Scale(64), Scale(64), 0));
    if (icon) {
        DrawIconEx(dc, cx - Scale(32), cy - Scale(110), icon, Scale(64), Scale(64), 0, nullptr, DI_NORMAL);
        DestroyIcon(icon);
    }
    EmptyTexts texts = EmptyStateTexts(self);
    DrawIn(dc, Fonts.title, Palette.c5, texts.headline,
           {cx - Scale(320), cy - Scale(36), cx + Scale(320), cy - Scale(4)},
           DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    DrawIn(dc, Fonts.text, Palette.c6, texts.detail,
           {cx - Scale(320), cy + Scale(4), cx + Scale(320), cy + Scale(96)},
           DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    if (texts.tip.empty())
        return;
    // With the list's centre at 400 and no scaling, the tip starts at 450 below a detail text, or
    // at 404 when there is none.
    int top = cy + (texts.detail.empty() ? Scale(4) : Scale(50));
    DrawIn(dc, Fonts.bold, Palette.c8, texts.tip, {cx - Scale(280), top, cx + Scale(280), top + Scale(24)},
           DT_CENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void PaintRightTab(const App& self, HDC dc, int index) {
    const RECT& tab = self.rightTabRects[index];
    bool current = index == self.rightTab;
    if (!current && index == self.hotRightTab)
        widgets::FillHover(
            dc, {tab.left + Scale(2), tab.top + Scale(2), tab.right - Scale(2), tab.bottom - Scale(4)},
            Scale(kTabRadius), Palette.c1);
    // Chosen before measuring, because bold text has a different width. Unscaled, for a tab from
    // 100 to 260 and a label 58 wide, x is 100 + (160 - 58 - 22) / 2 = 140; the 16 px icon starts
    // there and the label at 162.
    HFONT font = current ? Fonts.bold : Fonts.text;
    // The icon, a 6 px gap and the label are centred together.
    int x = tab.left + (tab.right - tab.left - TextWidth(dc, font, kRightTabLabels[index]) - Scale(22)) / 2;
    // Without the system image list the icon is left out, but its room stays reserved and the
    // label does not move.
    if (self.systemImageList)
        ImageList_Draw(self.systemImageList, self.rightTabIcons[index], dc, x,
                       (tab.top + tab.bottom - Scale(16)) / 2 - Scale(1), ILD_TRANSPARENT);
    DrawIn(dc, font, current ? Palette.c5 : Palette.c6, kRightTabLabels[index],
           {x + Scale(22), tab.top, tab.right, tab.bottom}, kSingleLine);
    if (current)
        widgets::FillRoundRect(
            dc, {tab.left + Scale(10), tab.bottom - Scale(3), tab.right - Scale(10), tab.bottom}, Scale(1),
            Palette.c8, kNoColor);
}

void PaintRightTabs(const App& self, HDC dc) {
    for (int i = 0; i < 2; ++i)
        PaintRightTab(self, dc, i);
    // Starts one line width inside the panel, leaving the panel's left border unbroken.
    HorizontalLine(dc, self.rightPanelRect.left + Scale(1), self.rightPanelRect.right,
                   self.rightTabRects[0].bottom, Palette.c4);
}

// The destination drive's used share as a 160 px bar after the status text, with its size.
void PaintSpaceBar(const App& self, HDC dc, int x0) {
    // The caller must make sure that destTotal is not 0, since the share is divided by it.
    const RECT& line = self.destStatusRect;
    int width = Scale(kSpaceBarWidth);
    // Too little room drops the bar and the size text together.
    if (x0 + width >= line.right)
        return;
    int middle = (line.top + line.bottom) / 2;
    RECT track = {x0, middle - Scale(3), x0 + width, middle + Scale(3)};
    widgets::FillRoundRect(dc, track, Scale(3), Palette.c4, kNoColor);
    // Free space above the total (a stale pair of queries) counts as an empty drive, not a full one.
    uint64_t usedBytes = self.destFree < self.destTotal ? self.destTotal - self.destFree : 0;
    double used = static_cast<double>(usedBytes) * 100.0 / static_cast<double>(self.destTotal);
    // With 500 GB in total and 125 GB free, 75 percent is used, which fills 120 of 160 px. From 90
    // percent on, the fill changes to the colour that also marks a bad destination.
    auto usedWidth = static_cast<int>(width * std::clamp(used, 0.0, 100.0) / 100.0);
    if (usedWidth > 0)
        widgets::FillRoundRect(dc, {x0, track.top, x0 + usedWidth, track.bottom}, Scale(3),
                               used >= 90.0 ? Palette.c16 : Palette.c8, kNoColor);
    // 168 is the bar's 160 px plus a gap of 8.
    DrawIn(dc, Fonts.small, Palette.c7, L"전체 " + FormatByteSize(self.destTotal),
           {x0 + Scale(168), line.top, line.right, line.bottom}, kSingleLine | DT_END_ELLIPSIS);
}

void PaintDestinationStatus(const App& self, HDC dc) {
    const RECT& line = self.destStatusRect;
    DrawIn(dc, Fonts.symbol, self.destOk ? Palette.c14 : Palette.c16, self.destOk ? L"\u2714" : L"\u2716",
           line, kSingleLine);
    DrawIn(dc, Fonts.small, Palette.c6, self.destStatus,
           {line.left + Scale(20), line.top, line.right, line.bottom}, kSingleLine | DT_END_ELLIPSIS);
    // Keeps a zero total away from the division in PaintSpaceBar.
    if (!self.destOk || self.destTotal == 0)
        return;
    PaintSpaceBar(self, dc, line.left + Scale(20) + TextWidth(dc, Fonts.small, self.destStatus) + Scale(12));
}

void PaintBottomPanel(const App& self, HDC dc) {
    const RECT& panel = self.bottomPanelRect;
    FillSolid(dc, panel, Palette.c1);
    HorizontalLine(dc, 0, panel.right, panel.top, Palette.c4);
    DrawIn(dc, Fonts.bold, Palette.c5, L"복구파일 저장위치", self.destLabelRect, kSingleLine);
    PaintEditFrame(self, dc, self.destEditFrame, self.destEdit);
    PaintDestinationStatus(self, dc);
}

// Takes the brush by reference so that the App member receives the new handle. The old one is
// deleted first, so any copy kept elsewhere is invalid afterwards.
void RecreateBrush(HBRUSH& brush, COLORREF color) {
    if (brush)
        DeleteObject(brush);
    brush = CreateSolidBrush(color);
}

// Asks the desktop window manager for a dark or light title bar; attribute 20 is the documented
// one, 19 the one that builds before Windows 10 20H1 understood.
void SetDarkTitleBar(HWND window, bool dark) {
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    if (!dwm)
        return;
    using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    if (auto set = ProcAddress<SetAttribute>(dwm, "DwmSetWindowAttribute")) {
        BOOL value = dark ? TRUE : FALSE;
        // The older attribute is tried only after the system has rejected the documented one.
        if (FAILED(set(window, 20, &value, sizeof value)))
            set(window, 19, &value, sizeof value);
    }
    FreeLibrary(dwm);
}

void ThemeNativeControls(const App& self, const wchar_t* style) {
    SetWindowTheme(self.resultList, style, nullptr);
    SetWindowTheme(self.explorerTree, style, nullptr);
    SetWindowTheme(self.cardList, style, nullptr);
    // A list view keeps the background of its empty area and that behind its texts separately;
    // setting only one would leave patches of the previous theme.
    SendMessageW(self.resultList, LVM_SETBKCOLOR, 0, Palette.c1);
    SendMessageW(self.resultList, LVM_SETTEXTBKCOLOR, 0, Palette.c1);
    SendMessageW(self.resultList, LVM_SETTEXTCOLOR, 0, Palette.c5);
    SendMessageW(self.explorerTree, TVM_SETBKCOLOR, 0, Palette.c1);
    SendMessageW(self.explorerTree, TVM_SETTEXTCOLOR, 0, Palette.c5);
    SetWindowTheme(self.cardTree, style, nullptr);
    SendMessageW(self.cardTree, TVM_SETBKCOLOR, 0, Palette.c2);
    SendMessageW(self.cardTree, TVM_SETTEXTCOLOR, 0, Palette.c5);
    // The popup list may not exist yet. When it does, it takes c2 like the card tree, not the c1
    // of the result list.
    if (!self.extPopupList)
        return;
    SetWindowTheme(self.extPopupList, style, nullptr);
    SendMessageW(self.extPopupList, LVM_SETBKCOLOR, 0, Palette.c2);
    SendMessageW(self.extPopupList, LVM_SETTEXTBKCOLOR, 0, Palette.c2);
    SendMessageW(self.extPopupList, LVM_SETTEXTCOLOR, 0, Palette.c5);
}

std::wstring ThemeButtonCaption(int theme) {
    // An id outside 1 to 10 shows the dark theme's name, which keeps the array index valid. Id 4
    // becomes index 3, "오피스 모드 ▼".
    int id = theme >= 1 && theme <= 10 ? theme : kDarkTheme;
    return std::wstring(kThemeNames[id - 1]) + L" ▼";
}

} // namespace

void App::Paint(HDC dc) {
    widgets::BufferedDc buffer(hwnd, dc);
    HDC memory = buffer.Dc();
    // Otherwise DrawTextW would fill a box in the DC's background colour behind each text.
    SetBkMode(memory, TRANSPARENT);
    FillSolid(memory, buffer.Client(), Palette.c0);
    DrawCaption(memory);
    PaintTabStrip(*this, memory);
    PaintLink(memory, Fonts.text, L"사용법 보기", guideRect, guideHot);
    if (updateAvailable)
        PaintLink(memory, Fonts.bold, L"업데이트 있음", badgeRect, badgeHot);
    PaintCardHeadings(*this, memory);
    PaintPanels(*this, memory);
    PaintPathBar(*this, memory);
    if (filterBarShown)
        PaintEditFrame(*this, memory, nameFilterFrame, nameFilterEdit);
    // A visible list covers this area with its own content, so the icon and texts are drawn only
    // while it is hidden.
    if (!IsWindowVisible(resultList))
        PaintEmptyState(*this, memory);
    PaintRightTabs(*this, memory);
    PaintBottomPanel(*this, memory);
    FillSolid(memory, statusRect, Palette.c1);
    HorizontalLine(memory, 0, statusRect.right, statusRect.top, Palette.c4);
    DrawStatusBar(memory);
}

void App::ApplyTheme() {
    // Affects only the title bar and the style of the native controls; the palette of themes 2 and
    // 5 is applied even where the system has no dark mode.
    bool dark = (theme == 2 || theme == 5) && OsSupportsDarkMode();
    // Must come first: the brushes, control colours and redraw below all read the palette it
    // fills.
    widgets::ApplyThemePalette(theme);
    RecreateBrush(backBrush, Palette.c0);
    RecreateBrush(panelBrush, Palette.c1);
    RecreateBrush(fieldBrush, Palette.c2);
    SetDarkTitleBar(hwnd, dark);
    // The dark style also covers parts that the colour messages cannot reach, such as scroll bars.
    ThemeNativeControls(*this, dark ? L"DarkMode_Explorer" : L"Explorer");
    preview::ApplyTheme(previewPane);
    // The lookup can return null, in which case the caption is left alone and the rest of the
    // theme is still applied.
    if (widgets::ButtonData* data = widgets::ButtonDataOf(themeButton)) {
        data->glyph = L"◐";
        data->text = ThemeButtonCaption(theme);
        InvalidateRect(themeButton, nullptr, FALSE);
    }
    Layout();
    // Includes the frame and all children, since each of them may still show the old colours.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
    if (extPopup)
        RedrawWindow(extPopup, nullptr, nullptr, RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
}

void App::ShowThemeMenu() {
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    for (UINT id = 1; id <= 10; ++id) {
        // Separates the first four themes from the other six.
        if (id == 5)
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, kThemeCommandBase + id, kThemeNames[id - 1]);
    }
    CheckMenuRadioItem(menu, kThemeCommandBase + 1, kThemeCommandBase + 10, kThemeCommandBase + theme,
                       MF_BYCOMMAND);
    RECT button{};
    GetWindowRect(themeButton, &button);
    // TPM_RETURNCMD hands back the chosen id instead of sending WM_COMMAND, and 0 if the menu was
    // dismissed. The menu opens below the button with their right edges aligned.
    auto choice = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTALIGN, button.right, button.bottom, 0, hwnd, nullptr));
    DestroyMenu(menu);
    // Catches the 0 of a dismissed menu, which the unsigned subtraction below would turn into a
    // huge number.
    if (choice <= kThemeCommandBase || choice > kThemeCommandBase + 10)
        return;
    theme = static_cast<int>(choice - kThemeCommandBase);
    DWORD value = static_cast<DWORD>(theme);
    // Writes 1 to 10, the range that ReadViewSettings accepts at the next start.
    WriteSetting(L"Theme", REG_DWORD, &value, sizeof value);
    ApplyTheme();
}
