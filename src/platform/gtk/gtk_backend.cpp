/*
 * Implements the Backend over GTK 3 and GLib: it keeps one GtkTopLevel per top-level window, keyed
 * by the window's packed handle, and passes the window system's create, change, destroy and
 * activation notices on to them. Waiting runs one iteration of GLib's default main context,
 * bounded by a temporary timeout source, and then flushes the display so what was drawn reaches
 * the server. Descriptor watches are GLib unix-fd sources whose callbacks report readiness to the
 * BackendHost. Hot keys and tray icons are built only in Attach, so until then TrayIcon and
 * RegisterHotKey answer false.
 */
#include "platform/gtk/gtk_backend.h"

#include <cstdlib>

#include "platform/desktop.h"
#include "platform/flash/flash_player.h"
#include "platform/flash/flash_runtime.h"
#include "platform/gtk/gtk_top_level.h"
#include "platform/gtk/hot_keys.h"
#include "platform/gtk/native_host.h"
#ifdef LAUNCHER_HAVE_WEBKIT
#include "platform/gtk/ruffle_player.h"
#include "platform/gtk/web_engine.h"
#include "platform/gtk/web_view.h"
#endif
#include "platform/gtk/tray_icons.h"
#include "platform/gtk/x11.h"
#include "platform/headless/headless_backend.h"
#include "platform/text.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

