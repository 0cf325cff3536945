// Loops, threads and lifetimes: work from other threads ending a modal loop,
// handles that outlive their windows, and the destroy rule.

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "platform/dialog.h"
#include "support/headless.h"

using namespace platform;
using testing_support::HeadlessDesktop;

namespace {

DialogTemplate Popup(int x, int y, int w, int h) {
    DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE;
    t.x = x;
    t.y = y;
    t.cx = w;
    t.cy = h;
    return t;
}

class Probe : public Window {
public:
    std::vector<std::string>* log = nullptr;
    std::string name;
    void OnDestroy() override {
        if (log)
            log->push_back(name + " destroyed");
        Window::OnDestroy();
    }
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m == WM_USER + 1 && log)
            log->push_back(name + " got the post");
        return Window::WindowProc(m, w, l);
    }
};

} // namespace

// A worker finishes after 300 ms of real time and posts the result; the
// token it holds keeps the scripted loop waiting for it, on a clock that does
// not move by itself.
TEST(WindowLifecycle, APostFromAnotherThreadEndsAModalLoopLaterOn) {
    HeadlessDesktop headless;
    Scoped<Dialog> dialog(Popup(0, 0, 100, 100));
    std::thread worker;
    headless.backend().QueueAction([&] {
        WorkToken token = headless.desktop().BeginWork();
        WindowHandle target = dialog.Handle();
        worker = std::thread([target, token = std::move(token)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Desktop::Get().Post(target, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
            token.Release();
        });
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    worker.join();
    EXPECT_EQ(headless.desktop().OutstandingWork(), 0);
}

// With work outstanding, scripted time follows real time to the next timer,
// so a timer that collects results still fires while a worker runs. The
// token is held until the result has been collected, not merely produced.
TEST(WindowLifecycle, TimersRunWhileWorkIsOutstanding) {
    HeadlessDesktop headless;
    class Collector : public Dialog {
    public:
        using Dialog::Dialog;
        std::atomic<bool> ready{false};
        WorkToken token;
        int ticks = 0;
        BOOL OnInitDialog() override {
            SetTimer(1, 50);
            return TRUE;
        }
        void OnTimer(UINT) override {
            ++ticks;
            if (ready) {
                token.Release();
                EndDialog(IDOK);
            }
        }
    };
    Scoped<Collector> dialog(Popup(0, 0, 100, 100));
    dialog.token = headless.desktop().BeginWork();
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        dialog.ready = true;
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    worker.join();
    EXPECT_GE(dialog.ticks, 2);
    EXPECT_EQ(headless.desktop().OutstandingWork(), 0);
}

// A message posted to a window that is destroyed before it comes up is
// dropped, even when a new window now lives at the very same address.
TEST(WindowLifecycle, ALatePostNeverReachesANewWindowAtTheSameAddress) {
    HeadlessDesktop headless;
    std::vector<std::string> log;
    alignas(Probe) unsigned char storage[sizeof(Probe)];
    auto* first = new (storage) Probe;
    first->log = &log;
    first->name = "first";
    ASSERT_TRUE(first->Create(L"", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    WindowHandle old = first->Handle();
    first->PostMessage(WM_USER + 1);
    first->DestroyWindow();
    first->~Probe();

    auto* second = new (storage) Probe;
    second->log = &log;
    second->name = "second";
    ASSERT_TRUE(second->Create(L"", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    EXPECT_EQ(second->Handle().slot, old.slot); // the slot is reused ...
    EXPECT_NE(second->Handle(), old);           // ... under a new generation
    headless.desktop().Post(old, WM_USER + 1, 0, 0);
    headless.desktop().PumpUntilIdle();
    second->PostMessage(WM_USER + 1);
    headless.desktop().PumpUntilIdle();
    std::vector<std::string> expected = {"first destroyed", "second got the post"};
    EXPECT_EQ(log, expected);
    second->DestroyWindow();
    second->~Probe();
}

// OnDestroy overrides run, parent first then children, whichever way the
// window goes: DestroyWindow, a Scoped window leaving its scope, or the
// desktop going away with windows still open.
TEST(WindowLifecycle, OnDestroyOverridesRunBeforeTheObjectDies) {
    std::vector<std::string> log;
    auto headless = std::make_unique<HeadlessDesktop>();
    {
        Probe child; // outlives its parent's window, which takes it along
        Scoped<Probe> scoped;
        scoped.log = &log;
        scoped.name = "scoped";
        ASSERT_TRUE(scoped.Create(L"", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
        child.log = &log;
        child.name = "child";
        ASSERT_TRUE(child.Create(L"", WS_CHILD, RECT{0, 0, 5, 5}, &scoped, 1));
    }
    auto left = std::make_unique<Probe>();
    left->log = &log;
    left->name = "left open";
    ASSERT_TRUE(left->Create(L"", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    log.push_back("uninstall");
    headless.reset(); // the desktop goes, destroying what is left open
    EXPECT_FALSE(left->IsWindow());
    std::vector<std::string> expected = {"scoped destroyed", "child destroyed", "uninstall",
                                         "left open destroyed"};
    EXPECT_EQ(log, expected);
}
