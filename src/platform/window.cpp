/*
 * Implements a Win32-style window on top of the Desktop, which holds handles, focus, activation,
 * capture, z-order, timers and painting. CallWindowProc records the message in progress on
 * current_ and runs WindowProc, which unpacks it into an On* handler. The base handlers call
 * Default, which replays that message into DefWindowProc, then the hosted control, then
 * SystemDefault. Every rect_ is in screen coordinates, children's included, while the positioning
 * calls take child positions relative to the parent's client area. Any sent message may destroy
 * the window, so methods capture the handle first and stop once FromHandle no longer returns this
 * object.
 */
#include "platform/window.h"

#include <algorithm>
#include <cassert>

#include "platform/desktop.h"

namespace platform {

// Marker values for insertAfter, compared by identity and passed through to Desktop::PlaceInStack;
// this file never dereferences them.
Window* const HWND_BOTTOM = reinterpret_cast<Window*>(static_cast<uintptr_t>(1));
Window* const HWND_TOPMOST = reinterpret_cast<Window*>(static_cast<uintptr_t>(-1));
Window* const HWND_NOTOPMOST = reinterpret_cast<Window*>(static_cast<uintptr_t>(-2));

namespace {
constexpr int kCaptionHeight = 20;
}

// Returns frame thickness per side, not coordinates: the top holds border plus caption. The
// branches exclude one another, so a captioned thick frame still gets 3. For example, a full
// WS_CAPTION with WS_EX_CLIENTEDGE gives border 3+2=5 and top 5+20=25.
RECT FrameInsets(DWORD style, DWORD exStyle, bool child) {
    int border = 0, caption = 0;
    if ((style & WS_CAPTION) == WS_CAPTION) {
        border = 3;
        caption = kCaptionHeight;
    } else if (style & WS_THICKFRAME) {
        border = 4;
    } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME) ||
               (!child && (style & DS_MODALFRAME))) {
        border = 3;
    } else if (style & WS_BORDER) {
        border = 1;
    }
    if (exStyle & WS_EX_CLIENTEDGE)
        border += 2;
    if (exStyle & WS_EX_STATICEDGE)
        border += 1;
    return RECT{border, border + caption, border, border};
}

// Grows a client rectangle outward by the insets. With border 3 and caption 20, client
// {0,0,100,50} becomes {-3,-23,103,53}.
RECT AdjustWindowRect(RECT client, DWORD style, DWORD exStyle) {
    RECT in = FrameInsets(style, exStyle, (style & WS_CHILD) != 0);
    return RECT{client.left - in.left, client.top - in.top, client.right + in.right,
                client.bottom + in.bottom};
}

Window::Window() = default;

// By the time the base part dies, the derived part is gone, and with it
// every override OnDestroy would have run; so the window must be destroyed
// earlier. A release build still takes the window out of the window system
// (without messages) rather than leave a dangling entry.
Window::~Window() {
    assert(!alive_ && "a window is destroyed before its object dies");
    // The destructor only detaches while a desktop still exists; Detach unregisters the window
    // from it.
    if (alive_ && Desktop::Find())
        Detach();
}

// Fails if the window is already alive, there is no desktop, or a child's parent is missing or
// dead. rect is relative to the parent's client area for a child and in screen coordinates for a
// top-level window.
bool Window::CreateEx(DWORD exStyle, const std::wstring& text, DWORD style, const RECT& rect,
                      Window* parentOrOwner, UINT id) {
    Desktop* desktop = Desktop::Find();
    if (alive_ || !desktop)
        return false;
    bool child = (style & WS_CHILD) != 0;
    if (child && (!parentOrOwner || !parentOrOwner->alive_))
        return false;
    // WS_VISIBLE is held back, so the window only appears through ShowWindow at the end, after
    // WM_CREATE, WM_SIZE and WM_MOVE.
    style_ = style & ~WS_VISIBLE;
    exStyle_ = exStyle;
    text_ = text;
    id_ = id;
    enabled_ = !(style & WS_DISABLED);
    rect_ = rect;
    normalRect_ = rect;
    // alive_ is set before registration and WM_CREATE, so handlers can call the methods that
    // refuse dead windows.
    alive_ = true;
    destroying_ = false;
    handle_.store(desktop->Register(this).Packed());
    if (child) {
        parent_ = parentOrOwner;
        POINT o = parent_->ClientOrigin();
        // Turns the child's rectangle into screen coordinates. With the parent's client origin at
        // (100,50), a left edge of 10 becomes 110.
        rect_.Offset(o.x, o.y);
        parent_->children_.push_back(this);
    } else {
        // The owner is always resolved to a top-level window. DestroyWindow finds owned windows by
        // owner_ only when it walks the top-level list.
        owner_ = parentOrOwner ? parentOrOwner->GetTopLevel() : nullptr;
        EnsureSurface();
        desktop->AddTopLevel(this);
    }
    PreSubclassWindow();
    // The handler sees the caller's rectangle, not the screen one computed above.
    CREATESTRUCT cs{parentOrOwner, rect.left, rect.top, rect.Width(),
                    rect.Height(), style,     exStyle,  text_.c_str()};
    // Returning -1 from WM_CREATE destroys the half-made window, and CreateEx fails.
    if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow();
        return false;
    }
    // A WM_CREATE handler may destroy the window without returning -1.
    if (!alive_)
        return false;
    RECT client = GetClientRect();
    SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.Width(), client.Height()));
    POINT origin = ClientOrigin();
    // For a child, WM_MOVE carries the client origin relative to the parent's client area.
    if (parent_)
        origin = parent_->ScreenToClient(origin);
    SendMessage(WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    Invalidate(TRUE);
    // WM_SIZE or WM_MOVE handlers may have destroyed the window, and so may showing it, which is
    // why the result is alive_.
    if ((style & WS_VISIBLE) && alive_)
        ShowWindow(SW_SHOW);
    return alive_;
}

