/*
 * Runs the single per-process window system over a backend: a slot table that turns
 * generation-stamped handles into windows, the bottom-to-top list of top-level windows, and the
 * user-interface loop that drains the MessageQueue, fires due timers and paints. Install must come
 * before Get, and Uninstall tears everything down before deleting the desktop. The
 * backend-callback methods shown here only queue posts or tasks, which PumpOne later runs on the
 * loop. After any dispatch or paint the code re-checks windows through FromHandle, since a window
 * procedure may destroy windows mid-step. Message boxes and popup menus reuse RunLoop as nested
 * loops, so timers and posts keep flowing.
 */
#include "platform/desktop.h"

#include <algorithm>
#include <cassert>

namespace platform {
namespace {
// The one installed desktop: null before Install and after Uninstall. Find reports it as it is,
// and Get asserts on null.
Desktop* g_desktop = nullptr;
} // namespace

Desktop::Desktop(std::unique_ptr<Backend> backend)
    : backend_(std::move(backend)), uiThread_(std::this_thread::get_id()),
      queue_([b = backend_.get()] { b->Wake(); }) {
    // Attach comes after every member is built, so the backend is handed a complete host.
    backend_->Attach(this);
}

Desktop::~Desktop() = default;

Desktop& Desktop::Install(std::unique_ptr<Backend> backend) {
    assert(!g_desktop && "one desktop per process");
    // Uninstall is the only place this object is freed.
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
    // Watches are dropped straight through the backend rather than through UnwatchFd, which would
    // erase from the map being iterated.
    for (auto& [fd, watch] : d->fdWatches_)
        d->backend_->UnwatchFd(fd);
    d->fdWatches_.clear();
    // The global is cleared before delete, so destructors that call Find see no desktop.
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

// --- the window table -------------------------------------------------------------

WindowHandle Desktop::Register(Window* window) {
    uint32_t slot;
    // Freed slots are reused last-freed first. Their generation was bumped in Unregister, so a
    // stale handle to the old occupant no longer matches. Example: A gets {1,0}; after A is
    // unregistered, B gets {1,1}, and FromHandle({1,0}) returns null.
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        // Slot 0 is never handed out: slots_ starts with one entry, and Unregister never frees
        // slot 0.
        slot = static_cast<uint32_t>(slots_.size());
        slots_.push_back(Slot{});
    }
    slots_[slot].window = window;
    return WindowHandle{slot, slots_[slot].generation};
}

Window* Desktop::FromHandle(WindowHandle handle) const {
    // Slot 0 and out-of-range slots name nothing. An empty slot holds null, so it yields null
    // either way.
    if (handle.slot == 0 || handle.slot >= slots_.size())
        return nullptr;
    const Slot& s = slots_[handle.slot];
    return s.generation == handle.generation ? s.window : nullptr;
}

void Desktop::Unregister(Window* window) {
    // The handle is read first. Timers, hot keys and the saved focus-style handles are matched by
    // handle, while topLevels_ and the tray are matched by pointer.
    WindowHandle handle = window->Handle();
    // Whether the window was top-level is noted before erasing, so only top-level windows are
    // reported to the backend at the end.
    bool top = std::find(topLevels_.begin(), topLevels_.end(), window) != topLevels_.end();
    topLevels_.erase(std::remove(topLevels_.begin(), topLevels_.end(), window), topLevels_.end());
    queue_.ForgetTimers(handle);
    for (auto it = hotKeys_.begin(); it != hotKeys_.end();) {
        if (it->window == handle) {
            backend_->UnregisterHotKey(it->id);
            it = hotKeys_.erase(it);
        } else {
            ++it;
        }
    }
    // Focus, activation, capture, hover and a running move or size that named this window are
    // reset to the empty handle.
    for (WindowHandle* h : {&focus_, &active_, &capture_, &hover_, &moveSize_.window})
        if (*h == handle)
            *h = WindowHandle{};
    // Its tray icons go with it.
    for (auto it = tray_.begin(); it != tray_.end();) {
        if (it->window == window) {
            backend_->TrayIcon(NIM_DELETE, *it);
            it = tray_.erase(it);
        } else {
            ++it;
        }
    }
    // The slot is freed only if it still holds this very window, so a zero or stale handle leaves
    // the table alone. The generation bump voids every outstanding handle to it.
    if (handle.slot != 0 && handle.slot < slots_.size() && slots_[handle.slot].window == window) {
        slots_[handle.slot].window = nullptr;
        ++slots_[handle.slot].generation;
        freeSlots_.push_back(handle.slot);
    }
    // The backend hears last, after every piece of desktop state has forgotten the window.
    if (top)
        backend_->WindowDestroyed(window);
}

void Desktop::AddTopLevel(Window* window) {
    topLevels_.push_back(window);
    // A new top-level window goes to the top of its band, and PlaceInStack also keeps it above its
    // owner.
    PlaceInStack(window, HWND_TOP);
    Window* owner = window->GetOwner();
    TopLevelInfo info{window->Handle(), owner ? owner->Handle() : WindowHandle{},
                      window->GetStyle(), window->GetExStyle(),
                      (window->GetExStyle() & WS_EX_LAYERED) != 0};
    backend_->WindowCreated(window, info);
}

void Desktop::TopLevelChanged(Window* top, unsigned changes, const RECT& dirty) {
    // Nothing goes to the backend when no change bit is set.
    if (changes)
        backend_->WindowChanged(top, changes, dirty);
}

void Desktop::NativeViewAttached(Window* window) {
    nativeViews_.push_back(window->Handle());
}

// --- stacking order ---------------------------------------------------------------

namespace {
bool Topmost(const Window* w) {
    return (w->GetExStyle() & WS_EX_TOPMOST) != 0;
}
} // namespace

// The order keeps two rules: topmost windows above the others, and owned
// windows above their owner.
void Desktop::PlaceInStack(Window* window, Window* insertAfter) {
    // Windows not in the stacking list, children among them, are ignored.
    auto it = std::find(topLevels_.begin(), topLevels_.end(), window);
    if (it == topLevels_.end())
        return;
    if (insertAfter == HWND_TOPMOST)
        window->ModifyStyleEx(0, WS_EX_TOPMOST);
    else if (insertAfter == HWND_NOTOPMOST)
        window->ModifyStyleEx(WS_EX_TOPMOST, 0);
    else if (insertAfter != HWND_TOP && insertAfter != HWND_BOTTOM && Topmost(insertAfter))
        window->ModifyStyleEx(0, WS_EX_TOPMOST); // below a topmost window is topmost too
    // The window is taken out first, so the band and the insertion point are computed without it.
    topLevels_.erase(std::find(topLevels_.begin(), topLevels_.end(), window));

    bool topmost = Topmost(window);
    // The band of the window: [bandBegin, bandEnd) in the list.
    auto bandEnd = topLevels_.end();
    auto bandBegin = topLevels_.begin();
    // Non-topmost windows always precede topmost ones, so the first topmost entry splits the list.
    // Example: in [A, B, T1, T2], a plain window's band is [A, B) and a topmost window's band is
    // [T1, end).
    if (topmost)
        bandBegin = std::find_if(topLevels_.begin(), topLevels_.end(), Topmost);
    else
        bandEnd = std::find_if(topLevels_.begin(), topLevels_.end(), Topmost);
    // HWND_TOP and both topmost sentinels place it at the band's upper end. HWND_BOTTOM places it
    // at the band's start. A listed window places it at that window's index, which is below it
    // because the list runs bottom to top.
    auto at = bandEnd; // top of the band
    if (insertAfter == HWND_BOTTOM) {
        at = bandBegin;
    } else if (insertAfter != HWND_TOP && insertAfter != HWND_TOPMOST &&
               insertAfter != HWND_NOTOPMOST) {
        auto after = std::find(topLevels_.begin(), topLevels_.end(), insertAfter);
        if (after != topLevels_.end())
            at = after; // directly below it
    }
    // Never below its owner.
    if (Window* owner = window->GetOwner()) {
        auto o = std::find(topLevels_.begin(), topLevels_.end(), owner);
        // Inserting at o + 1 puts it just above its owner.
        if (o != topLevels_.end() && at <= o)
            at = o + 1;
    }
    topLevels_.insert(at, window);
    // The windows it owns stay above it.
    std::vector<Window*> owned;
    // Owned windows are collected first, because raising them reorders the list during the loop.
    for (Window* w : topLevels_)
        if (w != window && w->GetOwner() == window)
            owned.push_back(w);
    auto self = std::find(topLevels_.begin(), topLevels_.end(), window);
    for (Window* w : owned) {
        auto pos = std::find(topLevels_.begin(), topLevels_.end(), w);
        // An owned window that now sits below its owner is raised to the top of its band by
        // recursion. self is found again because that insertion moved the vector's elements.
        if (pos < self)
            PlaceInStack(w, HWND_TOP);
        self = std::find(topLevels_.begin(), topLevels_.end(), window);
    }
}

void Desktop::BringToTop(Window* window) {
    // Null and child windows are ignored, since only top-level windows are stacked.
    if (window && !window->IsChild()) {
        PlaceInStack(window, HWND_TOP);
        TopLevelChanged(window, kChangeZOrder);
    }
}

// --- messages -------------------------------------------------------------------

LRESULT Desktop::Send(Window* window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A null or destroyed window gets 0 without any procedure running.
    if (!window || !window->IsWindow())
        return 0;
    return window->CallWindowProc(message, wParam, lParam);
}

void Desktop::Post(WindowHandle window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The cursor belongs to the user-interface thread; other threads post without it.
    MessageQueue::Entry entry;
    entry.target = window;
    entry.message = message;
    entry.wParam = wParam;
    entry.lParam = lParam;
    // Posts from other threads carry no cursor position, since cursor_ is read only on the
    // user-interface thread.
    if (OnUiThread())
        entry.pt = cursor_;
    queue_.Post(std::move(entry));
}

void Desktop::PostTask(std::function<void()> task) {
    MessageQueue::Entry entry;
    entry.task = std::move(task);
    queue_.Post(std::move(entry));
}

// Every message passes the pre-translation of its window and of the windows
// above it (parents, then owners) before it is dispatched.
bool Desktop::Dispatch(MSG& msg) {
    if (!msg.hwnd || !msg.hwnd->IsWindow())
        return false;
    WindowHandle target = msg.hwnd->Handle();
    // The time stamp is taken at dispatch, not when the message was posted.
    msg.time = Now();
    for (Window* w = msg.hwnd; w;) {
        WindowHandle h = w->Handle();
        if (w->PreTranslateMessage(&msg))
            return true;
        // After each pre-translation, both the current window and the target are re-checked by
        // handle. If either is gone or its slot was reused, the message is dropped.
        if (FromHandle(h) != w || FromHandle(target) != msg.hwnd)
            return false;
        w = w->GetParent();
    }
    // The window procedure runs only when no pre-translation consumed the message, and the result
    // is still false.
    Send(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    return false;
}

bool Desktop::PumpOne() {
    MessageQueue::Entry entry;
    // Priority order: one queued entry, then one due timer, then a paint pass, which runs only
    // when the queue and timers are quiet.
    if (queue_.Take(&entry)) {
        if (entry.task) {
            entry.task();
        } else if (Window* w = FromHandle(entry.target)) {
            MSG msg{w, entry.message, entry.wParam, entry.lParam, 0, entry.pt};
            Dispatch(msg);
        }
        return true;
    }
    if (FireDueTimer())
        return true;
    return PaintPending();
}

void Desktop::PumpUntilIdle() {
    while (PumpOne()) {
    }
    // Native views are synced once, after the queue drains, not after each message.
    SyncNativeViews();
}

bool Desktop::RunLoop(const std::function<bool()>& done) {
    while (!done()) {
        // A posted quit ends the loop with true and is only read here, so enclosing nested loops
        // stop as well.
        if (QuitPosted())
            return true;
        if (PumpOne())
            continue;
        // done() is checked again before waiting, so a condition met by the last handled item ends
        // the loop without blocking.
        if (done() || QuitPosted())
            return true;
        SyncNativeViews();
        // The wait gets the next timer delay (-1 for none) and whether outstanding work can still
        // arrive.
        if (!backend_->WaitForEvents(NextTimerDelay(), OutstandingWork() > 0))
            return false;
    }
    return true;
}

// --- timers ---------------------------------------------------------------------

void Desktop::SetTimer(Window* window, UINT id, UINT elapseMs) {
    // The due time counts from the backend clock's current reading.
    queue_.SetTimer(window->Handle(), id, elapseMs, Now());
}

bool Desktop::KillTimer(Window* window, UINT id) {
    return queue_.KillTimer(window->Handle(), id);
}

bool Desktop::HasTimer(Window* window, UINT id) const {
    return queue_.HasTimer(window->Handle(), id);
}

int Desktop::NextTimerDelay() {
    uint64_t next = queue_.NextDue(), now = Now();
    if (next == UINT64_MAX)
        return -1;
    // The wait is capped at 60000 ms. Example: next due 1500 with now 1000 gives 500, and an
    // overdue timer gives 0.
    return next <= now ? 0 : static_cast<int>(std::min<uint64_t>(next - now, 60000));
}

bool Desktop::FireDueTimer() {
    MessageQueue::Timer timer;
    if (!queue_.TakeDue(Now(), &timer))
        return false;
    Window* w = FromHandle(timer.window);
    // A timer of a destroyed window is discarded with all that window's timers, yet it counts as
    // work, so the pump goes on.
    if (!w) {
        queue_.ForgetTimers(timer.window);
        return true;
    }
    // wParam carries the timer id, and going through Dispatch lets pre-translation see WM_TIMER.
    MSG msg{w, WM_TIMER, timer.id, 0, Now(), cursor_};
    Dispatch(msg);
    return true;
}

void Desktop::AdvanceTime(uint64_t ms) {
    // Pending work runs first. Then the clock jumps to each next due time within the target, and
    // everything pending runs each time. Example: from 0 with ms 250 and timers due at 100 and
    // 200, the clock stops at 100 and 200, then lands on 250.
    uint64_t target = Now() + ms;
    PumpUntilIdle();
    for (;;) {
        uint64_t next = queue_.NextDue();
        if (next > target)
            break;
        // The loop stops early if the backend cannot set its clock.
        if (next > Now() && !backend_->SetClock(next))
            break;
        PumpUntilIdle();
    }
    if (target > Now())
        backend_->SetClock(target);
    PumpUntilIdle();
}

// --- descriptors ------------------------------------------------------------------

bool Desktop::WatchFd(int fd, short events, FdCallback callback) {
    // An earlier watch on the same descriptor is replaced, not doubled.
    UnwatchFd(fd);
    if (!backend_->WatchFd(fd, events))
        return false;
    // The stored work token makes the watch count as outstanding work for RunLoop's wait.
    fdWatches_[fd] = FdWatch{std::move(callback), BeginWork()};
    return true;
}

void Desktop::UnwatchFd(int fd) {
    auto it = fdWatches_.find(fd);
    if (it == fdWatches_.end())
        return;
    backend_->UnwatchFd(fd);
    fdWatches_.erase(it);
}

void Desktop::FdReady(int fd, short revents) {
    // Readiness may be reported from any thread, so the callback runs later as a task. The watch
    // is looked up again then, and a descriptor unwatched meanwhile is ignored.
    PostTask([this, fd, revents] {
        auto it = fdWatches_.find(fd);
        if (it == fdWatches_.end())
            return;
        FdCallback callback = it->second.callback; // the callback may unwatch
        callback(revents);
    });
}

// --- the system's dialogs -----------------------------------------------------------

namespace {
// The answer a box gets when nobody gave one.
int UnansweredBox(UINT style) {
    // MB_TYPEMASK picks out the button set. Sets not listed, such as OK/Cancel or Yes/No/Cancel,
    // answer IDCANCEL.
    switch (style & MB_TYPEMASK) {
    case MB_OK:
        return IDOK;
    case MB_YESNO:
        return IDNO;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    default:
        return IDCANCEL;
    }
}
} // namespace

// The box is the backend's; meanwhile this loop goes on, so timers and posts
// keep running, and the owner is disabled as for any modal window.
int Desktop::MessageBox(Window* owner, const std::wstring& text, const std::wstring& caption,
                        UINT style) {
    struct State {
        bool done = false;
        int answer = 0;
    };
    // The state is shared so the callback stays valid even if the backend answers after this
    // function has returned.
    auto state = std::make_shared<State>();
    Window* top = owner && owner->IsWindow() ? owner->GetTopLevel() : nullptr;
    WindowHandle topHandle = top ? top->Handle() : WindowHandle{};
    backend_->BeginMessageBox(
        MessageBoxRequest{owner ? owner->Handle() : WindowHandle{}, text, caption, style},
        [state](int answer) {
            state->done = true;
            state->answer = answer;
        });
    // An answer given during BeginMessageBox skips the nested loop and leaves the owner enabled.
    if (state->done)
        return state->answer;
    // The owner's top-level window is disabled only if it was enabled. It is re-enabled only then,
    // and only if its handle still names it after the loop.
    bool reenable = top && top->IsWindowEnabled();
    if (reenable)
        top->EnableWindow(FALSE);
    RunLoop([&] { return state->done; });
    if (reenable && FromHandle(topHandle) == top) {
        top->EnableWindow(TRUE);
        // Activation returns to it only when no window holds activation after the loop.
        if (!ActiveWindow())
            Activate(top, FocusReason::Explicit);
    }
    // If a quit or a dead loop left no answer, the style's default is returned. Example: an
    // unanswered MB_YESNO gives IDNO.
    return state->done ? state->answer : UnansweredBox(style);
}

UINT Desktop::TrackPopupMenu(const Menu& menu, UINT flags, int x, int y, Window* owner) {
    struct State {
        bool done = false;
        UINT chosen = 0;
    };
    auto state = std::make_shared<State>();
    backend_->BeginPopupMenu(
        PopupMenuRequest{owner ? owner->Handle() : WindowHandle{}, menu.Items(), flags, x, y},
        [state](UINT chosen) {
            state->done = true;
            state->chosen = chosen;
        });
    // Unlike MessageBox, no window is disabled, and an unanswered menu returns 0.
    if (!state->done)
        RunLoop([&] { return state->done; });
    return state->chosen;
}

// --- painting ---------------------------------------------------------------------------

void Desktop::InvalidateTree(Window* window, bool erase) {
    // Every descendant is marked, shown or not.
    window->Invalidate(erase);
    for (Window* c : window->Children())
        InvalidateTree(c, erase);
}

void Desktop::PaintTree(Window* w, bool force, RECT* dirty) {
    // The handle is taken up front, so later checks can tell whether a handler destroyed the
    // window.
    WindowHandle self = w->Handle();
    if (!w->IsWindow() || !w->IsShown())
        return;
    bool erase = false;
    // force comes from a painted parent, so every shown descendant of a painted window is
    // repainted and erased. TakePaintRequest runs first, so the request is consumed even when
    // forced.
    bool paint = w->TakePaintRequest(&erase) || force;
    if (paint) {
        erase = erase || force;
        w->EnsureSurface();
        w->PaintFrame();
        Window* top = w->GetTopLevel();
        RECT r = w->GetWindowRect(), t = top->GetWindowRect();
        // dirty is in top-level coordinates and grows to the bounding box of every painted window.
        // Example: with the top-level window at (100,100), windows at (110,120)-(150,160) and
        // (200,100)-(220,130) give (10,0)-(120,60).
        r.Offset(-t.left, -t.top);
        *dirty = dirty->IsEmpty()
                     ? r
                     : RECT{std::min(dirty->left, r.left), std::min(dirty->top, r.top),
                            std::max(dirty->right, r.right), std::max(dirty->bottom, r.bottom)};
        std::unique_ptr<Canvas> canvas = w->GetDC();
        if (canvas) {
            if (erase)
                Send(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(canvas.get()), 0);
            // If the erase handler destroyed the window, painting returns at once and its children
            // are skipped.
            if (FromHandle(self) != w)
                return;
            w->SetPaintCanvas(canvas.get());
            Send(w, WM_PAINT, 0, 0);
            if (FromHandle(self) != w)
                return;
            w->SetPaintCanvas(nullptr);
        }
    }
    // Children are copied, so a handler that adds or removes children cannot break the iteration.
    for (Window* child : std::vector<Window*>(w->Children()))
        PaintTree(child, paint, dirty);
}

bool Desktop::PaintPending() {
    bool painted = false;
    // The list is copied for the same reason, and each top-level window is re-checked by handle
    // before use.
    for (Window* top : std::vector<Window*>(topLevels_)) {
        WindowHandle handle = top->Handle();
        if (FromHandle(handle) != top || !top->IsShown())
            continue;
        bool any = false;
        // A depth-first search over shown windows stops at the first one that wants painting. Only
        // then is the whole tree painted.
        std::vector<Window*> stack{top};
        // Hidden windows keep their request until they are shown again.
        while (!stack.empty() && !any) {
            Window* w = stack.back();
            stack.pop_back();
            any = w->WantsPaint();
            for (Window* c : w->Children())
                if (c->IsShown())
                    stack.push_back(c);
        }
        if (!any)
            continue;
        RECT dirty{};
        PaintTree(top, false, &dirty);
        painted = true;
        // The backend hears of new pixels only if painting left the top-level window alive.
        if (FromHandle(handle) == top)
            TopLevelChanged(top, kChangePixels, dirty);
    }
    return painted;
}

void Desktop::PaintNow(Window* window) {
    if (!window->IsWindowVisible())
        return;
    WindowHandle handle = window->Handle();
    RECT dirty{};
    PaintTree(window, false, &dirty);
    // Pixels are reported only when something was actually painted.
    if (FromHandle(handle) == window && !dirty.IsEmpty())
        TopLevelChanged(window->GetTopLevel(), kChangePixels, dirty);
}

// Where each native view is now: its rectangle inside its top-level window,
// what its ancestors leave of it, and whether it shows at all.
void Desktop::SyncNativeViews() {
    for (auto it = nativeViews_.begin(); it != nativeViews_.end();) {
        Window* w = FromHandle(*it);
        // Entries whose window died or lost its native view are dropped.
        if (!w || !w->GetNativeView()) {
            it = nativeViews_.erase(it);
            continue;
        }
        Window* top = w->GetTopLevel();
        RECT origin = top->GetWindowRect();
        RECT rect = w->GetWindowRect();
        RECT visible = rect;
        // The visible area starts as the view's screen rectangle. It is clipped by each ancestor's
        // client area, up to and including the first ancestor that is not a child.
        for (Window* a = w->IsChild() ? w->GetParent() : nullptr; a;
             a = a->IsChild() ? a->GetParent() : nullptr)
            visible = visible.Intersect(a->ClientToScreen(a->GetClientRect()));
        // Both rectangles then move to top-level coordinates. An empty visible area is left as it
        // is.
        rect.Offset(-origin.left, -origin.top);
        if (!visible.IsEmpty())
            visible.Offset(-origin.left, -origin.top);
        NativeView::Placement p{top->Handle(), rect, visible,
                                w->IsWindowVisible() && !top->IsIconic()};
        // The view is told only when its placement differs from the last one sent.
        if (p != w->LastPlacement()) {
            w->SetLastPlacement(p);
            w->GetNativeView()->Place(p);
        }
        ++it;
    }
}

// --- what the system does to a window ---------------------------------------------------

void Desktop::SystemConfigure(WindowHandle top, const RECT& rect) {
    // Reports may come from any thread, so the change is applied later as a task and is skipped if
    // the window is gone.
    PostTask([this, top, rect] {
        if (Window* w = FromHandle(top))
            w->SystemConfigured(rect);
    });
}

void Desktop::SystemIconify(WindowHandle top, bool iconic) {
    PostTask([this, top, iconic] {
        if (Window* w = FromHandle(top))
            w->SystemIconified(iconic);
    });
}

void Desktop::SystemCloseRequest(WindowHandle top) {
    // A close request becomes an ordinary posted SC_CLOSE, so the window's own handling decides
    // what happens.
    Post(top, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// --- free functions ---------------------------------------------------------------------

int MessageBox(Window* owner, const std::wstring& text, const std::wstring& caption, UINT style) {
    return Desktop::Get().MessageBox(owner, text, caption, style);
}

bool ShellOpen(const std::wstring& target) {
    return Desktop::Get().backend().ShellOpen(target);
}

bool StartProcess(const std::vector<std::string>& argv, bool idlePriority) {
    return Desktop::Get().backend().StartProcess(argv, idlePriority);
}

BOOL FlashWindow(Window* window, BOOL invert) {
    Desktop::Get().backend().FlashWindow(window, invert);
    // TRUE is returned whatever the backend did.
    return TRUE;
}

short GetKeyState(int vk) {
    Desktop* d = Desktop::Find();
    // Only the down bit is reported, never a toggle state. Without a desktop every key reads as
    // up.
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
    UINT chosen = Desktop::Get().TrackPopupMenu(*this, flags, x, y, owner);
    // Without TPM_RETURNCMD, a choice is posted to the owner as WM_COMMAND with the id in the low
    // word. The call then returns 1 for a choice and 0 for none.
    if (chosen && !(flags & TPM_RETURNCMD) && owner)
        owner->PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<int>(chosen), 0), 0);
    return (flags & TPM_RETURNCMD) ? chosen : (chosen ? 1 : 0);
}

} // namespace platform
