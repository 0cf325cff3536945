// The image progress bar: its arithmetic and its painting by pixel.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/headless.h"
#include "ui/progress_ctrl_st.h"

using namespace platform;
using namespace ui;
using namespace ui_fixtures;
using testing_support::HeadlessDesktop;

namespace {

// The fill bitmap is a solid kTile and the background is set to kBack, so each pixel that is read
// tells fill from empty.
const COLORREF kTile = RGB(0, 128, 255), kBack = RGB(11, 11, 4);

// A 400 x 300 popup parent holding the bar as child id 350, with range 0 to 100. By default the
// bar sits at (10, 10) and its client area is 100 x 20.
struct Bar {
    HeadlessDesktop headless;
    Dialog parent{Popup(0, 0, 400, 300)};
    CProgressCtrlST bar;
    explicit Bar(DWORD style, RECT r = RECT{10, 10, 110, 30}) {
        parent.CreateModeless();
        bar.Create(L"", WS_CHILD | WS_VISIBLE | style, r, &parent, 350);
        bar.SendMessage(CCM_SETBKCOLOR, 0, kBack);
        bar.SetFillBitmap(Solid(7, 5, kTile), true);
        bar.SetRange(0, 100);
    }
    ~Bar() { parent.DestroyWindow(); }
    // Converts the bar's client coordinates to screen coordinates before reading the headless
    // screen.
    COLORREF At(int clientX, int clientY) {
        POINT p = bar.ClientToScreen(POINT{clientX, clientY});
        return headless.ScreenPixel(p.x, p.y);
    }
};

} // namespace

TEST(ProgressCtrlST, StepsWrapPastTheUpperEnd) {
    Bar b(0);
    b.bar.SetRange(0, 1000);
    b.bar.SetStep(250);
    b.bar.SetPos(0);
    std::vector<int> percents;
    // A step of 250 over 0 to 1000 gives 250, 500, 750 and 1000, then wraps past the end back to
    // 250.
    for (int i = 0; i < 5; ++i) {
        b.bar.StepIt();
        percents.push_back(b.bar.Percent());
    }
    EXPECT_EQ(percents, (std::vector<int>{25, 50, 75, 100, 25}));
    EXPECT_EQ(b.bar.GetPos(), 250);
    EXPECT_EQ(b.bar.SendMessage(PBM_GETPOS), 250); // the control agrees

    // SetPos clamps into the range: 5000 becomes 1000 and -3 becomes 0.
    b.bar.SetPos(5000);
    EXPECT_EQ(b.bar.GetPos(), 1000);
    b.bar.SetPos(-3);
    EXPECT_EQ(b.bar.GetPos(), 0);
    // An empty range, 40 to 40, gives 0 percent and does not divide by zero.
    b.bar.SetRange(40, 40);
    b.bar.SetPos(40);
    EXPECT_EQ(b.bar.Percent(), 0);
}

TEST(ProgressCtrlST, FillStaysTwoPixelsInsideWithABorderAndOneWithout) {
    for (bool border : {false, true}) {
        Bar b(border ? WS_BORDER : 0);
        b.bar.SetPos(100);
        // The fill is inset 2 pixels with a border and 1 without; the pixel just outside the inset
        // on either side stays background.
        int inset = border ? 2 : 1;
        RECT c = b.bar.GetClientRect();
        EXPECT_EQ(b.At(inset, inset), kTile) << border;
        EXPECT_EQ(b.At(c.right - 1 - inset, c.bottom - 1 - inset), kTile) << border;
        EXPECT_EQ(b.At(inset - 1, 5), kBack) << border;
        EXPECT_EQ(b.At(c.right - inset, 5), kBack) << border;
        // With the border style the bar frames itself in black.
        EXPECT_EQ(b.At(0, 5), border ? RGB(0, 0, 0) : kBack) << border;
    }
}

TEST(ProgressCtrlST, HorizontalFillGrowsFromTheLeft) {
    Bar b(0); // client 100 x 20, inner 98 x 18
    b.bar.SetPos(50);
    // Half of the 98-pixel inner width is 49 columns, x 1 to 49, so column 49 is fill and column
    // 50 is background.
    EXPECT_EQ(b.At(1 + 48, 5), kTile);
    EXPECT_EQ(b.At(1 + 49, 5), kBack);
    b.bar.SetPos(0);
    EXPECT_EQ(b.At(1, 5), kBack);
}

TEST(ProgressCtrlST, VerticalTilePatternIsAnchoredAtTheFillsTop) {
    Bar b(PBS_VERTICAL, RECT{10, 10, 30, 62}); // inner 18 x 50
    auto striped = std::make_unique<Bitmap>(1, 2);
    striped->SetPixel(0, 0, ArgbFromColor(RGB(255, 0, 0)));
    striped->SetPixel(0, 1, ArgbFromColor(RGB(0, 0, 255)));
    b.bar.SetFillBitmap(std::move(striped), true);
    for (int pos : {50, 51}) {
        b.bar.SetPos(pos);
        // height is 50 * pos / 100 truncated: 25 for pos 50 and 25 for pos 51 (25.5). That gives
        // top = 26 both times, so the red first row of the tile must start exactly at the fill's
        // top.
        int height = static_cast<int>(50 * pos / 100.0);
        int top = 1 + 50 - height;
        EXPECT_EQ(b.At(5, top), RGB(255, 0, 0)) << pos;
        EXPECT_EQ(b.At(5, top + 1), RGB(0, 0, 255)) << pos;
        EXPECT_EQ(b.At(5, top - 1), kBack) << pos;
    }
}

TEST(ProgressCtrlST, PercentCaptionInItsColour) {
    Bar b(0, RECT{10, 10, 110, 40});
    b.bar.SetPercentTextColor(RGB(255, 255, 250));
    b.bar.ShowPercentText(true);
    b.bar.SetPos(0);
    auto screen = b.headless.Screenshot();
    // The near-white caption colour must appear inside the bar even at position 0.
    EXPECT_TRUE(AnyPixel(*screen, b.bar.GetWindowRect(), RGB(255, 255, 250)));
    b.bar.ShowPercentText(false);
    // The repaint is forced so the next screenshot reflects the hidden caption.
    b.bar.Invalidate();
    screen = b.headless.Screenshot();
    EXPECT_FALSE(AnyPixel(*screen, b.bar.GetWindowRect(), RGB(255, 255, 250)));
}

TEST(ProgressCtrlST, WithoutAFillBitmapThePlainControlPaints) {
    Bar b(0);
    b.bar.SetFillBitmap(nullptr, true);
    // A bitmap with no size returns 1 and is not taken, so the bar still has no fill bitmap and
    // paints the system highlight colour.
    EXPECT_EQ(b.bar.SetFillBitmap(std::make_unique<Bitmap>(), true), 1); // no size: refused
    b.bar.SetPos(100);
    EXPECT_EQ(b.At(50, 10), GetSysColor(COLOR_HIGHLIGHT));
}
