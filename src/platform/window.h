#pragma once

// A window of the stand-in window system: a rectangle in screen coordinates,
// a parent (children) or an owner (popups), style bits, text, visibility, an
// enabled state and a window procedure. Child windows are drawn by the layer
// into their top-level window's surface.
//
// WindowProc dispatches each message to a named handler (one switch);
// handlers that are not overridden run Default(), the default processing of
// the message being handled, as DefWindowProc does.
//
// A window is destroyed (DestroyWindow, which runs OnDestroy) before its
// object dies: whoever owns a window object destroys the window first. A
// debug build asserts it; Scoped<T> does it for windows on the stack.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/com.h"
#include "platform/constants.h"
#include "platform/native_view.h"
#include "platform/region.h"

namespace platform {

class Desktop;

// Frame thickness that a style gives a window: left, top, right, bottom.
RECT FrameInsets(DWORD style, DWORD exStyle, bool child);
// The window rectangle whose client area is `client`.
RECT AdjustWindowRect(RECT client, DWORD style, DWORD exStyle = 0);

class Window {
public:
    Window();
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Creates the window. For a child, rect is in its parent's client
    // coordinates; for a top-level window, in screen coordinates.
    bool CreateEx(DWORD exStyle, const std::wstring& text, DWORD style, const RECT& rect,
                  Window* parentOrOwner, UINT id);
    bool Create(const std::wstring& text, DWORD style, const RECT& rect, Window* parent, UINT id) {
        return CreateEx(0, text, style, rect, parent, id);
    }
    // Creates the window as the site of a control of class `clsid` (a
    // hosted control such as the Flash player); false when the class is
    // unknown or the window cannot be made.
    bool CreateControl(const std::wstring& clsid, const std::wstring& text, DWORD style,
                       const RECT& rect, Window* parent, UINT id);
    // The hosted control, or null when this window hosts none.
    Control* GetControlUnknown() const { return control_.get(); }
    // Raises a control event: the parent's OnControlEvent hears it, synchronously.
    void FireControlEvent(int dispatchId, const std::vector<std::wstring>& args);
    void DestroyWindow();
    bool IsWindow() const { return alive_; }
    // How other threads and queued messages name this window; empty once
    // it is destroyed.
    WindowHandle Handle() const { return WindowHandle::Unpack(handle_.load()); }

    // --- messages ---
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The default processing: the system's for plain windows, the control's
    // own for controls, the dialog's for dialogs.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The default processing of the message now being handled.
    LRESULT Default();
    // Sees every queued message for this window or its children before it is
    // dispatched; TRUE when it was handled here.
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Called once the window exists, before WM_CREATE.
    virtual void PreSubclassWindow() {}
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Any thread.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // --- geometry (screen coordinates unless said otherwise) ---
    RECT GetWindowRect() const { return rect_; }
    // (0, 0, client width, client height)
    RECT GetClientRect() const;
    POINT ClientOrigin() const;
    POINT ClientToScreen(POINT p) const;
    POINT ScreenToClient(POINT p) const;
    RECT ClientToScreen(RECT r) const;
    RECT ScreenToClient(RECT r) const;
    // x, y in the parent's client coordinates for a child, screen for a top-level window.
    BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    BOOL MoveWindow(const RECT& r, BOOL repaint = TRUE) {
        return MoveWindow(r.left, r.top, r.Width(), r.Height(), repaint);
    }
    BOOL SetWindowPos(Window* insertAfter, int x, int y, int cx, int cy, UINT flags);
    BOOL ShowWindow(int command);
    bool IsWindowVisible() const;
    bool IsIconic() const { return iconic_; }
    bool IsZoomed() const { return zoomed_; }
    BOOL GetWindowPlacement(WINDOWPLACEMENT* placement) const;
    BOOL SetWindowPlacement(const WINDOWPLACEMENT* placement);

    // --- style, text, state ---
    DWORD GetStyle() const { return style_; }
    DWORD GetExStyle() const { return exStyle_; }
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags = 0);
    void SetWindowText(const std::wstring& text);
    std::wstring GetWindowText() const { return text_; }
    BOOL EnableWindow(BOOL enable);
    bool IsWindowEnabled() const { return enabled_; }
    // The parent of a child, the owner of a popup (as GetParent answers).
    Window* GetParent() const { return parent_ ? parent_ : owner_; }
    Window* GetOwner() const { return owner_; }
    bool IsChild() const { return parent_ != nullptr; }
    // Moves a child to another parent, keeping its place in client
    // coordinates; the old parent, or null when it could not.
    Window* SetParent(Window* parent);
    Window* GetTopLevel();
    UINT GetDlgCtrlID() const { return id_; }
    Window* GetDlgItem(UINT id) const;
    const std::vector<Window*>& Children() const { return children_; }
    // The next control of the same group among the siblings, wrapping around.
    Window* GetNextDlgGroupItem(Window* control, bool previous = false) const;

