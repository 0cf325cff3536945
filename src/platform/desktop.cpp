#include "platform/desktop.h"

#include <algorithm>
#include <cassert>

#include "platform/menu.h"

namespace platform {
namespace {
Desktop* g_desktop = nullptr;
} // namespace

Desktop::Desktop(std::unique_ptr<Backend> backend)
    : backend_(std::move(backend)), uiThread_(std::this_thread::get_id()) {}

Desktop& Desktop::Install(std::unique_ptr<Backend> backend) {
    assert(!g_desktop && "one desktop per process");
    g_desktop = new Desktop(std::move(backend));
    return *g_desktop;
}

void Desktop::Uninstall() {
    Desktop* d = g_desktop;
    if (!d)
        return;
    // Windows left alive are destroyed while the desktop still exists.
    while (!d->topLevels_.empty())
        d->topLevels_.back()->DestroyWindow();
    g_desktop = nullptr;
    delete d;
}

Desktop& Desktop::Get() {
    assert(g_desktop && "no desktop installed");
    return *g_desktop;
}

Desktop* Desktop::Find() {
    return g_desktop;
}

// --- windows --------------------------------------------------------------------

void Desktop::Register(Window* window) {
    alive_.insert(window);
}

void Desktop::Unregister(Window* window) {
    alive_.erase(window);
    topLevels_.erase(std::remove(topLevels_.begin(), topLevels_.end(), window), topLevels_.end());
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [&](const Timer& t) { return t.window == window; }),
                  timers_.end());
    hotKeys_.erase(std::remove_if(hotKeys_.begin(), hotKeys_.end(),
                                  [&](const HotKey& h) { return h.window == window; }),
                   hotKeys_.end());
    if (focus == window)
        focus = nullptr;
    if (capture == window)
        capture = nullptr;
    if (active == window)
        active = nullptr;
    if (hover_ == window)
        hover_ = nullptr;
    if (moveSize_.window == window)
        moveSize_.window = nullptr;
    if (!window->IsChild())
        backend_->WindowDestroyed(window);
}

void Desktop::AddTopLevel(Window* window) {
    topLevels_.push_back(window);
}

// Raises a top-level window, keeping the windows it owns above it.
void Desktop::BringToTop(Window* window) {
    auto it = std::find(topLevels_.begin(), topLevels_.end(), window);
    if (it == topLevels_.end())
        return;
    topLevels_.erase(it);
    topLevels_.push_back(window);
    std::vector<Window*> owned;
    for (Window* w : topLevels_)
        if (w->GetOwner() == window)
            owned.push_back(w);
    for (Window* w : owned)
        BringToTop(w);
}

// --- messages -------------------------------------------------------------------

LRESULT Desktop::Send(Window* window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!window || !IsAlive(window))
        return 0;
    window->current_.push_back({message, wParam, lParam});
    LRESULT result = window->WindowProc(message, wParam, lParam);
    if (IsAlive(window) && !window->current_.empty())
        window->current_.pop_back();
    return result;
}

void Desktop::Post(Window* window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The cursor belongs to the user-interface thread; other threads post without it.
    bool ui = OnUiThread();
    POINT at = ui ? cursor_ : POINT{};
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        queue_.push_back(MSG{window, message, wParam, lParam, 0, at});
    }
    if (!ui)
        backend_->Wake();
}

void Desktop::PostQuit(int exitCode) {
    quit_ = true;
    quitCode_ = exitCode;
    backend_->Wake();
}

bool Desktop::TakeMessage(MSG* msg) {
    std::lock_guard<std::mutex> guard(queueLock_);
    if (queue_.empty())
        return false;
    *msg = queue_.front();
    queue_.pop_front();
    return true;
}

