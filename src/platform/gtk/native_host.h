#pragma once

// A native GTK widget shown as a child window of the window system (the web
// page, the player): it lives in a clipping layout that the top-level
// window's overlay places at the part of the child its ancestors leave
// visible, with the widget inside at the child's full rectangle, so what
// lies outside the visible part is cut off.

#include "platform/native_view.h"

#include <gtk/gtk.h>

namespace platform {

class GtkBackend;

class NativeHost : public NativeView {
public:
    // Takes a reference to `widget`.
    NativeHost(GtkBackend& backend, GtkWidget* widget);
    ~NativeHost() override;
    NativeHost(const NativeHost&) = delete;
    NativeHost& operator=(const NativeHost&) = delete;

    void Place(const Placement& placement) override;
    void Focus(bool focused) override;
    GtkWidget* widget() const { return widget_; }

    // Whether `widget` is a hosted native widget or lies inside one.
    static bool IsNativeView(GtkWidget* widget);
    // The overlay's question where a child goes; false for children that
    // are not ours.
    static gboolean ChildAllocation(GtkWidget* child, GdkRectangle* allocation);

private:
    void Detach();

    GtkBackend& backend_;
    GtkWidget* widget_;
    GtkWidget* clip_;
    WindowHandle top_;
    GdkRectangle at_{0, 0, 0, 0};
};

} // namespace platform