    // --- input ---
    Window* SetFocus();
    static Window* GetFocus();
    Window* SetActiveWindow();
    static Window* GetActiveWindow();
    Window* SetCapture();
    static Window* GetCapture();
    static BOOL ReleaseCapture();
    BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

    // --- painting ---
    // Any thread.
    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow();
    BOOL RedrawWindow(UINT flags = 0);
    // The canvas of the paint in progress (valid inside WM_PAINT only).
    Canvas* BeginPaint();
    void EndPaint() {}
    // A canvas over the client area, for drawing outside WM_PAINT.
    std::unique_ptr<Canvas> GetDC();
    // A canvas over the whole window.
    std::unique_ptr<Canvas> GetWindowDC();

    // --- timers ---
    UINT SetTimer(UINT id, UINT elapseMs);
    BOOL KillTimer(UINT id);

    // --- layered windows and regions ---
    BOOL SetLayeredWindowAttributes(COLORREF key, BYTE alpha, DWORD flags);
    // Pushes a per-pixel-alpha image (premultiplied) as the window's look.
    BOOL UpdateLayeredWindow(const POINT* destination, const SIZE* size, const Bitmap& source,
                             const POINT* sourcePoint, COLORREF key, const BLENDFUNCTION* blend,
                             DWORD flags);
    // Takes the region (null removes it); coordinates relative to the window rectangle.
    int SetWindowRgn(std::unique_ptr<Region> region, BOOL redraw);
    const Region* GetWindowRgn() const { return region_.get(); }

    // --- named handlers called by WindowProc ---
    virtual int OnCreate(CREATESTRUCT* cs);
    virtual void OnDestroy();
    virtual void OnClose();
    virtual void OnPaint();
    virtual BOOL OnEraseBkgnd(Canvas& dc);
    virtual void OnSize(UINT type, int cx, int cy);
    virtual void OnMove(int x, int y);
    virtual void OnMouseMove(UINT flags, POINT point);
    virtual void OnLButtonDown(UINT flags, POINT point);
    virtual void OnLButtonUp(UINT flags, POINT point);
    virtual void OnLButtonDblClk(UINT flags, POINT point);
    virtual void OnRButtonDown(UINT flags, POINT point);
    virtual void OnRButtonUp(UINT flags, POINT point);
    virtual void OnMouseLeave();
    virtual void OnTimer(UINT id);
    virtual void OnKeyDown(UINT key, UINT repeat, UINT flags);
    virtual void OnKeyUp(UINT key, UINT repeat, UINT flags);
    virtual void OnSetFocus(Window* old);
    virtual void OnKillFocus(Window* next);
    // state: WA_INACTIVE, WA_ACTIVE or WA_CLICKACTIVE.
    virtual void OnActivate(UINT state, Window* other, BOOL minimized);
    // TRUE when handled.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual void OnSysCommand(UINT id, LPARAM lParam);
    virtual LRESULT OnNcHitTest(POINT screen);
    virtual void OnNcLButtonDown(UINT hit, POINT screen);
    virtual BOOL OnSetCursor(Window* window, UINT hit, UINT message);
    virtual void OnSizing(UINT side, RECT* rect);
    virtual void OnWindowPosChanging(WINDOWPOS* pos);
    virtual void OnWindowPosChanged(WINDOWPOS* pos);
    virtual void OnHotKey(UINT id, UINT modifiers, UINT key);
    virtual void OnCaptureChanged(Window* window);
    virtual void OnShowWindow(BOOL show, UINT status);
    // The colour that erases a dialog's background, or null for the default.
    virtual const COLORREF* OnCtlColor(Canvas& dc, Window* window, UINT type);
    // An event of the control with this id (its event sink); TRUE when handled.
    virtual BOOL OnControlEvent(UINT controlId, int dispatchId,
                                const std::vector<std::wstring>& args);
    // An ambient property a hosted control asks its container for; TRUE
    // with *value when the container answers it.
    virtual BOOL OnAmbientProperty(UINT controlId, int dispatchId, int64_t* value);

    // --- native child views (the web page, the Flash player) ---
    void AttachNativeView(std::unique_ptr<NativeView> view);
    NativeView* GetNativeView() const { return nativeView_.get(); }

