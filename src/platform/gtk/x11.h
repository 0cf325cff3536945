#pragma once

// The few questions the GTK desktop asks the X server itself. Kept apart,
// because Xlib's names (Window, Cursor, None, Status) clash with the window
// system's.

#include <cstdint>

typedef struct _GtkWidget GtkWidget;

namespace platform {
namespace x11 {

// The time of the last user input, for activation requests that a window
// manager's focus-stealing prevention accepts; 0 (now) off X11.
uint32_t UserTime(GtkWidget* widget);
// A window manager runs (it keeps minimised windows and decorations).
bool WindowManagerRuns();
// An XEmbed system tray manager owns its selection on the default screen.
bool TrayManagerRuns();
// Repaints the root window with its background (the tests' screen).
void ClearRootWindow();

} // namespace x11
} // namespace platform
