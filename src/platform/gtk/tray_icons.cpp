/*
 * Keeps the launcher's tray icons on the GTK desktop, keyed by the caller's icon id. Apply adds,
 * changes or removes an Icon. On add, an Icon first tries to become a StatusNotifierItem on its
 * own session-bus connection; when that fails, a fresh Icon tries the XEmbed status icon instead.
 * Either form reports clicks to the host as TrayEvent with WM_LBUTTONUP or WM_RBUTTONUP. An Icon's
 * destructor tears down whichever form it set up, so erasing it from the map takes it off the
 * screen.
 */
#include "platform/gtk/tray_icons.h"

#include <string>
#include <unistd.h>

#include "platform/gtk/x11.h"
#include "platform/text.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace platform {
namespace {

// The well-known name of the panel's watcher, used both as bus name and interface name when
// registering.
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
// Upper bound for each synchronous bus call here, so a stuck bus stalls the GTK loop for at most
// two seconds per call.
constexpr int kCallTimeoutMs = 2000;

// Introspection data for the one interface registered at kItemPath. Every property is read-only,
// and the vtable below has no setter to match.
constexpr char kItemXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The session bus's address, unless reaching it would start a bus of its own.
std::string SessionAddress() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string result = address ? address : "";
    g_free(address);
    // A prefix test: an "autolaunch:" address would make GIO spawn a bus, so it counts as no bus
    // and the caller falls back to the status icon.
    if (result.rfind("autolaunch:", 0) == 0)
        return {};
    return result;
}

// The icon as the item's pixmaps: ARGB32 in network byte order, straight alpha.
GVariant* Pixmaps(const std::shared_ptr<const Bitmap>& icon) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // A null or empty icon yields an empty array, which is still a valid value for the property.
    if (icon && !icon->IsEmpty()) {
        const Bitmap* image = icon.get();
        std::string bytes;
        bytes.reserve(static_cast<size_t>(image->Width()) * image->Height() * 4);
        for (int y = 0; y < image->Height(); ++y)
            for (int x = 0; x < image->Width(); ++x) {
                uint32_t p = image->Pixel(x, y);
                uint32_t a = image->hasAlpha ? p >> 24 : 0xFF;
                uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                // Undoes premultiplication. For example, r = 64 at a = 128 becomes 64 * 255 / 128
                // = 127. Fully transparent and opaque pixels need nothing, and the min guards
                // against channels larger than alpha.
                if (image->premultiplied && a != 0 && a != 0xFF) {
                    r = std::min(255u, r * 255 / a);
                    g = std::min(255u, g * 255 / a);
                    b = std::min(255u, b * 255 / a);
                }
                // Writing byte by byte gives A, R, G, B in that order whatever the host's
                // endianness, which is the network byte order the item format asks for.
                bytes += static_cast<char>(a);
                bytes += static_cast<char>(r);
                bytes += static_cast<char>(g);
                bytes += static_cast<char>(b);
            }
        GVariant* data =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", image->Width(), image->Height(), data);
    }
    return g_variant_builder_end(&list);
}

} // namespace

