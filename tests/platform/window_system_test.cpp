// The window system on the headless desktop: messages, modal loops,
// controls, layered windows, input routing, timers and scripted dialogs.

#include <gtest/gtest.h>

#include <vector>

#include "platform/button.h"
#include "platform/dialog.h"
#include "support/headless.h"

using namespace platform;
using testing_support::HeadlessDesktop;

namespace {

// Builds a visible popup dialog template at (x, y), w by h in size; the tests pass it to the
// Scoped dialog constructors.
DialogTemplate Popup(int x, int y, int w, int h) {
    DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE;
    t.x = x;
    t.y = y;
    t.cx = w;
    t.cy = h;
    return t;
}

// A dialog that records its commands and may run another dialog inside one.
class Recorder : public Dialog {
public:
    using Dialog::Dialog;
    // May stay null. When set, every command id is logged as "command N" before it is dispatched,
    // ids below 100 such as IDOK (1) and IDCANCEL (2) included.
    std::vector<std::string>* log = nullptr;
    std::function<void(UINT)> onCommand;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        UINT id = LOWORD(wParam);
        if (log)
            log->push_back("command " + std::to_string(id));
        // Only ids of 100 and up go to onCommand and count as handled. Lower ids fall through to
        // Dialog::OnCommand, which the nested-loop test needs for OK and Escape to end its
        // dialogs.
        if (onCommand && id >= 100) {
            onCommand(id);
            return TRUE;
        }
        return Dialog::OnCommand(wParam, lParam);
    }
};

} // namespace

TEST(WindowSystem, NestedModalLoopsReturnInOrderAndTheOuterDialogGoesOn) {
    HeadlessDesktop headless;
    auto& backend = headless.backend();
    std::vector<std::string> log;

    Scoped<Recorder> outer(Popup(100, 100, 300, 200));
    outer.log = &log;
    Scoped<Recorder> inner(Popup(50, 50, 100, 80), &outer); // at (150, 150) on the screen
    inner.log = &log;
    Scoped<Button> innerOk;
    // The inner DoModal runs inside the outer's command handler, so its loop nests within the
    // outer one and "inner returned" is logged only once the inner loop has ended.
    outer.onCommand = [&](UINT) {
        log.push_back("inner begins");
        intptr_t result = inner.DoModal();
        log.push_back("inner returned " + std::to_string(result));
    };
    // The outer dialog is busy in a handler while the inner one runs.
    backend.QueueAction([&] { outer.PostMessage(WM_COMMAND, 100); });
    // The queued actions run in order from whichever loop is waiting. After the post of command
    // 100 starts the inner loop, this one finds the owner disabled while its modal child runs.
    backend.QueueAction([&] { EXPECT_FALSE(outer.IsWindowEnabled()); });
    backend.QueueAction([&] {
        // The OK button has id IDOK (1) and spans 10..60 by 10..40 inside inner, which sits at
        // (150, 150), so the click at (170, 170) lands at (20, 20) on the button.
        ASSERT_TRUE(
            innerOk.Create(L"OK", WS_CHILD | WS_VISIBLE, RECT{10, 10, 60, 40}, &inner, IDOK));
    });
    backend.QueueAction([&] { headless.desktop().Click(POINT{150 + 20, 150 + 20}); });
    // By now the inner loop has returned 1 and the outer dialog, enabled again, is still pumping
    // its own loop.
    backend.QueueAction([&] {
        EXPECT_TRUE(outer.IsWindowEnabled());
        log.push_back("outer still runs");
    });
    // Escape reaches the outer dialog as command 2, which ends it with IDCANCEL.
    backend.QueueAction([&] { headless.desktop().Key(VK_ESCAPE, true); });

    intptr_t result = outer.DoModal();
    EXPECT_EQ(result, IDCANCEL);
    std::vector<std::string> expected = {"command 100",      "inner begins",     "command 1",
                                         "inner returned 1", "outer still runs", "command 2"};
    EXPECT_EQ(log, expected);
    // Both dialogs are destroyed by the time DoModal returns, not only at scope exit.
    EXPECT_FALSE(outer.IsWindow());
    EXPECT_FALSE(inner.IsWindow());
}

