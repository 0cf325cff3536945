/*
 * Mirrors one top-level Window as an undecorated GtkWindow holding a GtkOverlay, whose base is a
 * drawing area painted from the window's surface or layered image and whose other children are
 * hosted native views. Changed turns the window system's change bits into Sync calls for title,
 * geometry, shape and visibility. Geometry requests are remembered in requested_, so configure
 * events that only echo them are not taken for moves made elsewhere. Signal handlers run the other
 * way: each translates its GTK event and hands it to the BackendHost by handle. drawn_, mapped_
 * and focusOnMap_ track what the server has done since the last change.
 */
#include "platform/gtk/gtk_top_level.h"

#include <cmath>
#include <memory>

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/key_codes.h"
#include "platform/gtk/native_host.h"
#include "platform/gtk/x11.h"
#include "platform/text.h"
#include "platform/window.h"

namespace platform {
namespace {

// At most this many requested geometries wait for their configure events;
// older ones were overtaken by newer ones.
constexpr size_t kRequestedKept = 16;

// A rectangle {10, 10, 10, 40} becomes {10, 10, 11, 40}.
RECT Clamped(RECT r) {
    // X has no empty windows: a window of no width is one pixel wide.
    if (r.Width() < 1)
        r.right = r.left + 1;
    if (r.Height() < 1)
        r.bottom = r.top + 1;
    return r;
}

// Flooring keeps negative fractions on the right pixel: -0.5 gives -1, where a plain cast would
// give 0.
POINT ScreenPoint(double x, double y) {
    return POINT{static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
}

// The rectangles covering the pixels that `keep` accepts, one run per row,
// rows that repeat the one above merged into it.
template <class Keep>
std::vector<cairo_rectangle_int_t> PixelRuns(const Bitmap& image, int width, int height,
                                             Keep keep) {
    // Example: rows 0 and 1 each keep x 2 to 4, and row 2 keeps x 0 to 1. Row 0 yields {2, 0, 3,
    // 1}; row 1's identical run grows it to height 2 and is dropped; row 2 starts {0, 2, 2, 1}.
    std::vector<cairo_rectangle_int_t> rects;
    // These index the runs of the last row that began new rectangles, so a third identical row
    // keeps growing the same ones.
    size_t previousBegin = 0, previousEnd = 0; // the runs of the row above
    // The scan stays inside the image even when the window is larger.
    width = std::min(width, image.Width());
    height = std::min(height, image.Height());
    for (int y = 0; y < height; ++y) {
        size_t begin = rects.size();
        const uint32_t* row = image.Row(y);
        for (int x = 0; x < width;) {
            while (x < width && !keep(row[x]))
                ++x;
            int start = x;
            while (x < width && keep(row[x]))
                ++x;
            if (x > start)
                rects.push_back(cairo_rectangle_int_t{start, y, x - start, 1});
        }
        size_t end = rects.size();
        // An empty row never merges; it becomes the row above, so runs after a gap start afresh.
        bool same = end - begin == previousEnd - previousBegin && end > begin;
        for (size_t i = 0; same && i < end - begin; ++i)
            same = rects[begin + i].x == rects[previousBegin + i].x &&
                   rects[begin + i].width == rects[previousBegin + i].width;
        if (same) {
            for (size_t i = previousBegin; i < previousEnd; ++i)
                ++rects[i].height;
            // This row's duplicates are the last entries, so resizing drops exactly them.
            rects.resize(begin);
        } else {
            previousBegin = begin;
            previousEnd = end;
        }
    }
    return rects;
}

// Order counts: the same rectangles listed in another order compare as different, which costs only
// one more shape update.
bool SameRects(const std::vector<cairo_rectangle_int_t>& a,
               const std::vector<cairo_rectangle_int_t>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width ||
            a[i].height != b[i].height)
            return false;
    return true;
}

// A key event kept until the window system has said whether it consumed
// the key; one the window system did not take goes on to the native view
// that holds GTK's focus.
struct PendingKey {
    GtkWidget* window;
    GdkEvent* event;
    // Takes a reference to the GtkWindow and its own copy of the event, because the host's answer
    // may come after this signal handler has returned.
    PendingKey(GtkWidget* w, GdkEventKey* e)
        : window(GTK_WIDGET(g_object_ref(w))),
          event(gdk_event_copy(reinterpret_cast<GdkEvent*>(e))) {}
    ~PendingKey() {
        gdk_event_free(event);
        g_object_unref(window);
    }
    // Owns the copy and the reference, so it is shared through a shared_ptr and never copied.
    PendingKey(const PendingKey&) = delete;
    PendingKey& operator=(const PendingKey&) = delete;
};

} // namespace

GtkTopLevel::GtkTopLevel(GtkBackend& backend, Window* window, const TopLevelInfo& info)
    : backend_(backend), window_(window), handle_(info.handle) {
    window_widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Sinks the floating reference so this object owns one, released in the destructor after
    // gtk_widget_destroy.
    g_object_ref_sink(window_widget_);
    GtkWindow* gw = GTK_WINDOW(window_widget_);
    gtk_window_set_decorated(gw, FALSE);
    gtk_window_set_resizable(gw, TRUE);
    // GTK paints no background of its own here; OnDraw fills every pixel.
    gtk_widget_set_app_paintable(window_widget_, TRUE);
    // Translucency needs a visual with alpha and a compositing manager to
    // blend it. Without one, a window of such a visual is blended by the X
    // server itself, which does not leave its opaque pixels alone; such
    // windows keep the screen's visual and are shaped instead.
    if (info.layered && backend_.Composited()) {
        GdkScreen* screen = gtk_widget_get_screen(window_widget_);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(window_widget_, rgba);
    }
    // An owner that has a GtkTopLevel makes this window transient for it; an owner not known here
    // is not set.
    if (GtkTopLevel* owner = backend_.Find(info.owner))
        gtk_window_set_transient_for(gw, GTK_WINDOW(owner->widget()));
    // Owned and tool windows stay out of the taskbar and the pager.
    if (info.owner || (info.exStyle & WS_EX_TOOLWINDOW)) {
        gtk_window_set_skip_taskbar_hint(gw, TRUE);
        gtk_window_set_skip_pager_hint(gw, TRUE);
    }
    gtk_window_set_keep_above(gw, (info.exStyle & WS_EX_TOPMOST) != 0);

    overlay_ = gtk_overlay_new();
    area_ = gtk_drawing_area_new();
    // Pointer input arrives on the drawing area; keys, focus and configuration arrive on the
    // GtkWindow.
    gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                     GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                     GDK_LEAVE_NOTIFY_MASK | GDK_ENTER_NOTIFY_MASK);
    gtk_container_add(GTK_CONTAINER(overlay_), area_);
    gtk_container_add(GTK_CONTAINER(window_widget_), overlay_);
    gtk_widget_show(area_);
    gtk_widget_show(overlay_);

