// Focus and activation, one path for both. The active window is the
// top-level window the user works in; the focus is the window inside it that
// gets the keys. Every change goes through Activate and SetFocusWindow,
// which send WM_ACTIVATE, WM_KILLFOCUS and WM_SETFOCUS in the platform's
// order (the old active window hears it is inactive before the new one
// hears it is active; the old focus loses it before the new one gets it)
// and tell the backend.

#include "platform/desktop.h"

namespace platform {
namespace {

bool Within(const Window* w, const Window* ancestor) {
    for (; w; w = w->IsChild() ? w->GetParent() : nullptr)
        if (w == ancestor)
            return true;
    return false;
}

bool CanTakeActivation(const Window* top) {
    return top && top->IsWindow() && top->IsShown() && top->IsWindowEnabled() && !top->IsIconic();
}

} // namespace

void Desktop::SetFocusWindow(Window* next) {
    Window* old = Focus();
    if (old == next)
        return;
    focus_ = next ? next->Handle() : WindowHandle{};
    if (next)
        next->GetTopLevel()->RememberFocus(focus_);
    WindowHandle nextHandle = focus_;
    if (old)
        Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(next), 0);
    // The old window may have moved the focus elsewhere meanwhile.
    if (next && focus_ == nextHandle && FromHandle(nextHandle) == next) {
        Window* previous = old && old->IsWindow() ? old : nullptr;
        Send(next, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    }
    if (NativeView* view = old && old->IsWindow() ? old->GetNativeView() : nullptr)
        view->Focus(false);
    if (NativeView* view = next && FromHandle(nextHandle) == next ? next->GetNativeView() : nullptr)
        view->Focus(true);
}

void Desktop::Activate(Window* top, FocusReason reason) {
    if (top)
        top = top->GetTopLevel();
    Window* old = ActiveWindow();
    if (top != old) {
        WindowHandle topHandle = top ? top->Handle() : WindowHandle{};
        active_ = topHandle;
        if (old)
            Send(old, WM_ACTIVATE, MAKEWPARAM(static_cast<int>(WA_INACTIVE), old->IsIconic()),
                 reinterpret_cast<LPARAM>(top));
        if (active_ != topHandle)
            return; // the old window activated another meanwhile
        if (top && FromHandle(topHandle) == top) {
            WPARAM state = reason == FocusReason::Click ? WA_CLICKACTIVE : WA_ACTIVE;
            Send(top, WM_ACTIVATE, MAKEWPARAM(static_cast<int>(state), top->IsIconic()),
                 reinterpret_cast<LPARAM>(old && old->IsWindow() ? old : nullptr));
            if (active_ != topHandle || FromHandle(topHandle) != top)
                return;
        }
        backend_->ActiveWindowChanged(top);
    }
    if (!top) {
        SetFocusWindow(nullptr);
        return;
    }
    // The focus goes back to where it was inside, or to the window itself.
    Window* focus = Focus();
    if (focus && Within(focus, top))
        return;
    Window* remembered = FromHandle(top->RememberedFocus());
    if (!remembered || !Within(remembered, top) || !remembered->IsWindowVisible() ||
        !remembered->IsWindowEnabled())
        remembered = top;
    SetFocusWindow(remembered);
}

void Desktop::ChangeFocus(Window* next, FocusReason reason) {
    if (next && !next->IsWindow())
        return;
    if (next && next->GetTopLevel() != ActiveWindow()) {
        WindowHandle nextHandle = next->Handle();
        Activate(next->GetTopLevel(), reason);
        if (FromHandle(nextHandle) != next)
            return;
    }
    SetFocusWindow(next);
}

// A child's focus goes to the nearest ancestor that can hold it; a
// top-level window's activation goes to its owner when the owner can take
// it, otherwise to nobody.
Window* Desktop::Successor(Window* losing) const {
    if (losing->IsChild()) {
        for (Window* a = losing->GetParent(); a; a = a->IsChild() ? a->GetParent() : nullptr)
            if (a->IsWindowVisible() && a->IsWindowEnabled() && !a->GetTopLevel()->IsIconic() &&
                (a->IsChild() || CanTakeActivation(a)))
                return a;
        return nullptr;
    }
    Window* owner = losing->GetOwner();
    return CanTakeActivation(owner) ? owner : nullptr;
}

void Desktop::WindowLosing(Window* window, FocusReason reason) {
    if (Window* capture = Capture(); capture && Within(capture, window))
        ReleaseCapture();
    if (Window* hover = FromHandle(hover_); hover && Within(hover, window))
        hover_ = WindowHandle{};
    if (FromHandle(moveSize_.window) == window)
        moveSize_.window = WindowHandle{};
    Window* focus = Focus();
    bool holdsFocus = focus && Within(focus, window);
    bool holdsActivation = !window->IsChild() && ActiveWindow() == window;
    if (!holdsFocus && !holdsActivation)
        return;
    Window* next = Successor(window);
    if (window->IsChild() && next) {
        SetFocusWindow(next);
        return;
    }
    Window* top = window->GetTopLevel();
    if (!window->IsChild() || !CanTakeActivation(top))
        Activate(window->IsChild() ? Successor(top) : next, reason);
    else
        SetFocusWindow(top);
}

void Desktop::SetCapture(Window* window) {
    Window* old = Capture();
    capture_ = window ? window->Handle() : WindowHandle{};
    if (old && old != window)
        Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
}

void Desktop::ReleaseCapture() {
    Window* old = Capture();
    if (!old)
        return;
    capture_ = WindowHandle{};
    Send(old, WM_CAPTURECHANGED, 0, 0);
}

// The desktop's focus left our windows: keys whose release we will never see
// must not stay pressed, and a capture ends.
void Desktop::SystemFocus(WindowHandle top, bool in) {
    PostTask([this, top, in] {
        if (in) {
            Window* w = FromHandle(top);
            if (CanTakeActivation(w))
                Activate(w, FocusReason::System);
            return;
        }
        keys_.clear();
        leftDown_ = rightDown_ = false;
        moveSize_.window = WindowHandle{};
        ReleaseCapture();
        if (Window* w = FromHandle(top); w && ActiveWindow() == w)
            Activate(nullptr, FocusReason::System);
    });
}

} // namespace platform