TEST(WindowSystem, ModalDialogDisablesItsOwnerAndALoopWithNothingLeftEnds) {
    HeadlessDesktop headless;
    Scoped<Recorder> owner(Popup(0, 0, 200, 200));
    ASSERT_TRUE(owner.CreateModeless());
    Scoped<Recorder> modal(Popup(10, 10, 50, 50), &owner);
    bool ownerDisabled = false;
    // Runs inside the modal loop and records that the owner was disabled while the dialog was up.
    headless.backend().QueueAction([&] { ownerDisabled = !owner.IsWindowEnabled(); });
    // Nothing ends the modal dialog: the loop reports it instead of hanging.
    EXPECT_EQ(modal.DoModal(), -1);
    EXPECT_TRUE(ownerDisabled);
    // The owner is enabled again even though the loop ended with -1 rather than through EndDialog.
    EXPECT_TRUE(owner.IsWindowEnabled());
    // The owner was created modeless, so it is destroyed here explicitly.
    owner.DestroyWindow();
}

TEST(WindowSystem, PushButtonClicksOnlyWhenReleasedOverIt) {
    HeadlessDesktop headless;
    Desktop& d = headless.desktop();
    std::vector<std::string> log;
    Scoped<Recorder> dialog(Popup(0, 0, 200, 100));
    dialog.log = &log;
    ASSERT_TRUE(dialog.CreateModeless());
    Scoped<Button> button;
    ASSERT_TRUE(button.Create(L"Go", WS_CHILD | WS_VISIBLE, RECT{10, 10, 90, 40}, &dialog, 42));
    d.PumpUntilIdle();

    // (20, 20) lies inside the button's rect 10..90 by 10..40, so the press gives it the capture
    // and the pushed state.
    d.MouseButton(true, true, POINT{20, 20});
    d.PumpUntilIdle();
    EXPECT_EQ(Window::GetCapture(), &button);
    EXPECT_TRUE(button.GetState() & BST_PUSHED);
    d.MouseMove(POINT{150, 80}); // out: the pushed state follows
    d.PumpUntilIdle();
    EXPECT_FALSE(button.GetState() & BST_PUSHED);
    d.MouseMove(POINT{30, 25});
    d.PumpUntilIdle();
    EXPECT_TRUE(button.GetState() & BST_PUSHED);
    // The release comes back inside the button, so the dialog gets command 42 and the capture is
    // released.
    d.MouseButton(true, false, POINT{30, 25});
    d.PumpUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"command 42"});
    EXPECT_EQ(Window::GetCapture(), nullptr);

    // Press and release go through with no pump between them; the release is outside, so no second
    // command appears and the log keeps one entry.
    d.MouseButton(true, true, POINT{20, 20});
    d.MouseButton(true, false, POINT{150, 80}); // released outside
    d.PumpUntilIdle();
    EXPECT_EQ(log.size(), 1u);
    dialog.DestroyWindow();
}

TEST(WindowSystem, ColorKeyAndAlphaPixelsAreSeeThroughAndLetTheMouseThrough) {
    HeadlessDesktop headless;
    Desktop& d = headless.desktop();
    std::vector<std::string> log;

    Scoped<Recorder> below(Popup(0, 0, 300, 300));
    below.log = &log;
    ASSERT_TRUE(below.CreateModeless());
    Scoped<Button> target;
    ASSERT_TRUE(target.Create(L"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 300, 300}, &below, 7));

    // A colour-keyed window above it, painted green with a red square.
    class Keyed : public Dialog {
    public:
        using Dialog::Dialog;
        // The background brush is the same green as the colour key, so everything but the red 20
        // by 20 square becomes see-through.
        const COLORREF* OnCtlColor(Canvas&, Window*, UINT) override { return &green; }
        void OnPaint() override { BeginPaint()->FillRect(RECT{0, 0, 20, 20}, RGB(255, 0, 0)); }
        COLORREF green = RGB(0, 255, 0);
    };
    Scoped<Keyed> keyed(Popup(50, 50, 100, 100));
    ASSERT_TRUE(keyed.CreateModeless());
    keyed.ModifyStyleEx(0, WS_EX_LAYERED);
    keyed.SetLayeredWindowAttributes(RGB(0, 255, 0), 0, LWA_COLORKEY);

    // A per-pixel-alpha window: left half opaque blue, right half transparent.
    Scoped<Dialog> alpha(Popup(200, 50, 40, 40));
    ASSERT_TRUE(alpha.CreateModeless());
    alpha.ModifyStyleEx(0, WS_EX_LAYERED);
    // The right 20 columns keep the initial 0 and are fully transparent.
    Bitmap image(40, 40, 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 20; ++x)
            image.SetPixel(x, y, 0xFF0000FFu);
    alpha.UpdateLayeredWindow(nullptr, nullptr, image, nullptr, 0, nullptr, ULW_ALPHA);
    d.PumpUntilIdle();

    // (55, 55) is (5, 5) inside the keyed window at (50, 50), within its red square; (100, 100) is
    // (50, 50) there, on the key colour, so the button below shows through.
    EXPECT_EQ(headless.ScreenPixel(55, 55), RGB(255, 0, 0));       // the keyed window's red
    EXPECT_EQ(headless.ScreenPixel(100, 100), RGB(240, 240, 240)); // key colour: the button below
    // The alpha window starts at x 200: x 205 falls in its opaque left half, x 230 in the
    // transparent right half.
    EXPECT_EQ(headless.ScreenPixel(205, 60), RGB(0, 0, 255));
    EXPECT_EQ(headless.ScreenPixel(230, 60), RGB(240, 240, 240));

    // Hit testing follows the same pixels as drawing: see-through points go to the button
    // underneath.
    EXPECT_EQ(d.WindowFromPoint(POINT{55, 55}), &keyed);
    EXPECT_EQ(d.WindowFromPoint(POINT{100, 100}), &target);
    EXPECT_EQ(d.WindowFromPoint(POINT{205, 60}), &alpha);
    EXPECT_EQ(d.WindowFromPoint(POINT{230, 60}), &target);
    // A click on the key colour reaches the button below, which reports its id 7 to its dialog.
    d.Click(POINT{100, 100});
    d.PumpUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"command 7"});
}

