// The skin button on the headless desktop: faces by pixel, links by the
// recorded shell opens, notifications by the parent's commands.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/headless.h"
#include "ui/skin_button.h"

using namespace platform;
using namespace ui;
using namespace ui_fixtures;
using testing_support::HeadlessDesktop;

namespace {

// Three distinct face colours, so the pixel at (25, 25) shows which face is drawn.
const COLORREF kNormal = RGB(10, 20, 30), kDown = RGB(200, 0, 0), kOver = RGB(0, 200, 0);

// Records the control id (the low word of wParam) of each WM_COMMAND the parent gets; this is how
// the tests count clicks.
class Parent : public Dialog {
public:
    Parent() : Dialog(Popup(0, 0, 300, 200)) {}
    std::vector<UINT> commands;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        commands.push_back(LOWORD(wParam));
        return Dialog::OnCommand(wParam, lParam);
    }
};

struct Fixture {
    HeadlessDesktop headless;
    Parent parent;
    CxSkinButton button;
    // The button is 40 x 30 at (20, 20) with id 201, the same size as its face bitmaps. The hover
    // face is supplied only when over is true.
    explicit Fixture(DWORD style = WS_CHILD | WS_VISIBLE, bool over = false) {
        parent.CreateModeless();
        button.Create(L"", style, RECT{20, 20, 60, 50}, &parent, 201);
        button.SetBitmaps(Solid(40, 30, kNormal), Solid(40, 30, kDown),
                          over ? Solid(40, 30, kOver) : nullptr);
        // Pumping lets the first paint finish before any pixel is read.
        desktop().PumpUntilIdle();
    }
    ~Fixture() { parent.DestroyWindow(); }
    Desktop& desktop() { return headless.desktop(); }
    // The parent sits at the screen origin, so (25, 25) is inside the button in screen coordinates
    // too.
    COLORREF Face() { return headless.ScreenPixel(25, 25); }
};

} // namespace

TEST(SkinButton, LinkSemicolonsBecomeAmpersands) {
    Fixture f;
    // Each semicolon becomes an ampersand, including the last one with nothing after it.
    f.button.SetLinkUrl("http://example.org/a?x=1;y=2;z");
    EXPECT_EQ(f.button.GetLinkUrl(), L"http://example.org/a?x=1&y=2&z");
}

TEST(SkinButton, PressOpensTheLinkEvenWhenReleasedOutsideAndDoubleClickOpensTwice) {
    Fixture f;
    f.button.SetLinkUrl("http://example.org/pay");
    Desktop& d = f.desktop();
    // The press alone opens the link, before any release.
    d.MouseButton(true, true, POINT{30, 30});
    d.PumpUntilIdle();
    EXPECT_EQ(f.headless.backend().shellOpens,
              std::vector<std::wstring>{L"http://example.org/pay"});
    EXPECT_EQ(f.Face(), kDown);
    d.MouseMove(POINT{200, 150});
    d.PumpUntilIdle();
    EXPECT_EQ(f.Face(), kNormal); // the pushed face follows the cursor out
    d.MouseButton(true, false, POINT{200, 150});
    d.PumpUntilIdle();
    // A release away from the button sends the parent no command.
    EXPECT_TRUE(f.parent.commands.empty()); // released outside: no click

    // A double click is two presses, each opening the link again, which makes 3 opens in all.
    d.DoubleClick(POINT{30, 30});
    d.PumpUntilIdle();
    EXPECT_EQ(f.headless.backend().shellOpens.size(), 3u);
    // Both presses end over the button: two clicks.
    EXPECT_EQ(f.parent.commands, (std::vector<UINT>{201, 201}));
}

