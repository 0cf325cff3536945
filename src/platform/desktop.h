#pragma once

// The window system: the table of windows, the stacking order of top-level
// windows, the message loop of the user-interface thread, focus and
// activation, capture, input routing, system move and size, hot keys, the
// tray, and painting. One per process, over one backend.
//
// Its parts live in files of their own: the loop, the window table and
// painting here (desktop.cpp), focus and activation (focus.cpp), input
// routing, hot keys and the tray (input_router.cpp), system move and size
// (move_size.cpp); the queue and timers are a MessageQueue. Composing the
// screen into one image is the headless backend's business
// (headless/compositor.h).

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/message_queue.h"
#include "platform/window.h"

namespace platform {

class Desktop : public BackendHost {
public:
    // Installs the desktop on this thread (the user-interface thread).
    static Desktop& Install(std::unique_ptr<Backend> backend);
    static void Uninstall();
    static Desktop& Get();
    static Desktop* Find();
    ~Desktop() override;

    Backend& backend() { return *backend_; }
    uint64_t Now() { return backend_->NowMs(); }
    bool OnUiThread() const { return std::this_thread::get_id() == uiThread_; }

    // --- the window table ---
    Window* FromHandle(WindowHandle handle) const;
    bool IsAlive(WindowHandle handle) const { return FromHandle(handle) != nullptr; }
    // Top-level windows, bottom to top.
    const std::vector<Window*>& TopLevels() const { return topLevels_; }

    // --- messages ---
    LRESULT Send(Window* window, UINT message, WPARAM wParam, LPARAM lParam);
    // Any thread. A message for a window that is gone when it comes up is dropped.
    void Post(WindowHandle window, UINT message, WPARAM wParam, LPARAM lParam);
    // Any thread: runs `task` on the user-interface thread from the loop.
    void PostTask(std::function<void()> task);
    void PostQuit(int exitCode) { queue_.PostQuit(exitCode); }
    bool QuitPosted() const { return queue_.QuitPosted(); }
    int QuitCode() const { return queue_.QuitCode(); }
    // Any thread: marks work that will still deliver something to the loop.
    WorkToken BeginWork() { return queue_.BeginWork(); }
    int OutstandingWork() const { return queue_.OutstandingWork(); }
    // Handles one queued message or task, due timer or pending paint; false
    // when there was nothing to do.
    bool PumpOne();
    // Handles everything that is pending, without waiting; then the native
    // views go where their windows are, as before a wait.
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

    // --- descriptors watched by the loop; a watch counts as outstanding work ---
    using FdCallback = std::function<void(short revents)>;
    bool WatchFd(int fd, short events, FdCallback callback);
    void UnwatchFd(int fd);

    // --- stacking order ---
    // Raises a top-level window within its band (topmost or not), keeping
    // the windows it owns above it.
    void BringToTop(Window* window);
    // Places a top-level window as SetWindowPos's insert-after says.
    void PlaceInStack(Window* window, Window* insertAfter);
    Window* WindowFromPoint(POINT screen);

    // --- focus and activation (focus.cpp) ---
    enum class FocusReason { Explicit, Click, Show, Hide, Minimize, Disable, Destroy, System };
    Window* Focus() const { return FromHandle(focus_); }
    Window* ActiveWindow() const { return FromHandle(active_); }
    Window* Capture() const { return FromHandle(capture_); }
    // Moves the keyboard focus to `next` (null: nowhere), activating its
    // top-level window first when that is not the active one.
    void ChangeFocus(Window* next, FocusReason reason);
    // Makes `top` the active window (null: none), with WM_ACTIVATE to the
    // old and the new one, and gives the focus to what last had it inside.
    void Activate(Window* top, FocusReason reason);
    // `window` can no longer hold the focus, activation or capture (it is
    // being hidden, minimised, disabled or destroyed): they move on.
    void WindowLosing(Window* window, FocusReason reason);
    void SetCapture(Window* window);
    void ReleaseCapture();

