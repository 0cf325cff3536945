// The GTK desktop under Xvfb with real X input (xdotool): windows placed
// and moved where the window system says, clicks routed through the X
// server (a colour-keyed window lets them through at its key colour), the
// system's message box answered with a key, and the boss key grabbed on the
// root window.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/button.h"
#include "platform/dialog.h"
#include "x_display.h"

using namespace platform;
using testing_support::GtkDesktop;
using testing_support::ScreenShot;
using testing_support::XdoTool;

namespace {

constexpr COLORREF kRoot = RGB(58, 110, 165);
constexpr COLORREF kKey = RGB(0, 255, 0);
constexpr COLORREF kMark = RGB(200, 30, 40);

DialogTemplate Popup(int x, int y, int w, int h) {
    DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE;
    t.x = x;
    t.y = y;
    t.cx = w;
    t.cy = h;
    return t;
}

// A dialog that counts its commands and its hot keys.
class Target : public Dialog {
public:
    using Dialog::Dialog;
    std::vector<UINT> commands;
    std::vector<UINT> hotKeys;
    int ticks = 0;
    void OnTimer(UINT) override { ++ticks; }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        UINT id = LOWORD(wParam);
        if (id >= 100) {
            commands.push_back(id);
            return TRUE;
        }
        return Dialog::OnCommand(wParam, lParam);
    }
    void OnHotKey(UINT id, UINT, UINT) override { hotKeys.push_back(id); }
};

// A colour-keyed window: all key colour but for a mark in its top-left
// corner, which counts the presses it gets.
class Keyed : public Window {
public:
    int presses = 0;
    void OnPaint() override {
        Canvas* dc = BeginPaint();
        dc->FillRect(GetClientRect(), kKey);
        dc->FillRect(RECT{0, 0, 40, 40}, kMark);
        EndPaint();
    }
    void OnLButtonDown(UINT, POINT) override { ++presses; }
};

COLORREF At(const Bitmap& shot, int x, int y) {
    return shot.PixelColor(x, y);
}

std::string Hex(COLORREF c) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

} // namespace

TEST(GtkDesktop, WindowsAppearMoveAndTakeClicksThroughTheKeyColour) {
    REQUIRE_DISPLAY();
    GtkDesktop gtk;
    Scoped<Target> dialog(Popup(100, 100, 200, 150));
    ASSERT_TRUE(dialog.CreateModeless());
    Scoped<Button> button;
    ASSERT_TRUE(button.Create(L"Go", WS_CHILD | WS_VISIBLE, RECT{20, 20, 120, 60}, &dialog, 100));
    gtk.Settle();
    COLORREF face = At(*ScreenShot(), 100 + 150, 100 + 120);
    EXPECT_NE(Hex(face), Hex(kRoot)) << "the dialog shows where the window system put it";

    dialog.MoveWindow(400, 300, 200, 150);
    gtk.Settle();
    auto moved = ScreenShot();
    EXPECT_EQ(Hex(At(*moved, 100 + 150, 100 + 120)), Hex(kRoot)) << "nothing left at the old place";
    EXPECT_EQ(Hex(At(*moved, 400 + 150, 300 + 120)), Hex(face));

    // A real click on the button, through the X server.
    ASSERT_TRUE(XdoTool({"mousemove", "460", "340", "click", "1"}));
    EXPECT_TRUE(gtk.RunUntil([&] { return dialog.commands.size() == 1; }));

    // A colour-keyed window over the button: its key colour is neither
    // drawn nor in the way of the pointer; its mark is both.
    Scoped<Keyed> keyed;
    ASSERT_TRUE(keyed.CreateEx(WS_EX_LAYERED | WS_EX_TOPMOST, L"keyed", WS_POPUP | WS_VISIBLE,
                               RECT{380, 280, 580, 400}, nullptr, 0));
    keyed.SetLayeredWindowAttributes(kKey, 0, LWA_COLORKEY);
    gtk.Settle();
    auto covered = ScreenShot();
    EXPECT_EQ(Hex(At(*covered, 390, 290)), Hex(kMark));
    EXPECT_EQ(Hex(At(*covered, 400 + 150, 300 + 120)), Hex(face))
        << "the key shows what lies below";
    ASSERT_TRUE(XdoTool({"mousemove", "470", "345", "click", "1"}));
    EXPECT_TRUE(gtk.RunUntil([&] { return dialog.commands.size() == 2; }));
    ASSERT_TRUE(XdoTool({"mousemove", "390", "290", "click", "1"}));
    EXPECT_TRUE(gtk.RunUntil([&] { return keyed.presses == 1; }));
    EXPECT_EQ(dialog.commands.size(), 2u);

    // Hidden: gone from the screen.
    keyed.ShowWindow(SW_HIDE);
    gtk.Settle();
    EXPECT_EQ(Hex(At(*ScreenShot(), 390, 290)), Hex(kRoot));
}

