// Focus and activation, keys, maximising, the stacking order, sizing with a
// minimum, and native views following their host.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/dialog.h"
#include "support/headless.h"

using namespace platform;
using testing_support::HeadlessDesktop;

namespace {

// Records focus and activation messages as "name message".
class Logger : public Window {
public:
    Logger(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
    void OnSetFocus(Window*) override { log_->push_back(name_ + " setfocus"); }
    void OnKillFocus(Window*) override { log_->push_back(name_ + " killfocus"); }
    void OnActivate(UINT state, Window*, BOOL) override {
        log_->push_back(name_ + (state == WA_INACTIVE ? " inactive" : " active"));
    }
    void OnDestroy() override { log_->push_back(name_ + " destroy"); }

private:
    std::vector<std::string>* log_;
    std::string name_;
};

} // namespace

// The main window A has a child C; B is a popup owned by A. Whatever takes
// the focus or the activation away, the window losing it hears so, and it
// moves on: a child's focus to its parent, a popup's activation to its owner.
TEST(WindowStates, FocusAndActivationMoveOnWhenTheirWindowCannotKeepThem) {
    struct Case {
        const char* name;
        bool popup; // act on B (else on C, focused)
        std::function<void(Window&)> action;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"hide child",
         false,
         [](Window& w) { w.ShowWindow(SW_HIDE); },
         {"C killfocus", "A setfocus"}},
        {"disable child",
         false,
         [](Window& w) { w.EnableWindow(FALSE); },
         {"C killfocus", "A setfocus"}},
        {"destroy child",
         false,
         [](Window& w) { w.DestroyWindow(); },
         {"C killfocus", "A setfocus", "C destroy"}},
        {"hide popup",
         true,
         [](Window& w) { w.ShowWindow(SW_HIDE); },
         {"B inactive", "A active", "B killfocus", "A setfocus"}},
        {"minimise popup",
         true,
         [](Window& w) { w.ShowWindow(SW_MINIMIZE); },
         {"B inactive", "A active", "B killfocus", "A setfocus"}},
        {"disable popup",
         true,
         [](Window& w) { w.EnableWindow(FALSE); },
         {"B inactive", "A active", "B killfocus", "A setfocus"}},
        {"destroy popup",
         true,
         [](Window& w) { w.DestroyWindow(); },
         {"B inactive", "A active", "B killfocus", "A setfocus", "B destroy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessDesktop headless;
        Desktop& d = headless.desktop();
        std::vector<std::string> log;
        Scoped<Logger> a(&log, "A");
        ASSERT_TRUE(a.Create(L"", WS_POPUP | WS_VISIBLE, RECT{0, 0, 200, 200}, nullptr, 0));
        Logger child(&log, "C");
        ASSERT_TRUE(child.Create(L"", WS_CHILD | WS_VISIBLE, RECT{10, 10, 50, 50}, &a, 5));
        Logger popup(&log, "B");
        if (c.popup) {
            ASSERT_TRUE(popup.Create(L"", WS_POPUP | WS_VISIBLE, RECT{50, 50, 90, 90}, &a, 0));
            EXPECT_EQ(d.ActiveWindow(), &popup);
            EXPECT_EQ(d.Focus(), &popup);
        } else {
            child.SetFocus();
            EXPECT_EQ(d.Focus(), &child);
        }
        log.clear();
        c.action(c.popup ? static_cast<Window&>(popup) : child);
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(d.ActiveWindow(), &a);
        EXPECT_EQ(d.Focus(), &a);
        EXPECT_EQ(headless.backend().activeWindow, &a);
        log.clear();
        popup.DestroyWindow();
        child.DestroyWindow();
    }
}

// Keys are handled at once, and the caller learns whether pre-translation
// took the key (so one that was not taken may go on to a native view).
TEST(WindowStates, KeyReportsWhetherPreTranslationConsumedIt) {
    HeadlessDesktop headless;
    class Host : public Window {
    public:
        std::vector<UINT> keys;
        BOOL PreTranslateMessage(MSG* msg) override {
            return msg->message == WM_KEYDOWN && msg->wParam == static_cast<WPARAM>(VK_F8);
        }
        void OnKeyDown(UINT key, UINT, UINT) override { keys.push_back(key); }
    };
    Scoped<Host> host;
    ASSERT_TRUE(host.Create(L"", WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 0));
    Desktop& d = headless.desktop();
    EXPECT_TRUE(d.Key(VK_F8, true));
    EXPECT_FALSE(d.Key(VK_F1, true));
    EXPECT_EQ(host.keys, std::vector<UINT>{static_cast<UINT>(VK_F1)});
    bool consumed = false;
    d.KeyInput(host.Handle(), VK_F8, true, [&](bool c) { consumed = c; });
    d.PumpUntilIdle();
    EXPECT_TRUE(consumed);
}

TEST(WindowStates, MaximiseFillsTheWorkAreaAndRestoreReturns) {
    HeadlessDesktop headless; // work area 1280 x 760
    class Sized : public Window {
    public:
        std::vector<UINT> types;
        void OnSize(UINT type, int, int) override { types.push_back(type); }
    };
    Scoped<Sized> w;
    const RECT normal{100, 100, 500, 400};
    ASSERT_TRUE(w.Create(L"", WS_POPUP | WS_VISIBLE, normal, nullptr, 0));
    w.types.clear();

    w.SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE);
    EXPECT_TRUE(w.IsZoomed());
    EXPECT_EQ(w.GetWindowRect(), (RECT{0, 0, 1280, 760}));
    EXPECT_TRUE(w.GetStyle() & WS_MAXIMIZE);
    WINDOWPLACEMENT placement;
    ASSERT_TRUE(w.GetWindowPlacement(&placement));
    EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
    EXPECT_EQ(placement.rcNormalPosition, normal);

    // Minimised and restored, it comes back maximised; restored again, normal.
    w.ShowWindow(SW_MINIMIZE);
    EXPECT_TRUE(w.IsIconic());
    w.ShowWindow(SW_RESTORE);
    EXPECT_TRUE(w.IsZoomed());
    w.ShowWindow(SW_RESTORE);
    EXPECT_FALSE(w.IsZoomed());
    EXPECT_EQ(w.GetWindowRect(), normal);
    std::vector<UINT> expected = {SIZE_MAXIMIZED, SIZE_MINIMIZED, SIZE_MAXIMIZED, SIZE_RESTORED};
    EXPECT_EQ(w.types, expected);
    EXPECT_TRUE(headless.backend().ChangesOf(w.Handle()) & kChangeState);
}

// Topmost windows stay above the others; insert-after puts a window right
// below the one named; owned windows stay above their owner.
TEST(WindowStates, StackingOrderKeepsTopmostAndOwnedWindowsAbove) {
    HeadlessDesktop headless;
    Desktop& d = headless.desktop();
    auto make = [](Window& w, Window* owner) {
        return w.Create(L"", WS_POPUP | WS_VISIBLE, RECT{0, 0, 10, 10}, owner, 0);
    };
    Scoped<Window> a, b, c, tip;
    ASSERT_TRUE(make(a, nullptr) && make(b, nullptr) && make(c, nullptr));
    ASSERT_TRUE(make(tip, nullptr));
    tip.SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_TRUE(tip.GetExStyle() & WS_EX_TOPMOST);
    a.SetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(d.TopLevels(), (std::vector<Window*>{&b, &c, &a, &tip})); // a below the topmost
    c.SetWindowPos(&b, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(d.TopLevels(), (std::vector<Window*>{&c, &b, &a, &tip}));
    Scoped<Window> owned;
    ASSERT_TRUE(make(owned, &c));
    b.SetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    c.SetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(d.TopLevels(), (std::vector<Window*>{&a, &b, &c, &owned, &tip}));
    tip.SetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    c.SetWindowPos(HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(d.TopLevels(), (std::vector<Window*>{&c, &a, &b, &owned, &tip}));
    EXPECT_TRUE(headless.backend().ChangesOf(c.Handle()) & kChangeZOrder);
}

// Sizing by a frame edge goes through WM_SIZING, where the window holds its
// minimum whichever edge is dragged.
TEST(WindowStates, ResizeDragHonoursTheMinimumFromWmSizing) {
    HeadlessDesktop headless;
    Desktop& d = headless.desktop();
    class Framed : public Window {
    public:
        void OnSizing(UINT side, RECT* r) override {
            if (r->Width() < 300) {
                if (side == WMSZ_LEFT || side == WMSZ_TOPLEFT || side == WMSZ_BOTTOMLEFT)
                    r->left = r->right - 300;
                else
                    r->right = r->left + 300;
            }
        }
    };
    Scoped<Framed> w;
    ASSERT_TRUE(
        w.Create(L"", WS_POPUP | WS_VISIBLE | WS_THICKFRAME, RECT{100, 100, 600, 400}, nullptr, 0));
    // The right edge: 4 px of frame at x 596..599.
    d.MouseButton(true, true, POINT{598, 250});
    d.PumpUntilIdle();
    ASSERT_TRUE(d.InMoveSize());
    d.MouseMove(POINT{698, 250});
    EXPECT_EQ(w.GetWindowRect(), (RECT{100, 100, 700, 400}));
    d.MouseMove(POINT{198, 250}); // far too narrow
    EXPECT_EQ(w.GetWindowRect(), (RECT{100, 100, 400, 400}));
    d.MouseButton(true, false, POINT{198, 250});
    EXPECT_FALSE(d.InMoveSize());
    // The left edge keeps the right edge where it is.
    d.MouseButton(true, true, POINT{101, 250});
    d.PumpUntilIdle();
    d.MouseMove(POINT{391, 250});
    EXPECT_EQ(w.GetWindowRect(), (RECT{100, 100, 400, 400}));
    d.MouseButton(true, false, POINT{391, 250});
}

namespace {

class RecordingView : public NativeView {
public:
    explicit RecordingView(std::vector<Placement>* log) : log_(log) {}
    void Place(const Placement& p) override { log_->push_back(p); }

private:
    std::vector<Placement>* log_;
};

class ViewBackend : public HeadlessBackend {
public:
    std::vector<NativeView::Placement> placements;
    std::unique_ptr<NativeView> CreateNativeView(Window*, NativeViewKind) override {
        return std::make_unique<RecordingView>(&placements);
    }
};

} // namespace

// A native view is placed before each wait: inside its top-level window,
// clipped by its ancestors, hidden with them, and it follows the child to a
// new parent.
TEST(WindowStates, NativeViewFollowsItsHostThroughMoveHideAndReparenting) {
    auto owned = std::make_unique<ViewBackend>();
    ViewBackend& backend = *owned;
    Desktop& d = Desktop::Install(std::move(owned));
    {
        Scoped<Window> top, panel, other, view;
        ASSERT_TRUE(top.Create(L"", WS_POPUP | WS_VISIBLE, RECT{100, 100, 500, 400}, nullptr, 0));
        ASSERT_TRUE(panel.Create(L"", WS_CHILD | WS_VISIBLE, RECT{10, 10, 110, 110}, &top, 1));
        ASSERT_TRUE(other.Create(L"", WS_CHILD | WS_VISIBLE, RECT{200, 0, 400, 300}, &top, 2));
        ASSERT_TRUE(view.Create(L"", WS_CHILD | WS_VISIBLE, RECT{50, 50, 150, 150}, &panel, 3));
        view.AttachNativeView(backend.CreateNativeView(&view, NativeViewKind::WebPage));
        auto settle = [&] {
            backend.QueueAction([] {});
            d.RunLoop([&] { return !backend.HasActions(); });
        };
        settle();
        ASSERT_EQ(backend.placements.size(), 1u);
        NativeView::Placement p = backend.placements.back();
        EXPECT_EQ(p.topLevel, top.Handle());
        EXPECT_EQ(p.rect, (RECT{60, 60, 160, 160}));
        EXPECT_EQ(p.visible, (RECT{60, 60, 110, 110})); // the panel ends at 110
        EXPECT_TRUE(p.shown);

        top.MoveWindow(0, 0, 400, 300);
        settle();
        EXPECT_EQ(backend.placements.size(), 1u); // the same place inside the window

        panel.ShowWindow(SW_HIDE);
        settle();
        EXPECT_FALSE(backend.placements.back().shown);
        panel.ShowWindow(SW_SHOW);
        top.ShowWindow(SW_MINIMIZE);
        settle();
        EXPECT_FALSE(backend.placements.back().shown);
        top.ShowWindow(SW_RESTORE);
        settle();
        EXPECT_TRUE(backend.placements.back().shown);

        EXPECT_EQ(view.SetParent(&other), &panel);
        settle();
        p = backend.placements.back();
        EXPECT_EQ(p.rect, (RECT{250, 50, 350, 150}));
        EXPECT_EQ(p.visible, p.rect);
        EXPECT_TRUE(p.shown);
    }
    Desktop::Uninstall();
}