    // Every handler is disconnected with the window in the destructor.
    g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(OnButton), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(OnButton), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(area_, "scroll-event", G_CALLBACK(OnScroll), this);
    g_signal_connect(area_, "leave-notify-event", G_CALLBACK(OnCrossing), this);
    g_signal_connect(window_widget_, "configure-event", G_CALLBACK(OnConfigure), this);
    g_signal_connect(window_widget_, "window-state-event", G_CALLBACK(OnWindowState), this);
    g_signal_connect(window_widget_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(window_widget_, "focus-in-event", G_CALLBACK(OnFocus), this);
    g_signal_connect(window_widget_, "focus-out-event", G_CALLBACK(OnFocus), this);
    g_signal_connect(window_widget_, "map-event", G_CALLBACK(OnMap), this);
    g_signal_connect(window_widget_, "unmap-event", G_CALLBACK(OnMap), this);
    g_signal_connect(window_widget_, "key-press-event", G_CALLBACK(OnKey), this);
    g_signal_connect(window_widget_, "key-release-event", G_CALLBACK(OnKey), this);
    // The overlay asks where to place each child; OnChildPosition answers from NativeHost.
    g_signal_connect(overlay_, "get-child-position", G_CALLBACK(OnChildPosition), this);

    // Visibility comes last, so the window is shown already at its position and in its shape.
    SyncTitle();
    SyncGeometry();
    SyncShape();
    SyncVisibility();
}

GtkTopLevel::~GtkTopLevel() {
    // Handlers are disconnected first, so nothing calls back into this object while the widget is
    // torn down.
    g_signal_handlers_disconnect_by_data(area_, this);
    g_signal_handlers_disconnect_by_data(overlay_, this);
    g_signal_handlers_disconnect_by_data(window_widget_, this);
    gtk_widget_destroy(window_widget_);
    g_object_unref(window_widget_);
}

void GtkTopLevel::Changed(unsigned changes, const RECT& dirty) {
    if (changes & kChangeText)
        SyncTitle();
    if (changes & kChangeGeometry)
        SyncGeometry();
    // New pixels can change a keyed or layered window's shape, and a new size changes the shape's
    // extent.
    if (changes & (kChangeShape | kChangePixels | kChangeGeometry))
        SyncShape();
    if (changes & kChangePixels) {
        RECT whole{0, 0, window_->GetWindowRect().Width(), window_->GetWindowRect().Height()};
        // An empty dirty rectangle means the whole window; otherwise it is clipped to it: a 200 by
        // 100 window with dirty {150, 80, 260, 120} redraws {150, 80, 200, 100}.
        RECT r = dirty.IsEmpty() ? whole : dirty.Intersect(whole);
        if (!r.IsEmpty()) {
            gtk_widget_queue_draw_area(area_, r.left, r.top, r.Width(), r.Height());
            // drawn_ stays false until OnDraw has run.
            drawn_ = false;
        }
    }
    // A new shape or size redraws the whole area.
    if (changes & (kChangeShape | kChangeGeometry)) {
        gtk_widget_queue_draw(area_);
        drawn_ = false;
    }
    if (changes & kChangeZOrder)
        gtk_window_set_keep_above(GTK_WINDOW(window_widget_),
                                  (window_->GetExStyle() & WS_EX_TOPMOST) != 0);
    if (changes & (kChangeVisibility | kChangeState))
        SyncVisibility();
}

void GtkTopLevel::SyncTitle() {
    gtk_window_set_title(GTK_WINDOW(window_widget_),
                         text::WideToUtf8(window_->GetWindowText()).c_str());
}

void GtkTopLevel::SyncGeometry() {
    // placed_ is the last geometry sent or reported, so an unchanged rectangle sends nothing.
    RECT r = Clamped(window_->GetWindowRect());
    if (r == placed_)
        return;
    placed_ = r;
    requested_.push_back(r);
    // Only the newest kRequestedKept requests stay known.
    if (requested_.size() > kRequestedKept)
        requested_.pop_front();
    gtk_window_move(GTK_WINDOW(window_widget_), r.left, r.top);
    gtk_window_resize(GTK_WINDOW(window_widget_), r.Width(), r.Height());
}

// Without a window manager nobody keeps minimised windows anywhere: they
// are taken off the screen until they are restored.
void GtkTopLevel::SyncVisibility() {
    bool iconic = window_->IsIconic();
    bool windowManager = backend_.HasWindowManager();
    // Shown and not minimised without a window manager: iconic under a manager stays shown and is
    // iconified, iconic without one is hidden.
    bool want = window_->IsShown() && !(iconic && !windowManager);
    GtkWindow* gw = GTK_WINDOW(window_widget_);
    // Iconify state is pushed only while the window is to be shown under a manager, and only when
    // it differs from iconic_, which OnWindowState also updates.
    if (want && windowManager && iconic != iconic_) {
        iconic_ = iconic;
        if (iconic)
            gtk_window_iconify(gw);
        else
            gtk_window_deiconify(gw);
    }
    if (want == showing_)
        return;
    showing_ = want;
    if (want) {
        // A newly shown window counts as undrawn until its first draw.
        drawn_ = false;
        gtk_widget_show(window_widget_);
    } else {
        gtk_widget_hide(window_widget_);
    }
}

void GtkTopLevel::SyncShape() {
    // The layered image, with per-pixel alpha, takes precedence over the ordinary surface.
    const Bitmap* image = window_->HasLayeredImage() ? window_->LayeredImage() : window_->Surface();
    bool alpha = window_->HasLayeredImage();
    bool keyed = window_->IsColorKeyed();
    const Region* region = window_->GetWindowRgn();
    bool composited = backend_.Composited();
    // Constant alpha 0 to 255 maps to GTK opacity 0 to 1; 128 gives about 0.5.
    gtk_widget_set_opacity(window_widget_,
                           window_->HasConstantAlpha() ? window_->ConstantAlpha() / 255.0 : 1.0);

    // An input shape is needed for a colour key, per-pixel alpha or a window region; a plain
    // rectangular window has none.
    bool needInput = image && (keyed || alpha || region);
    // The visible shape is cut too for a colour key or a region, and for alpha when nothing
    // composites; with compositing, transparent pixels are only made click-through.
    bool needBounding = needInput && (keyed || region || !composited);
    std::vector<cairo_rectangle_int_t> rects;
    if (needInput) {
        RECT r = window_->GetWindowRect();
        int w = r.Width(), h = r.Height();
        if (keyed) {
            // The key is compared on RGB only; the top byte of both pixel and key is masked off.
            uint32_t key = ArgbFromColor(window_->ColorKey()) & 0xFFFFFFu;
            rects = PixelRuns(*image, w, h, [key](uint32_t p) { return (p & 0xFFFFFFu) != key; });
        } else if (alpha) {
            // Any nonzero alpha keeps the pixel.
            rects = PixelRuns(*image, w, h, [](uint32_t p) { return (p >> 24) != 0; });
        } else {
            // With only a region, the whole window is the start and the region cuts it below.
            rects.push_back(cairo_rectangle_int_t{0, 0, w, h});
        }
        // A web page over a key-coloured part must not be cut away with it.
        GList* children = gtk_container_get_children(GTK_CONTAINER(overlay_));
        for (GList* c = children; c; c = c->next) {
            GdkRectangle at;
            auto* child = static_cast<GtkWidget*>(c->data);
            if (gtk_widget_get_visible(child) && NativeHost::ChildAllocation(child, &at))
                rects.push_back(at);
        }
        g_list_free(children);
    }
    // Nothing reaches the X server when the shape is the same as last time.
    if (needInput == hasShape_ && needBounding == shapedBounding_ && SameRects(rects, shape_))
        return;
    hasShape_ = needInput;
    shapedBounding_ = needBounding;
    shape_ = rects;
    cairo_region_t* shape = nullptr;
    if (needInput) {
        shape = cairo_region_create_rectangles(rects.data(), static_cast<int>(rects.size()));
        // The region is applied last, so it cuts hosted views as well as pixels.
        if (region) {
            cairo_region_t* cut = cairo_region_create();
            for (const RECT& c : region->Rects()) {
                cairo_rectangle_int_t cr{c.left, c.top, c.Width(), c.Height()};
                cairo_region_union_rectangle(cut, &cr);
            }
            cairo_region_intersect(shape, cut);
            cairo_region_destroy(cut);
        }
    }
    // A null shape clears the input shape, and the visible shape is cleared whenever it is not
    // needed.
    gtk_widget_input_shape_combine_region(window_widget_, shape);
    gtk_widget_shape_combine_region(window_widget_, needBounding ? shape : nullptr);
    if (shape)
        cairo_region_destroy(shape);
}

void GtkTopLevel::CompositingChanged() {
    // Flipping hasShape_ makes SyncShape's equality check fail once, so both shapes are set anew
    // for the new compositing state.
    hasShape_ = !hasShape_; // forces the shapes to be set again
    SyncShape();
    gtk_widget_queue_draw(area_);
}

void GtkTopLevel::Activate() {
    // A later call supersedes an activation still waiting for the map.
    focusOnMap_ = false;
    if (!showing_ || gtk_window_is_active(GTK_WINDOW(window_widget_)))
        return;
    // An unmapped window is presented from OnMap once the map event arrives.
    if (!mapped_) {
        focusOnMap_ = true;
        return;
    }
    Present();
}

// Presenting raises the window to the top of the screen; without a window
// manager nothing then keeps an owned window above it, so our order is
// put back at once.
void GtkTopLevel::Present() {
    // Presents with the time x11::UserTime gives for the widget; Restack then puts our order back.
    gtk_window_present_with_time(GTK_WINDOW(window_widget_), x11::UserTime(window_widget_));
    backend_.Restack(window_);
}

void GtkTopLevel::SetUrgent(bool urgent) {
    gtk_window_set_urgency_hint(GTK_WINDOW(window_widget_), urgent);
}

// --- signals --------------------------------------------------------------------------

gboolean GtkTopLevel::OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* self = static_cast<GtkTopLevel*>(data);
    Window* w = self->window_;
    bool alpha = w->HasLayeredImage();
    const Bitmap* image = alpha ? w->LayeredImage() : w->Surface();
    // A layered window is cleared to fully transparent with SOURCE so old pixels do not show
    // through; an opaque one starts from black.
    cairo_set_operator(cr, alpha ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, 0, 0, 0, alpha ? 0 : 1);
    cairo_paint(cr);
    if (image && !image->IsEmpty()) {
        std::unique_ptr<Bitmap> premultiplied;
        // Cairo's ARGB32 expects premultiplied pixels, so an image that is not premultiplied is
        // converted into a copy that lives until the paint is done.
        if (alpha && !image->premultiplied) {
            premultiplied = image->Premultiplied();
            image = premultiplied.get();
        }
        // Wraps the image's rows without copying them, four bytes per pixel per row; RGB24 ignores
        // the top byte.
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image->Row(0))),
            alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, image->Width(), image->Height(),
            image->Width() * 4);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_surface_destroy(surface);
    }
    self->drawn_ = true;
    return TRUE;
}

