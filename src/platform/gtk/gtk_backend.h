#pragma once

// The real desktop: GTK 3 on X11. Every top-level window of the window
// system is an undecorated GtkWindow that shows the window's surface; the
// system's message boxes, popup menus and tray icon are GTK's (or the
// session bus's); hot keys are key grabs on the root window.
//
// The window system's loop runs on GLib's main context: WaitForEvents
// iterates it once, so timers, posts from other threads and nested modal
// loops work exactly as on the headless desktop. Signal handlers only
// translate the toolkit's event and hand it to the BackendHost, which
// queues it for the loop; no product code ever runs inside a signal.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"

typedef struct _GtkWidget GtkWidget;

namespace platform {

class GtkTopLevel;
class HotKeys;
class TrayIcons;
class WebEngine;

class GtkBackend : public Backend {
public:
    // Opens the display (X11 preferred, so that positions, shapes and key
    // grabs work under Wayland too, through XWayland); false when there is
    // none. Call before making a GtkBackend.
    static bool OpenDisplay();

    GtkBackend();
    ~GtkBackend() override;

    // --- Backend ---
    void Attach(BackendHost* host) override;
    SIZE ScreenSize() override;
    RECT WorkArea() override;
    uint64_t NowMs() override;
    bool WaitForEvents(int timeoutMs, bool workOutstanding) override;
    void Wake() override;
    void WindowCreated(Window* window, const TopLevelInfo& info) override;
    void WindowChanged(Window* window, unsigned changes, const RECT& dirty) override;
    void WindowDestroyed(Window* window) override;
    void ActiveWindowChanged(Window* window) override;
    std::unique_ptr<NativeView> CreateNativeView(Window* child, NativeViewKind kind) override;
    // With WebKitGTK, the web browser class is a WebKit view (web_view.h)
    // and the Flash class is Ruffle in a web view when the runtime's files
    // were given (SetFlashRuntimeFiles); otherwise the stand-ins, the Flash
    // one said once in the log.
    std::unique_ptr<Control> CreateControl(const std::wstring& clsid) override;
    bool WatchFd(int fd, short events) override;
    void UnwatchFd(int fd) override;
    void BeginMessageBox(const MessageBoxRequest& request, std::function<void(int)> done) override;
    void BeginPopupMenu(const PopupMenuRequest& request, std::function<void(UINT)> done) override;
    bool ShellOpen(const std::wstring& target) override;
    bool StartProcess(const std::vector<std::string>& argv, bool idlePriority) override;
    bool TrayIcon(DWORD operation, const TrayIconData& data) override;
    void FlashWindow(Window* window, BOOL invert) override;
    bool RegisterHotKey(int id, UINT modifiers, UINT key) override;
    void UnregisterHotKey(int id) override;

    // --- for tools and tests ---
    // Shows `widget` as a native view of `child` (takes a reference to it);
    // the web page and the player views are made through it.
    std::unique_ptr<NativeView> HostWidget(Window* child, GtkWidget* widget);
    // Iterates the main context until every shown window has been mapped
    // and drawn since it last changed, and the X server has seen it all;
    // false when that takes longer than limitMs.
    bool Settle(int limitMs);
    // True when a compositing manager runs (real translucency).
    bool Composited() const;
    // True when a window manager runs (it keeps minimised windows).
    bool HasWindowManager() const;
    // The GtkWindow of a top-level window, or null.
    GtkWidget* WidgetOf(WindowHandle top) const;
    // The web engine of every web view, the web page's and the Flash
    // control's; it is the web cache's engine (built with WebKitGTK only).
    WebEngine& Web();

    BackendHost* host() const { return host_; }
    GtkTopLevel* Find(WindowHandle top) const;
    // Raises and restacks our windows as the window system's order says.
    void Restack(Window* changed);

private:
    uint64_t start_;
    std::map<uint64_t, std::unique_ptr<GtkTopLevel>> windows_; // by packed handle
    std::map<int, unsigned> watches_;                          // fd -> GLib source id
    std::unique_ptr<HotKeys> hotKeys_;
    std::unique_ptr<TrayIcons> tray_;
#ifdef LAUNCHER_HAVE_WEBKIT
    std::unique_ptr<WebEngine> web_;
#endif
    unsigned long compositedHandler_ = 0;
    bool toldNoRuntime_ = false;
};

} // namespace platform