TEST(SkinButton, HoverFaceOnlyWithAnOverFace) {
    for (bool withOver : {false, true}) {
        Fixture f(WS_CHILD | WS_VISIBLE, withOver);
        f.desktop().MouseMove(POINT{30, 30});
        f.desktop().PumpUntilIdle();
        // IsHover turns true with or without a hover face; only the drawn face differs.
        EXPECT_TRUE(f.button.IsHover());
        EXPECT_EQ(f.Face(), withOver ? kOver : kNormal);
        f.desktop().MouseMove(POINT{200, 150});
        f.desktop().PumpUntilIdle();
        EXPECT_FALSE(f.button.IsHover());
        EXPECT_EQ(f.Face(), kNormal);
    }
}

TEST(SkinButton, DisabledShowsTheNormalFaceWithAnEmbossedGreyCaption) {
    Fixture f;
    f.button.SetWindowText(L"WWW");
    f.button.EnableWindow(FALSE);
    auto screen = f.headless.Screenshot();
    RECT area{20, 20, 60, 50};
    // (21, 21) is the corner, away from the caption, and shows the normal face even though the
    // button is disabled.
    EXPECT_EQ(screen->PixelColor(21, 21), kNormal);
    // The embossed caption uses both the highlight and the grey text colours, and never the normal
    // button text colour.
    EXPECT_TRUE(AnyPixel(*screen, area, GetSysColor(COLOR_BTNHIGHLIGHT)));
    EXPECT_TRUE(AnyPixel(*screen, area, GetSysColor(COLOR_GRAYTEXT)));
    EXPECT_FALSE(AnyPixel(*screen, area, GetSysColor(COLOR_BTNTEXT)));
}

TEST(SkinButton, BlinkAlternatesEmptyAndCaptionEvery500MsStartingEmpty) {
    Fixture f;
    f.button.SetWindowText(L"news");
    f.button.SetBlink(true);
    std::vector<std::wstring> seen;
    for (int i = 0; i < 4; ++i) {
        // Each 500 ms tick toggles the caption, and the first tick empties it.
        f.desktop().AdvanceTime(500);
        seen.push_back(f.button.GetWindowText());
    }
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"", L"news", L"", L"news"}));
    // A fifth tick leaves the caption empty; turning blink off must still bring back "news" and
    // remove the timer.
    f.desktop().AdvanceTime(500);
    f.button.SetBlink(false);
    EXPECT_EQ(f.button.GetWindowText(), L"news");
    EXPECT_FALSE(f.desktop().HasTimer(&f.button, CxSkinButton::kBlinkTimer));
}

TEST(SkinButton, RegionFromMaskRunsEndAtTheMasksWidth) {
    const COLORREF key = CxSkinButton::kMaskKey;
    // The whole mask is the key colour to start with, which counts as outside the region.
    Bitmap mask(5, 2, ArgbFromColor(key));
    // bottom row: an opaque run reaching the last column; top row: the last column alone
    for (int x = 2; x < 5; ++x)
        mask.SetPixel(x, 1, 0xFF000000u);
    mask.SetPixel(4, 0, 0xFF000000u);
    mask.SetPixel(0, 0, 0xFF000000u);
    auto region = CxSkinButton::RegionFromMask(mask);
    // Rows come bottom row first, and within a row left to right. The top row gives two separate
    // runs, and a run that reaches the last column ends at the mask width, 5, as an exclusive
    // right edge.
    std::vector<RECT> expected = {{2, 1, 5, 2}, {0, 0, 1, 1}, {4, 0, 5, 1}};
    EXPECT_EQ(region->Rects(), expected);
    // A mask made only of the key colour gives an empty region.
    EXPECT_TRUE(CxSkinButton::RegionFromMask(Bitmap(3, 3, ArgbFromColor(key)))->IsEmpty());
}