    // --- what the window system and backends read ---
    Bitmap* Surface() { return surface_.get(); }
    const Bitmap* Surface() const { return surface_.get(); }
    const Bitmap* LayeredImage() const { return layeredImage_.get(); }
    bool IsColorKeyed() const {
        return (exStyle_ & WS_EX_LAYERED) && (layeredFlags_ & LWA_COLORKEY);
    }
    COLORREF ColorKey() const { return colorKey_; }
    bool HasLayeredImage() const { return (exStyle_ & WS_EX_LAYERED) && layeredImage_; }
    // A constant opacity (LWA_ALPHA) other than 255 applies to the surface.
    bool HasConstantAlpha() const {
        return (exStyle_ & WS_EX_LAYERED) && (layeredFlags_ & LWA_ALPHA) && !layeredImage_;
    }
    BYTE ConstantAlpha() const { return layeredAlpha_; }
    // Its own visibility flag, whatever its ancestors are.
    bool IsShown() const { return visible_; }
    bool WantsPaint() const { return needsPaint_; }
    void SetCursorShape(Cursor c) { cursor_ = c; }
    Cursor CursorShape() const { return cursor_; }

    // --- what only the window system calls ---
    // The window procedure with the message recorded for Default().
    LRESULT CallWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Takes the pending paint request: false when none; *erase when the
    // background is to be erased too.
    bool TakePaintRequest(bool* erase);
    // A top-level window's surface, made or remade to its size.
    void EnsureSurface();
    void SetPaintCanvas(Canvas* canvas) { paintCanvas_ = canvas; }
    // Paints the frame of a framed window into its surface.
    void PaintFrame();
    bool TracksLeave() const { return trackingLeave_; }
    void StopTrackingLeave() { trackingLeave_ = false; }
    // The focus last held inside this top-level window.
    WindowHandle RememberedFocus() const { return rememberedFocus_; }
    void RememberFocus(WindowHandle focus) { rememberedFocus_ = focus; }
    const NativeView::Placement& LastPlacement() const { return lastPlacement_; }
    void SetLastPlacement(const NativeView::Placement& p) { lastPlacement_ = p; }
    // The system moved, sized, minimised or restored the window itself.
    void SystemConfigured(const RECT& rect);
    void SystemIconified(bool iconic);

protected:
    // The system's own handling of a message (frame hit test, moves,
    // closing); what DefWindowProc runs.
    LRESULT SystemDefault(UINT message, WPARAM wParam, LPARAM lParam);

private:
    void MoveDescendants(int dx, int dy);
    void Detach();
    // Tells the backend about a top-level window's change.
    void Changed(unsigned changes);
    // Maximised: the work area for a top-level window (its frame outside
    // it), the parent's client area for a child.
    RECT MaximizedRect() const;
    void Minimize(bool activateNext);
    void Maximize();
    void Unzoom();

    std::atomic<uint64_t> handle_{0};
    bool alive_ = false;
    bool destroying_ = false;
    DWORD style_ = 0, exStyle_ = 0;
    std::wstring text_;
    RECT rect_;
    Window* parent_ = nullptr;
    Window* owner_ = nullptr;
    UINT id_ = 0;
    std::vector<Window*> children_; // bottom to top
    bool visible_ = false;
    bool enabled_ = true;
    bool iconic_ = false;
    bool zoomed_ = false;
    RECT normalRect_; // the restored rectangle while maximised
    bool needsPaint_ = false;
    bool needsErase_ = false;
    bool trackingLeave_ = false;
    Cursor cursor_ = Cursor::Arrow;

    std::unique_ptr<Bitmap> surface_;      // top-level windows
    std::unique_ptr<Bitmap> layeredImage_; // pushed per-pixel-alpha look
    DWORD layeredFlags_ = 0;
    COLORREF colorKey_ = 0;
    BYTE layeredAlpha_ = 255;
    std::unique_ptr<Region> region_;
    std::unique_ptr<NativeView> nativeView_;
    std::unique_ptr<Control> control_;
    NativeView::Placement lastPlacement_;
    WindowHandle rememberedFocus_;

    Canvas* paintCanvas_ = nullptr;
    struct Current {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Current> current_;
};

// A window object that destroys its window when it goes out of scope, as
// the most derived class, so every override still runs.
template <class T>
class Scoped final : public T {
public:
    using T::T;
    ~Scoped() override {
        if (this->IsWindow())
            this->DestroyWindow();
    }
};

} // namespace platform
