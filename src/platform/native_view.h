#pragma once

// A child control that a real desktop shows with a native widget of its own
// (the web page, the Flash player) instead of drawing it into the top-level
// window's surface. The window system places it: before each wait it works
// out where the child is inside its top-level window, what its ancestors
// leave visible of it, and whether it is shown, and tells the view when any
// of that changed. A backend without native widgets makes none, and the
// control paints itself as any lightweight child.

#include "platform/types.h"

namespace platform {

enum class NativeViewKind { WebPage, FlashPlayer };

class NativeView {
public:
    struct Placement {
        WindowHandle topLevel; // the window the view lives in
        RECT rect;             // the child's window rectangle, relative to the top-level's origin
        RECT visible;       // the part its ancestors leave visible (same coordinates; may be empty)
        bool shown = false; // the child and its top-level are visible and not minimised

        bool operator==(const Placement& o) const {
            return topLevel == o.topLevel && rect == o.rect && visible == o.visible &&
                   shown == o.shown;
        }
        bool operator!=(const Placement& o) const { return !(*this == o); }
    };

    virtual ~NativeView() = default;
    virtual void Place(const Placement& placement) = 0;
    // Keyboard focus moved onto the child (true) or away from it.
    virtual void Focus(bool /*focused*/) {}
};

} // namespace platform