gboolean GtkTopLevel::OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<GtkTopLevel*>(data);
    // GDK's x, y, width and height turned into RECT edges.
    RECT r{event->x, event->y, event->x + event->width, event->y + event->height};
    // With requests A, B and C waiting, a configure event matching B erases A and keeps B and C.
    for (auto it = self->requested_.begin(); it != self->requested_.end(); ++it)
        if (*it == r) {
            // Our own request come back; those before it were overtaken.
            // It stays known: the same configuration may be reported more
            // than once, and a late copy is no move of the system's.
            self->requested_.erase(self->requested_.begin(), it);
            return FALSE;
        }
    // Neither a known request nor the window's own rectangle: it is reported to the host, and
    // placed_ takes it so SyncGeometry does not send it back.
    if (r != Clamped(self->window_->GetWindowRect())) {
        self->placed_ = r;
        self->backend_.host()->SystemConfigure(self->handle_, r);
    }
    return FALSE;
}

gboolean GtkTopLevel::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkTopLevel*>(data);
    // Only changes of the iconified bit matter here.
    if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED))
        return FALSE;
    bool iconic = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // Reported only on change, so an iconify started by SyncVisibility, which already set iconic_,
    // is not echoed back to the host.
    if (iconic != self->iconic_) {
        self->iconic_ = iconic;
        self->backend_.host()->SystemIconify(self->handle_, iconic);
    }
    return FALSE;
}