void Window::DestroyWindow() {
    Desktop* desktop = Desktop::Find();
    // destroying_ stops re-entry, for example a WM_DESTROY handler that calls DestroyWindow again.
    if (!alive_ || !desktop || destroying_)
        return;
    destroying_ = true;
    // Focus, activation and capture leave first, so the window hears of it
    // (WM_KILLFOCUS) while it is still whole.
    desktop->WindowLosing(this, Desktop::FocusReason::Destroy);
    SendMessage(WM_DESTROY);
    // Works on a copy, because each child's Detach erases it from children_. Children go
    // last-first.
    std::vector<Window*> kids = children_;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        (*it)->DestroyWindow();
    // Only top-level windows can own others. The owned windows are gathered before any is
    // destroyed, so TopLevels() is not being iterated while they are.
    if (!parent_) {
        std::vector<Window*> owned;
        for (Window* w : desktop->TopLevels())
            if (w->owner_ == this)
                owned.push_back(w);
        for (Window* w : owned)
            w->DestroyWindow();
    }
    // WM_NCDESTROY comes after all children and owned windows are gone. Detach then removes the
    // window without further messages.
    SendMessage(WM_NCDESTROY);
    Detach();
}

// Also used by the destructor. It removes the window from its parent, the desktop and its
// resources, and sends no messages.
void Window::Detach() {
    Desktop* desktop = Desktop::Find();
    // The control may be the one running now (its event destroyed the
    // window): it is deleted from the loop, once it has returned.
    if (control_) {
        control_->Detach();
        // The empty task only holds the last reference, so the control is freed when the loop
        // drops the task. Without a desktop it dies at the end of this block.
        std::shared_ptr<Control> control(std::move(control_));
        if (desktop)
            desktop->PostTask([control] {});
    }
    nativeView_.reset();
    if (parent_) {
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        // The parent repaints only if it is still alive and the child was showing.
        if (parent_->alive_ && visible_)
            parent_->Invalidate(TRUE);
        parent_ = nullptr;
    }
    alive_ = false;
    visible_ = false;
    if (desktop)
        desktop->Unregister(this);
    // With the handle cleared, PostMessage returns FALSE for this window.
    handle_.store(0);
    owner_ = nullptr;
    surface_.reset();
    layeredImage_.reset();
    current_.clear();
    // Resetting the flags lets the same object be created again with CreateEx.
    destroying_ = false;
}

// --- messages ---------------------------------------------------------------

LRESULT Window::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    Desktop* desktop = Desktop::Find();
    // Without a desktop nothing is delivered, and the result is 0.
    return desktop ? desktop->Send(this, message, wParam, lParam) : 0;
}

BOOL Window::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    Desktop* desktop = Desktop::Find();
    WindowHandle handle = Handle();
    // Posting goes by handle, not pointer. It fails when there is no desktop or the window has no
    // handle, because it was never created or has been detached.
    if (!desktop || !handle)
        return FALSE;
    desktop->Post(handle, message, wParam, lParam);
    return TRUE;
}

LRESULT Window::CallWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    WindowHandle self = Handle();
    // Nested sends push further entries, so Default always replays the innermost message being
    // handled.
    current_.push_back({message, wParam, lParam});
    LRESULT result = WindowProc(message, wParam, lParam);
    // The procedure may have destroyed the window, or even deleted it.
    Desktop* desktop = Desktop::Find();
    // The handle was taken before the call because the procedure may delete this object. The entry
    // is popped only while the handle still maps to this object; Detach has already cleared
    // current_ otherwise.
    if (desktop && desktop->FromHandle(self) == this && !current_.empty())
        current_.pop_back();
    return result;
}

BOOL Window::PreTranslateMessage(MSG*) {
    return FALSE;
}

LRESULT Window::Default() {
    // Outside CallWindowProc, for example when a handler is called directly, there is no message
    // to replay, and the result is 0.
    if (current_.empty())
        return 0;
    Current c = current_.back();
    return DefWindowProc(c.message, c.wParam, c.lParam);
}

static POINT PointFrom(LPARAM lp) {
    // The signed extraction keeps negative coordinates, such as a point left of the screen's
    // origin.
    return POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
}

LRESULT Window::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Unlisted messages go straight to DefWindowProc. WM_SIZE reads its sizes unsigned, while
    // WM_MOVE and the mouse messages read signed coordinates.
    switch (message) {
    case WM_CREATE:
        return OnCreate(reinterpret_cast<CREATESTRUCT*>(lParam));
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_ERASEBKGND:
        // Here wParam carries a pointer to a Canvas.
        return OnEraseBkgnd(*reinterpret_cast<Canvas*>(wParam));
    case WM_SIZE:
        OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_MOVE:
        OnMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(static_cast<UINT>(wParam), PointFrom(lParam));
        return 0;
    case WM_LBUTTONDOWN:
        OnLButtonDown(static_cast<UINT>(wParam), PointFrom(lParam));
        return 0;
    case WM_LBUTTONUP:
        OnLButtonUp(static_cast<UINT>(wParam), PointFrom(lParam));
        return 0;
    case WM_LBUTTONDBLCLK:
        OnLButtonDblClk(static_cast<UINT>(wParam), PointFrom(lParam));
        return 0;
    case WM_RBUTTONDOWN:
        OnRButtonDown(static_cast<UINT>(wParam), PointFrom(lParam));
        return 0;
    case WM_RBUTTONUP:
        OnRButtonUp(static_cast<UINT>(wParam), PointFrom(lParam));
        return 0;
    case WM_MOUSELEAVE:
        OnMouseLeave();
        return 0;
    case WM_TIMER:
        OnTimer(static_cast<UINT>(wParam));
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        OnKeyDown(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        OnKeyUp(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_SETFOCUS:
        OnSetFocus(reinterpret_cast<Window*>(wParam));
        return 0;
    case WM_KILLFOCUS:
        OnKillFocus(reinterpret_cast<Window*>(wParam));
        return 0;
    case WM_ACTIVATE:
        OnActivate(static_cast<UINT>(LOWORD(wParam)), reinterpret_cast<Window*>(lParam),
                   HIWORD(wParam));
        return 0;
    case WM_COMMAND:
        OnCommand(wParam, lParam);
        return 0;
    case WM_SYSCOMMAND:
        OnSysCommand(static_cast<UINT>(wParam), lParam);
        return 0;
    case WM_NCHITTEST:
        return OnNcHitTest(PointFrom(lParam));
    case WM_NCLBUTTONDOWN:
        OnNcLButtonDown(static_cast<UINT>(wParam), PointFrom(lParam));
        return 0;
    case WM_SETCURSOR:
        return OnSetCursor(reinterpret_cast<Window*>(wParam), LOWORD(lParam), HIWORD(lParam));
    case WM_SIZING:
        OnSizing(static_cast<UINT>(wParam), reinterpret_cast<RECT*>(lParam));
        // WM_SIZING always reports TRUE, whatever the handler did with the rectangle.
        return TRUE;
    case WM_WINDOWPOSCHANGING:
        OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(lParam));
        return 0;
    case WM_WINDOWPOSCHANGED:
        OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(lParam));
        return 0;
    case WM_HOTKEY:
        OnHotKey(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_CAPTURECHANGED:
        OnCaptureChanged(reinterpret_cast<Window*>(lParam));
        return 0;
    case WM_SHOWWINDOW:
        OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam));
        return 0;
    case WM_CTLCOLORDLG:
        return reinterpret_cast<LRESULT>(OnCtlColor(
            *reinterpret_cast<Canvas*>(wParam), reinterpret_cast<Window*>(lParam), CTLCOLOR_DLG));
    default:
        return DefWindowProc(message, wParam, lParam);
    }
}

