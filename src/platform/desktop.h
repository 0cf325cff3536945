#pragma once

// The window system: every window, the z-order of top-level windows, the
// message queue of the user-interface thread, timers, capture, focus, hot
// keys, the tray, input routing by hit test, painting and composition of the
// screen. One per process, over one backend.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/window.h"

namespace platform {

class Desktop {
public:
    // Installs the desktop on this thread (the user-interface thread).
    static Desktop& Install(std::unique_ptr<Backend> backend);
    static void Uninstall();
    static Desktop& Get();
    static Desktop* Find();

    Backend& backend() { return *backend_; }
    uint64_t Now() { return backend_->NowMs(); }
    bool OnUiThread() const { return std::this_thread::get_id() == uiThread_; }

    // --- messages ---
    LRESULT Send(Window* window, UINT message, WPARAM wParam, LPARAM lParam);
    // Thread-safe.
    void Post(Window* window, UINT message, WPARAM wParam, LPARAM lParam);
    void PostQuit(int exitCode);
    bool QuitPosted() const { return quit_; }
    int QuitCode() const { return quitCode_; }
    // Handles one queued message, due timer or pending paint; false when
    // there was nothing to do.
    bool PumpOne();
    // Handles everything that is pending, without waiting.
    void PumpUntilIdle();
    // Runs a message loop until done() holds or a quit arrives. False when
    // the loop could never end (nothing can arrive any more).
    bool RunLoop(const std::function<bool()>& done);

    // --- timers ---
    void SetTimer(Window* window, UINT id, UINT elapseMs);
    bool KillTimer(Window* window, UINT id);
    bool HasTimer(Window* window, UINT id) const;
    // With a scripted clock: moves it on, firing timers as they fall due.
    void AdvanceTime(uint64_t ms);

    // --- windows ---
    const std::vector<Window*>& TopLevels() const { return topLevels_; }
    bool IsAlive(const Window* window) const { return alive_.count(window) != 0; }
    void BringToTop(Window* window);
    Window* WindowFromPoint(POINT screen);
    Window* focus = nullptr;
    Window* capture = nullptr;
    Window* active = nullptr;

    // --- input (from the backend or a test) ---
    void MouseMove(POINT screen);
    void MouseButton(bool left, bool down, POINT screen);
    // A press, release, second press and release, as a double click sends them.
    void DoubleClick(POINT screen);
    void Click(POINT screen) {
        MouseButton(true, true, screen);
        MouseButton(true, false, screen);
    }
    void Key(int vk, bool down);
    POINT CursorPos() const { return cursor_; }
    bool IsKeyDown(int vk) const { return keys_.count(vk) != 0; }
    // The move or size the system runs after SC_MOVE / SC_SIZE.
    void BeginMoveSize(Window* window, LRESULT hit);

    // --- hot keys and tray ---
    bool RegisterHotKey(Window* window, int id, UINT modifiers, UINT key);
    bool UnregisterHotKey(Window* window, int id);
    BOOL ShellNotifyIcon(DWORD operation, const TrayIconData& data);
    const std::vector<TrayIconData>& TrayIcons() const { return tray_; }
    // A click on a tray icon: its window gets its callback message.
    bool TrayEvent(UINT id, UINT mouseMessage);

    // --- painting and composition ---
    void InvalidateTree(Window* window, bool erase);
    // Paints every window that asked for it; false when none did.
    bool PaintPending();
    void PaintNow(Window* window);
    // The screen as it looks now.
    std::unique_ptr<Bitmap> Compose();
    COLORREF background = RGB(58, 110, 165);

    // Windows being destroyed tell the desktop.
    void Register(Window* window);
    void Unregister(Window* window);
    void AddTopLevel(Window* window);

private:
    explicit Desktop(std::unique_ptr<Backend> backend);
    bool TakeMessage(MSG* msg);
    void Dispatch(MSG& msg);
    bool FireDueTimer();
    int NextTimerDelay();
    void PaintTree(Window* window, bool force);
    void RouteMouse(UINT clientMessage, UINT ncMessage, POINT screen);
    bool HitsTopLevel(Window* top, POINT screen) const;
    WPARAM MouseFlags() const;

    std::unique_ptr<Backend> backend_;
    std::thread::id uiThread_;
    std::vector<Window*> topLevels_; // bottom to top
    std::set<const Window*> alive_;

    std::mutex queueLock_;
    std::deque<MSG> queue_;
    std::atomic<bool> quit_{false};
    int quitCode_ = 0;

    struct Timer {
        Window* window;
        UINT id;
        UINT elapse;
        uint64_t due;
    };
    std::vector<Timer> timers_;

    struct HotKey {
        Window* window;
        int id;
        UINT modifiers;
        UINT key;
    };
    std::vector<HotKey> hotKeys_;
    std::vector<TrayIconData> tray_;

    POINT cursor_;
    bool leftDown_ = false, rightDown_ = false;
    std::set<int> keys_;
    Window* hover_ = nullptr; // window under the cursor at the last move

    struct MoveSize {
        Window* window = nullptr;
        LRESULT hit = 0;
        POINT start;
        RECT startRect;
    } moveSize_;
};

// Free functions named as the product's documents name them.
int MessageBox(Window* owner, const std::wstring& text, const std::wstring& caption, UINT style);
bool ShellOpen(const std::wstring& target);
bool StartProcess(const std::vector<std::string>& argv, bool idlePriority = false);
BOOL FlashWindow(Window* window, BOOL invert);
short GetKeyState(int vk);
POINT GetCursorPos();
SIZE GetScreenSize();
RECT GetWorkArea();
void PostQuitMessage(int exitCode);

} // namespace platform
