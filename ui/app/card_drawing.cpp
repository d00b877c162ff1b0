// Painting of one card row of the card list, and the rectangles of a card's action button and
// folder-tree icon that the drawing and the list's mouse handling share.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "ui/app/app.h"
#include "ui/app/banner.h"
#include "ui/widgets/gdi_scope.h"
#include "ui/widgets/palette.h"

using widgets::FillSolid;
using widgets::TextWidth;

namespace {

using widgets::Palette;
using widgets::Scale;

// CardButtonRect and DrawActionButton compare a label with this text to decide whether the button
// has a drop-down part, so no other action label may equal it.
constexpr wchar_t kScanLabel[] = L"스캔시작";
constexpr COLORREF kAmber = RGB(200, 142, 30);
constexpr COLORREF kAmberEdge = RGB(242, 184, 60);
// DT_END_ELLIPSIS shortens text that does not fit its rectangle, and DT_NOPREFIX keeps an
// ampersand in a volume label from turning into an underline.
constexpr UINT kCardText = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;

// A memory bitmap of a row's size that the row is painted into before it is copied to the list.
class RowCanvas {
public:
    // The members are initialised in their declared order, and oldBitmap needs both dc and bitmap.
    // The bitmap is made compatible with the target because a new memory DC holds a monochrome
    // bitmap and would give a monochrome canvas.
    RowCanvas(HDC target, int width, int height)
        : dc(CreateCompatibleDC(target)), bitmap(CreateCompatibleBitmap(target, width, height)),
          oldBitmap(SelectObject(dc, bitmap.Get())) {}
    RowCanvas(const RowCanvas&) = delete;
    RowCanvas& operator=(const RowCanvas&) = delete;
    // Deselects the bitmap before the owner deletes it.
    ~RowCanvas() {
        SelectObject(dc, oldBitmap);
        DeleteDC(dc);
    }

