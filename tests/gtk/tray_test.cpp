// The tray icon on a private session bus, with a minimal
// StatusNotifierWatcher of the test's own standing in for a panel: the
// item registers with its tip, and calling its Activate toggles the window
// as a left click on the icon does. Without a watcher nor an XEmbed tray
// (Xvfb has neither), no icon can show and adding one fails.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog.h"
#include "support/child_process.h"
#include "x_display.h"

#include <gio/gio.h>

using namespace platform;
using testing_support::ChildProcess;
using testing_support::GtkDesktop;

namespace {

// The callback message the icon posts to its window; TrayWindow::WindowProc matches it and reads
// the mouse event from lParam.
constexpr UINT kTrayMessage = WM_USER + 20;

// Introspection data for the watcher: the one method an item calls to register, taking its bus
// name, with no properties or signals declared.
const char kWatcherXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)xml";

// A session bus of the test's own.
class PrivateBus {
public:
    // dbus-daemon prints its address as the first line of its output; setting
    // DBUS_SESSION_BUS_ADDRESS points every later session-bus connection in this process at it,
    // the desktop's tray item included. With no daemon found, or no line within ten seconds,
    // address() stays empty and the tests skip.
    PrivateBus() {
        std::string daemon = testing_support::FindProgram("dbus-daemon");
        if (daemon.empty())
            return;
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            daemon, "--session", "--nofork", "--nopidfile", "--print-address=1"});
        address_ = process_->ReadLine(10000);
        if (!address_.empty())
            setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    // Removes the variable so later tests in this process look for no private bus.
    ~PrivateBus() { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
    const std::string& address() const { return address_; }

private:
    std::unique_ptr<ChildProcess> process_;
    std::string address_;
};

// The panel's side: a watcher on a thread and a main context of its own,
// recording the items that register.
class Watcher {
public:
    // Blocks until Run sets started_, which comes after the connection attempt, the name request
    // and loop_'s creation, so Ready(), connection() and the destructor's loop_ all see their
    // final values.
    explicit Watcher(const std::string& address) {
        thread_ = std::thread([this, address] { Run(address); });
        std::unique_lock<std::mutex> lock(lock_);
        ready_.wait(lock, [this] { return started_; });
    }
    // Quitting the loop lets Run unregister the object and close the connection on its own thread
    // before join returns.
    ~Watcher() {
        if (loop_)
            g_main_loop_quit(loop_);
        thread_.join();
    }
    bool Ready() const { return connection_ != nullptr; }
    // Returns a copy under the lock, since OnMethod appends on the watcher's thread.
    std::vector<std::string> Items() {
        std::lock_guard<std::mutex> lock(lock_);
        return items_;
    }
    GDBusConnection* connection() const { return connection_; }

private:
    // The new context is made the thread default before connecting, so the connection and its
    // registered object dispatch here and not on the user-interface thread's context.
    void Run(const std::string& address) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        guint object = 0;
        if (connection_) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
            // Only method calls are served; the property getter and setter are null.
            static const GDBusInterfaceVTable vtable = {OnMethod, nullptr, nullptr, {}};
            object = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                                       node->interfaces[0], &vtable, this, nullptr,
                                                       nullptr);
            g_dbus_node_info_unref(node);
            // Takes the watcher's well-known name so the item can reach it; the reply is dropped,
            // so a refused name shows only as no registration.
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply)
                g_variant_unref(reply);
        }
        loop_ = g_main_loop_new(context, FALSE);
        {
            std::lock_guard<std::mutex> lock(lock_);
            started_ = true;
        }
        ready_.notify_all();
        g_main_loop_run(loop_);
        if (object)
            g_dbus_connection_unregister_object(connection_, object);
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Runs on the watcher thread; the method needs no check because the XML declares only one. The
    // "(&s)" string is borrowed from parameters, so it is copied into items_ before the empty
    // reply goes out.
    static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        {
            std::lock_guard<std::mutex> lock(self->lock_);
            self->items_.push_back(service);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable ready_;
    bool started_ = false;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::vector<std::string> items_;
};

