#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "tests/ui/screenshot.h"
#include "tests/ui/widget_host.h"
#include "ui/widgets/button.h"
#include "ui/widgets/overlay.h"

namespace {

using widgets::Palette;

constexpr int kWidth = 560;  // the card as the main window sizes it in a wide list
constexpr int kHeight = 256; // the owner's height before any extra
constexpr int kTrackLeft = 28, kTrackWidth = kWidth - 56, kTrackRow = 184;

class OverlayTest : public testing::Test {
protected:
    // One host for the suite: Wine takes seconds to take a visible top-level window down.
    static void SetUpTestSuite() {
        widgets::RegisterButtonClass();
        widgets::RegisterOverlayClass();
        host = std::make_unique<testui::Host>(kWidth + 40, 420);
    }
    static void TearDownTestSuite() { host.reset(); }

    void SetUp() override {
        widgets::ApplyThemePalette(1);
        ASSERT_EQ(widgets::dpi, 96);
        if (!widgets::Fonts.text)
            widgets::CreateFonts();
        testui::ParkCursor();
        host->commands.clear();
        card = widgets::CreateOverlay(host->Window());
        ASSERT_NE(card, nullptr);
        data = widgets::OverlayDataOf(card);
        ASSERT_NE(data, nullptr);
        SetWindowPos(card, nullptr, 20, 20, kWidth, kHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    void TearDown() override { DestroyWindow(card); }

    // Paints the card into a canvas the card's current size; a paint may resize the card.
    std::unique_ptr<testui::Canvas> Render() {
        auto canvas = std::make_unique<testui::Canvas>(card);
        widgets::PaintOverlay(card, canvas->Dc());
        return canvas;
    }

    int CardHeight() const {
        RECT rect;
        GetWindowRect(card, &rect);
        return rect.bottom - rect.top;
    }

    // The button's rectangle in the card's client coordinates.
    RECT Placed(HWND button) const {
        RECT rect;
        GetWindowRect(button, &rect);
        MapWindowPoints(nullptr, card, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }

    void Click(HWND button) {
        SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
        SendMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    }

    inline static std::unique_ptr<testui::Host> host;
    HWND card = nullptr;
    widgets::OverlayData* data = nullptr;
};

TEST_F(OverlayTest, StartsHiddenAndRunningWithTheStopButtonAlone) {
    EXPECT_FALSE(IsWindowVisible(card));
    EXPECT_FALSE(data->done);
    EXPECT_TRUE(data->indeterminate);
    const widgets::ButtonData& action = *widgets::ButtonDataOf(data->actionButton);
    EXPECT_EQ(GetDlgCtrlID(data->actionButton), 116);
    EXPECT_EQ(action.glyph, L"■");
    EXPECT_EQ(action.text, L"스캔 멈춤");
    EXPECT_EQ(action.style, widgets::kPrimaryButton);
    EXPECT_EQ(GetDlgCtrlID(data->closeButton), 117);
    EXPECT_EQ(widgets::ButtonDataOf(data->closeButton)->text, L"닫기");
    EXPECT_FALSE(GetWindowLongW(data->closeButton, GWL_STYLE) & WS_VISIBLE);
    // The stop button alone, centred, 52 px above the bottom.
    RECT placed = Placed(data->actionButton);
    EXPECT_EQ(placed.left, (kWidth - 160) / 2);
    EXPECT_EQ(placed.right - placed.left, 160);
    EXPECT_EQ(placed.top, kHeight - 52);
    EXPECT_EQ(placed.bottom - placed.top, 34);
    // The buttons paint on the card's own colour.
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(card, widgets::MsgPanelColor, 0, 0)), Palette.c2);
}

TEST_F(OverlayTest, SpinnerArcTurnsClockwiseWithTheFrames) {
    // The arc spans 1.9 radians clockwise from frame x 0.35; its middle is 0.95 past the start.
    auto onRing = [](double angle) {
        return POINT{kWidth / 2 + static_cast<int>(std::lround(18 * std::cos(angle))),
                     42 + static_cast<int>(std::lround(18 * std::sin(angle)))};
    };
    widgets::SetOverlayProgress(card, L"C: 스캔 중", L"준비 중…", 0, true);
    struct Case {
        int frame;
        double lit, dark;
    } cases[] = {{0, 0.95, 0.95 + 3.14}, {9, 9 * 0.35 + 0.95, 0.95}, {18, 18 * 0.35 + 0.95, 9 * 0.35 + 0.95}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        data->frame = c.frame;
        auto canvas = Render();
        POINT lit = onRing(c.lit), dark = onRing(c.dark);
        EXPECT_EQ(canvas->At(lit.x, lit.y), Palette.c8);
        EXPECT_EQ(canvas->At(dark.x, dark.y), Palette.c4);
    }
    // Each animation tick advances one frame while running.
    data->frame = 0;
    for (int i = 0; i < 3; ++i)
        SendMessageW(card, WM_TIMER, 1, 0);
    EXPECT_EQ(data->frame, 3);
}

// The filled pixels of the bar's middle row; the fill's rounded ends may leave out a pixel at
// either end.
int FilledLength(const testui::Canvas& canvas, int extra = 0) {
    return canvas.Count({0, kTrackRow + extra, canvas.width, kTrackRow + extra + 1}, Palette.c8);
}

TEST_F(OverlayTest, MeasuredBarClampsToItsTrack) {
    struct Case {
        double percent;
        int filled; // pixels of fill from the track's left
    } cases[] = {{-5, 0},
                 {0, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0},
                 {50, kTrackWidth / 2},
                 {33.3, static_cast<int>(kTrackWidth * 33.3 / 100)},
                 {100, kTrackWidth},
                 {150, kTrackWidth}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        widgets::SetOverlayProgress(card, L"복구 중", L"파일 1 / 2", c.percent, false);
        auto canvas = Render();
        EXPECT_NEAR(FilledLength(*canvas), c.filled, 2);
        if (c.filled > 0) {
            EXPECT_EQ(canvas->At(kTrackLeft + c.filled - 3, kTrackRow), Palette.c8);
        }
        EXPECT_EQ(canvas->At(kTrackLeft + c.filled + 2, kTrackRow),
                  c.filled == kTrackWidth ? Palette.c2 : Palette.c4);
    }
}

TEST_F(OverlayTest, MovingSegmentEntersLeftAndLeavesRight) {
    // A third of the track (168 px) long, 6 px a frame, over a period of track + third (672 px).
    struct Case {
        int frame;
        int left, right; // the segment relative to the track's left
    } cases[] = {
        {0, 0, 0},            // not yet in
        {10, 0, 60},          // entering from the left edge
        {40, 240 - 168, 240}, // wholly inside
        {92, 552 - 168, 504}, // leaving at the right edge
        {122, 0, 732 - 672},  // the next round enters again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        widgets::SetOverlayProgress(card, L"스캔 중", L"찾은 항목 정리 중…", 80, true);
        data->frame = c.frame;
        auto canvas = Render();
        EXPECT_NEAR(FilledLength(*canvas), c.right - c.left, 2);
        if (c.right > c.left) {
            EXPECT_EQ(canvas->At(kTrackLeft + c.left + 2, kTrackRow), Palette.c8);
            EXPECT_EQ(canvas->At(kTrackLeft + c.right - 3, kTrackRow), Palette.c8);
        }
    }
}

TEST_F(OverlayTest, NarrowCardPaintsWithoutABar) {
    // At 56 px the track has no width, and the moving segment's period would be zero.
    for (int width : {56, 57, 40, 10}) {
        SCOPED_TRACE(width);
        SetWindowPos(card, nullptr, 0, 0, width, kHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        widgets::SetOverlayProgress(card, L"", L"", 100, true);
        data->frame = 7;
        auto canvas = Render();
        EXPECT_EQ(FilledLength(*canvas), 0);
    }
}

TEST_F(OverlayTest, TitleShowsAmpersandsAsWritten) {
    // Titles carry drive and volume names; "R&D" must not turn into an underlined "RD".
    auto inkColumns = [&](const wchar_t* title) {
        widgets::SetOverlayProgress(card, title, L"", 0, false);
        auto canvas = Render();
        int columns = 0;
        for (int x = 20; x < kWidth - 20; ++x)
            columns += canvas->Count({x, 70, x + 1, 98}, Palette.c2) < 28;
        return columns;
    };
    EXPECT_GT(inkColumns(L"R&D 스캔 중"), inkColumns(L"RD 스캔 중") + 3);
}

TEST_F(OverlayTest, CardGrowsToFitItsDetailAndShrinksBack) {
    std::wstring longDetail;
    for (int i = 1; i <= 8; ++i)
        longDetail += L"빈 공간에서 찾은 파일 " + std::to_wstring(i) + L"개\n";
    struct Step {
        bool done;
        const std::wstring detail;
        bool grows;
    } steps[] = {
        {false, longDetail, true},
        {false, L"준비 중…", false},
        {true, longDetail + L"\x1혹시 포맷한 디스크라면 [포맷 복구] 탭에서 복구를 진행하십시오.", true},
        {true, L"정밀하게 추가로 스캔하려면 정밀스캔을 누르세요.", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.done << " " << step.grows);
        if (step.done) {
            widgets::SetOverlayDone(card, L"12개가 스캔되었습니다.", step.detail, L"정밀스캔");
        } else {
            widgets::SetOverlayRunning(card, L"스캔 멈춤", true);
            widgets::SetOverlayProgress(card, L"스캔 중", step.detail, 10, false);
        }
        Render(); // the paint that measures and resizes
        EXPECT_EQ(data->extraHeight > 0, step.grows);
        // Only ever the owner's height plus the extra, never less than the owner made it.
        EXPECT_EQ(CardHeight(), kHeight + data->extraHeight);
        EXPECT_EQ(Placed(data->actionButton).top, CardHeight() - 52);
        auto canvas = Render(); // the next paint, at the new size
        EXPECT_EQ(data->extraHeight > 0, step.grows);
        if (!step.done) {
            // The bar moved down with the extra room.
            EXPECT_EQ(canvas->At(kWidth / 2, kTrackRow + data->extraHeight), Palette.c4);
            // The detail's last line ends above the bar.
            int above = kTrackRow + data->extraHeight - 8;
            EXPECT_EQ(canvas->Count({2, above, kWidth - 2, above + 6}, Palette.c2), (kWidth - 4) * 6);
        }
    }
}

TEST_F(OverlayTest, DoneStateShowsItsMarkLinesAndBothButtons) {
    widgets::SetOverlayRunning(card, L"멈추는 중…", false);
    const std::wstring detail =
        L"정밀하게 추가로 스캔하려면 정밀스캔을 누르세요.\n\x1혹시 포맷한 디스크라면 [포맷 복구] 탭에서";
    widgets::SetOverlayDone(card, L"1,234개가 스캔되었습니다.", detail, L"정밀스캔");
    EXPECT_TRUE(data->done);
    const widgets::ButtonData& action = *widgets::ButtonDataOf(data->actionButton);
    EXPECT_EQ(action.glyph, L"▶");
    EXPECT_EQ(action.text, L"정밀스캔");
    EXPECT_EQ(action.style, widgets::kOutlinedButton);
    EXPECT_TRUE(IsWindowEnabled(data->actionButton));
    EXPECT_EQ(widgets::ButtonDataOf(data->closeButton)->style, widgets::kPrimaryButton);
    EXPECT_TRUE(GetWindowLongW(data->closeButton, GWL_STYLE) & WS_VISIBLE);
    // 176 + 8 + 90 px centred together.
    const int left = (kWidth - 8 - 90 - 176) / 2;
    RECT placedAction = Placed(data->actionButton), placedClose = Placed(data->closeButton);
    EXPECT_EQ(placedAction.left, left);
    EXPECT_EQ(placedAction.right, left + 176);
    EXPECT_EQ(placedClose.left, left + 184);
    EXPECT_EQ(placedClose.right, left + 274);
    EXPECT_EQ(placedClose.top, kHeight - 52);

    auto canvas = Render();
    EXPECT_EQ(canvas->At(kWidth / 2 - 19, 42), Palette.c14); // the green disc beside the check mark
    // The first line in secondary text, the marked one emphasised in the accent colour.
    const RECT first = {20, 102, kWidth - 20, 124}, second = {20, 124, kWidth - 20, 146};
    EXPECT_EQ(canvas->Count(first, Palette.c8), 0);
    EXPECT_GT(canvas->Count(first, Palette.c6), 0);
    EXPECT_GT(canvas->Count(second, Palette.c8), 20);
    // No bar in the done state, and the animation stands still.
    EXPECT_EQ(canvas->Count({0, kTrackRow, kWidth, kTrackRow + 1}, Palette.c4), 0);
    int frame = data->frame;
    SendMessageW(card, WM_TIMER, 1, 0);
    EXPECT_EQ(data->frame, frame);

    // Running again: one button with the stop look, the detail one block with the mark not read.
    widgets::SetOverlayRunning(card, L"스캔 멈춤", true);
    widgets::SetOverlayProgress(card, L"C: 스캔 중", detail, 0, true);
    EXPECT_FALSE(data->done);
    EXPECT_EQ(action.glyph, L"■");
    EXPECT_EQ(action.style, widgets::kPrimaryButton);
    EXPECT_FALSE(GetWindowLongW(data->closeButton, GWL_STYLE) & WS_VISIBLE);
    EXPECT_EQ(Placed(data->actionButton).left, (kWidth - 160) / 2);
    auto running = Render();
    EXPECT_EQ(running->Count({20, 102, kWidth - 20, 176}, Palette.c8), 0);
}

TEST_F(OverlayTest, ButtonsReachTheParentAsCommands) {
    ShowWindow(card, SW_SHOWNA);
    Click(data->actionButton);
    SendMessageW(data->actionButton, WM_KEYDOWN, VK_SPACE, 0);
    widgets::SetOverlayDone(card, L"3개가 스캔되었습니다.", L"", L"정밀스캔");
    Click(data->closeButton);
    ASSERT_EQ(host->commands.size(), 3u);
    EXPECT_EQ(host->commands[0].id, 116);
    EXPECT_EQ(host->commands[0].code, BN_CLICKED);
    EXPECT_EQ(host->commands[0].from, data->actionButton);
    EXPECT_EQ(host->commands[1].id, 116);
    EXPECT_EQ(host->commands[2].id, 117);
    EXPECT_EQ(host->commands[2].from, data->closeButton);
}

TEST_F(OverlayTest, AnimationRunsOnlyWhileShown) {
    ShowWindow(card, SW_SHOWNA);
    testui::Pump(300);
    int shown = data->frame;
    EXPECT_GT(shown, 0);
    ShowWindow(card, SW_HIDE);
    testui::Pump(300);
    EXPECT_EQ(data->frame, shown);
    // Shown again, it goes on from the stored frame.
    ShowWindow(card, SW_SHOWNA);
    testui::Pump(300);
    EXPECT_GT(data->frame, shown);
}

// The card's states in a light and a dark theme, over a host painted in the panel colour.
TEST_F(OverlayTest, Screenshots) {
    ShowWindow(card, SW_SHOWNA);
    KillTimer(card, 1); // keep the frame still while the pictures are taken
    std::wstring longDetail =
        L"디스크 412.5 MB / 931.5 GB · 58.2 MB/초 · 남은 시간 약 4시간 26분\n옛 파일 기록 "
        L"1,204개 · 머리글로 찾은 파일 87개 (읽기만 함)\n스캔이 완료되면 \"찾은파일_0000XX.dll\" "
        L"파일명은 (찾은 경우) 원래 파일명으로 변경됩니다.\n한 줄 더\n또 한 줄";
    struct Shot {
        const char* name;
        void (*set)(HWND card, const std::wstring& longDetail);
    } shots[] = {
        {"overlay_measured",
         [](HWND c, const std::wstring&) {
             widgets::SetOverlayRunning(c, L"스캔 멈춤", true);
             widgets::SetOverlayProgress(c, L"로컬 디스크 (C:) 스캔 중",
                                         L"MFT 레코드 120,000 / 300,000 검사\n삭제된 항목 1,234개 발견", 40,
                                         false);
         }},
        {"overlay_moving",
         [](HWND c, const std::wstring&) {
             widgets::SetOverlayRunning(c, L"멈추는 중…", false);
             widgets::SetOverlayProgress(c, L"복구 중", L"준비 중…", 0, true);
         }},
        {"overlay_grown",
         [](HWND c, const std::wstring& detail) {
             widgets::SetOverlayRunning(c, L"스캔 멈춤", true);
             widgets::SetOverlayProgress(c, L"디스크 1 · 삼성 SSD 포맷 복구 정밀 스캔 중", detail, 0.5,
                                         false);
         }},
        {"overlay_done",
         [](HWND c, const std::wstring&) {
             widgets::SetOverlayDone(
                 c, L"0개가 스캔되었습니다.",
                 L"정밀하게 추가로 스캔하려면 정밀스캔을 누르세요.\n\x1혹시 포맷한 디스크라면 [포맷 "
                 L"복구] 탭에서 복구를 진행하십시오.",
                 L"정밀스캔");
         }},
    };
    for (const Shot& shot : shots) {
        for (int theme : {1, 2}) {
            widgets::ApplyThemePalette(theme);
            shot.set(card, longDetail);
            data->frame = 5;
            SetWindowPos(host->Window(), nullptr, 0, 0, kWidth + 40, CardHeight() + 60,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            host->Redraw();
            testui::Pump(50);
            host->Redraw(); // after a paint that resized the card
            SetWindowPos(host->Window(), nullptr, 0, 0, kWidth + 40, CardHeight() + 60,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            host->Redraw();
            testui::Pump(50);
            testui::SaveScreenshot(host->Window(),
                                   std::string(shot.name) + (theme == 1 ? "_light" : "_dark"));
        }
    }
}

} // namespace
