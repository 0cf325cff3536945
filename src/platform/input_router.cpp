// Input routing: pointer input goes to the window under the cursor (or the
// capture), asked first for its hit code; keys go to the focus. Hot keys are
// the backend's registrations, so whether one fires does not depend on which
// keys this desktop believes are pressed.

#include "platform/desktop.h"

namespace platform {

// Hidden, minimized or outside the window rect misses; the rest is tested in window-local
// coordinates, e.g. rect from (100,50) and point (130,70) gives local (30,20).
bool Desktop::HitsTopLevel(Window* top, POINT p) const {
    RECT r = top->GetWindowRect();
    if (!top->IsShown() || top->IsIconic() || !r.Contains(p))
        return false;
    POINT local{p.x - r.left, p.y - r.top};
    if (const Region* region = top->GetWindowRgn(); region && !region->Contains(local))
        return false;
    if (top->HasLayeredImage()) {
        const Bitmap* image = top->LayeredImage();
        if (local.x >= image->Width() || local.y >= image->Height())
            return false;
        // A layered window is hit only where its pixel's top byte (alpha) is non-zero, so fully
        // transparent pixels let the click fall to windows below.
        return (image->Pixel(local.x, local.y) >> 24) != 0;
    }
    const Bitmap* surface = top->Surface();
    // A color-keyed pixel equal to the key is see-through; outside the surface, or without one,
    // the rect counts.
    if (top->IsColorKeyed() && surface && local.x < surface->Width() && local.y < surface->Height())
        return surface->PixelColor(local.x, local.y) != top->ColorKey();
    return true;
}

// Descends one level per pass, taking at each level the last child in the list that is shown,
// enabled and contains the point (and its region); a disabled child is skipped, so its parent
// keeps the point.
Window* Desktop::ChildFromPoint(Window* w, POINT p) const {
    for (bool descended = true; descended;) {
        descended = false;
        const auto& children = w->Children();
        for (auto c = children.rbegin(); c != children.rend(); ++c) {
            Window* child = *c;
            RECT r = child->GetWindowRect();
            if (!child->IsShown() || !child->IsWindowEnabled() || !r.Contains(p))
                continue;
            POINT local{p.x - r.left, p.y - r.top};
            if (const Region* region = child->GetWindowRgn(); region && !region->Contains(local))
                continue;
            w = child;
            descended = true;
            break;
        }
    }
    return w;
}

Window* Desktop::WindowFromPoint(POINT p) {
    // Top-level windows are scanned from the back of the list, so later entries win overlaps.
    for (auto it = topLevels_.rbegin(); it != topLevels_.rend(); ++it)
        if (HitsTopLevel(*it, p))
            return ChildFromPoint(*it, p);
    return nullptr;
}

// Button bits come from this desktop's own state and Shift and Control from its tracked keys, not
// from the system.
WPARAM Desktop::MouseFlags() const {
    WPARAM flags = 0;
    if (leftDown_)
        flags |= MK_LBUTTON;
    if (rightDown_)
        flags |= MK_RBUTTON;
    if (IsKeyDown(VK_SHIFT))
        flags |= MK_SHIFT;
    if (IsKeyDown(VK_CONTROL))
        flags |= MK_CONTROL;
    return flags;
}

// `top`, when given, is the top-level window the system says the pointer is
// over; otherwise our own stacking order decides.
void Desktop::RouteMouse(UINT clientMessage, UINT ncMessage, POINT p, Window* top) {
    Window* capture = Capture();
    // Capture wins wherever the pointer is, and gets no hit test: it is always treated as client
    // area.
    Window* target = capture;
    if (!target)
        target =
            top ? (HitsTopLevel(top, p) ? ChildFromPoint(top, p) : nullptr) : WindowFromPoint(p);
    if (!target)
        return;
    // A disabled window, or one whose top-level is disabled, gets no pointer input unless it holds
    // the capture.
    if (target != capture &&
        (!target->IsWindowEnabled() || !target->GetTopLevel()->IsWindowEnabled()))
        return;
    // The handle is kept because the handlers run by Send may destroy the window; each later
    // FromHandle check drops the input then.
    WindowHandle handle = target->Handle();
    LRESULT hit = HTCLIENT;
    if (target != capture)
        hit = Send(target, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    if (FromHandle(handle) != target)
        return;
    Send(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
         MAKELPARAM(static_cast<int>(hit), static_cast<int>(clientMessage)));
    if (FromHandle(handle) != target)
        return;
    // Client messages carry client coordinates; non-client ones carry the hit code and screen
    // coordinates, and are dropped for nowhere, transparent or error hits.
    if (hit == HTCLIENT) {
        POINT c = target->ScreenToClient(p);
        Post(handle, clientMessage, MouseFlags(), MAKELPARAM(c.x, c.y));
    } else if (hit != HTNOWHERE && hit != HTTRANSPARENT && hit != HTERROR && ncMessage != WM_NULL) {
        Post(handle, ncMessage, static_cast<WPARAM>(hit), MAKELPARAM(p.x, p.y));
    }
}

// Leave is posted only when the old hover window asked for it, and its tracking is stopped first,
// so one request brings one WM_MOUSELEAVE.
void Desktop::TrackHover(Window* target) {
    Window* hover = FromHandle(hover_);
    if (hover == target)
        return;
    if (hover && hover->TracksLeave()) {
        hover->StopTrackingLeave();
        Post(hover_, WM_MOUSELEAVE, 0, 0);
    }
    // A handle rather than a pointer is kept, so a destroyed hover window reads back as null.
    hover_ = target ? target->Handle() : WindowHandle{};
}

void Desktop::MouseMove(POINT p) {
    PaintPending();
    cursor_ = p;
    // While a move or size drag runs, it takes the pointer and nothing is routed.
    if (MoveSizeTo(p))
        return;
    Window* target = Capture();
    if (!target)
        target = WindowFromPoint(p);
    TrackHover(target);
    RouteMouse(WM_MOUSEMOVE, WM_NCMOUSEMOVE, p, nullptr);
}

void Desktop::MouseButton(bool left, bool down, POINT p) {
    // A move is synthesized first so the cursor position and hover match the click point.
    if (p != cursor_)
        MouseMove(p);
    PaintPending();
    if (left)
        leftDown_ = down;
    else
        rightDown_ = down;
    // During move or size, a left release ends it by clearing the window handle; no button
    // messages are routed.
    if (InMoveSize()) {
        if (left && !down)
            moveSize_.window = WindowHandle{};
        return;
    }
    // A press without capture raises and activates the top-level under the pointer, if that is
    // enabled.
    if (down && !Capture()) {
        if (Window* target = WindowFromPoint(p)) {
            Window* top = target->GetTopLevel();
            if (top->IsWindowEnabled()) {
                BringToTop(top);
                Activate(top, FocusReason::Click);
            }
        }
    }
    UINT client =
        left ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (down ? WM_RBUTTONDOWN : WM_RBUTTONUP);
    // The right button has no non-client message; WM_NULL makes RouteMouse skip that case.
    UINT nc = left ? (down ? WM_NCLBUTTONDOWN : WM_NCLBUTTONUP) : WM_NULL;
    RouteMouse(client, nc, p, nullptr);
}

void Desktop::DoubleClick(POINT p) {
    MouseButton(true, true, p);
    MouseButton(true, false, p);
    // The double-click stands for a second press, so the left button is marked down again before
    // it is routed and released.
    leftDown_ = true;
    RouteMouse(WM_LBUTTONDBLCLK, WM_NCLBUTTONDBLCLK, p, nullptr);
    MouseButton(true, false, p);
}

void Desktop::Wheel(int delta, POINT p) {
    if (p != cursor_)
        MouseMove(p);
    // The wheel goes to the focus first and only then to the window under the pointer, always with
    // screen coordinates.
    Window* target = Focus();
    if (!target)
        target = WindowFromPoint(p);
    if (target)
        Post(target->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int>(MouseFlags()), delta),
             MAKELPARAM(p.x, p.y));
}

// Pointer input that the system addressed to one of our top-level windows.
void Desktop::Pointer(Window* top, const PointerEvent& e) {
    POINT p = e.screen;
    switch (e.kind) {
    case PointerEvent::Move: {
        PaintPending();
        cursor_ = p;
        if (MoveSizeTo(p))
            return;
        Window* target = Capture();
        // Only the top-level the system named is tested; our stacking order is not consulted.
        if (!target && HitsTopLevel(top, p))
            target = ChildFromPoint(top, p);
        TrackHover(target);
        RouteMouse(WM_MOUSEMOVE, WM_NCMOUSEMOVE, p, top);
        return;
    }
    case PointerEvent::Down:
    case PointerEvent::Up: {
        bool down = e.kind == PointerEvent::Down;
        cursor_ = p;
        PaintPending();
        (e.left ? leftDown_ : rightDown_) = down;
        if (InMoveSize()) {
            if (e.left && !down)
                moveSize_.window = WindowHandle{};
            return;
        }
        if (down && !Capture() && top->IsWindowEnabled()) {
            BringToTop(top);
            Activate(top, FocusReason::Click);
        }
        UINT client = e.left ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP)
                             : (down ? WM_RBUTTONDOWN : WM_RBUTTONUP);
        UINT nc = e.left ? (down ? WM_NCLBUTTONDOWN : WM_NCLBUTTONUP) : WM_NULL;
        RouteMouse(client, nc, p, top);
        return;
    }
    case PointerEvent::DoubleClick:
        cursor_ = p;
        (e.left ? leftDown_ : rightDown_) = true;
        RouteMouse(e.left ? WM_LBUTTONDBLCLK : WM_RBUTTONDBLCLK,
                   e.left ? WM_NCLBUTTONDBLCLK : WM_NULL, p, top);
        return;
    case PointerEvent::Wheel:
        Wheel(e.wheelDelta, p);
        return;
    case PointerEvent::Leave:
        TrackHover(nullptr);
        return;
    }
}