// A window with a tray icon whose left click hides or shows it.
class TrayWindow : public Dialog {
public:
    TrayWindow() : Dialog(Template()) {}
    static DialogTemplate Template() {
        DialogTemplate t;
        t.style = WS_POPUP | WS_VISIBLE;
        t.x = 50;
        t.y = 50;
        t.cx = 200;
        t.cy = 100;
        return t;
    }
    // Icon id 1 with a callback message and a tip; the result is the desktop's, FALSE when no
    // watcher takes the item, as the second test expects.
    BOOL Add(const std::wstring& tip) {
        TrayIconData data{this, 1, NIF_MESSAGE | NIF_TIP, kTrayMessage, tip, nullptr};
        return Desktop::Get().ShellNotifyIcon(NIM_ADD, data);
    }
    // A left-button release on the icon toggles visibility; every other message goes to the
    // dialog.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == kTrayMessage && lParam == WM_LBUTTONUP) {
            ShowWindow(IsWindowVisible() ? SW_HIDE : SW_SHOW);
            return 0;
        }
        return Dialog::WindowProc(message, wParam, lParam);
    }
};

// Calls a method of the item from outside the user-interface thread, whose
// loop must answer it.
GVariant* CallItem(GDBusConnection* connection, const std::string& item, const char* interface,
                   const char* method, GVariant* parameters) {
    // A synchronous call with a five-second timeout that returns null on failure; the caller owns
    // the reply. The item is served by the user-interface loop, so the call must come from another
    // thread while that loop runs.
    return g_dbus_connection_call_sync(connection, item.c_str(), "/StatusNotifierItem", interface,
                                       method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                       nullptr, nullptr);
}

} // namespace

TEST(GtkTray, ItemRegistersWithItsTipAndActivateTogglesTheWindow) {
    REQUIRE_DISPLAY();
    PrivateBus bus;
    if (bus.address().empty())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
    Watcher watcher(bus.address());
    ASSERT_TRUE(watcher.Ready());
    GtkDesktop gtk;
    Scoped<TrayWindow> window;
    ASSERT_TRUE(window.CreateModeless());
    gtk.Settle();
    // The assertion just after expects the item to have registered by the time Add returns, with
    // no loop turned in between.
    ASSERT_TRUE(window.Add(L"Demo game \u00e9"));
    ASSERT_EQ(watcher.Items().size(), 1u);
    std::string item = watcher.Items()[0];
    // rfind from position 0 tests only for the prefix.
    EXPECT_EQ(item.rfind("org.kde.StatusNotifierItem-", 0), 0u) << item;

    std::atomic<int> step{0};
    std::string tip;
    // Both calls go out on the watcher's connection from this thread while the main thread turns
    // the loop in RunUntil below.
    std::thread panel([&] {
        GVariant* reply =
            CallItem(watcher.connection(), item, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
        if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            const gchar* title = nullptr;
            // The ToolTip property is (icon name, icon pixmaps, title, description); only the
            // title is taken.
            g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
            tip = title ? title : "";
            g_variant_unref(value);
            g_variant_unref(reply);
        }
        step = 1;
        if (GVariant* r = CallItem(watcher.connection(), item, "org.kde.StatusNotifierItem",
                                   "Activate", g_variant_new("(ii)", 10, 10)))
            g_variant_unref(r);
        step = 2;
    });
    // Waits for both the end of Activate and the hide it causes.
    EXPECT_TRUE(gtk.RunUntil([&] { return step == 2 && !window.IsWindowVisible(); }));
    panel.join();
    // The wide tip reaches the bus UTF-8 encoded.
    EXPECT_EQ(tip, "Demo game \xc3\xa9");
    EXPECT_FALSE(window.IsWindowVisible()) << "Activate is a left click: the window hides";

    // A second Activate toggles the hidden window back.
    std::thread again([&] {
        if (GVariant* r = CallItem(watcher.connection(), item, "org.kde.StatusNotifierItem",
                                   "Activate", g_variant_new("(ii)", 10, 10)))
            g_variant_unref(r);
    });
    EXPECT_TRUE(gtk.RunUntil([&] { return window.IsWindowVisible(); }));
    again.join();
}

// The private bus gives the item no watcher to register with, and Xvfb offers no other tray.
TEST(GtkTray, WithoutAWatcherOrATrayNoIconShows) {
    REQUIRE_DISPLAY();
    PrivateBus bus;
    if (bus.address().empty())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
    GtkDesktop gtk;
    Scoped<TrayWindow> window;
    ASSERT_TRUE(window.CreateModeless());
    EXPECT_FALSE(window.Add(L"tip"));
    EXPECT_TRUE(gtk.desktop().TrayIcons().empty());
}
