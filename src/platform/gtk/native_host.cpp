/*
 * Hosts a GTK widget inside a GtkLayout clip that is added as an overlay child of a GtkTopLevel.
 * The clip is tagged with object data pointing at its host; ChildAllocation uses the tag to answer
 * the overlay's placement query, and IsNativeView uses it to recognise hosted widgets. Place moves
 * the clip between top-levels, records the visible part in at_ and offsets the widget inside the
 * clip. Each change calls NativeViewsChanged so the top-level recomputes its shape. top_ is only a
 * handle and is resolved through backend_.Find each time, so a top-level that has gone away is
 * simply not found.
 */
#include "platform/gtk/native_host.h"

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_top_level.h"

namespace platform {
namespace {
constexpr char kHostKey[] = "launcher-native-host";
} // namespace

NativeHost::NativeHost(GtkBackend& backend, GtkWidget* widget)
    : backend_(backend), widget_(GTK_WIDGET(g_object_ref_sink(widget))),
      clip_(GTK_WIDGET(g_object_ref_sink(gtk_layout_new(nullptr, nullptr)))) {
    g_object_set_data(G_OBJECT(clip_), kHostKey, this);
    gtk_layout_put(GTK_LAYOUT(clip_), widget_, 0, 0);
    gtk_widget_show(widget_);
}

NativeHost::~NativeHost() {
    Detach();
    // The tag is cleared before destruction so ChildAllocation can no longer resolve a dying host.
    g_object_set_data(G_OBJECT(clip_), kHostKey, nullptr);
    gtk_widget_destroy(clip_);
    g_object_unref(clip_);
    g_object_unref(widget_);
}

void NativeHost::Detach() {
    if (GtkWidget* parent = gtk_widget_get_parent(clip_))
        gtk_container_remove(GTK_CONTAINER(parent), clip_);
    // The old top-level is resolved before top_ is cleared, and notified only after the clip is
    // removed, so its new shape leaves this view out.
    GtkTopLevel* top = top_ ? backend_.Find(top_) : nullptr;
    top_ = WindowHandle{};
    if (top)
        top->NativeViewsChanged();
}

void NativeHost::Place(const Placement& p) {
    if (p.topLevel != top_) {
        Detach();
        // If the new handle is not found, top_ stays empty after Detach, and the code below hides
        // the clip.
        if (GtkTopLevel* top = backend_.Find(p.topLevel)) {
            gtk_overlay_add_overlay(top->overlay(), clip_);
            top_ = p.topLevel;
        }
    }
    GtkTopLevel* top = top_ ? backend_.Find(top_) : nullptr;
    if (!top || !p.shown || p.visible.IsEmpty()) {
        gtk_widget_hide(clip_);
        if (top)
            top->NativeViewsChanged();
        return;
    }
    at_ = GdkRectangle{p.visible.left, p.visible.top, p.visible.Width(), p.visible.Height()};
    // The widget is offset by the rectangle's origin minus the visible origin. For example, with
    // rect.left 100 and visible.left 130, the widget sits at x = -30, so its first 30 columns lie
    // outside the clip.
    gtk_layout_move(GTK_LAYOUT(clip_), widget_, p.rect.left - p.visible.left,
                    p.rect.top - p.visible.top);
    gtk_widget_set_size_request(widget_, p.rect.Width(), p.rect.Height());
    gtk_layout_set_size(GTK_LAYOUT(clip_), static_cast<guint>(p.rect.Width()),
                        static_cast<guint>(p.rect.Height()));
    gtk_widget_show(clip_);
    gtk_widget_queue_resize(clip_);
    top->NativeViewsChanged();
}

void NativeHost::Focus(bool focused) {
    if (focused) {
        gtk_widget_grab_focus(widget_);
        return;
    }
    GtkWidget* top = gtk_widget_get_toplevel(widget_);
    // Focus is cleared only when it lies inside some hosted native view, so unfocusing never takes
    // focus from the window's own widgets.
    if (GTK_IS_WINDOW(top) && IsNativeView(gtk_window_get_focus(GTK_WINDOW(top))))
        gtk_window_set_focus(GTK_WINDOW(top), nullptr);
}

bool NativeHost::IsNativeView(GtkWidget* widget) {
    // The walk goes up through parents because the tag sits on the clip, which is an ancestor of
    // the hosted widget and of anything inside it.
    for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w))
        if (g_object_get_data(G_OBJECT(w), kHostKey))
            return true;
    return false;
}

gboolean NativeHost::ChildAllocation(GtkWidget* child, GdkRectangle* allocation) {
    auto* host = static_cast<NativeHost*>(g_object_get_data(G_OBJECT(child), kHostKey));
    if (!host)
        return FALSE;
    *allocation = host->at_;
    return TRUE;
}

} // namespace platform
