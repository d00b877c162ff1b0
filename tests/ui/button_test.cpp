/*
 * Drives the push button widget through real window messages and checks what it reports, measures
 * and paints. The fixture keeps one host window for the suite and gives each test its own buttons.
 * Input tests send mouse and key messages, then read the command list the host collected and the
 * button's own data. Paint tests draw a button into a canvas and compare single pixels with the
 * palette. Palette, dpi and fonts are globals shared by all tests, so SetUp sets the theme and
 * checks the dpi, and DpiScope puts back what it changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

#include "tests/ui/screenshot.h"
#include "tests/ui/widget_host.h"
#include "ui/widgets/button.h"

namespace {

using widgets::Palette;

// Every button here gets this same id, so a test that must know which button clicked compares the
// command's window handle as well.
constexpr int kId = 201;

// Creates the buttons and sends them input. googletest builds a new fixture object for each test,
// so made starts empty every time, while the static host and its command list carry over.
class ButtonTest : public testing::Test {
protected:
    // One host for the suite: Wine takes seconds to take a visible top-level window down.
    static void SetUpTestSuite() {
        // The window class has to exist before the first CreateButton, and once per suite is
        // enough.
        widgets::RegisterButtonClass();
        host = std::make_unique<testui::Host>(900, 200);
    }
    // Takes the window down while the test program is still running normally; left alone, the
    // static pointer would do it only during static destruction.
    static void TearDownTestSuite() { host.reset(); }

    void SetUp() override {
        // The painting tests end on theme 2, so each test has to ask for theme 1 again.
        widgets::ApplyThemePalette(1);
        // The sizes and pixel positions in the tests are written for 96 dpi. A different value
        // here would make them fail for reasons that have nothing to do with the button.
        ASSERT_EQ(widgets::dpi, 96);
        if (!widgets::Fonts.text)
            widgets::CreateFonts();
        testui::ParkCursor();
        // The host outlives the test, so clicks from an earlier one would otherwise be counted
        // here.
        host->commands.clear();
    }
    void TearDown() override {
        // Some tests destroy their buttons themselves. DestroyWindow then fails for the old
        // handle, and its result is ignored.
        for (HWND button : made)
            DestroyWindow(button);
    }

    // A button at (10, 10) of the host, 120 x 30 unless told.
    HWND Make(int style, const std::wstring& glyph = L"", const std::wstring& text = L"확인", int width = 120,
              int height = 30) {
        HWND button = widgets::CreateButton(host->Window(), kId, glyph, text, style);
        MoveWindow(button, 10, 10, width, height, TRUE);
        // Remembered here so that a button is destroyed even when an ASSERT leaves the test early.
        made.push_back(button);
        return button;
    }

    // SendMessage returns only after the button has handled the message, so its state can be
    // checked on the very next line. x and y are client coordinates; the defaults lie inside a 120
    // x 30 button.
    void Press(HWND button, int x = 20, int y = 15) {
        SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    }
    // MAKELPARAM keeps the low 16 bits, so -1 travels as 0xFFFF and becomes negative again only if
    // the button reads the coordinates as signed.
    void Release(HWND button, int x, int y) { SendMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(x, y)); }

    // The mouse over the button as the user moves it there: the cursor too, so that the leave
    // tracking does not end the hover at once.
    void Hover(HWND button) {
        RECT rect;
        GetWindowRect(button, &rect);
        SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        // Sent directly so that the hover state is set on return, without waiting for the system
        // to post a move for the new cursor position.
        SendMessageW(button, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    }

    inline static std::unique_ptr<testui::Host> host;
    std::vector<HWND> made;
};

TEST_F(ButtonTest, ReleaseInsideClicksOnceAnywhereElseNever) {
    // The points sit on both sides of each edge of the 120 x 30 button: (119, 29) is the last
    // pixel inside, while x = 120 and y = 30 are already outside.
    struct Case {
        int x, y;
        bool clicks;
    } cases[] = {
        {60, 15, true},   {0, 0, true},    {119, 29, true}, {-1, 15, false},
        {120, 15, false}, {60, -3, false}, {60, 30, false}, {-200, -200, false},
    };
    HWND button = Make(widgets::kOutlinedButton);
    HWND focusBefore = GetFocus();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        host->commands.clear();
        Press(button);
        // With a real mouse, it is the capture that brings a release outside the button back to
        // it.
        EXPECT_EQ(GetCapture(), button);
        EXPECT_TRUE(widgets::ButtonDataOf(button)->pressed);
        Release(button, c.x, c.y);
        EXPECT_FALSE(widgets::ButtonDataOf(button)->pressed);
        EXPECT_NE(GetCapture(), button);
        // An ASSERT, because commands[0] is read below and must exist.
        ASSERT_EQ(host->commands.size(), c.clicks ? 1u : 0u);
        if (c.clicks) {
            EXPECT_EQ(host->commands[0].id, kId);
            EXPECT_EQ(host->commands[0].code, BN_CLICKED);
            EXPECT_EQ(host->commands[0].from, button);
        }
    }
    // A press does not move the keyboard focus to the button.
    EXPECT_EQ(GetFocus(), focusBefore);
}

TEST_F(ButtonTest, PressEndedByLeavingOrLostCaptureDoesNotClick) {
    HWND button = Make(widgets::kPrimaryButton);
    Hover(button);
    Press(button);
    SendMessageW(button, WM_MOUSELEAVE, 0, 0);
    // Refers to the button's live data, so the later checks see the effect of each message. It is
    // valid only while the button exists.
    const widgets::ButtonData& data = *widgets::ButtonDataOf(button);
    EXPECT_FALSE(data.pressed);
    EXPECT_FALSE(data.hover);
    EXPECT_FALSE(data.tracking);
    Release(button, 60, 15);
    EXPECT_TRUE(host->commands.empty());
    // The release gives the capture back, or the next click elsewhere would go to this button.
    EXPECT_NE(GetCapture(), button);

    Press(button);
    ReleaseCapture(); // another window takes the mouse: WM_CAPTURECHANGED
    EXPECT_FALSE(data.pressed);
    Release(button, 60, 15);
    EXPECT_TRUE(host->commands.empty());
}

TEST_F(ButtonTest, SpaceAndEnterClickOtherKeysDoNot) {
    struct Case {
        WPARAM key;
        size_t clicks;
    } cases[] = {{VK_SPACE, 1}, {VK_RETURN, 1}, {'A', 0}, {VK_ESCAPE, 0}, {VK_TAB, 0}};
    HWND button = Make(widgets::kFlatButton);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        host->commands.clear();
        // No key-up follows, so the click has to come from the key-down alone.
        SendMessageW(button, WM_KEYDOWN, c.key, 0);
        EXPECT_EQ(host->commands.size(), c.clicks);
    }
    // Compared as a whole, not as a bit: an extra flag such as DLGC_WANTALLKEYS would take keys
    // away from dialog navigation and fails here.
    EXPECT_EQ(SendMessageW(button, WM_GETDLGCODE, 0, 0), DLGC_BUTTON);
}

TEST_F(ButtonTest, DisabledButtonNeverClicks) {
    HWND button = Make(widgets::kPrimaryButton);
    EnableWindow(button, FALSE);
    // Windows gives a disabled window no mouse or keyboard input, but sent messages still reach
    // its procedure, so this tests the button's own check.
    Press(button);
    Release(button, 60, 15);
    SendMessageW(button, WM_KEYDOWN, VK_SPACE, 0);
    SendMessageW(button, WM_KEYDOWN, VK_RETURN, 0);
    widgets::ButtonClick(button);
    EXPECT_TRUE(host->commands.empty());
    // Shows that the same call does click once enabled, so the empty list above was due to the
    // disabled state.
    EnableWindow(button, TRUE);
    widgets::ButtonClick(button);
    EXPECT_EQ(host->commands.size(), 1u);
}

// The fonts of another screen for one test; the 96-dpi set comes back afterwards.
class DpiScope {
public:
    // The current dpi and font handles are copied before CreateFonts replaces them; the old fonts
    // are not deleted, as the destructor puts them back.
    explicit DpiScope(int dpi) : savedDpi(widgets::dpi), savedFonts(widgets::Fonts) {
        widgets::dpi = dpi;
        widgets::CreateFonts();
    }
    DpiScope(const DpiScope&) = delete;
    DpiScope& operator=(const DpiScope&) = delete;
    ~DpiScope() {
        // f refers to the global set, so the deletion has to come before the restore; the other
        // way round, it would delete the saved fonts. A font added to the set must be added to
        // this list too, or each scope leaks it.
        const widgets::FontSet& f = widgets::Fonts;
        for (HFONT font : {f.text, f.small, f.bold, f.title, f.symbol, f.symbolLarge, f.tiny, f.heading})
            DeleteObject(font);
        widgets::Fonts = savedFonts;
        widgets::dpi = savedDpi;
    }

private:
    int savedDpi;
    widgets::FontSet savedFonts;
};

// Measures the text's width independently of ButtonWidth, in pixels and without any padding.
int Extent(HFONT font, const std::wstring& text) {
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, font);
    SIZE size{};
    GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
    // The font must be out of the DC before its owner deletes it, and a shared DC goes back as it
    // came.
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    return size.cx;
}

TEST_F(ButtonTest, WidthsFollowContentStyleAndDpi) {
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        // Lives for one pass of the loop, so 144 starts from the restored 96 dpi fonts and the
        // check after the loop sees 96 again.
        DpiScope screen(dpi);
        // Each part is scaled and rounded by itself. At 144 dpi the flat folder button is 27 + 36
        // = 63 px, the outlined one 27 + 48 = 75.
        auto px = [](int size) { return MulDiv(size, widgets::dpi, 96); };
        const widgets::FontSet& f = widgets::Fonts;
        struct Case {
            const wchar_t* glyph;
            const wchar_t* text;
            int style;
            bool bold;
            int width;
        } cases[] = {
            // The built-in drawings have fixed widths: 18 + 24 = 42 px flat, + 32 = 50 px framed.
            {widgets::kFolderGlyph, L"", widgets::kFlatButton, false, px(18) + px(24)},
            {widgets::kFolderGlyph, L"", widgets::kOutlinedButton, false, px(18) + px(32)},
            {widgets::kFilterClearGlyph, L"", widgets::kOutlinedButton, false, px(16) + px(32)},
            {L"", L"찾아보기…", widgets::kOutlinedButton, false, Extent(f.text, L"찾아보기…") + px(32)},
            {L"", L"전체 복구", widgets::kPrimaryButton, true, Extent(f.bold, L"전체 복구") + px(32)},
            // A glyph before a text adds its extent in the symbol font and an 8 px gap.
            {L"◐", L"시스템 테마 ▼", widgets::kFlatButton, false,
             Extent(f.symbol, L"◐") + px(8) + Extent(f.text, L"시스템 테마 ▼") + px(24)},
            {widgets::kFolderGlyph, L"복구 폴더 열기", widgets::kOutlinedButton, false,
             px(18) + px(8) + Extent(f.text, L"복구 폴더 열기") + px(32)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.style << " " << c.bold);
            HWND button = Make(c.style, c.glyph, c.text);
            // Set before measuring, since the bold font gives the caption another width.
            widgets::ButtonDataOf(button)->bold = c.bold;
            EXPECT_EQ(widgets::ButtonWidth(button), c.width);
            // Goes before the scope ends, so no button outlives the fonts made for this dpi.
            DestroyWindow(button);
        }
        // A window without button data gets the default width.
        HWND other = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, host->Window(), nullptr,
                                     nullptr, nullptr);
        EXPECT_EQ(widgets::ButtonWidth(other), px(80));
        DestroyWindow(other);
    }
    EXPECT_EQ(widgets::dpi, 96);
}

// Failure traces print these as numbers, 0 to 3 in this order.
enum class State { Rest, Hover, Pressed, Disabled };

TEST_F(ButtonTest, StylesPaintTheirColoursInEveryState) {
    for (int theme : {1, 2}) {
        widgets::ApplyThemePalette(theme);
        const widgets::ThemePalette& p = Palette;
        const COLORREF bg = p.c1; // the host's panel colour
        // The flat hover fill is two blends in a row, c12 over the panel and then c8 over that;
        // the border blends c8 once more into the result.
        COLORREF hoverFill = widgets::BlendColor(widgets::BlendColor(bg, p.c12, 65), p.c8, 9);
        COLORREF hoverBorder = widgets::BlendColor(hoverFill, p.c8, 28);
        struct Case {
            int style;
            State state;
            COLORREF fill, edge, text;
            bool gloss;
        } cases[] = {
            {widgets::kFlatButton, State::Rest, bg, bg, p.c5, false},
            {widgets::kFlatButton, State::Hover, hoverFill, hoverBorder, p.c5, true},
            {widgets::kFlatButton, State::Pressed, p.c13, p.c13, p.c5, false},
            {widgets::kFlatButton, State::Disabled, bg, bg, p.c7, false},
            {widgets::kOutlinedButton, State::Rest, p.c2, p.c3, p.c5, true},
            {widgets::kOutlinedButton, State::Hover, p.c12, p.c3, p.c5, true},
            {widgets::kOutlinedButton, State::Pressed, p.c13, p.c3, p.c5, true},
            {widgets::kOutlinedButton, State::Disabled, p.c2, p.c3, p.c7, false},
            {widgets::kPrimaryButton, State::Rest, p.c8, p.c8, p.c10, true},
            {widgets::kPrimaryButton, State::Hover, p.c9, p.c9, p.c10, true},
            {widgets::kPrimaryButton, State::Pressed, p.c8, p.c8, p.c10, true},
            {widgets::kPrimaryButton, State::Disabled, p.c12, p.c12, p.c7, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "theme " << theme << " style " << c.style << " state "
                                            << static_cast<int>(c.state));
            HWND button = Make(c.style, L"", L"■■■■");
            if (c.state == State::Hover)
                Hover(button);
            // Pressed is reached without a hover before it, so the expected colours are those of
            // the pressed flag alone.
            if (c.state == State::Pressed)
                Press(button);
            if (c.state == State::Disabled)
                EnableWindow(button, FALSE);
            testui::Canvas canvas(button);
            widgets::PaintButton(button, canvas.Dc());
            // Row 13 of a 30 px button is where the gloss's lower part starts at the fill colour
            // itself, and darkens towards row 28; the top edge is the border, or the fill when
            // there is none.
            EXPECT_EQ(canvas.At(4, 13), c.fill);
            EXPECT_EQ(canvas.At(60, 0), c.edge);
            EXPECT_EQ(canvas.At(0, 0), bg); // rounded corner
            EXPECT_EQ(canvas.At(60, 27) != c.fill, c.gloss);
            // The caption's solid squares show the text colour.
            EXPECT_GT(canvas.Count({30, 8, 90, 22}, c.text), 20);
            // Ends a press outside the button, which gives the capture back without a click before
            // the window goes.
            Release(button, -1, -1);
            DestroyWindow(button);
            testui::Pump(10);
        }
    }
}

TEST_F(ButtonTest, FolderGlyphIsDrawnCentred) {
    const COLORREF outline = RGB(200, 142, 30), front = RGB(255, 207, 92);
    for (int width : {42, 60, 61}) {
        SCOPED_TRACE(width);
        HWND button = Make(widgets::kFlatButton, widgets::kFolderGlyph, L"", width, 30);
        testui::Canvas canvas(button);
        widgets::PaintButton(button, canvas.Dc());
        // For widths 42, 60 and 61, left is 12, 21 and 21: the odd pixel goes to the right. The
        // row is 8 + 10 = 18. At width 42 the glyph covers columns 12 to 29, with panel colour at
        // 11 and 30.
        int left = (width - 18) / 2, y = (30 - 14) / 2 + 10; // a row of the front part
        EXPECT_EQ(canvas.At(left - 1, y), Palette.c1);
        EXPECT_EQ(canvas.At(left, y), outline);
        EXPECT_EQ(canvas.At(left + 1, y), front);
        EXPECT_EQ(canvas.At(left + 17, y), outline);
        EXPECT_EQ(canvas.At(left + 18, y), Palette.c1);
        DestroyWindow(button);
    }
}

TEST_F(ButtonTest, TextWithoutGlyphIsCentred) {
    HWND button = Make(widgets::kFlatButton, L"", L"닫기", 120, 30);
    testui::Canvas canvas(button);
    widgets::PaintButton(button, canvas.Dc());
    COLORREF background = canvas.At(2, 15);
    // Starting values that cross over: if nothing was drawn, left stays 120 and right -1, and the
    // ASSERT below fails.
    int left = 120, right = -1;
    for (int y = 0; y < 30; ++y)
        for (int x = 4; x < 116; ++x)
            if (canvas.At(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_LE(left, right);
    // Ink from 40 to 78, for example, leaves 40 px on the left and 119 - 78 = 41 on the right,
    // which passes.
    EXPECT_LE(std::abs(left - (119 - right)), 2); // as much room on both sides of the ink
    DestroyWindow(button);
}

TEST_F(ButtonTest, FocusMarkOnlyAfterTheKeyboardWasUsed) {
    HWND button = Make(widgets::kOutlinedButton);
    // Paints the button afresh and returns pixel row 2 without its ends, where the focus mark
    // crosses it; two results can be compared whole.
    auto row = [&] {
        testui::Canvas canvas(button);
        widgets::PaintButton(button, canvas.Dc());
        std::vector<COLORREF> pixels;
        for (int x = 2; x < 118; ++x)
            pixels.push_back(canvas.At(x, 2));
        return pixels;
    };
    auto unfocused = row();
    SetFocus(button);
    ASSERT_EQ(GetFocus(), button);
    SendMessageW(button, WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
    // Wine keeps no UI state (WM_QUERYUISTATE answers 0); where the system keeps it, the
    // hidden-focus state hides the mark.
    if (SendMessageW(button, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) {
        EXPECT_EQ(row(), unfocused);
    }
    // Clearing the hide flag is what Windows does itself once the user navigates by keyboard.
    SendMessageW(button, WM_UPDATEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    EXPECT_NE(row(), unfocused);
    // The flag is still clear here, so the mark must depend on having the focus as well.
    SetFocus(host->Window());
    EXPECT_EQ(row(), unfocused);
}

// Every style in every state, with the glyphs the program uses, in a light and a dark theme.
TEST_F(ButtonTest, Screenshots) {
    struct Face {
        const wchar_t* glyph;
        const wchar_t* text;
        bool bold;
    } faces[] = {{L"◐", L"시스템 테마 ▼", false}, {L"", L"찾아보기…", false}, {L"⇊", L"전체 복구", true}};
    const int styles[] = {widgets::kFlatButton, widgets::kOutlinedButton, widgets::kPrimaryButton};
    const State states[] = {State::Rest, State::Hover, State::Pressed, State::Disabled};
    std::vector<HWND> buttons;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            const Face& face = faces[row];
            HWND button = widgets::CreateButton(host->Window(), kId, face.glyph, face.text, styles[row]);
            widgets::ButtonData& data = *widgets::ButtonDataOf(button);
            data.bold = face.bold;
            // The flags are written directly, because the one real cursor could hover only a
            // single button. Pressed includes hover, as with a real mouse.
            data.hover = states[column] == State::Hover || states[column] == State::Pressed;
            data.pressed = states[column] == State::Pressed;
            EnableWindow(button, states[column] != State::Disabled);
            // Comes after bold is set, since the width depends on it. Columns start at 10, 165,
            // 320 and 475, rows at 10, 54 and 98, so the last row ends at 130, above the extra
            // buttons at 150.
            MoveWindow(button, 10 + column * 155, 10 + row * 44, widgets::ButtonWidth(button), 32, TRUE);
            buttons.push_back(button);
            made.push_back(button);
        }
    }
    struct Extra {
        const wchar_t* glyph;
        const wchar_t* text;
        int style;
    } extras[] = {{widgets::kFolderGlyph, L"", widgets::kOutlinedButton},
                  {widgets::kFilterClearGlyph, L"", widgets::kOutlinedButton},
                  {widgets::kFolderGlyph, L"복구 폴더 열기", widgets::kOutlinedButton},
                  {L"■", L"스캔 멈춤", widgets::kPrimaryButton},
                  {L"▶", L"정밀스캔", widgets::kOutlinedButton},
                  {L"⇩", L"선택 항목 복구", widgets::kPrimaryButton},
                  {L"☰", L"자세히 ▼", widgets::kFlatButton}};
    int x = 10;
    for (const Extra& extra : extras) {
        HWND button = widgets::CreateButton(host->Window(), kId, extra.glyph, extra.text, extra.style);
        int width = widgets::ButtonWidth(button);
        MoveWindow(button, x, 150, width, 32, TRUE);
        // These widths differ with their content, so each button starts 8 px after the one before
        // it.
        x += width + 8;
        buttons.push_back(button);
        made.push_back(button);
    }
    // The keyboard focus mark on the last button.
    SetFocus(buttons.back());
    SendMessageW(buttons.back(), WM_UPDATEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    for (int theme : {1, 2}) {
        // The same windows are used for both pictures; only the palette changes, so they must be
        // redrawn before each capture.
        widgets::ApplyThemePalette(theme);
        host->Redraw();
        testui::Pump(100);
        testui::SaveScreenshot(host->Window(), theme == 1 ? "button_light" : "button_dark");
    }
}

} // namespace
