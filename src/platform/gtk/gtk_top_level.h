#pragma once

// One top-level window of the window system on the GTK desktop: an
// undecorated GtkWindow holding an overlay, whose main child is a drawing
// area painting the window's surface (or its pushed per-pixel-alpha image)
// and whose overlay children are the native views placed over it.
//
// Shapes: a colour-keyed window gets the shape of its pixels that are not
// the key, for drawing and for input alike; a per-pixel-alpha window gets
// an input shape from its non-transparent pixels, and without a compositor
// the same bounding shape (its translucent pixels then show blended over
// black); a window region cuts both. The shown part of a native view
// belongs to the shape whatever lies below it in the surface.
//
// What the system does on its own (a window manager moving a window,
// iconifying it, the user closing it, focus) goes to the BackendHost; what
// we asked for ourselves comes back as configure events that are not news.

#include <deque>
#include <vector>

#include "platform/backend.h"

#include <gtk/gtk.h>

namespace platform {

class GtkBackend;

class GtkTopLevel {
public:
    GtkTopLevel(GtkBackend& backend, Window* window, const TopLevelInfo& info);
    ~GtkTopLevel();
    GtkTopLevel(const GtkTopLevel&) = delete;
    GtkTopLevel& operator=(const GtkTopLevel&) = delete;

    void Changed(unsigned changes, const RECT& dirty);
    // The window system made this the active window, or another one.
    void Activate();
    void Deactivate() { focusOnMap_ = false; }
    void SetUrgent(bool urgent);

    Window* window() const { return window_; }
    WindowHandle handle() const { return handle_; }
    GtkWidget* widget() const { return window_widget_; }
    GtkOverlay* overlay() const { return GTK_OVERLAY(overlay_); }
    // Mapped, and shown as the window system wants it.
    bool Showing() const { return showing_; }
    // Drawn since the last change that asked for it.
    bool Settled() const { return !showing_ || (mapped_ && drawn_); }
    // The compositing manager came or went: shapes and visuals follow.
    void CompositingChanged();
    // A native view over the window was shown, hidden or placed.
    void NativeViewsChanged() { SyncShape(); }

private:
    void Present();
    void SyncGeometry();
    void SyncVisibility();
    void SyncShape();
    void SyncTitle();

    static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean OnFocus(GtkWidget*, GdkEventFocus* event, gpointer self);
    static gboolean OnMap(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self);
    static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer self);
    static gboolean OnCrossing(GtkWidget*, GdkEventCrossing* event, gpointer self);
    static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean OnChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                    gpointer self);

    GtkBackend& backend_;
    Window* window_;
    WindowHandle handle_;
    GtkWidget* window_widget_ = nullptr;
    GtkWidget* overlay_ = nullptr;
    GtkWidget* area_ = nullptr;

    // Geometry we asked for: the last one the system confirmed and those
    // whose configure events are still to come.
    std::deque<RECT> requested_;
    RECT placed_{}; // what we last asked for
    bool showing_ = false;
    bool mapped_ = false;
    bool drawn_ = false;
    bool iconic_ = false;                      // as we last made it
    bool focusOnMap_ = false;                  // activated before it was mapped
    bool shapedBounding_ = false;              // a bounding shape is set
    std::vector<cairo_rectangle_int_t> shape_; // the shape last set (empty: none)
    bool hasShape_ = false;
};

} // namespace platform
