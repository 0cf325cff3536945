// The translucent image window and its colour-keyed companion.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "platform/button.h"
#include "support/headless.h"
#include "ui/translucent_dialog.h"

using namespace platform;
using namespace ui;
using namespace ui_fixtures;
using testing_support::HeadlessDesktop;

namespace {

// The companion's colour key: companion pixels of this colour are not drawn, so the image window
// beneath them shows and takes the mouse.
const COLORREF kGreen = RGB(0, 255, 0);

// A companion that logs its OK, its end and its DestroyContent, so tests can check the order in
// which the pair closes.
class TestCompanion : public CStandardDialog {
public:
    TestCompanion(Window* parent, std::vector<std::string>* log)
        : CStandardDialog(Popup(0, 0, 10, 10), kGreen, parent), log_(log) {}
    BOOL OnInitDialog() override {
        CStandardDialog::OnInitDialog();
        // The OK button covers companion client (10, 10) to (60, 40). Clicks on it end the
        // companion, and it paints RGB(240, 240, 240).
        button.Create(L"OK", WS_CHILD | WS_VISIBLE, RECT{10, 10, 60, 40}, this, IDOK);
        return TRUE;
    }
    void OnOK() override {
        log_->push_back("companion OK");
        CStandardDialog::OnOK();
        // This entry is written after the base OnOK returns, so log entries between "companion OK"
        // and this one come from work done inside that call.
        log_->push_back("companion ended");
    }
    void DestroyContent() override { log_->push_back("destroy content"); }
    Button button;

private:
    std::vector<std::string>* log_;
};

// An image with an opaque red body and a transparent right-hand strip.
std::unique_ptr<Bitmap> Image(int w, int h) {
    // 0xFFFF0000 is opaque red. hasAlpha makes per-pixel alpha count, and the last 20 columns are
    // set to 0, which is fully transparent.
    auto image = std::make_unique<Bitmap>(w, h, 0xFFFF0000u);
    image->hasAlpha = true;
    for (int y = 0; y < h; ++y)
        for (int x = w - 20; x < w; ++x)
            image->SetPixel(x, y, 0);
    return image;
}

// A captioned template with a modal frame. Its position (11, 22) is used only when centring is
// turned off.
DialogTemplate Captioned() {
    DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
    t.exStyle = WS_EX_APPWINDOW;
    t.x = 11;
    t.y = 22;
    return t;
}

class Translucent : public CTranslucentDialog {
public:
    Translucent(std::unique_ptr<Bitmap> image, std::vector<std::string>* log, bool companion = true)
        : CTranslucentDialog(Captioned(), std::move(image), nullptr), log_(log),
          withCompanion_(companion) {}
    // Returns no companion when the window was built without one; otherwise it returns a
    // TestCompanion linked back to this window through SetImageWindow.
    CStandardDialog* CreateCompanion() override {
        if (!withCompanion_)
            return nullptr;
        auto* c = new TestCompanion(this, log_);
        c->SetImageWindow(this);
        return c;
    }
    void InitLayeredChildren() override { log_->push_back("init children"); }
    void OnClose() override {
        log_->push_back("image window closes");
        CTranslucentDialog::OnClose();
    }

private:
    std::vector<std::string>* log_;
    bool withCompanion_;
};

} // namespace

TEST(TranslucentDialog, ImageSizedWindowCentredByItsFramedSizeWithTheCompanionOnItsClientArea) {
    HeadlessDesktop headless; // work area 1280 x 760
    std::vector<std::string> log;
    Scoped<Translucent> dialog(Image(200, 100), &log);
    ASSERT_TRUE(dialog.CreateModeless());
    // The caption and modal frame add 6 x 26: centred as 206 x 126.
    RECT r = dialog.GetWindowRect();
    // The work area is 1280 x 760. Left = (1280 - 206) / 2 = 537 and top = (760 - 126) / 2 = 317,
    // and the window keeps the image size of 200 x 100.
    EXPECT_EQ(r, (RECT{537, 317, 737, 417}));
    // The frame the window keeps from its modal-frame style insets the companion.
    EXPECT_EQ(dialog.Companion()->GetWindowRect(), (RECT{540, 320, 734, 414}));
    EXPECT_EQ(log, std::vector<std::string>{"init children"});

    dialog.MoveWindow(100, 50, 200, 100);
    // After the move the companion follows with the same 3-pixel inset.
    EXPECT_EQ(dialog.Companion()->GetWindowRect(), (RECT{103, 53, 297, 147}));
    dialog.DestroyWindow();
}

TEST(TranslucentDialog, WithoutCentringThePositionComesFromTheTemplate) {
    HeadlessDesktop headless;
    std::vector<std::string> log;
    Scoped<Translucent> dialog(Image(120, 80), &log, false);
    dialog.SetCentred(false);
    ASSERT_TRUE(dialog.CreateModeless());
    // The template's (11, 22) is used with the image size of 120 x 80.
    EXPECT_EQ(dialog.GetWindowRect(), (RECT{11, 22, 131, 102}));
    EXPECT_EQ(dialog.Companion(), nullptr);
    dialog.DestroyWindow();
}

