#pragma once

// What differs between the headless desktop and a real one. The window
// system itself (windows, messages, painting, input routing, focus) is the
// same for both; a backend supplies the screen, the clock, waiting for
// events, showing the top-level windows, native child views, and the
// system's own dialogs and services.
//
// The window system tells the backend about every top-level window (made,
// changed, gone) on the user-interface thread. The backend talks back only
// through BackendHost, whose entry points queue work for the window
// system's loop: no product code ever runs inside a toolkit's callback.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/com.h"
#include "platform/constants.h"
#include "platform/menu.h"
#include "platform/native_view.h"

namespace platform {

class Window;

struct TrayIconData {
    Window* window = nullptr;
    UINT id = 0;
    UINT flags = 0;
    UINT callbackMessage = 0;
    std::wstring tip;
    std::shared_ptr<const Bitmap> icon; // with NIF_ICON
};

// What a top-level window is, told once when it is made.
struct TopLevelInfo {
    WindowHandle handle;
    WindowHandle owner;
    DWORD style = 0, exStyle = 0;
    bool layered = false; // may show per-pixel alpha or a colour key
};

// What changed on a top-level window, as bits.
enum WindowChange : unsigned {
    kChangeGeometry = 1u << 0,   // position or size
    kChangeVisibility = 1u << 1, // shown or hidden
    kChangeZOrder = 1u << 2,     // its place in the stacking order (TopLevels() tells the order)
    kChangePixels = 1u << 3,     // the surface or the pushed image, within the dirty rectangle
    kChangeShape = 1u << 4,      // region, colour key or per-pixel alpha
    kChangeEnabled = 1u << 5,
    kChangeState = 1u << 6, // minimised or maximised
    kChangeText = 1u << 7,  // the title
};

struct MessageBoxRequest {
    WindowHandle owner;
    std::wstring text, caption;
    UINT style = 0;
};

struct PopupMenuRequest {
    WindowHandle owner;
    std::vector<Menu::Item> items;
    UINT flags = 0;
    int x = 0, y = 0;
};

struct PointerEvent {
    enum Kind { Move, Down, Up, DoubleClick, Wheel, Leave } kind = Move;
    POINT screen;
    bool left = true; // which button, for Down, Up and DoubleClick
    int wheelDelta = 0;
};

// The window system's entry points for a backend. Any thread may call them;
// each queues its work for the loop and returns.
class BackendHost {
public:
    virtual ~BackendHost() = default;
    // The system moved or sized a top-level window (rect in screen coordinates).
    virtual void SystemConfigure(WindowHandle top, const RECT& rect) = 0;
    // The system minimised (true) or restored (false) a top-level window.
    virtual void SystemIconify(WindowHandle top, bool iconic) = 0;
    // The user asked the system to close a top-level window.
    virtual void SystemCloseRequest(WindowHandle top) = 0;
    // A top-level window got or lost the keyboard focus of the desktop.
    virtual void SystemFocus(WindowHandle top, bool in) = 0;
    // Pointer input over a top-level window: the system, not our stacking
    // order, decides which window is under the pointer.
    virtual void PointerInput(WindowHandle top, const PointerEvent& event) = 0;
    // A key for a top-level window; `then` learns on the user-interface
    // thread whether pre-translation consumed it (a key it did not consume
    // may go on to a native view).
    virtual void KeyInput(WindowHandle top, int vk, bool down,
                          std::function<void(bool consumed)> then) = 0;
    // A registered hot key was pressed.
    virtual void HotKeyPressed(int id) = 0;
    // A tray icon was clicked; mouseMessage is WM_LBUTTONUP and the like.
    virtual void TrayEvent(UINT id, UINT mouseMessage) = 0;
    // A watched descriptor is ready.
    virtual void FdReady(int fd, short revents) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Called once by the window system that owns the backend.
    virtual void Attach(BackendHost* host) { host_ = host; }

    virtual SIZE ScreenSize() = 0;
    virtual RECT WorkArea() = 0;
    virtual uint64_t NowMs() = 0;
    // Moves a scripted clock to `ms`; false for a real clock.
    virtual bool SetClock(uint64_t /*ms*/) { return false; }
    // Waits up to timeoutMs (-1: no limit) for input, a ready descriptor or a
    // Wake. False when nothing can ever arrive: a scripted desktop with
    // nothing left to do and no outstanding work.
    virtual bool WaitForEvents(int timeoutMs, bool workOutstanding) = 0;
    // Ends a WaitForEvents early; any thread.
    virtual void Wake() = 0;

    // --- top-level windows ---
    virtual void WindowCreated(Window*, const TopLevelInfo&) {}
    // `dirty` is the changed part of the pixels, relative to the window's origin.
    virtual void WindowChanged(Window*, unsigned /*changes*/, const RECT& /*dirty*/) {}
    virtual void WindowDestroyed(Window*) {}
    // The window system's active window changed (null: none of ours).
    virtual void ActiveWindowChanged(Window*) {}

    // --- native child views; none by default ---
    virtual std::unique_ptr<NativeView> CreateNativeView(Window* /*child*/, NativeViewKind) {
        return nullptr;
    }
    // A control of the backend's own for a class (a real desktop's player),
    // or null for the platform's stand-in.
    virtual std::unique_ptr<Control> CreateControl(const std::wstring& /*clsid*/) {
        return nullptr;
    }

    // --- descriptors watched for the loop ---
    virtual bool WatchFd(int fd, short events) = 0;
    virtual void UnwatchFd(int fd) = 0;

    // --- the system's dialogs: begun here, ended by `done` on the
    // user-interface thread while the window system runs its own loop ---
    virtual void BeginMessageBox(const MessageBoxRequest& request,
                                 std::function<void(int answer)> done) = 0;
    virtual void BeginPopupMenu(const PopupMenuRequest& request,
                                std::function<void(UINT chosen)> done) = 0;

    // --- services ---
    virtual bool ShellOpen(const std::wstring& target) = 0;
    // Starts a program with an argument vector; idle priority when asked.
    virtual bool StartProcess(const std::vector<std::string>& argv, bool idlePriority) = 0;
    virtual bool TrayIcon(DWORD operation, const TrayIconData& data) = 0;
    virtual void FlashWindow(Window* window, BOOL invert) = 0;
    virtual bool RegisterHotKey(int id, UINT modifiers, UINT key) = 0;
    virtual void UnregisterHotKey(int id) = 0;

protected:
    BackendHost* host_ = nullptr;
};

} // namespace platform