// Every queued message passes the pre-translation of its window and of the
// windows above it (parents, then owners) before it is dispatched.
void Desktop::Dispatch(MSG& msg) {
    if (!msg.hwnd || !IsAlive(msg.hwnd))
        return;
    msg.time = Now();
    for (Window* w = msg.hwnd; w && IsAlive(w); w = w->GetParent())
        if (w->PreTranslateMessage(&msg))
            return;
    Send(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

bool Desktop::PumpOne() {
    MSG msg;
    if (TakeMessage(&msg)) {
        Dispatch(msg);
        return true;
    }
    if (FireDueTimer())
        return true;
    bool painted = PaintPending();
    return painted;
}

void Desktop::PumpUntilIdle() {
    while (PumpOne()) {
    }
}

bool Desktop::RunLoop(const std::function<bool()>& done) {
    while (!done()) {
        if (quit_)
            return true;
        if (PumpOne())
            continue;
        if (done() || quit_)
            return true;
        if (!backend_->WaitForEvents(NextTimerDelay()))
            return false;
    }
    return true;
}

// --- timers ---------------------------------------------------------------------

void Desktop::SetTimer(Window* window, UINT id, UINT elapseMs) {
    uint64_t due = Now() + elapseMs;
    for (Timer& t : timers_)
        if (t.window == window && t.id == id) {
            t.elapse = elapseMs;
            t.due = due;
            return;
        }
    timers_.push_back(Timer{window, id, elapseMs, due});
}

bool Desktop::KillTimer(Window* window, UINT id) {
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == timers_.end())
        return false;
    timers_.erase(it);
    return true;
}

bool Desktop::HasTimer(Window* window, UINT id) const {
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.window == window && t.id == id; });
}

int Desktop::NextTimerDelay() {
    if (timers_.empty())
        return -1;
    uint64_t now = Now(), next = UINT64_MAX;
    for (const Timer& t : timers_)
        next = std::min(next, t.due);
    return next <= now ? 0 : static_cast<int>(std::min<uint64_t>(next - now, 60000));
}

bool Desktop::FireDueTimer() {
    uint64_t now = Now();
    Timer* due = nullptr;
    for (Timer& t : timers_)
        if (t.due <= now && (!due || t.due < due->due))
            due = &t;
    if (!due)
        return false;
    due->due = now + (due->elapse > 0 ? due->elapse : 1);
    MSG msg{due->window, WM_TIMER, due->id, 0, now, cursor_};
    Dispatch(msg);
    return true;
}

void Desktop::AdvanceTime(uint64_t ms) {
    uint64_t target = Now() + ms;
    PumpUntilIdle();
    for (;;) {
        uint64_t next = UINT64_MAX;
        for (const Timer& t : timers_)
            next = std::min(next, t.due);
        if (next > target)
            break;
        if (next > Now() && !backend_->SetClock(next))
            break;
        PumpUntilIdle();
    }
    if (target > Now())
        backend_->SetClock(target);
    PumpUntilIdle();
}

// --- input ----------------------------------------------------------------------

bool Desktop::HitsTopLevel(Window* top, POINT p) const {
    if (!top->visible_ || top->iconic_ || !top->rect_.Contains(p))
        return false;
    POINT local{p.x - top->rect_.left, p.y - top->rect_.top};
    if (top->region_ && !top->region_->Contains(local))
        return false;
    if (top->HasLayeredImage()) {
        const Bitmap* image = top->layeredImage_.get();
        if (local.x >= image->Width() || local.y >= image->Height())
            return false;
        return (image->Pixel(local.x, local.y) >> 24) != 0;
    }
    if (top->IsColorKeyed() && top->surface_ && local.x < top->surface_->Width() &&
        local.y < top->surface_->Height())
        return top->surface_->PixelColor(local.x, local.y) != top->colorKey_;
    return true;
}

Window* Desktop::WindowFromPoint(POINT p) {
    for (auto it = topLevels_.rbegin(); it != topLevels_.rend(); ++it) {
        Window* w = *it;
        if (!HitsTopLevel(w, p))
            continue;
        for (bool descended = true; descended;) {
            descended = false;
            for (auto c = w->children_.rbegin(); c != w->children_.rend(); ++c) {
                Window* child = *c;
                if (!child->visible_ || !child->enabled_ || !child->rect_.Contains(p))
                    continue;
                POINT local{p.x - child->rect_.left, p.y - child->rect_.top};
                if (child->region_ && !child->region_->Contains(local))
                    continue;
                w = child;
                descended = true;
                break;
            }
        }
        return w;
    }
    return nullptr;
}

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

