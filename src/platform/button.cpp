/*
 * Default message handling for three child controls: a push button, a progress bar and a static
 * control. Each control's DefWindowProc handles its own messages and passes every other message to
 * Window::DefWindowProc. The button changes its pushed look only through BM_SETSTATE, which it
 * also sends to itself from its mouse handlers, and BM_SETSTATE repaints only on a real change.
 * The progress bar keeps pos_ clamped to its range and paints a fill proportional to it. The
 * static control paints either its window text or a bitmap pointer it was handed.
 */
#include "platform/button.h"

#include "platform/desktop.h"

namespace platform {

// The base hook draws nothing, so an owner-draw button shows nothing of its own unless a subclass
// overrides this.
void Button::DrawItem(DRAWITEMSTRUCT*) {}

void Button::Paint() {
    Canvas* dc = BeginPaint();
    if (!dc)
        return;
    RECT r = GetClientRect();
    // Only the type bits are compared, so other style bits don't affect the choice; e.g. style
    // 0x5000000B masked with 0xF is 0xB and still counts as owner-draw.
    if ((GetStyle() & BS_TYPEMASK) == BS_OWNERDRAW) {
        DRAWITEMSTRUCT item;
        item.CtlType = ODT_BUTTON;
        item.CtlID = GetDlgCtrlID();
        item.itemAction = ODA_DRAWENTIRE;
        // The flags combine: pushed, disabled and focused together give 0x1 | 0x4 | 0x10 = 0x15.
        item.itemState = (pushed_ ? ODS_SELECTED : 0) | (IsWindowEnabled() ? 0 : ODS_DISABLED) |
                         (GetFocus() == this ? ODS_FOCUS : 0);
        item.hwndItem = this;
        item.hDC = dc;
        item.rcItem = r;
        // Returning here skips the default face, edge and text below.
        DrawItem(&item);
        return;
    }
    dc->FillRect(r, GetSysColor(COLOR_BTNFACE));
    dc->DrawEdge(r, pushed_ ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(GetSysColor(IsWindowEnabled() ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    // While pushed, the text shifts one pixel right and down, in step with the sunken edge.
    if (pushed_)
        r.Offset(1, 1);
    dc->DrawText(GetWindowText(), r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

LRESULT Button::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // Focus and capture are taken first so that later mouse-move and button-up messages reach
        // this button even after the cursor leaves it.
        SetFocus();
        SetCapture();
        tracking_ = true;
        SendMessage(BM_SETSTATE, TRUE);
        return 0;
    case WM_MOUSEMOVE:
        // Only while this button holds capture does the pushed state follow the cursor.
        // BM_SETSTATE is sent only when inside/outside changes, so moves that change nothing don't
        // repaint.
        if (tracking_ && GetCapture() == this) {
            bool over = GetClientRect().Contains(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            if (over != pushed_)
                SendMessage(BM_SETSTATE, over);
        }
        return 0;
    case WM_LBUTTONUP: {
        if (!tracking_)
            return 0;
        bool over = GetClientRect().Contains(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        // tracking_ is cleared before capture is released, so a WM_CAPTURECHANGED arriving during
        // ReleaseCapture finds it false and does nothing.
        tracking_ = false;
        SendMessage(BM_SETSTATE, FALSE);
        if (GetCapture() == this)
            ReleaseCapture();
        // A click is reported only for a release inside the client area, and only if the window
        // and its parent still exist after the steps above.
        if (over && IsWindow() && GetParent())
            GetParent()->SendMessage(WM_COMMAND,
                                     MAKEWPARAM(static_cast<int>(GetDlgCtrlID()), BN_CLICKED),
                                     reinterpret_cast<LPARAM>(this));
        return 0;
    }
    case WM_CAPTURECHANGED:
        // lParam is the window gaining capture; losing it to another window mid-press cancels the
        // press without a click.
        if (tracking_ && reinterpret_cast<Window*>(lParam) != this) {
            tracking_ = false;
            SendMessage(BM_SETSTATE, FALSE);
        }
        return 0;
    case BM_GETSTATE:
        return (pushed_ ? BST_PUSHED : 0) | (checked_ ? BST_CHECKED : 0) |
               (GetFocus() == this ? BST_FOCUS : 0);
    case BM_SETSTATE:
        // Any nonzero wParam counts as pushed; the button repaints only when the state actually
        // changes.
        if (pushed_ != (wParam != 0)) {
            pushed_ = wParam != 0;
            Invalidate(TRUE);
        }
        return 0;
    case BM_GETCHECK:
        return checked_ ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
        // Any nonzero value is stored as checked, so SetCheck(2) reads back as BST_CHECKED.
        checked_ = wParam != 0;
        Invalidate(TRUE);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
        Invalidate(TRUE);
        return 0;
    case WM_ERASEBKGND:
        // wParam carries the Canvas to erase; returning TRUE reports the background as erased.
        reinterpret_cast<Canvas*>(wParam)->FillRect(GetClientRect(), GetSysColor(COLOR_BTNFACE));
        return TRUE;
    case WM_PAINT:
        Paint();
        return 0;
    default:
        return Window::DefWindowProc(message, wParam, lParam);
    }
}

LRESULT ProgressCtrl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Clamps into [lower_, upper_]. If the range is inverted, a value below lower_ becomes lower_
    // and any other value becomes upper_.
    auto clamp = [this](int p) { return p < lower_ ? lower_ : (p > upper_ ? upper_ : p); };
    switch (message) {
    case PBM_SETRANGE: {
        // The old range is returned packed, with lower_ in the low word and upper_ in the high
        // word.
        LRESULT previous = MAKELPARAM(lower_, upper_);
        // Each bound is read as a signed 16-bit word; e.g. lParam 0x00640000 gives lower 0 and
        // upper 100, and a word of 0xFFFF gives -1.
        lower_ = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
        upper_ = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam)));
        pos_ = clamp(pos_);
        Invalidate(TRUE);
        return previous;
    }
    case PBM_SETPOS: {
        int previous = pos_;
        // The new position is clamped, e.g. 150 with range 0..100 becomes 100.
        pos_ = clamp(static_cast<int>(wParam));
        Invalidate(TRUE);
        return previous;
    }
    case PBM_DELTAPOS: {
        int previous = pos_;
        pos_ = clamp(pos_ + static_cast<int>(wParam));
        Invalidate(TRUE);
        return previous;
    }
    case PBM_SETSTEP: {
        int previous = step_;
        step_ = static_cast<int>(wParam);
        return previous;
    }
    case PBM_STEPIT: {
        int previous = pos_;
        // Stepping wraps instead of clamping. With range 0..100 and step 10, pos 95 goes to 105,
        // which exceeds upper_ and becomes 0 + 5 = 5.
        pos_ += step_;
        if (pos_ > upper_)
            pos_ = lower_ + (pos_ - upper_);
        Invalidate(TRUE);
        return previous;
    }
    case PBM_GETPOS:
        return pos_;
    case CCM_SETBKCOLOR: {
        COLORREF previous = background_;
        background_ = static_cast<COLORREF>(lParam);
        Invalidate(TRUE);
        return static_cast<LRESULT>(previous);
    }
    case WM_ERASEBKGND:
        reinterpret_cast<Canvas*>(wParam)->FillRect(
            GetClientRect(), background_ == 0xFF000000u ? GetSysColor(COLOR_BTNFACE) : background_);
        return TRUE;
    case WM_PAINT: {
        Canvas* dc = BeginPaint();
        if (!dc)
            return 0;
        RECT r = GetClientRect();
        // A zero-width range is treated as 1 so the fill computation never divides by zero.
        int range = upper_ - lower_ != 0 ? upper_ - lower_ : 1;
        RECT fill = r;
        // The product is taken in 64 bits before dividing. E.g. width 200, range 0..100 and pos 25
        // fill 200 * 25 / 100 = 50 pixels from the left; vertical bars fill upward from the
        // bottom.
        if (GetStyle() & PBS_VERTICAL)
            fill.top = r.bottom -
                       static_cast<int>(static_cast<int64_t>(r.Height()) * (pos_ - lower_) / range);
        else
            fill.right = r.left + static_cast<int>(static_cast<int64_t>(r.Width()) *
                                                   (pos_ - lower_) / range);
        // Only the filled part is painted here.
        dc->FillRect(fill, GetSysColor(COLOR_HIGHLIGHT));
        return 0;
    }
    default:
        return Window::DefWindowProc(message, wParam, lParam);
    }
}

LRESULT StaticCtrl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case STM_SETIMAGE: {
        const Bitmap* previous = bitmap_;
        // Only IMAGE_BITMAP replaces the pointer. Other types keep the current image but still
        // repaint and return it.
        if (wParam == IMAGE_BITMAP)
            bitmap_ = reinterpret_cast<const Bitmap*>(lParam);
        Invalidate(TRUE);
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_ERASEBKGND:
        // The background is reported erased without painting anything.
        return TRUE;
    case WM_PAINT: {
        Canvas* dc = BeginPaint();
        if (!dc)
            return 0;
        // The low five bits hold the static type.
        if ((GetStyle() & 0x1F) == SS_BITMAP) {
            // The bitmap is copied at its own size to the top-left corner, not scaled to the
            // client area.
            if (bitmap_)
                dc->BitBlt(0, 0, bitmap_->Width(), bitmap_->Height(), *bitmap_, 0, 0, SRCCOPY);
        } else {
            dc->SetBkMode(TRANSPARENT);
            dc->DrawText(GetWindowText(), GetClientRect(), DT_LEFT | DT_SINGLELINE);
        }
        return 0;
    }
    default:
        return Window::DefWindowProc(message, wParam, lParam);
    }
}

} // namespace platform