TEST(WindowSystem, TimersFireAsTheScriptedClockMoves) {
    HeadlessDesktop headless;
    class Ticker : public Window {
    public:
        int ticks = 0;
        void OnTimer(UINT id) override {
            if (id == 5)
                ++ticks;
        }
    } ticker;
    ASSERT_TRUE(ticker.Create(L"", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    // Period 500 ms on the scripted clock, which only moves through AdvanceTime here.
    ticker.SetTimer(5, 500);
    headless.desktop().AdvanceTime(499);
    EXPECT_EQ(ticker.ticks, 0);
    // The clock is now at 2000 ms, so the timer has fired at 500, 1000, 1500 and 2000, four times.
    headless.desktop().AdvanceTime(1501);
    EXPECT_EQ(ticker.ticks, 4);
    ticker.KillTimer(5);
    // After KillTimer no further ticks arrive, however far the clock moves.
    headless.desktop().AdvanceTime(5000);
    EXPECT_EQ(ticker.ticks, 4);
    ticker.DestroyWindow();
}

TEST(WindowSystem, MessageBoxesAndMenusAreAnsweredFromTheScriptAndRecorded) {
    HeadlessDesktop headless;
    auto& backend = headless.backend();
    // The scripted answer serves one box. The test expects the later ones to take their default
    // button: Cancel under MB_DEFBUTTON2, OK for MB_OK.
    backend.AnswerMessageBox(IDOK);
    EXPECT_EQ(MessageBox(nullptr, L"sure?", L"title", MB_OKCANCEL), IDOK);
    EXPECT_EQ(MessageBox(nullptr, L"really?", L"title", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    EXPECT_EQ(MessageBox(nullptr, L"done", L"info", MB_OK), IDOK);
    // Every box is recorded, the scripted and the defaulted ones alike.
    ASSERT_EQ(backend.messageBoxes.size(), 3u);
    EXPECT_EQ(backend.messageBoxes[1].text, L"really?");
    EXPECT_EQ(backend.messageBoxes[1].style, MB_OKCANCEL | MB_DEFBUTTON2);

    Window owner;
    ASSERT_TRUE(owner.Create(L"", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    Menu menu;
    menu.AppendMenu(MF_STRING, 2035, L"relaunch");
    menu.AppendMenu(MF_STRING | MF_CHECKED, 2039, L"auto start");
    // The choice answers only the next TrackPopupMenu; the second call finds none and returns 0.
    backend.ChooseMenuItem(2039);
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 40, 50, &owner), 2039u);
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 40, 50, &owner), 0u); // nobody chose
    // Each tracked menu is recorded with its position and its items in append order.
    ASSERT_EQ(backend.menus.size(), 2u);
    EXPECT_EQ(backend.menus[0].x, 40);
    EXPECT_EQ(backend.menus[0].items[1].text, L"auto start");
    owner.DestroyWindow();
}

TEST(WindowSystem, ShowingGoesThroughWindowPosChangingWhichMayRefuseIt) {
    HeadlessDesktop headless;
    class Shy : public Window {
    public:
        bool refuse = true;
        // Clearing SWP_SHOWWINDOW here keeps the window hidden, whichever call tried to show it.
        void OnWindowPosChanging(WINDOWPOS* pos) override {
            if (refuse && (pos->flags & SWP_SHOWWINDOW))
                pos->flags &= ~SWP_SHOWWINDOW;
        }
    } shy;
    // Creation still succeeds, but the WS_VISIBLE show is refused the same way.
    ASSERT_TRUE(shy.Create(L"", WS_POPUP | WS_VISIBLE, RECT{0, 0, 10, 10}, nullptr, 0));
    EXPECT_FALSE(shy.IsWindowVisible());
    shy.ShowWindow(SW_SHOW);
    EXPECT_FALSE(shy.IsWindowVisible());
    shy.refuse = false;
    shy.ShowWindow(SW_SHOW);
    EXPECT_TRUE(shy.IsWindowVisible());
    shy.DestroyWindow();
}

// Hot keys belong to the system: whether one fires does not depend on the
// keys this desktop believes are down, so a Ctrl press whose release was
// never seen does not silence the boss key.
TEST(WindowSystem, HotKeysFireFromTheSystemRegistrationAndTrayClicksReachTheirWindows) {
    HeadlessDesktop headless;
    Desktop& d = headless.desktop();
    auto& backend = headless.backend();
    class Sink : public Window {
    public:
        std::vector<std::pair<UINT, LPARAM>> got;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            // 0x7E9 is the callback message the tray icon below registers. For it, lParam carries
            // the mouse message; hot keys and key downs are recorded by wParam.
            if (m == WM_HOTKEY || m == 0x7E9 || m == WM_KEYDOWN)
                got.emplace_back(m, m == WM_HOTKEY || m == WM_KEYDOWN ? static_cast<LPARAM>(w) : l);
            return Window::WindowProc(m, w, l);
        }
    };
    Scoped<Sink> sink;
    ASSERT_TRUE(sink.Create(L"", WS_POPUP | WS_VISIBLE, RECT{0, 0, 10, 10}, nullptr, 0));
    // Marks Alt+F4 as held by the system, so registering it fails.
    backend.TakeHotKey(MOD_ALT, VK_F4);
    EXPECT_FALSE(d.RegisterHotKey(&sink, 7, MOD_ALT, VK_F4)); // another program holds it
    ASSERT_TRUE(d.RegisterHotKey(&sink, 21792, 0, VK_HOME));
    EXPECT_FALSE(d.RegisterHotKey(&sink, 1, 0, VK_HOME)); // ours already

    d.Key(VK_CONTROL, true); // its release is lost
    // Home with no modifiers fires even though Ctrl still counts as down on this desktop.
    EXPECT_TRUE(backend.PressHotKey(0, VK_HOME));
    EXPECT_FALSE(backend.PressHotKey(MOD_CONTROL, VK_HOME)); // not this one
    d.PumpUntilIdle();
    // Losing the desktop's focus forgets the pressed keys.
    d.SystemFocus(sink.Handle(), false);
    d.PumpUntilIdle();
    EXPECT_EQ(GetKeyState(VK_CONTROL), 0);

    // Icon 128 on the sink, sending 0x7E9 for tray mouse events.
    TrayIconData icon{&sink, 128, NIF_MESSAGE | NIF_TIP, 0x7E9, L"tip", nullptr};
    EXPECT_TRUE(d.ShellNotifyIcon(NIM_ADD, icon));
    backend.ClickTray(128, WM_LBUTTONUP);
    d.PumpUntilIdle();
    // The hot key never reaches the window as a key.
    std::vector<std::pair<UINT, LPARAM>> expected = {
        {WM_KEYDOWN, VK_CONTROL}, {WM_HOTKEY, 21792}, {0x7E9, WM_LBUTTONUP}};
    EXPECT_EQ(sink.got, expected);

    // Once unregistered, pressing Home no longer fires anything.
    EXPECT_TRUE(d.UnregisterHotKey(&sink, 21792));
    EXPECT_FALSE(backend.PressHotKey(0, VK_HOME));
    backend.options().trayAvailable = false; // no tray on this desktop: the call says so
    TrayIconData other{&sink, 129, NIF_TIP, 0, L"other", nullptr};
    EXPECT_FALSE(d.ShellNotifyIcon(NIM_ADD, other));
}