void Desktop::RouteMouse(UINT clientMessage, UINT ncMessage, POINT p) {
    Window* target = capture && IsAlive(capture) ? capture : WindowFromPoint(p);
    if (!target)
        return;
    if (target != capture && (!target->enabled_ || !target->GetTopLevel()->enabled_))
        return;
    LRESULT hit = HTCLIENT;
    if (target != capture)
        hit = Send(target, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    if (!IsAlive(target))
        return;
    Send(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
         MAKELPARAM(static_cast<int>(hit), static_cast<int>(clientMessage)));
    if (hit == HTCLIENT) {
        POINT c = target->ScreenToClient(p);
        Post(target, clientMessage, MouseFlags(), MAKELPARAM(c.x, c.y));
    } else if (hit != HTNOWHERE && hit != HTTRANSPARENT && hit != HTERROR) {
        Post(target, ncMessage, static_cast<WPARAM>(hit), MAKELPARAM(p.x, p.y));
    }
}

void Desktop::MouseMove(POINT p) {
    PaintPending();
    cursor_ = p;
    if (moveSize_.window && IsAlive(moveSize_.window)) {
        Window* w = moveSize_.window;
        int dx = p.x - moveSize_.start.x, dy = p.y - moveSize_.start.y;
        RECT r = moveSize_.startRect;
        if (moveSize_.hit == HTCAPTION) {
            r.Offset(dx, dy);
        } else {
            LRESULT hit = moveSize_.hit;
            if (hit == HTLEFT || hit == HTTOPLEFT || hit == HTBOTTOMLEFT)
                r.left += dx;
            if (hit == HTRIGHT || hit == HTTOPRIGHT || hit == HTBOTTOMRIGHT)
                r.right += dx;
            if (hit == HTTOP || hit == HTTOPLEFT || hit == HTTOPRIGHT)
                r.top += dy;
            if (hit == HTBOTTOM || hit == HTBOTTOMLEFT || hit == HTBOTTOMRIGHT)
                r.bottom += dy;
            Send(w, WM_SIZING, static_cast<WPARAM>(hit - 9), reinterpret_cast<LPARAM>(&r));
        }
        if (w->IsChild())
            r = w->GetParent()->ScreenToClient(r);
        w->SetWindowPos(nullptr, r.left, r.top, r.Width(), r.Height(),
                        SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    Window* target = capture && IsAlive(capture) ? capture : WindowFromPoint(p);
    if (hover_ != target) {
        if (hover_ && IsAlive(hover_) && hover_->trackingLeave_) {
            hover_->trackingLeave_ = false;
            Post(hover_, WM_MOUSELEAVE, 0, 0);
        }
        hover_ = target;
    }
    RouteMouse(WM_MOUSEMOVE, WM_NCMOUSEMOVE, p);
}

void Desktop::MouseButton(bool left, bool down, POINT p) {
    if (p != cursor_)
        MouseMove(p);
    PaintPending();
    if (left)
        leftDown_ = down;
    else
        rightDown_ = down;
    if (moveSize_.window) {
        if (left && !down)
            moveSize_.window = nullptr;
        return;
    }
    if (down && !capture) {
        if (Window* target = WindowFromPoint(p)) {
            Window* top = target->GetTopLevel();
            if (top->enabled_) {
                BringToTop(top);
                active = top;
            }
        }
    }
    UINT client =
        left ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (down ? WM_RBUTTONDOWN : WM_RBUTTONUP);
    UINT nc = left ? (down ? WM_NCLBUTTONDOWN : WM_NCLBUTTONUP) : WM_NULL;
    RouteMouse(client, nc, p);
}

void Desktop::DoubleClick(POINT p) {
    MouseButton(true, true, p);
    MouseButton(true, false, p);
    leftDown_ = true;
    RouteMouse(WM_LBUTTONDBLCLK, WM_NCLBUTTONDBLCLK, p);
    MouseButton(true, false, p);
}

void Desktop::BeginMoveSize(Window* window, LRESULT hit) {
    if (!leftDown_)
        return;
    moveSize_ = MoveSize{window, hit, cursor_, window->rect_};
}

void Desktop::Key(int vk, bool down) {
    if (down)
        keys_.insert(vk);
    else
        keys_.erase(vk);
    bool alt = IsKeyDown(VK_MENU);
    if (down) {
        UINT mods = (alt ? MOD_ALT : 0) | (IsKeyDown(VK_CONTROL) ? MOD_CONTROL : 0) |
                    (IsKeyDown(VK_SHIFT) ? MOD_SHIFT : 0);
        for (const HotKey& h : hotKeys_)
            if (h.key == static_cast<UINT>(vk) && h.modifiers == mods) {
                Post(h.window, WM_HOTKEY, static_cast<WPARAM>(h.id), MAKELPARAM(mods, vk));
                return;
            }
    }
    Window* target = focus && IsAlive(focus) && focus->IsWindowVisible() ? focus : nullptr;
    if (!target && active && IsAlive(active))
        target = active;
    if (!target && !topLevels_.empty())
        target = topLevels_.back();
    if (!target)
        return;
    UINT message = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    Post(target, message, static_cast<WPARAM>(vk), 1);
}

bool Desktop::RegisterHotKey(Window* window, int id, UINT modifiers, UINT key) {
    for (const HotKey& h : hotKeys_)
        if (h.modifiers == modifiers && h.key == key)
            return false;
    hotKeys_.push_back(HotKey{window, id, modifiers, key});
    backend_->HotKeyRegistered(window, id, modifiers, key, true);
    return true;
}

bool Desktop::UnregisterHotKey(Window* window, int id) {
    auto it = std::find_if(hotKeys_.begin(), hotKeys_.end(),
                           [&](const HotKey& h) { return h.window == window && h.id == id; });
    if (it == hotKeys_.end())
        return false;
    backend_->HotKeyRegistered(window, id, it->modifiers, it->key, false);
    hotKeys_.erase(it);
    return true;
}

BOOL Desktop::ShellNotifyIcon(DWORD operation, const TrayIconData& data) {
    auto it = std::find_if(tray_.begin(), tray_.end(), [&](const TrayIconData& t) {
        return t.window == data.window && t.id == data.id;
    });
    switch (operation) {
    case NIM_ADD:
        if (it != tray_.end())
            return FALSE;
        tray_.push_back(data);
        break;
    case NIM_MODIFY:
        if (it == tray_.end())
            return FALSE;
        *it = data;
        break;
    case NIM_DELETE:
        if (it == tray_.end())
            return FALSE;
        tray_.erase(it);
        break;
    default:
        return FALSE;
    }
    backend_->TrayIcon(operation, data);
    return TRUE;
}

bool Desktop::TrayEvent(UINT id, UINT mouseMessage) {
    for (const TrayIconData& t : tray_)
        if (t.id == id && IsAlive(t.window)) {
            Post(t.window, t.callbackMessage, id, static_cast<LPARAM>(mouseMessage));
            return true;
        }
    return false;
}

// --- painting and composition ----------------------------------------------------------

void Desktop::InvalidateTree(Window* window, bool erase) {
    window->Invalidate(erase);
    for (Window* c : window->children_)
        InvalidateTree(c, erase);
}

void Desktop::PaintTree(Window* w, bool force) {
    if (!IsAlive(w) || !w->visible_)
        return;
    bool paint = force || w->needsPaint_;
    if (paint) {
        bool erase = force || w->needsErase_;
        w->needsPaint_ = false;
        w->needsErase_ = false;
        if (!w->IsChild()) {
            if (!w->surface_ || w->surface_->Width() != w->rect_.Width() ||
                w->surface_->Height() != w->rect_.Height())
                w->surface_ =
                    std::make_unique<Bitmap>(w->rect_.Width(), w->rect_.Height(), 0xFF000000u);
        }
        w->PaintFrame();
        std::unique_ptr<Canvas> canvas = w->GetDC();
        if (canvas) {
            if (erase)
                Send(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(canvas.get()), 0);
            if (!IsAlive(w))
                return;
            w->paintCanvas_ = canvas.get();
            Send(w, WM_PAINT, 0, 0);
            if (!IsAlive(w))
                return;
            w->paintCanvas_ = nullptr;
        }
    }
    for (Window* child : std::vector<Window*>(w->children_))
        PaintTree(child, paint);
}

bool Desktop::PaintPending() {
    bool painted = false;
    for (Window* top : std::vector<Window*>(topLevels_)) {
        if (!IsAlive(top) || !top->visible_)
            continue;
        bool any = false;
        std::vector<Window*> stack{top};
        while (!stack.empty()) {
            Window* w = stack.back();
            stack.pop_back();
            any = any || w->needsPaint_;
            for (Window* c : w->children_)
                stack.push_back(c);
        }
        if (!any)
            continue;
        PaintTree(top, false);
        painted = true;
        if (IsAlive(top))
            backend_->WindowChanged(top);
    }
    return painted;
}

void Desktop::PaintNow(Window* window) {
    if (!window->IsWindowVisible())
        return;
    PaintTree(window, false);
    if (IsAlive(window))
        backend_->WindowChanged(window->GetTopLevel());
}

std::unique_ptr<Bitmap> Desktop::Compose() {
    PaintPending();
    SIZE screen = backend_->ScreenSize();
    auto out = std::make_unique<Bitmap>(screen.cx, screen.cy, ArgbFromColor(background));
    for (Window* top : topLevels_) {
        if (!top->visible_ || top->iconic_)
            continue;
        RECT r = top->rect_;
        const Bitmap* image =
            top->HasLayeredImage() ? top->layeredImage_.get() : top->surface_.get();
        if (!image)
            continue;
        bool keyed = top->IsColorKeyed();
        bool alpha = top->HasLayeredImage();
        bool constant =
            (top->exStyle_ & WS_EX_LAYERED) && (top->layeredFlags_ & LWA_ALPHA) && !alpha;
        for (int y = std::max(0, r.top); y < std::min<int>(screen.cy, r.bottom); ++y) {
            int ly = y - r.top;
            if (ly >= image->Height())
                break;
            uint32_t* dst = out->Row(y);
            const uint32_t* src = image->Row(ly);
            for (int x = std::max(0, r.left); x < std::min<int>(screen.cx, r.right); ++x) {
                int lx = x - r.left;
                if (lx >= image->Width())
                    break;
                if (top->region_ && !top->region_->Contains(POINT{lx, ly}))
                    continue;
                uint32_t s = src[lx];
                if (keyed && ColorFromArgb(s) == top->colorKey_)
                    continue;
                uint32_t a = alpha ? s >> 24 : (constant ? top->layeredAlpha_ : 255);
                if (a == 255 && !alpha) {
                    dst[x] = s | 0xFF000000u;
                    continue;
                }
                if (!alpha) { // constant alpha over straight colour: premultiply first
                    uint32_t r8 = (((s >> 16) & 0xFF) * a + 127) / 255;
                    uint32_t g8 = (((s >> 8) & 0xFF) * a + 127) / 255;
                    uint32_t b8 = ((s & 0xFF) * a + 127) / 255;
                    s = (a << 24) | (r8 << 16) | (g8 << 8) | b8;
                }
                uint32_t d = dst[x];
                uint32_t inv = 255 - a;
                uint32_t r8 = ((s >> 16) & 0xFF) + (((d >> 16) & 0xFF) * inv + 127) / 255;
                uint32_t g8 = ((s >> 8) & 0xFF) + (((d >> 8) & 0xFF) * inv + 127) / 255;
                uint32_t b8 = (s & 0xFF) + ((d & 0xFF) * inv + 127) / 255;
                dst[x] = 0xFF000000u | (std::min(r8, 255u) << 16) | (std::min(g8, 255u) << 8) |
                         std::min(b8, 255u);
            }
        }
    }
    return out;
}

// --- free functions ---------------------------------------------------------------------

int MessageBox(Window* owner, const std::wstring& text, const std::wstring& caption, UINT style) {
    return Desktop::Get().backend().ShowMessageBox(owner, text, caption, style);
}

bool ShellOpen(const std::wstring& target) {
    return Desktop::Get().backend().ShellOpen(target);
}

bool StartProcess(const std::vector<std::string>& argv, bool idlePriority) {
    return Desktop::Get().backend().StartProcess(argv, idlePriority);
}

BOOL FlashWindow(Window* window, BOOL invert) {
    Desktop::Get().backend().FlashWindow(window, invert);
    return TRUE;
}

short GetKeyState(int vk) {
    Desktop* d = Desktop::Find();
    return d && d->IsKeyDown(vk) ? static_cast<short>(0x8000) : 0;
}

POINT GetCursorPos() {
    return Desktop::Get().CursorPos();
}
SIZE GetScreenSize() {
    return Desktop::Get().backend().ScreenSize();
}
RECT GetWorkArea() {
    return Desktop::Get().backend().WorkArea();
}
void PostQuitMessage(int exitCode) {
    Desktop::Get().PostQuit(exitCode);
}

UINT Menu::TrackPopupMenu(UINT flags, int x, int y, Window* owner) const {
    Desktop& d = Desktop::Get();
    UINT chosen = d.backend().TrackPopupMenu(*this, flags, x, y, owner);
    if (chosen && !(flags & TPM_RETURNCMD) && owner)
        owner->PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<int>(chosen), 0), 0);
    return (flags & TPM_RETURNCMD) ? chosen : (chosen ? 1 : 0);
}

} // namespace platform