// Each base handler forwards to Default. An override that skips the base skips the hosted control
// and the built-in behaviour, such as WM_CLOSE destroying the window.
int Window::OnCreate(CREATESTRUCT*) {
    return static_cast<int>(Default());
}
void Window::OnDestroy() {
    Default();
}
void Window::OnClose() {
    Default();
}
void Window::OnPaint() {
    Default();
}
BOOL Window::OnEraseBkgnd(Canvas&) {
    return static_cast<BOOL>(Default());
}
void Window::OnSize(UINT, int, int) {
    Default();
}
void Window::OnMove(int, int) {
    Default();
}
void Window::OnMouseMove(UINT, POINT) {
    Default();
}
void Window::OnLButtonDown(UINT, POINT) {
    Default();
}
void Window::OnLButtonUp(UINT, POINT) {
    Default();
}
void Window::OnLButtonDblClk(UINT, POINT) {
    Default();
}
void Window::OnRButtonDown(UINT, POINT) {
    Default();
}
void Window::OnRButtonUp(UINT, POINT) {
    Default();
}
void Window::OnMouseLeave() {
    Default();
}
void Window::OnTimer(UINT) {
    Default();
}
void Window::OnKeyDown(UINT, UINT, UINT) {
    Default();
}
void Window::OnKeyUp(UINT, UINT, UINT) {
    Default();
}
void Window::OnSetFocus(Window*) {
    Default();
}
void Window::OnKillFocus(Window*) {
    Default();
}
void Window::OnActivate(UINT, Window*, BOOL) {
    Default();
}
BOOL Window::OnCommand(WPARAM, LPARAM) {
    // The default result is discarded; the base handler always reports the command as unhandled.
    Default();
    return FALSE;
}
void Window::OnSysCommand(UINT, LPARAM) {
    Default();
}
LRESULT Window::OnNcHitTest(POINT) {
    return Default();
}
void Window::OnNcLButtonDown(UINT, POINT) {
    Default();
}
BOOL Window::OnSetCursor(Window*, UINT, UINT) {
    return static_cast<BOOL>(Default());
}
void Window::OnSizing(UINT, RECT*) {
    Default();
}
void Window::OnWindowPosChanging(WINDOWPOS*) {
    Default();
}
void Window::OnWindowPosChanged(WINDOWPOS*) {
    Default();
}
void Window::OnHotKey(UINT, UINT, UINT) {
    Default();
}
void Window::OnCaptureChanged(Window*) {
    Default();
}
void Window::OnShowWindow(BOOL, UINT) {
    Default();
}
const COLORREF* Window::OnCtlColor(Canvas&, Window*, UINT) {
    return reinterpret_cast<const COLORREF*>(Default());
}

// These two are not messages and have no default processing.
BOOL Window::OnControlEvent(UINT, int, const std::vector<std::wstring>&) {
    return FALSE;
}

BOOL Window::OnAmbientProperty(UINT, int, int64_t*) {
    return FALSE;
}

// A hosted control does the default processing first.
LRESULT Window::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // The rest of the default processing runs only when the control reports that it did not
    // consume the message.
    if (control_ && control_->HandleMessage(message, wParam, lParam, &result))
        return result;
    return SystemDefault(message, wParam, lParam);
}

bool Window::CreateControl(const std::wstring& clsid, const std::wstring& text, DWORD style,
                           const RECT& rect, Window* parent, UINT id) {
    // The control is installed before CreateEx, so WM_CREATE and the first WM_SIZE and WM_MOVE
    // already reach its HandleMessage. It is attached only once the window exists, and the window
    // is created hidden and shown afterwards. On failure the control is dropped.
    std::unique_ptr<Control> control = CreateControlObject(clsid);
    if (!control || alive_)
        return false;
    control_ = std::move(control);
    if (!CreateEx(0, text, style & ~WS_VISIBLE, rect, parent, id)) {
        control_.reset();
        return false;
    }
    control_->Attach(*this);
    if (style & WS_VISIBLE)
        ShowWindow(SW_SHOW);
    return alive_;
}

void Window::FireControlEvent(int dispatchId, const std::vector<std::wstring>& args) {
    // Events go to the parent's OnControlEvent with this window's id. Nothing happens when
    // GetParent gives null.
    if (Window* parent = GetParent())
        parent->OnControlEvent(id_, dispatchId, args);
}

