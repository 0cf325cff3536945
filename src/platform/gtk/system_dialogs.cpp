// The system's message box and popup menu on the GTK desktop. Each is
// begun here and ended from GLib's main context by a response: `done` only
// tells the window system's loop, which runs meanwhile, that it is over.

#include "platform/desktop.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/text.h"

#include <gtk/gtk.h>

namespace platform {
namespace {

struct BoxButton {
    const char* label;
    int id;
};

// The buttons of an MB_ type, in the order the default-button flags count them.
std::vector<BoxButton> ButtonsOf(UINT style) {
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{"_OK", IDOK}, {"_Cancel", IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{"_Abort", IDABORT}, {"_Retry", IDRETRY}, {"_Ignore", IDIGNORE}};
    case MB_YESNOCANCEL:
        return {{"_Yes", IDYES}, {"_No", IDNO}, {"_Cancel", IDCANCEL}};
    case MB_YESNO:
        return {{"_Yes", IDYES}, {"_No", IDNO}};
    case MB_RETRYCANCEL:
        return {{"_Retry", IDRETRY}, {"_Cancel", IDCANCEL}};
    default:
        return {{"_OK", IDOK}};
    }
}

// Closing the box without a button: Cancel where there is one, else what a
// box nobody answered gets.
int ClosedAnswer(UINT style) {
    for (const BoxButton& b : ButtonsOf(style))
        if (b.id == IDCANCEL)
            return IDCANCEL;
    switch (style & MB_TYPEMASK) {
    case MB_YESNO:
        return IDNO;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    default:
        return IDOK;
    }
}

GtkMessageType TypeOf(UINT style) {
    switch (style & 0xF0) {
    case MB_ICONERROR:
        return GTK_MESSAGE_ERROR;
    case MB_ICONQUESTION:
        return GTK_MESSAGE_QUESTION;
    case MB_ICONWARNING:
        return GTK_MESSAGE_WARNING;
    case MB_ICONINFORMATION:
        return GTK_MESSAGE_INFO;
    default:
        return GTK_MESSAGE_OTHER;
    }
}

struct BoxState {
    UINT style;
    std::function<void(int)> done;
};

struct MenuState {
    std::function<void(UINT)> done;
    UINT chosen = 0;
    GtkWidget* menu = nullptr;
};

gboolean FinishMenu(gpointer data) {
    auto* s = static_cast<MenuState*>(data);
    std::function<void(UINT)> finish = std::move(s->done);
    UINT chosen = s->chosen;
    gtk_widget_destroy(s->menu);
    g_object_unref(s->menu);
    delete s;
    if (finish)
        finish(chosen);
    return G_SOURCE_REMOVE;
}

} // namespace

void GtkBackend::BeginMessageBox(const MessageBoxRequest& request, std::function<void(int)> done) {
    GtkWidget* parent = WidgetOf(request.owner);
    if (!parent && request.owner) {
        // A child's box belongs to its top-level window.
        if (Window* owner = Desktop::Find() ? Desktop::Find()->FromHandle(request.owner) : nullptr)
            parent = WidgetOf(owner->GetTopLevel()->Handle());
    }
    if (parent && !gtk_widget_get_visible(parent))
        parent = nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(
        parent ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_MODAL, TypeOf(request.style),
        GTK_BUTTONS_NONE, "%s", text::WideToUtf8(request.text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text::WideToUtf8(request.caption).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog),
                            parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    std::vector<BoxButton> buttons = ButtonsOf(request.style);
    for (const BoxButton& b : buttons)
        gtk_dialog_add_button(GTK_DIALOG(dialog), b.label, b.id);
    size_t chosenDefault = (request.style >> 8) & 0xF; // MB_DEFBUTTON1 is 0, 2 is 1, ...
    if (chosenDefault >= buttons.size())
        chosenDefault = 0;
    int defaultId = buttons[chosenDefault].id;
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultId);
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), defaultId))
        gtk_widget_grab_focus(button);

    auto* state = new BoxState{request.style, std::move(done)};
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto* s = static_cast<BoxState*>(data);
            int answer = response > 0 ? response : ClosedAnswer(s->style);
            std::function<void(int)> finish = std::move(s->done);
            s->done = nullptr;
            gtk_widget_destroy(GTK_WIDGET(d));
            if (finish)
                finish(answer);
        }),
        state, [](gpointer data, GClosure*) { delete static_cast<BoxState*>(data); },
        GConnectFlags(0));
    // Without a window manager nobody gives a new window the focus: the box
    // takes it itself once it is on the screen.
    g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) {
                         gtk_window_present(GTK_WINDOW(w));
                         return FALSE;
                     }),
                     nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
}

void GtkBackend::BeginPopupMenu(const PopupMenuRequest& request, std::function<void(UINT)> done) {
    auto* state = new MenuState{std::move(done)};
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    state->menu = menu;
    for (const Menu::Item& item : request.items) {
        GtkWidget* entry;
        if (item.flags & MF_SEPARATOR) {
            entry = gtk_separator_menu_item_new();
        } else if (item.flags & MF_CHECKED) {
            entry = gtk_check_menu_item_new_with_label(text::WideToUtf8(item.text).c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), TRUE);
        } else {
            entry = gtk_menu_item_new_with_label(text::WideToUtf8(item.text).c_str());
        }
        g_object_set_data(G_OBJECT(entry), "launcher-command", GUINT_TO_POINTER(item.id));
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer data) {
                             static_cast<MenuState*>(data)->chosen = GPOINTER_TO_UINT(
                                 g_object_get_data(G_OBJECT(i), "launcher-command"));
                         }),
                         state);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        gtk_widget_show(entry);
    }
    // The menu is deactivated before the chosen item is activated: the
    // answer goes out from an idle call after both.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer data) {
                         g_signal_handlers_disconnect_by_data(shell, data);
                         g_idle_add(FinishMenu, data);
                     }),
                     state);

    // The point is on the screen: the menu hangs off the owner's window
    // when it shows, else off the root window.
    GdkWindow* anchor = nullptr;
    GdkRectangle at{request.x, request.y, 1, 1};
    if (GtkWidget* owner = WidgetOf(request.owner); owner && gtk_widget_get_mapped(owner)) {
        anchor = gtk_widget_get_window(owner);
        int ox = 0, oy = 0;
        gdk_window_get_origin(anchor, &ox, &oy);
        at.x -= ox;
        at.y -= oy;
    } else {
        anchor = gdk_screen_get_root_window(gdk_screen_get_default());
    }
    gtk_menu_popup_at_rect(GTK_MENU(menu), anchor, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    if (!gtk_widget_get_visible(menu)) {
        // It could not show (no pointer grab): nothing is chosen.
        g_signal_handlers_disconnect_by_data(menu, state);
        g_idle_add(FinishMenu, state);
    }
}

} // namespace platform