void Desktop::PointerInput(WindowHandle top, const PointerEvent& event) {
    // Deferred as a task; the handle is resolved when the task runs, so input for a window
    // destroyed meanwhile is dropped.
    PostTask([this, top, event] {
        if (Window* w = FromHandle(top))
            Pointer(w, event);
    });
}

bool Desktop::Key(int vk, bool down) {
    // The key set is updated even when no window takes the key, so modifier state stays right.
    if (down)
        keys_.insert(vk);
    else
        keys_.erase(vk);
    Window* target = Focus();
    // A focus that is not visible falls back to the active window.
    if (target && !target->IsWindowVisible())
        target = nullptr;
    if (!target)
        target = ActiveWindow();
    if (!target)
        return false;
    // With Alt held, keys become system key messages, e.g. Alt+F gives WM_SYSKEYDOWN; lParam 1 is
    // a repeat count of one.
    bool alt = IsKeyDown(VK_MENU);
    UINT message = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    MSG msg{target, message, static_cast<WPARAM>(vk), 1, 0, cursor_};
    return Dispatch(msg);
}

void Desktop::KeyInput(WindowHandle top, int vk, bool down,
                       std::function<void(bool consumed)> then) {
    PostTask([this, top, vk, down, then = std::move(then)] {
        // When the top-level is gone the key is not delivered and the callback still runs, with
        // false.
        bool consumed = FromHandle(top) ? Key(vk, down) : false;
        if (then)
            then(consumed);
    });
}