LRESULT Window::SystemDefault(UINT message, WPARAM wParam, LPARAM lParam) {
    Desktop& desktop = Desktop::Get();
    switch (message) {
    case WM_NCHITTEST: {
        POINT p = PointFrom(lParam);
        // lParam is in screen coordinates, as rect_ is, so points outside the whole window are
        // nowhere.
        if (!rect_.Contains(p))
            return HTNOWHERE;
        RECT in = FrameInsets(style_, exStyle_, parent_ != nullptr);
        RECT client = ClientToScreen(GetClientRect());
        if (client.Contains(p))
            return HTCLIENT;
        // The caption band lies between the top border and the client area. With top 100, border 3
        // and caption 20, y from 103 to 122 is caption.
        if ((style_ & WS_CAPTION) == WS_CAPTION && p.y < rect_.top + in.top &&
            p.y >= rect_.top + in.left)
            return HTCAPTION;
        // On a thick frame, anything outside the client area is a sizing edge. A point outside on
        // two sides is a corner, and the last case left is the bottom.
        if (style_ & WS_THICKFRAME) {
            bool left = p.x < client.left, right = p.x >= client.right;
            bool top = p.y < client.top, bottom = p.y >= client.bottom;
            if (top && left)
                return HTTOPLEFT;
            if (top && right)
                return HTTOPRIGHT;
            if (bottom && left)
                return HTBOTTOMLEFT;
            if (bottom && right)
                return HTBOTTOMRIGHT;
            if (left)
                return HTLEFT;
            if (right)
                return HTRIGHT;
            if (top)
                return HTTOP;
            return HTBOTTOM;
        }
        return HTNOWHERE;
    }
    case WM_NCLBUTTONDOWN:
        // A sizing hit code h is carried in the low bits as h-HTLEFT+1 and decoded below as
        // HTLEFT-1 plus those bits, which gives back h.
        if (wParam == static_cast<WPARAM>(HTCAPTION))
            SendMessage(WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
        else if (wParam >= static_cast<WPARAM>(HTLEFT) &&
                 wParam <= static_cast<WPARAM>(HTBOTTOMRIGHT))
            SendMessage(WM_SYSCOMMAND, SC_SIZE + (wParam - HTLEFT + 1), lParam);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits are masked off, so sizing commands that carry an edge still match
        // SC_SIZE.
        switch (wParam & 0xFFF0) {
        case SC_MOVE:
            desktop.BeginMoveSize(this, HTCAPTION);
            break;
        case SC_SIZE:
            desktop.BeginMoveSize(this, HTLEFT - 1 + static_cast<LRESULT>(wParam & 0xF));
            break;
        case SC_MINIMIZE:
            ShowWindow(SW_MINIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(SW_RESTORE);
            break;
        case SC_MAXIMIZE:
            ShowWindow(SW_MAXIMIZE);
            break;
        case SC_CLOSE:
            SendMessage(WM_CLOSE);
            break;
        default:
            break;
        }
        return 0;
    case WM_CLOSE:
        // Closing by default destroys the window. An OnClose that does not call Default keeps it.
        DestroyWindow();
        return 0;
    case WM_ERASEBKGND:
        // Only top-level windows get a background fill; children draw over their parent's pixels.
        // TRUE is returned either way.
        if (!parent_)
            reinterpret_cast<Canvas*>(wParam)->FillRect(GetClientRect(),
                                                        GetSysColor(COLOR_BTNFACE));
        return TRUE;
    case WM_WINDOWPOSCHANGED: {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
        // SetWindowPos marks unchanged parts with SWP_NOMOVE and SWP_NOSIZE, so WM_MOVE and
        // WM_SIZE follow only real changes. The size type follows the minimised or maximised
        // state.
        if (!(pos->flags & SWP_NOMOVE)) {
            POINT origin = ClientOrigin();
            if (parent_)
                origin = parent_->ScreenToClient(origin);
            SendMessage(WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
        }
        if (!(pos->flags & SWP_NOSIZE)) {
            RECT client = GetClientRect();
            WPARAM type = iconic_ ? SIZE_MINIMIZED : (zoomed_ ? SIZE_MAXIMIZED : SIZE_RESTORED);
            SendMessage(WM_SIZE, type, MAKELPARAM(client.Width(), client.Height()));
        }
        return 0;
    }
    case WM_SETCURSOR:
        // The parent is asked first, and a nonzero answer ends the search. Otherwise the client
        // area gets the arrow cursor, and FALSE lets the caller go on.
        if (parent_ && parent_->SendMessage(WM_SETCURSOR, wParam, lParam))
            return TRUE;
        if (LOWORD(lParam) == HTCLIENT)
            cursor_ = Cursor::Arrow;
        return FALSE;
    case WM_SYSKEYDOWN:
        // Only top-level windows close on this key.
        if (wParam == 0x73 /* F4 */ && !parent_)
            SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    default:
        return 0;
    }
}

// --- geometry ---------------------------------------------------------------

RECT Window::GetClientRect() const {
    RECT in = FrameInsets(style_, exStyle_, parent_ != nullptr);
    // Sizes below zero clamp to zero. For example, a 200x100 window with border 3 and caption 20
    // gives {0,0,194,74}.
    int w = rect_.Width() - in.left - in.right, h = rect_.Height() - in.top - in.bottom;
    return RECT{0, 0, w > 0 ? w : 0, h > 0 ? h : 0};
}

POINT Window::ClientOrigin() const {
    RECT in = FrameInsets(style_, exStyle_, parent_ != nullptr);
    return POINT{rect_.left + in.left, rect_.top + in.top};
}

POINT Window::ClientToScreen(POINT p) const {
    POINT o = ClientOrigin();
    return POINT{p.x + o.x, p.y + o.y};
}

POINT Window::ScreenToClient(POINT p) const {
    POINT o = ClientOrigin();
    return POINT{p.x - o.x, p.y - o.y};
}

RECT Window::ClientToScreen(RECT r) const {
    POINT o = ClientOrigin();
    r.Offset(o.x, o.y);
    return r;
}

RECT Window::ScreenToClient(RECT r) const {
    POINT o = ClientOrigin();
    r.Offset(-o.x, -o.y);
    return r;
}

Window* Window::GetTopLevel() {
    Window* w = this;
    // Follows parent_ only; owner_ plays no part.
    while (w->parent_)
        w = w->parent_;
    return w;
}

// Children keep screen coordinates, so moving a window must shift its whole subtree by the same
// delta.
void Window::MoveDescendants(int dx, int dy) {
    for (Window* child : children_) {
        child->rect_.Offset(dx, dy);
        child->MoveDescendants(dx, dy);
    }
}

BOOL Window::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    // For a child, x and y are relative to the parent's client area, as they are for SetWindowPos.
    return SetWindowPos(nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL Window::SetWindowPos(Window* insertAfter, int x, int y, int cx, int cy, UINT flags) {
    if (!alive_)
        return FALSE;
    Desktop& desktop = Desktop::Get();
    WindowHandle self = Handle();
    // The current position is converted to the caller's coordinates, so WM_WINDOWPOSCHANGING sees
    // a complete position even for the parts the flags say to keep.
    POINT at{rect_.left, rect_.top};
    if (parent_)
        at = parent_->ScreenToClient(at);
    WINDOWPOS pos{this, insertAfter, x, y, cx, cy, flags};
    if (flags & SWP_NOMOVE) {
        pos.x = at.x;
        pos.y = at.y;
    }
    if (flags & SWP_NOSIZE) {
        pos.cx = rect_.Width();
        pos.cy = rect_.Height();
    }
    SendMessage(WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    // From here on, FromHandle(self) != this means a handler destroyed the window, and the method
    // stops without touching it.
    if (desktop.FromHandle(self) != this)
        return FALSE;
    // The handler may have rewritten the position and the flags.
    flags = pos.flags;

    RECT next = rect_;
    if (!(flags & SWP_NOMOVE)) {
        POINT screen{pos.x, pos.y};
        if (parent_)
            screen = parent_->ClientToScreen(screen);
        // A move keeps the old size. A resize then resets right and bottom, with negative sizes
        // clamped to zero.
        next = RECT{screen.x, screen.y, screen.x + rect_.Width(), screen.y + rect_.Height()};
    }
    if (!(flags & SWP_NOSIZE)) {
        next.right = next.left + (pos.cx > 0 ? pos.cx : 0);
        next.bottom = next.top + (pos.cy > 0 ? pos.cy : 0);
    }
    unsigned changes = 0;
    bool moved = next.left != rect_.left || next.top != rect_.top;
    bool sized = next.Width() != rect_.Width() || next.Height() != rect_.Height();
    if (moved || sized) {
        // A pure resize gives a zero delta, so the descendants stay in place.
        MoveDescendants(next.left - rect_.left, next.top - rect_.top);
        rect_ = next;
        // While maximised or minimised, normalRect_ keeps the restored geometry for Unzoom and
        // GetWindowPlacement.
        if (!zoomed_ && !iconic_)
            normalRect_ = rect_;
        if (sized)
            EnsureSurface();
        // A size change repaints even with SWP_NOREDRAW, since the surface may have been
        // recreated.
        if (!(flags & SWP_NOREDRAW) || sized)
            Invalidate(TRUE);
        if (parent_ && visible_)
            parent_->Invalidate(TRUE);
        changes |= kChangeGeometry;
    }
    bool shown = false;
    if ((flags & SWP_SHOWWINDOW) && !visible_) {
        // WM_SHOWWINDOW arrives before visible_ changes, so the handler still sees the old state.
        SendMessage(WM_SHOWWINDOW, TRUE, 0);
        if (desktop.FromHandle(self) != this)
            return FALSE;
        visible_ = true;
        shown = true;
        Invalidate(TRUE);
        changes |= kChangeVisibility;
    }
    if ((flags & SWP_HIDEWINDOW) && visible_) {
        SendMessage(WM_SHOWWINDOW, FALSE, 0);
        if (desktop.FromHandle(self) != this)
            return FALSE;
        visible_ = false;
        if (parent_)
            parent_->Invalidate(TRUE);
        changes |= kChangeVisibility;
        // Focus and activation leave a hidden window after WM_SHOWWINDOW and the parent's repaint.
        desktop.WindowLosing(this, Desktop::FocusReason::Hide);
        if (desktop.FromHandle(self) != this)
            return FALSE;
    }
    // Z-order is kept only for top-level windows; children stay in children_ order.
    if (!parent_ && !(flags & SWP_NOZORDER)) {
        desktop.PlaceInStack(this, insertAfter);
        changes |= kChangeZOrder;
    }
    Changed(changes);
    // Showing or raising a top-level window activates it, unless told not to.
    if (!parent_ && visible_ && enabled_ && !iconic_ && !(flags & SWP_NOACTIVATE) &&
        (shown || !(flags & SWP_NOZORDER)))
        desktop.Activate(this, shown ? Desktop::FocusReason::Show : Desktop::FocusReason::Explicit);
    if (desktop.FromHandle(self) != this)
        return FALSE;

    // Moving to the same place with a new size reports SWP_NOMOVE, so SystemDefault then sends
    // only WM_SIZE.
    WINDOWPOS changed = pos;
    if (!moved)
        changed.flags |= SWP_NOMOVE;
    if (!sized)
        changed.flags |= SWP_NOSIZE;
    SendMessage(WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&changed));
    return TRUE;
}

void Window::Changed(unsigned changes) {
    // Only live top-level windows report changes to the desktop; a child's changes show through
    // invalidating its parent.
    if (changes && !parent_ && alive_)
        Desktop::Get().TopLevelChanged(this, changes);
}

RECT Window::MaximizedRect() const {
    // For a child this is the parent's client area in parent-client coordinates.
    if (parent_)
        return parent_->GetClientRect();
    RECT work = Desktop::Get().backend().WorkArea();
    // The frame lies outside the work area, as a maximised window's does.
    RECT in = FrameInsets(style_, exStyle_, false);
    // The frame lies outside the work area. A work area of {0,0,1920,1040} with border 3 and
    // caption 20 gives {-3,-23,1923,1043}.
    return RECT{work.left - in.left, work.top - in.top, work.right + in.right,
                work.bottom + in.bottom};
}

void Window::Minimize(bool activateNext) {
    // Minimising keeps rect_ and sends WM_SIZE with a zero size. alive_ is checked afterwards
    // because that handler may destroy the window.
    if (iconic_)
        return;
    iconic_ = true;
    style_ |= WS_MINIMIZE;
    SendMessage(WM_SIZE, SIZE_MINIMIZED, 0);
    if (!alive_)
        return;
    Changed(kChangeState);
    if (activateNext)
        Desktop::Get().WindowLosing(this, Desktop::FocusReason::Minimize);
}

void Window::Maximize() {
    if (!zoomed_) {
        // When the window is minimised, normalRect_ is left as it is, since the restored geometry
        // is already there.
        if (!iconic_)
            normalRect_ = rect_;
        zoomed_ = true;
        style_ |= WS_MAXIMIZE;
        Changed(kChangeState);
    }
    RECT r = MaximizedRect();
    // The comparison uses the caller's coordinates. When the window already fills the maximised
    // rectangle, SetWindowPos would report no size change, so WM_SIZE is sent directly.
    if (r != (parent_ ? parent_->ScreenToClient(rect_) : rect_)) {
        SetWindowPos(nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        RECT client = GetClientRect();
        SendMessage(WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(client.Width(), client.Height()));
    }
}

void Window::Unzoom() {
    if (!zoomed_)
        return;
    // zoomed_ is cleared before moving, so SetWindowPos records the restored rectangle as normal
    // again. Children get normalRect_ converted to parent-client coordinates.
    zoomed_ = false;
    style_ &= ~WS_MAXIMIZE;
    Changed(kChangeState);
    RECT r = parent_ ? parent_->ScreenToClient(normalRect_) : normalRect_;
    SetWindowPos(nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

// Minimising keeps the window's rectangle (it is only not drawn); restoring
// from minimised returns to the state before, maximised or not.
BOOL Window::ShowWindow(int command) {
    if (!alive_)
        return FALSE;
    // The result is always the visibility from before the call.
    BOOL wasVisible = visible_ ? TRUE : FALSE;
    WindowHandle self = Handle();
    Desktop& desktop = Desktop::Get();
    auto gone = [&] { return desktop.FromHandle(self) != this; };
    const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
    // By default only top-level windows are activated when shown.
    bool activate = !parent_;
    switch (command) {
    case SW_HIDE:
        if (visible_)
            SetWindowPos(nullptr, 0, 0, 0, 0, keep | SWP_NOACTIVATE | SWP_HIDEWINDOW);
        // Hiding returns at once and never reaches the showing step below.
        return wasVisible;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
        // Every minimise command hands activation on and never activates this window.
        Minimize(true);
        activate = false;
        break;
    case SW_MAXIMIZE:
        // Leaving the minimised state first lets Maximize save rect_ as normalRect_ when the
        // window was not yet zoomed; rect_ was kept while minimised.
        if (iconic_) {
            iconic_ = false;
            style_ &= ~WS_MINIMIZE;
            Changed(kChangeState);
        }
        Maximize();
        break;
    case SW_RESTORE:
        // From minimised, the previous zoom state returns. The rectangle has not changed, so
        // WM_SIZE is sent by hand. Otherwise SW_RESTORE unzooms.
        if (iconic_) {
            iconic_ = false;
            style_ &= ~WS_MINIMIZE;
            Changed(kChangeState);
            RECT client = GetClientRect();
            SendMessage(WM_SIZE, zoomed_ ? SIZE_MAXIMIZED : SIZE_RESTORED,
                        MAKELPARAM(client.Width(), client.Height()));
            Invalidate(TRUE);
        } else {
            Unzoom();
        }
        break;
    case SW_SHOWNORMAL:
        if (iconic_) {
            iconic_ = false;
            style_ &= ~WS_MINIMIZE;
            Changed(kChangeState);
            // SW_SHOWNORMAL always ends unzoomed. A zoomed window gets its WM_SIZE from the
            // SetWindowPos inside Unzoom instead.
            if (!zoomed_) {
                RECT client = GetClientRect();
                SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.Width(), client.Height()));
            }
            Invalidate(TRUE);
        }
        Unzoom();
        break;
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE:
        activate = false;
        break;
    default:
        break;
    }
    // Any of the steps above may have destroyed the window.
    if (gone())
        return wasVisible;
    // A hidden window is shown through SetWindowPos, which also activates it; a visible one is
    // only activated.
    if (!visible_)
        SetWindowPos(nullptr, 0, 0, 0, 0, keep | (activate ? 0 : SWP_NOACTIVATE) | SWP_SHOWWINDOW);
    else if (activate && enabled_ && !iconic_)
        desktop.Activate(this, Desktop::FocusReason::Show);
    return wasVisible;
}

bool Window::IsWindowVisible() const {
    // True only if this window and every ancestor are alive and visible.
    for (const Window* w = this; w; w = w->parent_)
        if (!w->visible_ || !w->alive_)
            return false;
    return true;
}

BOOL Window::GetWindowPlacement(WINDOWPLACEMENT* placement) const {
    if (!placement || !alive_)
        return FALSE;
    // Minimised wins over maximised; a window that is neither reports its visibility.
    placement->showCmd = iconic_   ? SW_SHOWMINIMIZED
                         : zoomed_ ? SW_SHOWMAXIMIZED
                                   : (visible_ ? SW_SHOWNORMAL : SW_HIDE);
    placement->rcNormalPosition = zoomed_ || iconic_ ? normalRect_ : rect_;
    return TRUE;
}

BOOL Window::SetWindowPlacement(const WINDOWPLACEMENT* placement) {
    if (!placement || !alive_)
        return FALSE;
    const RECT& r = placement->rcNormalPosition;
    // While maximised or minimised, only the restored rectangle changes, and a maximise or
    // minimise command just switches state without moving. Any other command drops both states,
    // except that SW_HIDE leaves a minimised window minimised, and the rectangle is then applied.
    if (zoomed_ || iconic_) {
        normalRect_ = r;
        if (placement->showCmd == SW_SHOWMAXIMIZED || placement->showCmd == SW_SHOWMINIMIZED ||
            placement->showCmd == SW_MINIMIZE) {
            ShowWindow(static_cast<int>(placement->showCmd));
            return TRUE;
        }
        zoomed_ = false;
        style_ &= ~WS_MAXIMIZE;
        if (iconic_ && placement->showCmd != SW_HIDE) {
            iconic_ = false;
            style_ &= ~WS_MINIMIZE;
        }
        Changed(kChangeState);
    }
    SetWindowPos(nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(static_cast<int>(placement->showCmd));
    return TRUE;
}

void Window::SystemConfigured(const RECT& rect) {
    // Applied only when it differs from rect_, so a report of the window's own geometry does not
    // start another SetWindowPos.
    if (rect != rect_)
        SetWindowPos(nullptr, rect.left, rect.top, rect.Width(), rect.Height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
}

// As from the taskbar: through the system commands, which the window may handle.
void Window::SystemIconified(bool iconic) {
    // Commands are sent only for a real change of state, so a repeated report does nothing.
    if (iconic && !iconic_)
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    else if (!iconic && iconic_)
        SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
}

// --- style, text, state --------------------------------------------------------

BOOL Window::ModifyStyle(DWORD remove, DWORD add, UINT swpFlags) {
    DWORD before = style_;
    // WS_VISIBLE cannot be added this way. The result says whether the style changed, and nonzero
    // swpFlags run SetWindowPos without moving, sizing, reordering or activating.
    style_ = (style_ & ~remove) | (add & ~WS_VISIBLE);
    if (swpFlags)
        SetWindowPos(nullptr, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | swpFlags);
    return before != style_;
}

BOOL Window::ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags) {
    DWORD before = exStyle_;
    exStyle_ = (exStyle_ & ~remove) | add;
    // Leaving layered mode drops the layered attributes and the image.
    if (!(exStyle_ & WS_EX_LAYERED)) {
        layeredFlags_ = 0;
        layeredImage_.reset();
    }
    if (swpFlags)
        SetWindowPos(nullptr, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | swpFlags);
    if (before != exStyle_) {
        Invalidate(TRUE);
        // The desktop hears only of flips of the layered or topmost bits.
        if ((before ^ exStyle_) & WS_EX_LAYERED)
            Changed(kChangeShape);
        if ((before ^ exStyle_) & WS_EX_TOPMOST)
            Changed(kChangeZOrder);
    }
    return before != exStyle_;
}

void Window::SetWindowText(const std::wstring& text) {
    // Setting the same text again sends nothing and repaints nothing.
    if (text_ == text)
        return;
    text_ = text;
    Invalidate(TRUE);
    Changed(kChangeText);
}

BOOL Window::EnableWindow(BOOL enable) {
    // Returns whether the window was disabled before. Disabling takes focus away first, which may
    // destroy the window, so WM_ENABLE follows only if it survived.
    BOOL wasDisabled = enabled_ ? FALSE : TRUE;
    bool next = enable != FALSE;
    if (next == enabled_)
        return wasDisabled;
    enabled_ = next;
    style_ = next ? (style_ & ~WS_DISABLED) : (style_ | WS_DISABLED);
    WindowHandle self = Handle();
    if (!next)
        Desktop::Get().WindowLosing(this, Desktop::FocusReason::Disable);
    if (Desktop::Get().FromHandle(self) != this)
        return wasDisabled;
    SendMessage(WM_ENABLE, enable);
    Invalidate(TRUE);
    Changed(kChangeEnabled);
    return wasDisabled;
}

Window* Window::GetDlgItem(UINT id) const {
    // Only direct children are searched; with duplicate ids the first in children_ wins.
    for (Window* child : children_)
        if (child->id_ == id)
            return child;
    return nullptr;
}

Window* Window::GetNextDlgGroupItem(Window* control, bool previous) const {
    auto it = std::find(children_.begin(), children_.end(), control);
    if (it == children_.end())
        return nullptr;
    size_t index = static_cast<size_t>(it - children_.begin());
    size_t first = index;
    // The group runs from the nearest WS_GROUP child at or before the control to just before the
    // next one, and wraps. With A(group),B,C,D(group), forward from C gives A and backward from A
    // gives C. A group of one returns the control itself.
    while (first > 0 && !(children_[first]->style_ & WS_GROUP))
        --first;
    size_t end = index + 1;
    while (end < children_.size() && !(children_[end]->style_ & WS_GROUP))
        ++end;
    size_t count = end - first;
    size_t offset = index - first;
    size_t next = previous ? (offset + count - 1) % count : (offset + 1) % count;
    return children_[first + next];
}

// --- input --------------------------------------------------------------------

Window* Window::SetFocus() {
    Desktop& desktop = Desktop::Get();
    Window* old = desktop.Focus();
    // Nothing changes for a dead window or one that already has focus; the previous focus is
    // returned either way.
    if (alive_ && old != this)
        desktop.ChangeFocus(this, Desktop::FocusReason::Explicit);
    return old;
}

Window* Window::GetFocus() {
    Desktop* desktop = Desktop::Find();
    return desktop ? desktop->Focus() : nullptr;
}

Window* Window::SetActiveWindow() {
    Desktop& desktop = Desktop::Get();
    Window* old = desktop.ActiveWindow();
    // The top-level ancestor is activated, not the window itself.
    if (alive_)
        desktop.Activate(GetTopLevel(), Desktop::FocusReason::Explicit);
    return old;
}

Window* Window::GetActiveWindow() {
    Desktop* desktop = Desktop::Find();
    return desktop ? desktop->ActiveWindow() : nullptr;
}

Window* Window::SetCapture() {
    Desktop& desktop = Desktop::Get();
    Window* old = desktop.Capture();
    if (alive_)
        desktop.SetCapture(this);
    return old;
}

Window* Window::GetCapture() {
    Desktop* desktop = Desktop::Find();
    return desktop ? desktop->Capture() : nullptr;
}

BOOL Window::ReleaseCapture() {
    if (Desktop* desktop = Desktop::Find())
        desktop->ReleaseCapture();
    // Always reports TRUE, even without a desktop.
    return TRUE;
}

BOOL Window::TrackMouseEvent(TRACKMOUSEEVENT* track) {
    if (!track || !(track->dwFlags & TME_LEAVE))
        return FALSE;
    // Only TME_LEAVE requests count, and TME_CANCEL turns the tracking off.
    trackingLeave_ = !(track->dwFlags & TME_CANCEL);
    return TRUE;
}

Window* Window::SetParent(Window* parent) {
    // Only a live child moves, to another live parent. A top-level window cannot become a child
    // this way, and no window may move under itself or its descendants.
    if (!alive_ || !parent_ || !parent || !parent->alive_ || parent == parent_)
        return nullptr;
    for (Window* a = parent; a; a = a->parent_)
        if (a == this)
            return nullptr; // not under itself
    Window* old = parent_;
    // The position relative to the parent's client area is kept. At (10,10) in the old parent, the
    // window lands at (10,10) in the new one, and its subtree moves by the same delta.
    RECT local = old->ScreenToClient(rect_);
    auto& siblings = old->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    if (visible_)
        old->Invalidate(TRUE);
    parent_ = parent;
    parent->children_.push_back(this);
    RECT next = parent->ClientToScreen(local);
    MoveDescendants(next.left - rect_.left, next.top - rect_.top);
    rect_ = next;
    Desktop::Get().InvalidateTree(this, true);
    return old;
}

void Window::AttachNativeView(std::unique_ptr<NativeView> view) {
    nativeView_ = std::move(view);
    // A new view starts from a default placement record.
    lastPlacement_ = NativeView::Placement{};
    if (nativeView_ && alive_)
        Desktop::Get().NativeViewAttached(this);
}

// --- painting -----------------------------------------------------------------

// Another thread never touches the paint flags: it asks the user-interface
// thread to set them.
void Window::Invalidate(BOOL erase) {
    Desktop* desktop = Desktop::Find();
    if (desktop && !desktop->OnUiThread()) {
        WindowHandle self = Handle();
        // The task looks the window up again by handle, because it may be destroyed before the
        // task runs.
        desktop->PostTask([desktop, self, erase] {
            if (Window* w = desktop->FromHandle(self))
                w->Invalidate(erase);
        });
        return;
    }
    if (!alive_)
        return;
    // Requests accumulate; erase stays set until TakePaintRequest clears both flags.
    needsPaint_ = true;
    if (erase)
        needsErase_ = true;
}

bool Window::TakePaintRequest(bool* erase) {
    // Reads and clears both flags in one step, so each request is handed out once.
    bool paint = needsPaint_;
    *erase = needsErase_;
    needsPaint_ = false;
    needsErase_ = false;
    return paint;
}

void Window::EnsureSurface() {
    // Only top-level windows own a surface. A size change replaces it and drops its old pixels.
    if (parent_)
        return;
    if (!surface_ || surface_->Width() != rect_.Width() || surface_->Height() != rect_.Height())
        surface_ = std::make_unique<Bitmap>(rect_.Width(), rect_.Height(), 0xFF000000u);
}

void Window::UpdateWindow() {
    if (alive_)
        Desktop::Get().PaintNow(this);
}

BOOL Window::RedrawWindow(UINT) {
    // The flags argument is ignored; the whole window is invalidated and painted at once.
    Invalidate(TRUE);
    UpdateWindow();
    return TRUE;
}

Canvas* Window::BeginPaint() {
    return paintCanvas_;
}

static std::unique_ptr<Canvas> CanvasFor(Window* w, bool client) {
    // Every window in a tree draws into its top-level surface. Screen coordinates become surface
    // coordinates by subtracting the top-level rectangle, so a top at (100,100) and a client
    // origin at (130,160) give canvas origin (30,60). The clip is cut by each ancestor's client
    // area.
    Window* top = w->GetTopLevel();
    Bitmap* surface = top->Surface();
    if (!surface)
        return nullptr;
    RECT topRect = top->GetWindowRect();
    RECT clip = client ? w->ClientToScreen(w->GetClientRect()) : w->GetWindowRect();
    for (Window* a = w->IsChild() ? w->GetParent() : nullptr; a;
         a = a->IsChild() ? a->GetParent() : nullptr)
        clip = clip.Intersect(a->ClientToScreen(a->GetClientRect()));
    POINT origin =
        client ? w->ClientOrigin() : POINT{w->GetWindowRect().left, w->GetWindowRect().top};
    origin.x -= topRect.left;
    origin.y -= topRect.top;
    clip.Offset(-topRect.left, -topRect.top);
    auto canvas = std::make_unique<Canvas>(*surface, origin, clip);
    // The window region is relative to the window rectangle, so it is shifted into surface
    // coordinates.
    if (const Region* region = w->GetWindowRgn()) {
        Region shifted;
        RECT wr = w->GetWindowRect();
        for (RECT r : region->Rects()) {
            r.Offset(wr.left - topRect.left, wr.top - topRect.top);
            shifted.AddRect(r);
        }
        canvas->SetClipRegion(shifted);
    }
    return canvas;
}

std::unique_ptr<Canvas> Window::GetDC() {
    return alive_ ? CanvasFor(this, true) : nullptr;
}

std::unique_ptr<Canvas> Window::GetWindowDC() {
    return alive_ ? CanvasFor(this, false) : nullptr;
}

void Window::PaintFrame() {
    RECT in = FrameInsets(style_, exStyle_, parent_ != nullptr);
    // Frameless windows draw nothing.
    if (in.left == 0 && in.top == 0)
        return;
    std::unique_ptr<Canvas> dc = GetWindowDC();
    if (!dc)
        return;
    RECT all{0, 0, rect_.Width(), rect_.Height()};
    COLORREF frame = parent_ ? RGB(0, 0, 0) : GetSysColor(COLOR_BTNSHADOW);
    // Four strips cover the border, with children in black. The caption bar fills the space
    // between the borders, up to the client top.
    dc->FillRect(RECT{0, 0, all.right, in.top}, frame);
    dc->FillRect(RECT{0, all.bottom - in.bottom, all.right, all.bottom}, frame);
    dc->FillRect(RECT{0, 0, in.left, all.bottom}, frame);
    dc->FillRect(RECT{all.right - in.right, 0, all.right, all.bottom}, frame);
    if ((style_ & WS_CAPTION) == WS_CAPTION) {
        RECT bar{in.left, in.left, all.right - in.right, in.top};
        dc->FillRect(bar, GetSysColor(COLOR_HIGHLIGHT));
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(RGB(255, 255, 255));
        RECT textRect = bar;
        textRect.left += 4;
        dc->DrawText(text_, textRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
}

// --- timers -------------------------------------------------------------------

UINT Window::SetTimer(UINT id, UINT elapseMs) {
    // Returns the id, or 0 for a dead window.
    if (!alive_)
        return 0;
    Desktop::Get().SetTimer(this, id, elapseMs);
    return id;
}

BOOL Window::KillTimer(UINT id) {
    Desktop* desktop = Desktop::Find();
    // FALSE when there is no desktop or the desktop did not know the timer.
    return desktop && desktop->KillTimer(this, id) ? TRUE : FALSE;
}

// --- layered windows and regions --------------------------------------------------

BOOL Window::SetLayeredWindowAttributes(COLORREF key, BYTE alpha, DWORD flags) {
    // Only top-level layered windows take attributes. Any image from UpdateLayeredWindow is
    // dropped, so the attributes take effect.
    if (!(exStyle_ & WS_EX_LAYERED) || parent_)
        return FALSE;
    colorKey_ = key;
    layeredAlpha_ = alpha;
    layeredFlags_ = flags;
    layeredImage_.reset();
    Invalidate(TRUE);
    Changed(kChangeShape | kChangePixels);
    return TRUE;
}

BOOL Window::UpdateLayeredWindow(const POINT* destination, const SIZE* size, const Bitmap& source,
                                 const POINT* sourcePoint, COLORREF, const BLENDFUNCTION*, DWORD) {
    if (!(exStyle_ & WS_EX_LAYERED) || parent_)
        return FALSE;
    // The size defaults to the window's and the source point to the origin. The crop is marked as
    // premultiplied alpha, and the colour key, blend and flags arguments are ignored. The window
    // is then moved or resized to match the destination and size.
    int w = size ? size->cx : rect_.Width();
    int h = size ? size->cy : rect_.Height();
    POINT from = sourcePoint ? *sourcePoint : POINT{0, 0};
    layeredImage_ = source.Crop(from.x, from.y, w, h);
    layeredImage_->hasAlpha = true;
    layeredImage_->premultiplied = true;
    layeredFlags_ = ULW_ALPHA;
    POINT to = destination ? *destination : POINT{rect_.left, rect_.top};
    if (to.x != rect_.left || to.y != rect_.top || w != rect_.Width() || h != rect_.Height())
        SetWindowPos(nullptr, to.x, to.y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    Changed(kChangeShape | kChangePixels);
    return TRUE;
}

int Window::SetWindowRgn(std::unique_ptr<Region> region, BOOL redraw) {
    // The window takes ownership of the region; the result is always 1.
    region_ = std::move(region);
    Changed(kChangeShape);
    if (redraw) {
        Invalidate(TRUE);
        if (parent_)
            parent_->Invalidate(TRUE);
    }
    return 1;
}

} // namespace platform
