#pragma once

// A window of the stand-in window system: a rectangle in screen coordinates,
// a parent (children) or an owner (popups), style bits, text, visibility, an
// enabled state and a window procedure. Child windows are drawn by the layer
// into their top-level window's surface.
//
// WindowProc dispatches each message to a named handler (one switch);
// handlers that are not overridden run Default(), the default processing of
// the message being handled, as DefWindowProc does.

#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/constants.h"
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
    void DestroyWindow();
    bool IsWindow() const { return alive_; }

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
    // Thread-safe.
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
    Window* GetTopLevel();
    UINT GetDlgCtrlID() const { return id_; }
    Window* GetDlgItem(UINT id) const;
    const std::vector<Window*>& Children() const { return children_; }
    // The next control of the same group among the siblings, wrapping around.
    Window* GetNextDlgGroupItem(Window* control, bool previous = false) const;

    // --- input ---
    Window* SetFocus();
    static Window* GetFocus();
    Window* SetCapture();
    static Window* GetCapture();
    static BOOL ReleaseCapture();
    BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

    // --- painting ---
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

    // --- for the window system ---
    Bitmap* Surface() { return surface_.get(); }
    const Bitmap* LayeredImage() const { return layeredImage_.get(); }
    bool IsColorKeyed() const {
        return (exStyle_ & WS_EX_LAYERED) && (layeredFlags_ & LWA_COLORKEY);
    }
    COLORREF ColorKey() const { return colorKey_; }
    bool HasLayeredImage() const { return (exStyle_ & WS_EX_LAYERED) && layeredImage_; }
    bool WantsPaint() const { return needsPaint_; }
    void SetCursorShape(Cursor c) { cursor_ = c; }
    Cursor CursorShape() const { return cursor_; }

protected:
    // The system's own handling of a message (frame hit test, moves,
    // closing); what DefWindowProc runs.
    LRESULT SystemDefault(UINT message, WPARAM wParam, LPARAM lParam);
    // Paints the frame of a framed window into its surface.
    void PaintFrame();

private:
    friend class Desktop;

    void MoveDescendants(int dx, int dy);
    void DestroyTree();
    void Detach();

    bool alive_ = false;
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

    Canvas* paintCanvas_ = nullptr;
    struct Current {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Current> current_;
};

} // namespace platform