class TrayIcons::Icon {
public:
    Icon(BackendHost* host, const TrayIconData& data) : host_(host), data_(data) {}
    ~Icon() {
        // The order is unwatch, unregister, then close. Closing this private connection drops its
        // well-known name on the bus, so the panel loses the item.
        if (connection_) {
            if (watchId_)
                g_bus_unwatch_name(watchId_);
            if (objectId_)
                g_dbus_connection_unregister_object(connection_, objectId_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        if (status_) {
            g_signal_handlers_disconnect_by_data(status_, this);
            g_object_unref(status_);
        }
    }
    Icon(const Icon&) = delete;
    Icon& operator=(const Icon&) = delete;

    // The item on the session bus; false without a watcher.
    bool ShowAsItem(unsigned serial) {
        // Each Icon opens its own connection instead of sharing the process's bus connection, so
        // its name and object go away with it and several icons can coexist at the same object
        // path.
        std::string address = SessionAddress();
        if (address.empty())
            return false;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!connection_)
            return false;
        if (!WatcherPresent())
            return false;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
        // Static because the vtable must outlive the registration. The null setter leaves every
        // property read-only.
        static const GDBusInterfaceVTable vtable = {OnMethod, OnProperty, nullptr, {}};
        objectId_ = g_dbus_connection_register_object(connection_, kItemPath, node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        if (!objectId_)
            return false;
        // The process id and the serial from Apply keep names distinct between processes and
        // between icons of one process. The serial grows on every add attempt, failed ones
        // included.
        name_ =
            "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(serial);
        GVariant* owned = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
        if (!owned)
            return false;
        guint32 reply = 0;
        g_variant_get(owned, "(u)", &reply);
        g_variant_unref(owned);
        // Any other answer, such as being queued behind another owner, means the name is not ours,
        // so the item is abandoned.
        if (reply != 1) // the primary owner
            return false;
        if (!RegisterWithWatcher())
            return false;
        // A panel that restarts brings a new watcher, which must learn of us again.
        watchId_ = g_bus_watch_name_on_connection(
            connection_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
                // The registration result is ignored here. GIO also calls this handler once at the
                // start if the watcher already has an owner, which registers the item a second
                // time.
                static_cast<Icon*>(self)->RegisterWithWatcher();
            },
            nullptr, this, nullptr);
        return true;
    }

    // The XEmbed status icon; false when no tray manager runs.
    bool ShowAsStatusIcon() {
        // Without a tray manager, a GtkStatusIcon would never be embedded anywhere, so the caller
        // is told no icon can show.
        if (!x11::TrayManagerRuns())
            return false;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        status_ = gtk_status_icon_new();
        g_signal_connect(status_, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                             static_cast<Icon*>(self)->Clicked(WM_LBUTTONUP);
                         }),
                         this);
        g_signal_connect(status_, "popup-menu",
                         G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                             static_cast<Icon*>(self)->Clicked(WM_RBUTTONUP);
                         }),
                         this);
        G_GNUC_END_IGNORE_DEPRECATIONS
        Update(data_);
        return true;
    }

    void Update(const TrayIconData& data) {
        // Only the fields named in flags replace stored ones. An NIF_ICON without an icon keeps
        // the old picture.
        if (data.flags & NIF_TIP)
            data_.tip = data.tip;
        if ((data.flags & NIF_ICON) && data.icon)
            data_.icon = data.icon;
        if (data.flags & NIF_MESSAGE)
            data_.callbackMessage = data.callbackMessage;
        if (objectId_) {
            // These signals carry no arguments; the panel reacts by reading Title, ToolTip and
            // IconPixmap again through OnProperty.
            for (const char* signal : {"NewToolTip", "NewTitle", "NewIcon"})
                g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, kItemInterface,
                                              signal, nullptr, nullptr);
        }
        if (status_) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_status_icon_set_tooltip_text(status_, text::WideToUtf8(data_.tip).c_str());
            if (GdkPixbuf* pixbuf = Pixbuf()) {
                gtk_status_icon_set_from_pixbuf(status_, pixbuf);
                // The status icon keeps its own reference, so the new pixbuf is released here.
                g_object_unref(pixbuf);
            } else {
                // A generic themed icon stands in when there is no picture.
                gtk_status_icon_set_from_icon_name(status_, "application-x-executable");
            }
            gtk_status_icon_set_visible(status_, TRUE);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
    }