    // --- input from a test or the backend (input_router.cpp) ---
    void MouseMove(POINT screen);
    void MouseButton(bool left, bool down, POINT screen);
    // A press, release, second press and release, as a double click sends them.
    void DoubleClick(POINT screen);
    void Click(POINT screen) {
        MouseButton(true, true, screen);
        MouseButton(true, false, screen);
    }
    void Wheel(int delta, POINT screen);
    // A key for the focused window, handled at once: true when
    // pre-translation consumed it.
    bool Key(int vk, bool down);
    POINT CursorPos() const { return cursor_; }
    bool IsKeyDown(int vk) const { return keys_.count(vk) != 0; }

    // --- system move and size (move_size.cpp) ---
    void BeginMoveSize(Window* window, LRESULT hit);
    bool InMoveSize() const { return moveSize_.window != WindowHandle{}; }

    // --- hot keys and tray (input_router.cpp) ---
    bool RegisterHotKey(Window* window, int id, UINT modifiers, UINT key);
    bool UnregisterHotKey(Window* window, int id);
    BOOL ShellNotifyIcon(DWORD operation, const TrayIconData& data);
    const std::vector<TrayIconData>& TrayIcons() const { return tray_; }

    // --- the system's dialogs, run as nested loops ---
    int MessageBox(Window* owner, const std::wstring& text, const std::wstring& caption,
                   UINT style);
    UINT TrackPopupMenu(const Menu& menu, UINT flags, int x, int y, Window* owner);

    // --- painting ---
    void InvalidateTree(Window* window, bool erase);
    // Paints every window that asked for it; false when none did.
    bool PaintPending();
    void PaintNow(Window* window);
    COLORREF background = RGB(58, 110, 165);

    // --- what windows tell the window system ---
    WindowHandle Register(Window* window);
    void Unregister(Window* window);
    void AddTopLevel(Window* window);
    void TopLevelChanged(Window* top, unsigned changes, const RECT& dirty = RECT{});
    void NativeViewAttached(Window* window);

    // --- BackendHost: any thread, each only queues work ---
    void SystemConfigure(WindowHandle top, const RECT& rect) override;
    void SystemIconify(WindowHandle top, bool iconic) override;
    void SystemCloseRequest(WindowHandle top) override;
    void SystemFocus(WindowHandle top, bool in) override;
    void PointerInput(WindowHandle top, const PointerEvent& event) override;
    void KeyInput(WindowHandle top, int vk, bool down,
                  std::function<void(bool consumed)> then) override;
    void HotKeyPressed(int id) override;
    void TrayEvent(UINT id, UINT mouseMessage) override;
    void FdReady(int fd, short revents) override;

private:
    explicit Desktop(std::unique_ptr<Backend> backend);

    // Pre-translation, then the window procedure; true when pre-translation took it.
    bool Dispatch(MSG& msg);
    bool FireDueTimer();
    int NextTimerDelay();
    void PaintTree(Window* window, bool force, RECT* dirty);
    void SyncNativeViews();

    // input_router.cpp
    void RouteMouse(UINT clientMessage, UINT ncMessage, POINT screen, Window* top);
    void Pointer(Window* top, const PointerEvent& event);
    bool HitsTopLevel(Window* top, POINT screen) const;
    Window* ChildFromPoint(Window* top, POINT screen) const;
    WPARAM MouseFlags() const;
    void TrackHover(Window* target);

    // focus.cpp
    void SetFocusWindow(Window* next);
    Window* Successor(Window* losing) const;

    // move_size.cpp
    bool MoveSizeTo(POINT screen);

    std::unique_ptr<Backend> backend_;
    std::thread::id uiThread_;
    MessageQueue queue_;

    struct Slot {
        Window* window = nullptr;
        uint32_t generation = 0;
    };
    std::vector<Slot> slots_{1}; // slot 0 names no window
    std::vector<uint32_t> freeSlots_;
    std::vector<Window*> topLevels_; // bottom to top
    std::vector<WindowHandle> nativeViews_;

    WindowHandle focus_, active_, capture_, hover_;

    struct HotKey {
        WindowHandle window;
        int id;
        UINT modifiers;
        UINT key;
    };
    std::vector<HotKey> hotKeys_;
    std::vector<TrayIconData> tray_;

    struct FdWatch {
        FdCallback callback;
        WorkToken token;
    };
    std::map<int, FdWatch> fdWatches_;

    POINT cursor_;
    bool leftDown_ = false, rightDown_ = false;
    std::set<int> keys_;

    struct MoveSize {
        WindowHandle window;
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
