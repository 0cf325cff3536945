/*
 * Answers the GTK desktop's questions to the X server through GDK's X11 backend; each function
 * first checks that the display or screen is an X11 one and otherwise returns a fixed fallback.
 */
#include "platform/gtk/x11.h"

#include <cstring>
#include <string>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace platform {
namespace x11 {

uint32_t UserTime(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (GDK_IS_X11_DISPLAY(display))
        return gdk_x11_display_get_user_time(display);
#endif
    (void)widget;
    // Off X11 the answer is GDK_CURRENT_TIME, which the header calls 0 (now).
    return GDK_CURRENT_TIME;
}

bool WindowManagerRuns() {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gdk_screen_get_default();
    // "unknown" is the name GDK reports when no window manager has announced itself; off X11 a
    // window manager is assumed to run.
    if (GDK_IS_X11_SCREEN(screen))
        return std::strcmp(gdk_x11_screen_get_window_manager_name(screen), "unknown") != 0;
#endif
    return true;
}

bool TrayManagerRuns() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display))
        return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // The selection is named after the default screen's number: screen 0 gives
    // _NET_SYSTEM_TRAY_S0, and any owner of it counts as a tray manager.
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    Atom atom = XInternAtom(x, selection.c_str(), False);
    return XGetSelectionOwner(x, atom) != None;
#else
    return false;
#endif
}

void ClearRootWindow() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display))
        return;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    XClearWindow(x, DefaultRootWindow(x));
    // XSync waits until the server has handled the clear, so it has happened when this returns.
    XSync(x, False);
#endif
}

} // namespace x11
} // namespace platform