TEST(SkinButton, MaskShapesTheButtonAndShowsTheFaceOnlyWhereBlack) {
    Fixture f;
    auto mask = Solid(40, 30, RGB(255, 255, 255));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x)
            mask->SetPixel(x, y, 0xFF000000u); // black left half
    // Magenta (the region key) is white in colour terms only for the shape:
    auto shape = CxSkinButton::RegionFromMask(*mask, RGB(255, 255, 255));
    // The mask is given to the button as well, so the face is drawn only where the mask is black.
    f.button.SetBitmaps(Solid(40, 30, kNormal), Solid(40, 30, kDown), nullptr, nullptr, nullptr,
                        std::move(mask), 0);
    f.button.SetWindowRgn(std::move(shape), TRUE);
    auto screen = f.headless.Screenshot();
    EXPECT_EQ(screen->PixelColor(25, 25), kNormal);                    // black: the face
    // x 50 lies in the right half, outside the shape, so it shows the parent's background and
    // hit-testing there goes to the parent.
    EXPECT_EQ(screen->PixelColor(50, 25), GetSysColor(COLOR_BTNFACE)); // outside the shape
    EXPECT_EQ(f.desktop().WindowFromPoint(POINT{25, 25}), &f.button);
    EXPECT_EQ(f.desktop().WindowFromPoint(POINT{50, 25}), &f.parent);
}

TEST(SkinButton, ModeComesFromTheStyleAndPushButtonsIgnoreChecks) {
    Fixture owner;
    CxSkinButton ownerDrawn, plain;
    ownerDrawn.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, RECT{100, 20, 140, 50},
                      &owner.parent, 9);
    EXPECT_EQ(ownerDrawn.Mode(), 2); // 11 & 3 == 3
    // The plain push button has mode 0 and ignores BM_SETCHECK; the owner-drawn button keeps the
    // check.
    EXPECT_EQ(owner.button.Mode(), 0);
    owner.button.SendMessage(BM_SETCHECK, BST_CHECKED);
    EXPECT_EQ(owner.button.SendMessage(BM_GETCHECK), BST_UNCHECKED);
    ownerDrawn.SendMessage(BM_SETCHECK, BST_CHECKED);
    EXPECT_EQ(ownerDrawn.SendMessage(BM_GETCHECK), BST_CHECKED);
}

TEST(SkinButton, RadioButtonUnchecksTheOthersOfItsGroup) {
    Fixture f;
    CxSkinButton a, b, c, other;
    DWORD radio = WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON;
    // WS_GROUP on a starts a group of a, b and c, and WS_GROUP on other starts a new group.
    // Checking b therefore clears a and c but leaves other checked.
    a.Create(L"", radio | WS_GROUP, RECT{0, 60, 10, 70}, &f.parent, 1);
    b.Create(L"", radio, RECT{20, 60, 30, 70}, &f.parent, 2);
    c.Create(L"", radio, RECT{40, 60, 50, 70}, &f.parent, 3);
    other.Create(L"", radio | WS_GROUP, RECT{60, 60, 70, 70}, &f.parent, 4);
    // An auto radio button has mode 4.
    EXPECT_EQ(a.Mode(), 4);
    for (CxSkinButton* w : {&a, &c, &other})
        w->SendMessage(BM_SETCHECK, BST_CHECKED);
    f.desktop().PumpUntilIdle();
    b.SendMessage(BM_SETCHECK, BST_CHECKED);
    f.desktop().PumpUntilIdle();
    EXPECT_EQ(a.SendMessage(BM_GETCHECK), BST_UNCHECKED);
    EXPECT_EQ(b.SendMessage(BM_GETCHECK), BST_CHECKED);
    EXPECT_EQ(c.SendMessage(BM_GETCHECK), BST_UNCHECKED);
    EXPECT_EQ(other.SendMessage(BM_GETCHECK), BST_CHECKED);
}

TEST(SkinButton, TooltipTextIsKeptPerButton) {
    Fixture f;
    f.button.SetTipText(L"first");
    f.button.SetTipText(L"second");
    ASSERT_NE(f.button.ToolTip(), nullptr);
    // The second SetTipText replaces the first for this button, and setting a tip leaves the
    // tooltip active.
    EXPECT_EQ(f.button.ToolTip()->GetText(&f.button), L"second");
    EXPECT_TRUE(f.button.ToolTip()->IsActive());
}