gboolean GtkTopLevel::OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkTopLevel*>(data);
    self->backend_.host()->SystemCloseRequest(self->handle_);
    return TRUE; // the window system decides
}

gboolean GtkTopLevel::OnFocus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* self = static_cast<GtkTopLevel*>(data);
    // Focus in and out share this handler; event->in tells which.
    self->backend_.host()->SystemFocus(self->handle_, event->in != 0);
    return FALSE;
}

gboolean GtkTopLevel::OnMap(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<GtkTopLevel*>(data);
    // Map and unmap share this handler; the event type tells which.
    self->mapped_ = event->type == GDK_MAP;
    // An activation deferred by Activate is carried out now that the window is mapped.
    if (self->mapped_ && self->focusOnMap_) {
        self->focusOnMap_ = false;
        self->Present();
    }
    return FALSE;
}

gboolean GtkTopLevel::OnButton(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkTopLevel*>(data);
    // Only the left and right buttons are handled; other buttons go on to GTK.
    if (event->button != GDK_BUTTON_PRIMARY && event->button != GDK_BUTTON_SECONDARY)
        return FALSE;
    PointerEvent e;
    e.screen = ScreenPoint(event->x_root, event->y_root);
    e.left = event->button == GDK_BUTTON_PRIMARY;
    switch (event->type) {
    case GDK_BUTTON_PRESS: {
        // The second press of a double click comes as the double click
        // alone, as the window system expects it.
        GdkEvent* next = gdk_event_peek();
        bool doubled = next && next->type == GDK_2BUTTON_PRESS;
        if (next)
            gdk_event_free(next);
        if (doubled)
            return TRUE;
        e.kind = PointerEvent::Down;
        break;
    }
    case GDK_2BUTTON_PRESS:
        e.kind = PointerEvent::DoubleClick;
        break;
    // A triple click counts as a plain press.
    case GDK_3BUTTON_PRESS:
        e.kind = PointerEvent::Down;
        break;
    case GDK_BUTTON_RELEASE:
        e.kind = PointerEvent::Up;
        break;
    default:
        return FALSE;
    }
    self->backend_.host()->PointerInput(self->handle_, e);
    return TRUE;
}