// --- hot keys and tray ------------------------------------------------------------

bool Desktop::RegisterHotKey(Window* window, int id, UINT modifiers, UINT key) {
    // Refused when any window already holds this combination or this window already uses this id;
    // the backend is not asked then.
    for (const HotKey& h : hotKeys_)
        if ((h.modifiers == modifiers && h.key == key) ||
            (h.id == id && h.window == window->Handle()))
            return false;
    // The backend may refuse, e.g. a combination another program holds; nothing is recorded then.
    if (!backend_->RegisterHotKey(id, modifiers, key))
        return false;
    hotKeys_.push_back(HotKey{window->Handle(), id, modifiers, key});
    return true;
}

bool Desktop::UnregisterHotKey(Window* window, int id) {
    WindowHandle handle = window->Handle();
    for (auto it = hotKeys_.begin(); it != hotKeys_.end(); ++it)
        if (it->window == handle && it->id == id) {
            // The backend unregisters by id alone.
            backend_->UnregisterHotKey(id);
            hotKeys_.erase(it);
            return true;
        }
    return false;
}

void Desktop::HotKeyPressed(int id) {
    PostTask([this, id] {
        // The first registration with that id is posted to, whichever window owns it; lParam
        // carries modifiers low and key high.
        for (const HotKey& h : hotKeys_)
            if (h.id == id) {
                Post(h.window, WM_HOTKEY, static_cast<WPARAM>(h.id),
                     MAKELPARAM(static_cast<int>(h.modifiers), static_cast<int>(h.key)));
                return;
            }
    });
}

BOOL Desktop::ShellNotifyIcon(DWORD operation, const TrayIconData& data) {
    // Tray icons are identified by the window and id pair together.
    auto it = std::find_if(tray_.begin(), tray_.end(), [&](const TrayIconData& t) {
        return t.window == data.window && t.id == data.id;
    });
    switch (operation) {
    case NIM_ADD:
        // When the backend refuses an add, the desktop's list is left unchanged too.
        if (it != tray_.end() || !backend_->TrayIcon(operation, data))
            return FALSE;
        tray_.push_back(data);
        return TRUE;
    case NIM_MODIFY:
        if (it == tray_.end() || !backend_->TrayIcon(operation, data))
            return FALSE;
        *it = data;
        return TRUE;
    case NIM_DELETE:
        if (it == tray_.end())
            return FALSE;
        // Delete passes the stored data, ignores the backend's answer and always removes the
        // entry.
        backend_->TrayIcon(operation, *it);
        tray_.erase(it);
        return TRUE;
    default:
        return FALSE;
    }
}

void Desktop::TrayEvent(UINT id, UINT mouseMessage) {
    PostTask([this, id, mouseMessage] {
        // Matched by id only, skipping icons whose window is gone; wParam gets the id and lParam
        // the mouse message.
        for (const TrayIconData& t : tray_)
            if (t.id == id && t.window && t.window->IsWindow()) {
                Post(t.window->Handle(), t.callbackMessage, id, static_cast<LPARAM>(mouseMessage));
                return;
            }
    });
}

} // namespace platform