private:
    bool WatcherPresent() {
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
        if (!reply)
            return false;
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
        return has;
    }

    bool RegisterWithWatcher() {
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
            g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
            nullptr, nullptr);
        if (!reply)
            return false;
        g_variant_unref(reply);
        return true;
    }

    // With no host, clicks are dropped.
    void Clicked(UINT mouseMessage) {
        if (host_)
            host_->TrayEvent(data_.id, mouseMessage);
    }

    GdkPixbuf* Pixbuf() const {
        const Bitmap* image = data_.icon.get();
        if (!image || image->IsEmpty())
            return nullptr;
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image->Width(), image->Height());
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        // Uses the pixbuf's rowstride rather than width * 4, since rows may be padded. The bytes
        // are laid out R, G, B, A, and images without alpha get 0xFF.
        int stride = gdk_pixbuf_get_rowstride(pixbuf);
        for (int y = 0; y < image->Height(); ++y)
            for (int x = 0; x < image->Width(); ++x) {
                uint32_t p = image->Pixel(x, y);
                guchar* o = pixels + y * stride + x * 4;
                uint32_t a = image->hasAlpha ? p >> 24 : 0xFF;
                o[0] = static_cast<guchar>(p >> 16);
                o[1] = static_cast<guchar>(p >> 8);
                o[2] = static_cast<guchar>(p);
                o[3] = static_cast<guchar>(a);
            }
        return pixbuf;
    }

    static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                         gpointer data) {
        auto* self = static_cast<Icon*>(data);
        std::string name = method;
        // The call is answered before the click is passed on, so the panel's call completes
        // whatever the host does with the event. Scroll and unknown methods get only this empty
        // reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (name == "Activate")
            self->Clicked(WM_LBUTTONUP);
        else if (name == "ContextMenu" || name == "SecondaryActivate")
            self->Clicked(WM_RBUTTONUP);
    }

    static GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* property, GError** error, gpointer data) {
        auto* self = static_cast<Icon*>(data);
        std::string name = property;
        std::string tip = text::WideToUtf8(self->data_.tip);
        if (name == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (name == "Id")
            return g_variant_new_string(g_get_prgname() ? g_get_prgname() : "launcher");
        if (name == "Title")
            return g_variant_new_string(tip.c_str());
        if (name == "Status")
            return g_variant_new_string("Active");
        if (name == "WindowId")
            return g_variant_new_int32(0);
        if (name == "IconName")
            return g_variant_new_string(self->data_.icon ? "" : "application-x-executable");
        if (name == "IconPixmap")
            return Pixmaps(self->data_.icon);
        // The tooltip carries no icon of its own; its title is the same tip text as Title.
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", Pixmaps(nullptr), tip.c_str(), "");
        if (name == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        // No menu object is exported, so right clicks arrive as ContextMenu calls and are routed
        // to the host.
        if (name == "Menu")
            return g_variant_new_object_path("/NO_DBUSMENU");
        // Unknown names get a D-Bus unknown-property error instead of a value.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    BackendHost* host_;
    TrayIconData data_;
    GDBusConnection* connection_ = nullptr;
    guint objectId_ = 0;
    guint watchId_ = 0;
    std::string name_;
    GtkStatusIcon* status_ = nullptr;
};

TrayIcons::TrayIcons(BackendHost* host) : host_(host) {}

TrayIcons::~TrayIcons() = default;

bool TrayIcons::Apply(DWORD operation, const TrayIconData& data) {
    auto it = icons_.find(data.id);
    switch (operation) {
    case NIM_ADD: {
        // A second add for an id already present fails and leaves the existing icon untouched.
        if (it != icons_.end())
            return false;
        auto icon = std::make_unique<Icon>(host_, data);
        if (!icon->ShowAsItem(++serial_)) {
            // The failed Icon is destroyed by this assignment, which releases any connection, name
            // and object it set up before the fallback is tried.
            icon = std::make_unique<Icon>(host_, data);
            if (!icon->ShowAsStatusIcon())
                return false;
        }
        icons_[data.id] = std::move(icon);
        return true;
    }
    case NIM_MODIFY:
        if (it == icons_.end())
            return false;
        it->second->Update(data);
        return true;
    case NIM_DELETE:
        if (it == icons_.end())
            return false;
        // Destroying the Icon removes it from the bus or hides the status icon.
        icons_.erase(it);
        return true;
    default:
        return false;
    }
}

} // namespace platform