gboolean GtkTopLevel::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<GtkTopLevel*>(data);
    PointerEvent e;
    e.kind = PointerEvent::Move;
    e.screen = ScreenPoint(event->x_root, event->y_root);
    self->backend_.host()->PointerInput(self->handle_, e);
    return TRUE;
}

gboolean GtkTopLevel::OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* self = static_cast<GtkTopLevel*>(data);
    PointerEvent e;
    e.kind = PointerEvent::Wheel;
    e.screen = ScreenPoint(event->x_root, event->y_root);
    // One notch is 120 units: a smooth delta_y of 0.5 downward gives -60, and a notch up gives
    // +120.
    constexpr int kNotch = 120;
    switch (event->direction) {
    case GDK_SCROLL_UP:
        e.wheelDelta = kNotch;
        break;
    case GDK_SCROLL_DOWN:
        e.wheelDelta = -kNotch;
        break;
    case GDK_SCROLL_SMOOTH:
        e.wheelDelta = static_cast<int>(-event->delta_y * kNotch);
        break;
    default:
        return FALSE;
    }
    // Smooth deltas smaller than 1/120 truncate to zero and are dropped.
    if (e.wheelDelta != 0)
        self->backend_.host()->PointerInput(self->handle_, e);
    return TRUE;
}

gboolean GtkTopLevel::OnCrossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    auto* self = static_cast<GtkTopLevel*>(data);
    // Only ordinary leaves count; leaves caused by grabs are ignored.
    if (event->type != GDK_LEAVE_NOTIFY || event->mode != GDK_CROSSING_NORMAL)
        return FALSE;
    PointerEvent e;
    e.kind = PointerEvent::Leave;
    e.screen = ScreenPoint(event->x_root, event->y_root);
    self->backend_.host()->PointerInput(self->handle_, e);
    return FALSE;
}

gboolean GtkTopLevel::OnKey(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<GtkTopLevel*>(data);
    int vk = VirtualKeyFromKeyval(event->keyval);
    // Other keys keep their GTK handling.
    if (!vk)
        return FALSE; // a key the window system has no code for: GTK's own
    // The event and window live in a shared PendingKey, because the host's answer may come after
    // this handler has returned.
    auto pending = std::make_shared<PendingKey>(widget, event);
    self->backend_.host()->KeyInput(
        self->handle_, vk, event->type == GDK_KEY_PRESS, [pending](bool consumed) {
            // A consumed key goes no further; a window no longer realised gets nothing.
            if (consumed || !gtk_widget_get_realized(pending->window))
                return;
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(pending->window));
            // Only a hosted native view holding GTK's focus gets the replayed event.
            if (focus && NativeHost::IsNativeView(focus))
                gtk_widget_event(focus, pending->event);
        });
    // GTK's own handling is always stopped; a key the window system does not take is replayed by
    // the callback above.
    return TRUE;
}

gboolean GtkTopLevel::OnChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                      gpointer) {
    // True when NativeHost supplied the child's allocation; otherwise the overlay places the child
    // itself.
    return NativeHost::ChildAllocation(child, allocation);
}

} // namespace platform