namespace platform {
namespace {

// True only when the variable exists and is not empty, so an empty DISPLAY counts as absent.
bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The primary monitor, or the display's first monitor when no primary one is set; it can still be
// null, and callers then use a zero rectangle.
GdkMonitor* MainMonitor() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

// The user data of one descriptor's GLib source, allocated in WatchFd and deleted by the source's
// destroy notify when the source is removed.
struct FdWatch {
    BackendHost* host;
    int fd;
};

// Hands GLib's condition to the host as event bits; a watch made before Attach carries a null host
// and is ignored. Continuing keeps the source alive until UnwatchFd or the destructor removes it.
gboolean OnFdReady(gint fd, GIOCondition condition, gpointer data) {
    auto* watch = static_cast<FdWatch*>(data);
    if (watch->host)
        watch->host->FdReady(fd, static_cast<short>(condition));
    return G_SOURCE_CONTINUE;
}

// The timeout source exists only to make the blocking iteration in WaitForEvents return.
// Continuing keeps GLib from destroying the source itself, so WaitForEvents can destroy it.
gboolean TimeUp(gpointer) {
    return G_SOURCE_CONTINUE;
}

} // namespace

bool GtkBackend::OpenDisplay() {
    // With no display named in the environment, no display is opened.
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY"))
        return false;
    // Prefers X11 and falls back to any other GDK backend; this has to come before gtk_init_check
    // to take effect.
    gdk_set_allowed_backends("x11,*");
    return gtk_init_check(nullptr, nullptr);
}

// start_ is the monotonic time in milliseconds at construction, so NowMs counts from zero here.
GtkBackend::GtkBackend() : start_(static_cast<uint64_t>(g_get_monotonic_time() / 1000)) {
#ifdef LAUNCHER_HAVE_WEBKIT
    web_ = std::make_unique<WebEngine>();
#endif
    // Every GtkTopLevel hears when compositing turns on or off, so it can redo its shapes; the
    // handler id is kept because the signal lives on the default screen and must be disconnected
    // in the destructor.
    compositedHandler_ = g_signal_connect_swapped(gdk_screen_get_default(), "composited-changed",
                                                  G_CALLBACK(+[](GtkBackend* self) {
                                                      for (auto& [packed, top] : self->windows_)
                                                          top->CompositingChanged();
                                                  }),
                                                  this);
}

GtkBackend::~GtkBackend() {
    g_signal_handler_disconnect(gdk_screen_get_default(), compositedHandler_);
    // Removing each source runs its destroy notify, which frees its FdWatch.
    for (auto& [fd, source] : watches_)
        g_source_remove(source);
    tray_.reset();
    hotKeys_.reset();
    // Destroying the GtkTopLevels disconnects their signals and destroys their GtkWindows.
    windows_.clear();
#ifdef LAUNCHER_HAVE_WEBKIT
    web_.reset(); // after the pages and players of the windows
#endif
    // What GTK still has to do for the windows that went (unmapping them).
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    // Sends the unmap requests queued by the drained iterations to the server before returning.
    gdk_display_flush(gdk_display_get_default());
}

#ifdef LAUNCHER_HAVE_WEBKIT
WebEngine& GtkBackend::Web() {
    return *web_;
}
#endif

// Hot keys and tray icons report to the host, so they are made here; a second Attach replaces
// both.
void GtkBackend::Attach(BackendHost* host) {
    Backend::Attach(host);
    hotKeys_ = std::make_unique<HotKeys>(host);
    tray_ = std::make_unique<TrayIcons>(host);
}

// The whole geometry of the main monitor; {0, 0} when there is no monitor.
SIZE GtkBackend::ScreenSize() {
    GdkRectangle r{0, 0, 0, 0};
    if (GdkMonitor* monitor = MainMonitor())
        gdk_monitor_get_geometry(monitor, &r);
    return SIZE{r.width, r.height};
}

// GDK's x, y, width and height become RECT edges: a work area at (0, 27) sized 1920 by 1053
// becomes {0, 27, 1920, 1080}.
RECT GtkBackend::WorkArea() {
    GdkRectangle r{0, 0, 0, 0};
    if (GdkMonitor* monitor = MainMonitor())
        gdk_monitor_get_workarea(monitor, &r);
    return RECT{r.x, r.y, r.x + r.width, r.y + r.height};
}

uint64_t GtkBackend::NowMs() {
    return static_cast<uint64_t>(g_get_monotonic_time() / 1000) - start_;
}

// One iteration of GLib's main context: it returns once something was
// dispatched (a GDK event, a ready descriptor, a timer of the toolkit), the
// context was woken, or the timeout passed. Whatever a dispatch handed to
// the host is in the window system's queue when this returns.
bool GtkBackend::WaitForEvents(int timeoutMs, bool) {
    GMainContext* context = g_main_context_default();
    // A zero timeout runs a single non-blocking iteration, dispatching only what is ready now.
    if (timeoutMs == 0) {
        g_main_context_iteration(context, FALSE);
        gdk_display_flush(gdk_display_get_default());
        return true;
    }
    GSource* timer = nullptr;
    // A positive timeout adds a timer so that the blocking iteration returns by then. A negative
    // one adds none, so the iteration waits until something is dispatched or Wake is called.
    if (timeoutMs > 0) {
        timer = g_timeout_source_new(static_cast<guint>(timeoutMs));
        g_source_set_callback(timer, TimeUp, nullptr, nullptr);
        g_source_attach(timer, context);
    }
    g_main_context_iteration(context, TRUE);
    // The timer is removed whether or not it fired, so it never wakes a later iteration.
    if (timer) {
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    // What was drawn in this iteration goes to the server now, not when
    // the next event comes.
    gdk_display_flush(gdk_display_get_default());
    return true;
}

// Makes a blocking iteration in WaitForEvents return; GLib allows this from other threads.
void GtkBackend::Wake() {
    g_main_context_wakeup(g_main_context_default());
}

// --- top-level windows ----------------------------------------------------------------

GtkTopLevel* GtkBackend::Find(WindowHandle top) const {
    auto it = windows_.find(top.Packed());
    return it == windows_.end() ? nullptr : it->second.get();
}

GtkWidget* GtkBackend::WidgetOf(WindowHandle top) const {
    GtkTopLevel* t = Find(top);
    return t ? t->widget() : nullptr;
}

// Replaces any GtkTopLevel already under the same packed handle, then places the new window in the
// stacking order of ours.
void GtkBackend::WindowCreated(Window* window, const TopLevelInfo& info) {
    windows_[info.handle.Packed()] = std::make_unique<GtkTopLevel>(*this, window, info);
    Restack(window);
}

// Changes to a window that has no GtkTopLevel here are dropped; restacking follows only order,
// visibility and state changes.
void GtkBackend::WindowChanged(Window* window, unsigned changes, const RECT& dirty) {
    GtkTopLevel* top = Find(window->Handle());
    if (!top)
        return;
    top->Changed(changes, dirty);
    if (changes & (kChangeZOrder | kChangeVisibility | kChangeState))
        Restack(window);
}

// Searched by Window pointer, not by handle; stops at the first match.
void GtkBackend::WindowDestroyed(Window* window) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it)
        if (it->second->window() == window) {
            windows_.erase(it);
            return;
        }
}

// Only the given window's GtkTopLevel is activated and every other one is deactivated; a null
// window deactivates them all.
void GtkBackend::ActiveWindowChanged(Window* window) {
    for (auto& [packed, top] : windows_)
        if (top->window() == window)
            top->Activate();
        else
            top->Deactivate();
}

// Our windows take the window system's order among themselves; the one
// that changed comes to the top of the screen when it is the top of ours.
void GtkBackend::Restack(Window* changed) {
    Desktop* desktop = Desktop::Find();
    if (!desktop)
        return;
    // Only windows that are showing and have a realised GdkWindow take part.
    std::vector<std::pair<Window*, GdkWindow*>> order; // bottom to top
    for (Window* w : desktop->TopLevels()) {
        GtkTopLevel* top = Find(w->Handle());
        GdkWindow* gdk = top ? gtk_widget_get_window(top->widget()) : nullptr;
        if (gdk && top->Showing())
            order.emplace_back(w, gdk);
    }
    if (order.empty())
        return;
    // Only the changed window, and only when it is the topmost of ours, is raised above foreign
    // windows.
    if (order.back().first == changed)
        gdk_window_raise(order.back().second);
    // Walking down from the second-highest, each window goes directly below the one above it: with
    // A, B, C from bottom to top, B goes below C, then A below B. A single window makes no
    // restack.
    for (size_t i = order.size() - 1; i-- > 0;)
        gdk_window_restack(order[i].second, order[i + 1].second, FALSE);
}