    HDC Dc() const { return dc; }

private:
    HDC dc;
    widgets::GdiObject bitmap;
    HGDIOBJ oldBitmap;
};

void DrawLine(HDC dc, HFONT font, COLORREF color, const std::wstring& text, RECT rect, UINT format) {
    widgets::Selection selected(dc, font);
    SetTextColor(dc, color);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
}

struct ButtonLook {
    COLORREF fill;
    COLORREF text;
    COLORREF border;
};

// A running job outranks the rest, so the button then ignores the pointer. Otherwise the recycle
// bin's button is outlined until the pointer makes it solid, while the other buttons are solid and
// only change shade.
ButtonLook ActionButtonLook(bool jobRuns, bool recycleBin, bool hot) {
    if (jobRuns)
        return {Palette.c12, Palette.c7, widgets::kNoColor};
    if (recycleBin)
        return hot ? ButtonLook{Palette.c8, Palette.c10, widgets::kNoColor}
                   : ButtonLook{Palette.c2, Palette.c8, Palette.c8};
    return {hot ? Palette.c9 : Palette.c8, Palette.c10, widgets::kNoColor};
}

// The scan button's drop-down part: a divider and a small downward triangle; gives the divider's x.
int DrawScanArrow(HDC dc, const RECT& button, const ButtonLook& look) {
    // The part takes 20 units although CardButtonRect adds 18 for it; the other two come out of
    // the padding. If Scale returns its argument and the label is 50 pixels wide, the button is 86
    // wide and the label is centred in the left 66.
    int x = button.right - Scale(20);
    FillSolid(dc, {x, button.top + Scale(5), x + 1, button.bottom - Scale(5)},
              widgets::BlendColor(look.fill, look.text, 45));
    int centre = x + Scale(10), middle = (button.top + button.bottom) / 2, half = Scale(4);
    POINT corners[] = {{centre - half, middle - half / 2},
                       {centre + half + 1, middle - half / 2},
                       {centre, middle + half / 2 + 1}};
    widgets::GdiObject pen(CreatePen(PS_SOLID, 1, look.text));
    widgets::GdiObject brush(CreateSolidBrush(look.text));
    widgets::Selection penSelection(dc, pen.Get());
    widgets::Selection brushSelection(dc, brush.Get());
    Polygon(dc, corners, 3);
    return x;
}

void DrawActionButton(HDC dc, const RECT& button, const std::wstring& label, const ButtonLook& look) {
    FillRoundPanel({Scale(5), look.fill, look.border}, dc, button);
    // The arrow narrows only this copy, so the panel still covers the whole button.
    RECT text = button;
    if (label == kScanLabel)
        text.right = DrawScanArrow(dc, button, look);
    DrawLine(dc, widgets::Fonts.small, look.text, label, text,
             DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// A root node with two children.
void DrawTreeGlyph(HDC dc, const RECT& icon, COLORREF color) {
    widgets::GdiObject pen(CreatePen(PS_SOLID, std::max(1, Scale(1) + Scale(1) / 2), color));
    widgets::GdiObject brush(CreateSolidBrush(color));
    widgets::Selection penSelection(dc, pen.Get());
    int x0 = icon.left + Scale(6), y0 = icon.top + Scale(5), q = Scale(4);
    auto square = [&](int x, int y) {
        // FillRect leaves out the right and bottom edges, so the extra 1 makes the square q + 1
        // pixels wide. With q = 4 that is five pixels, whose middle lies at q / 2, where the lines
        // attach.
        RECT rect = {x, y, x + q + 1, y + q + 1};
        FillRect(dc, &rect, static_cast<HBRUSH>(brush.Get()));
    };
    auto line = [&](int x1, int y1, int x2, int y2) {
        MoveToEx(dc, x1, y1, nullptr);
        LineTo(dc, x2, y2);
    };
    square(x0, y0);
    // LineTo stops short of its end point; the extra 1 lets the stem reach the row of the lower
    // branch.
    line(x0 + q / 2, y0 + q, x0 + q / 2, y0 + Scale(13) + 1);
    // The branches at 7 and 13 units meet the middles of the child squares, which start at 5 and
    // 11 units.
    line(x0 + q / 2, y0 + Scale(7), x0 + Scale(8), y0 + Scale(7));
    line(x0 + q / 2, y0 + Scale(13), x0 + Scale(8), y0 + Scale(13));
    square(x0 + Scale(8), y0 + Scale(5));
    square(x0 + Scale(8), y0 + Scale(11));
}

void DrawTreeIcon(HDC dc, const RECT& icon, bool open, bool hot) {
    // An open tree outranks the pointer: hot is not looked at in this case.
    if (open) {
        FillRoundPanel({Scale(5), kAmber, widgets::kNoColor}, dc, icon);
        DrawTreeGlyph(dc, icon, RGB(255, 255, 255));
        return;
    }
    COLORREF fill = hot ? Palette.c12 : Palette.c2;
    FillRoundPanel({Scale(5), fill, hot ? kAmberEdge : Palette.c3}, dc, icon);
    if (hot)
        widgets::FillGloss(dc, icon, Scale(5), Palette.c12);
    DrawTreeGlyph(dc, icon, kAmber);
}

// The used-space bar between left and right at the rows top to bottom.
void DrawUsageBar(HDC dc, int left, int right, int top, int bottom, double percent) {
    widgets::FillRoundRect(dc, {left, top, right, bottom}, Scale(2), Palette.c4, widgets::kNoColor);
    // The limited value sets the width and the raw one the colour. A bar 300 pixels wide at 45.5
    // percent fills 136 pixels; a share below one pixel leaves the empty track.
    double limited = std::clamp(percent, 0.0, 100.0);
    int used = static_cast<int>((right - left) * limited / 100.0);
    if (used <= 0)
        return;
    COLORREF color = percent >= 90.0 ? Palette.c16 : Palette.c8;
    widgets::FillRoundRect(dc, {left, top, left + used, bottom}, Scale(2), color, widgets::kNoColor);
}

} // namespace

std::wstring CardActionLabel(const DriveInfo& card) {
    if (card.recycleBin)
        return L"새로고침";
    if (card.kind == DriveInfo::CreateImageCard)
        return L"만들기";
    if (card.kind == DriveInfo::ImageFileCard)
        return L"열기";
    return kScanLabel;
}

// The result is in the coordinates of row, whichever origin that has. The label is measured in
// Fonts.small because DrawActionButton draws it in that font; a change to one must be made to
// both.
void CardButtonRect(const RECT& row, const std::wstring& label, RECT& button) {
    widgets::ScreenDc screen;
    SIZE extent = {};
    {
        widgets::Selection font(screen.Get(), widgets::Fonts.small);
        GetTextExtentPoint32W(screen.Get(), label.c_str(), static_cast<int>(label.size()), &extent);
    }
    // The scan button carries a drop-down arrow part.
    int width = Scale(18) + extent.cx + (label == kScanLabel ? Scale(18) : 0);
    button.right = row.right - Scale(10) - Scale(2);
    button.left = button.right - width;
    button.top = row.top + Scale(7) + Scale(3);
    button.bottom = button.top + Scale(25);
}

void CardTreeIconRect(const RECT& row, RECT& icon) {
    // Measured from the row's top, so the icon stays at the card's corner in a taller row.
    icon.right = row.right - Scale(8) - Scale(2);
    // With Scale returning its argument and a row 400 wide starting at 0, the icon spans 364 to
    // 390 across and 77 to 101 down.
    icon.left = icon.right - Scale(26);
    icon.bottom = row.top + Scale(112) - Scale(6) - Scale(5);
    icon.top = icon.bottom - Scale(24);
}

void App::SetCardTipRect(const RECT& rect) {
    TOOLINFOW tool = {};
    tool.cbSize = sizeof tool;
    // The window and uId together name the tool whose rectangle TTM_NEWTOOLRECTW replaces.
    tool.hwnd = cardList;
    tool.uId = 1;
    tool.rect = rect;
    SendMessageW(cardTip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void App::DrawCard(const DRAWITEMSTRUCT& item) {
    // An empty list box asks for drawing with the item number -1; there is no card to paint then.
    if (item.itemID == static_cast<UINT>(-1))
        return;
    if (item.itemData >= cards.size()) {
        // A placeholder row under an open inline tree: the tree lies over it.
        FillSolid(item.hDC, item.rcItem, Palette.c0);
        PlaceCardTree();
        return;
    }
    // The item data is the card's index and itemID is its row. They differ below an open tree:
    // with three placeholder rows under card 2, card 3 is on row 6. So hotCard is compared with
    // itemID and cardTreeCard with index.
    int index = static_cast<int>(item.itemData);
    const DriveInfo& card = cards[index];
    int width = item.rcItem.right - item.rcItem.left, height = item.rcItem.bottom - item.rcItem.top;
    RowCanvas canvas(item.hDC, width, height);
    HDC dc = canvas.Dc();
    // The canvas has its origin at the row's corner; the row's place in the list enters only at
    // the final BitBlt.
    RECT row = {0, 0, width, height};
    FillSolid(dc, row, Palette.c0);
    SetBkMode(dc, TRANSPARENT);

    bool selected = (item.itemState & ODS_SELECTED) != 0;
    bool hot = !selected && static_cast<int>(item.itemID) == hotCard;
    // An unscaled row of height 112 gives a body from 3 to 107, and a taller row gives the same
    // one.
    RECT body = {0, Scale(3), width - Scale(2), std::min(Scale(112), height) - Scale(5)};
    COLORREF fill = selected ? Palette.c11 : hot ? Palette.c12 : Palette.c2;
    widgets::FillRoundRect(dc, body, Scale(8), fill, selected || hot ? Palette.c8 : Palette.c3);
    widgets::FillGloss(dc, body, Scale(8), fill);
    if (selected)
        widgets::FillRoundRect(
            dc, {body.left, body.top + Scale(16), body.left + Scale(4), body.bottom - Scale(16)}, Scale(2),
            Palette.c8, widgets::kNoColor);
    if (card.icon)
        DrawIconEx(dc, body.left + Scale(14), body.top + Scale(14), card.icon, Scale(40), Scale(40), 0,
                   nullptr, DI_NORMAL);

    std::wstring label = CardActionLabel(card);
    RECT button;
    CardButtonRect(row, label, button);
    // Unlike hot above, this does not test the selection, so the button of a selected card still
    // reacts to the pointer.
    bool buttonHot = static_cast<int>(item.itemID) == hotCard && hotCardArrow;
    DrawActionButton(dc, button, label, ActionButtonLook(job != None, card.recycleBin, buttonHot));

    bool treeIcon = CardHasTreeIcon(index);
    if (treeIcon) {
        RECT icon;
        CardTreeIconRect(row, icon);
        bool open = cardTreeOpen && index == cardTreeCard;
        DrawTreeIcon(dc, icon, open, static_cast<int>(item.itemID) == hotCard && hotCardTreeIcon);
        // The tip needs the list's coordinates, so the rectangle is worked out again from the
        // row's real place.
        RECT listIcon;
        CardTreeIconRect(item.rcItem, listIcon);
        SetCardTipRect(listIcon);
    }

    int left = body.left + Scale(66), right = body.right - Scale(12);
    int lowerRight = treeIcon ? right - Scale(32) : right;
    int top = body.top;
    DrawLine(dc, widgets::Fonts.bold, Palette.c5, card.name,
             {left, top + Scale(10), std::min<LONG>(button.left - Scale(8), right), top + Scale(32)},
             kCardText);
    DrawLine(dc, widgets::Fonts.small, Palette.c8, card.detail1,
             {left, top + Scale(32), right, top + Scale(50)}, kCardText);
    DrawLine(dc, widgets::Fonts.small, Palette.c6, card.detail2,
             {left, top + Scale(50), right, top + Scale(68)}, kCardText);
    // A negative percentage means no bar, and the last line then starts higher, at 70 units.
    bool bar = card.usedPercent >= 0.0;
    if (bar)
        DrawUsageBar(dc, left, lowerRight, top + Scale(74), top + Scale(78), card.usedPercent);
    DrawLine(dc, widgets::Fonts.small, Palette.c6, card.detail3,
             {left, top + Scale(bar ? 80 : 70), lowerRight, body.bottom - Scale(4)}, kCardText);

    BitBlt(item.hDC, item.rcItem.left, item.rcItem.top, width, height, dc, 0, 0, SRCCOPY);
}