TEST(TranslucentDialog, RendersTheImageAndPassesTransparentPixelsThrough) {
    HeadlessDesktop headless;
    std::vector<std::string> log;
    Scoped<Translucent> dialog(Image(200, 100), &log);
    ASSERT_TRUE(dialog.CreateModeless());
    headless.desktop().PumpUntilIdle();
    auto screen = headless.Screenshot();
    // Red image through the companion's green key; its button drawn on top.
    EXPECT_EQ(screen->PixelColor(600, 400), RGB(255, 0, 0));
    // Companion client (20, 20) is on the OK button.
    EXPECT_EQ(screen->PixelColor(540 + 20, 320 + 20), RGB(240, 240, 240));
    // The transparent strip shows the desktop and lets the mouse through.
    EXPECT_EQ(screen->PixelColor(730, 360), headless.backend().options().background);
    EXPECT_EQ(headless.desktop().WindowFromPoint(POINT{730, 360}), nullptr);
    dialog.DestroyWindow();
}

TEST(TranslucentDialog, PressOnTheKeyColourMovesThePairAndPressOnAControlDoesNot) {
    HeadlessDesktop headless;
    Desktop& d = headless.desktop();
    std::vector<std::string> log;
    Scoped<Translucent> dialog(Image(200, 100), &log);
    ASSERT_TRUE(dialog.CreateModeless());
    d.PumpUntilIdle();

    // (640, 380) is key colour on the companion, so the hit falls through to the image window.
    EXPECT_EQ(d.WindowFromPoint(POINT{640, 380}), &dialog); // key colour: through the companion
    d.MouseButton(true, true, POINT{640, 380});
    d.PumpUntilIdle();
    d.MouseMove(POINT{670, 400});
    d.MouseButton(true, false, POINT{670, 400});
    d.PumpUntilIdle();
    // The drag moves the pair by (30, 20): 537 becomes 567 and 317 becomes 337, and the companion
    // moves with it.
    EXPECT_EQ(dialog.GetWindowRect(), (RECT{567, 337, 767, 437}));
    EXPECT_EQ(dialog.Companion()->GetWindowRect(), (RECT{570, 340, 764, 434}));

    // The button of the companion takes the press; nothing moves.
    POINT onButton{570 + 20, 340 + 20};
    d.MouseButton(true, true, onButton);
    d.MouseMove(POINT{onButton.x + 5, onButton.y + 5});
    d.PumpUntilIdle();
    EXPECT_EQ(dialog.GetWindowRect(), (RECT{567, 337, 767, 437}));
    d.MouseButton(true, false, POINT{onButton.x + 5, onButton.y + 5});
    d.PumpUntilIdle();
    // The release on the button counts as a click on OK, which ends the companion.
    EXPECT_EQ(log.back(), "companion ended");
    dialog.DestroyWindow();
}

TEST(TranslucentDialog, CompanionOkClosesTheImageWindowFirstAndEndsTheModalRun) {
    HeadlessDesktop headless;
    std::vector<std::string> log;
    Scoped<Translucent> dialog(Image(200, 100), &log);
    // The queued click runs inside the modal loop and presses the companion's OK button.
    headless.backend().QueueAction([&] { headless.desktop().Click(POINT{540 + 20, 320 + 20}); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // On destruction the companion is closed too, and its cancel asks its
    // partner to close once more, which changes nothing.
    std::vector<std::string> expected = {"init children",       "companion OK",
                                         "image window closes", "companion ended",
                                         "destroy content",     "image window closes"};
    EXPECT_EQ(log, expected);
    // After destruction the window no longer holds a companion.
    EXPECT_EQ(dialog.Companion(), nullptr);
}

TEST(TranslucentDialog, LayeredChildrenAreDrawnOverTheImageUnlessSuspended) {
    HeadlessDesktop headless;
    std::vector<std::string> log;
    class Dot : public LayeredChild {
    public:
        void Render(Canvas& g) override { g.FillRect(RECT{0, 0, 5, 5}, RGB(0, 0, 255)); }
    } dot;
    Scoped<Translucent> dialog(Image(200, 100), &log, false);
    ASSERT_TRUE(dialog.CreateModeless());
    // (538, 318) is image pixel (1, 1), red before any child is drawn.
    EXPECT_EQ(headless.ScreenPixel(538, 318), RGB(255, 0, 0));
    dialog.AddLayeredChild(&dot);
    dialog.SuspendRender();
    dot.Invalidate();
    // While rendering is suspended, invalidating the child does not redraw; ResumeRender draws the
    // pending change.
    EXPECT_EQ(headless.ScreenPixel(538, 318), RGB(255, 0, 0));
    dialog.ResumeRender();
    EXPECT_EQ(headless.ScreenPixel(538, 318), RGB(0, 0, 255));
    dialog.RemoveLayeredChild(&dot);
    // Removing the child clears its listener.
    EXPECT_EQ(dot.listener, nullptr);
    // The layer is redrawn explicitly, this time without the dot.
    dialog.RenderLayer();
    EXPECT_EQ(headless.ScreenPixel(538, 318), RGB(255, 0, 0));
    dialog.DestroyWindow();
}