bool GtkBackend::Composited() const {
    return gdk_screen_is_composited(gdk_screen_get_default());
}

bool GtkBackend::HasWindowManager() const {
    return x11::WindowManagerRuns();
}

// Each round drains pending events, then gdk_display_sync round-trips with the server so its
// replies are queued. It counts as settled only when that left nothing pending and every
// GtkTopLevel reports Settled; otherwise it waits up to 10 ms and tries again. The deadline is
// checked after a full round, so a limit of 0 still runs one.
bool GtkBackend::Settle(int limitMs) {
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(limitMs) * 1000;
    GdkDisplay* display = gdk_display_get_default();
    for (;;) {
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        gdk_display_sync(display);
        bool settled = !g_main_context_pending(nullptr);
        for (auto& [packed, top] : windows_)
            settled = settled && top->Settled();
        if (settled)
            return true;
        if (g_get_monotonic_time() >= end)
            return false;
        WaitForEvents(10, false);
    }
}

// --- native views -----------------------------------------------------------------------

std::unique_ptr<NativeView> GtkBackend::CreateNativeView(Window*, NativeViewKind) {
    // Always null: native views on this desktop come only through HostWidget.
    return nullptr;
}

std::unique_ptr<Control> GtkBackend::CreateControl(const std::wstring& clsid) {
#ifdef LAUNCHER_HAVE_WEBKIT
    if (clsid == kWebBrowserClsid)
        return std::make_unique<WebView>(*this, *web_);
#endif
    // Any class other than the web browser and Flash gets no control.
    if (clsid != kShockwaveFlashClsid)
        return nullptr;
#ifdef LAUNCHER_HAVE_WEBKIT
    if (HasFlashRuntime())
        return std::make_unique<RufflePlayer>(*this);
    // The missing runtime is logged once per backend; toldNoRuntime_ keeps later Flash controls
    // quiet, and each of them still gets null.
    if (!toldNoRuntime_)
        FlashPlayer::LogToSink("flash: the package carries no Flash runtime (player/): movies "
                               "play in the stand-in player");
#else
    if (!toldNoRuntime_)
        FlashPlayer::LogToSink(
            "flash: built without WebKitGTK: movies play in the stand-in player");
#endif
    toldNoRuntime_ = true;
    return nullptr;
}

// The NativeHost shows `widget` for this backend.
std::unique_ptr<NativeView> GtkBackend::HostWidget(Window*, GtkWidget* widget) {
    return std::make_unique<NativeHost>(*this, widget);
}

// --- descriptors ------------------------------------------------------------------------

bool GtkBackend::WatchFd(int fd, short events) {
    // A negative descriptor is refused without touching any watch.
    if (fd < 0)
        return false;
    // Watching a descriptor again replaces its old source, so each descriptor has at most one.
    UnwatchFd(fd);
    auto* watch = new FdWatch{host_, fd};
    guint source =
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(events), OnFdReady,
                           watch, [](gpointer data) { delete static_cast<FdWatch*>(data); });
    watches_[fd] = source;
    // False when GLib gave no source.
    return source != 0;
}

// Unknown descriptors are ignored; removing the source frees its FdWatch through the destroy
// notify.
void GtkBackend::UnwatchFd(int fd) {
    auto it = watches_.find(fd);
    if (it == watches_.end())
        return;
    g_source_remove(it->second);
    watches_.erase(it);
}

// --- services ---------------------------------------------------------------------------

bool GtkBackend::ShellOpen(const std::wstring& target) {
    // xdg-open gets the target converted from wide characters to UTF-8.
    return SpawnDetached({"xdg-open", text::WideToUtf8(target)}, false);
}

bool GtkBackend::StartProcess(const std::vector<std::string>& argv, bool idlePriority) {
    return SpawnDetached(argv, idlePriority);
}

// False before Attach, when there is no tray yet.
bool GtkBackend::TrayIcon(DWORD operation, const TrayIconData& data) {
    return tray_ && tray_->Apply(operation, data);
}

// Any nonzero BOOL sets the urgency hint and FALSE clears it; a window without a GtkTopLevel is
// ignored.
void GtkBackend::FlashWindow(Window* window, BOOL invert) {
    if (GtkTopLevel* top = window ? Find(window->Handle()) : nullptr)
        top->SetUrgent(invert != FALSE);
}

// False before Attach, when there are no hot keys yet.
bool GtkBackend::RegisterHotKey(int id, UINT modifiers, UINT key) {
    return hotKeys_ && hotKeys_->Register(id, modifiers, key);
}

void GtkBackend::UnregisterHotKey(int id) {
    if (hotKeys_)
        hotKeys_->Unregister(id);
}

} // namespace platform