// The launcher window's order: its owned window (the page and the buttons)
// shows first, then the owner shows and is activated. Activating raises a
// window on the X server; with no window manager to keep owned windows
// above their owner, the window system's order must still hold.
TEST(GtkDesktop, AnOwnedWindowStaysAboveItsOwnerWhenTheOwnerIsActivated) {
    REQUIRE_DISPLAY();
    GtkDesktop gtk;
    DialogTemplate hidden = Popup(100, 100, 300, 200);
    hidden.style &= ~WS_VISIBLE;
    Scoped<Target> owner(hidden);
    ASSERT_TRUE(owner.CreateModeless());
    Scoped<Keyed> owned;
    ASSERT_TRUE(
        owned.CreateEx(0, L"owned", WS_POPUP | WS_VISIBLE, RECT{120, 120, 320, 260}, &owner, 0));
    gtk.Settle();
    owner.ShowWindow(SW_SHOW);
    gtk.Settle();
    ASSERT_EQ(Desktop::Find()->TopLevels().back(), &owned);
    auto shot = ScreenShot();
    EXPECT_EQ(Hex(At(*shot, 130, 130)), Hex(kMark));
    EXPECT_EQ(Hex(At(*shot, 250, 200)), Hex(kKey));
    EXPECT_NE(Hex(At(*shot, 110, 280)), Hex(kRoot)) << "the owner shows below";
}

// The launcher window's page is made at a default size, then moved and
// sized before the loop runs; the system reports some configurations
// twice. A late copy of an overtaken one is no move of the system's: the
// window ends where the window system put it last, on the screen as well.
TEST(GtkDesktop, ManyPlacementsBeforeTheLoopRunsEndWhereTheLastOneSaid) {
    REQUIRE_DISPLAY();
    GtkDesktop gtk;
    Scoped<Keyed> keyed;
    ASSERT_TRUE(
        keyed.CreateEx(0, L"placed", WS_POPUP | WS_VISIBLE, RECT{3, 23, 203, 123}, nullptr, 0));
    keyed.SetWindowPos(nullptr, 400, 230, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
    keyed.SetWindowPos(nullptr, 0, 0, 474, 314, SWP_NOZORDER | SWP_NOMOVE);
    gtk.Settle();
    EXPECT_EQ(keyed.GetWindowRect(), (RECT{400, 230, 874, 544}));
    auto shot = ScreenShot();
    EXPECT_EQ(Hex(At(*shot, 410, 240)), Hex(kMark));
    EXPECT_EQ(Hex(At(*shot, 870, 540)), Hex(kKey)) << "the window is as large on the screen";
}

TEST(GtkDesktop, MessageBoxIsAnsweredWithAKeyWhileTheLoopRuns) {
    REQUIRE_DISPLAY();
    struct Case {
        UINT style;
        const char* key;
        int answer;
    } cases[] = {
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, "Return", IDNO},
        {MB_YESNOCANCEL, "Return", IDYES},
        {MB_OKCANCEL, "Escape", IDCANCEL},
    };
    GtkDesktop gtk;
    Scoped<Target> owner(Popup(100, 100, 300, 200));
    ASSERT_TRUE(owner.CreateModeless());
    gtk.Settle();
    int serial = 0;
    for (const Case& c : cases) {
        std::string caption = "Question " + std::to_string(++serial);
        // The key comes once the box is on the screen; the box has the focus by then.
        std::thread answer([&] {
            XdoTool({"search", "--sync", "--onlyvisible", "--name", "^" + caption + "$"});
            XdoTool({"key", c.key});
        });
        owner.ticks = 0;
        owner.SetTimer(7, 10);
        int result =
            MessageBox(&owner, L"Go on?", std::wstring(caption.begin(), caption.end()), c.style);
        answer.join();
        owner.KillTimer(7);
        EXPECT_EQ(result, c.answer) << caption;
        EXPECT_GT(owner.ticks, 0) << "timers run while the box is up";
        EXPECT_TRUE(owner.IsWindowEnabled()) << "the owner is enabled again";
    }
}

TEST(GtkDesktop, HomeIsAHotKeyOnTheRootWindowWhateverTheLockKeys) {
    REQUIRE_DISPLAY();
    GtkDesktop gtk;
    Scoped<Target> owner(Popup(100, 100, 200, 100));
    ASSERT_TRUE(owner.CreateModeless());
    ASSERT_TRUE(gtk.desktop().RegisterHotKey(&owner, 5, 0, VK_HOME));
    gtk.Settle();
    // The focus elsewhere (on the root window) changes nothing: the grab is global.
    const std::vector<std::vector<std::string>> presses = {
        {"key", "Home"},
        {"key", "Num_Lock", "key", "Home", "key", "Num_Lock"},
        {"key", "Caps_Lock", "key", "Home", "key", "Caps_Lock"},
    };
    size_t expected = 0;
    for (const auto& press : presses) {
        ASSERT_TRUE(XdoTool(press));
        ++expected;
        EXPECT_TRUE(gtk.RunUntil([&] { return owner.hotKeys.size() == expected; })) << press[1];
    }
    EXPECT_EQ(owner.hotKeys, std::vector<UINT>(3, 5u));
    // Once unregistered, Home is an ordinary key again.
    ASSERT_TRUE(gtk.desktop().UnregisterHotKey(&owner, 5));
    ASSERT_TRUE(XdoTool({"key", "Home"}));
    gtk.RunUntil([] { return false; }, 300);
    EXPECT_EQ(owner.hotKeys.size(), 3u);
}
