/*
 * Owner-drawn skinned button. SetBitmaps installs the faces and the optional mask, which also sets
 * the window region. DrawItem chooses a face from the item state, checked_ and hover_, and
 * DrawSkinBitmap draws it at natural size, stretched, tiled or through the mask. The mouse
 * handlers keep pressed_ and hover_ in step with capture and leave tracking. WindowProc answers
 * the check messages itself from checked_, so check-box and radio behaviour is set by mode_ and
 * does not come from the native control.
 */
#include "ui/skin_button.h"

#include <algorithm>

#include "platform/desktop.h"
#include "platform/text.h"

namespace ui {

using namespace platform;

// The caption colour starts as the system button-text colour until SetCaptionColor changes it.
CxSkinButton::CxSkinButton() : captionColor_(GetSysColor(COLOR_BTNTEXT)) {}

CxSkinButton::~CxSkinButton() {
    // The window is destroyed here if it still exists, so its handle does not outlive the object.
    if (IsWindow())
        DestroyWindow();
}

void CxSkinButton::PreSubclassWindow() {
    // Only the low word of the style is examined. Both low bits set means check box (mode 2), bits
    // 1 and 8 set means radio (mode 4), and anything else is a push button. The check-box test
    // runs first.
    DWORD s = GetStyle() & 0xFFFF;
    if ((s & 3) == 3)
        mode_ = 2;
    else if ((s & 9) == 9)
        mode_ = 4;
    else
        mode_ = 0;
    ModifyStyle(0, BS_OWNERDRAW);
}

void CxSkinButton::SetBitmaps(std::unique_ptr<Bitmap> normal, std::unique_ptr<Bitmap> down,
                              std::unique_ptr<Bitmap> over, std::unique_ptr<Bitmap> disabled,
                              std::unique_ptr<Bitmap> focus, std::unique_ptr<Bitmap> mask,
                              short drawMode, short border, short focusInset) {
    normal_ = std::move(normal);
    down_ = std::move(down);
    over_ = std::move(over);
    focus_ = std::move(focus);
    // This is recorded before the move so DisabledFace can fall back to the normal face when no
    // disabled face was given.
    disabledIsNormal_ = !disabled;
    disabled_ = std::move(disabled);
    // Out-of-range draw modes are clamped, so 5 becomes 2 (tile) and -1 becomes 0 (natural size).
    drawMode_ = std::clamp<short>(drawMode, 0, 2);
    border_ = border;
    focusInset_ = focusInset < 0 ? 0 : focusInset;
    mask_ = std::move(mask);
    if (mask_) {
        // Pixels in the key colour fall outside the window region, so they are neither drawn nor
        // clicked.
        SetWindowRgn(RegionFromMask(*mask_, kMaskKey), TRUE);
        // At natural size the window takes the mask's size so the face and the region line up.
        if (drawMode_ == 0)
            SetWindowPos(nullptr, 0, 0, mask_->Width(), mask_->Height(), SWP_NOZORDER | SWP_NOMOVE);
    } else {
        // Without a mask, any earlier region is removed and the whole rectangle is the button
        // again.
        SetWindowRgn(nullptr, TRUE);
    }
    Invalidate(TRUE);
}

std::unique_ptr<Region> CxSkinButton::RegionFromMask(const Bitmap& mask, COLORREF key) {
    auto region = std::make_unique<Region>();
    // Each row is scanned by skipping key pixels and then collecting the following non-key run.
    for (int y = mask.Height() - 1; y >= 0; --y) {
        int x = 0;
        while (x < mask.Width()) {
            while (x < mask.Width() && mask.PixelColor(x, y) == key)
                ++x;
            int start = x;
            while (x < mask.Width() && mask.PixelColor(x, y) != key)
                ++x;
            // A row reading key, A, A, key, B yields the rectangles [1,3) and [4,5), each one
            // pixel high.
            if (x > start)
                region->AddRect(RECT{start, y, x, y + 1});
        }
    }
    return region;
}

void CxSkinButton::SetLinkUrl(const std::string& url) {
    link_ = text::AnsiToWide(url);
    std::replace(link_.begin(), link_.end(), L';', L'&');
}

COLORREF CxSkinButton::SetCaptionColor(COLORREF color) {
    COLORREF previous = captionColor_;
    captionColor_ = color;
    return previous;
}

void CxSkinButton::SetTipText(const std::wstring& text) {
    // Later calls only change the text; the first call creates and activates the tooltip.
    if (tooltip_) {
        tooltip_->UpdateTipText(text, this);
        return;
    }
    tooltip_ = std::make_unique<ToolTipCtrl>();
    tooltip_->Create(this, 0);
    tooltip_->AddTool(this, text);
    tooltip_->Activate(TRUE);
}

void CxSkinButton::SetBlink(bool on) {
    // A running blink is stopped and its caption restored first, so calling SetBlink(true) twice
    // never saves the blank caption as the real one.
    if (blinking_) {
        SetWindowText(savedCaption_);
        KillTimer(kBlinkTimer);
        blinking_ = false;
    }
    if (on) {
        savedCaption_ = GetWindowText();
        blinkPhase_ = 0;
        blinking_ = true;
        SetTimer(kBlinkTimer, kBlinkMs);
    }
}

void CxSkinButton::OnTimer(UINT id) {
    if (id != kBlinkTimer) {
        Button::OnTimer(id);
        return;
    }
    int before = blinkPhase_;
    blinkPhase_ ^= 1;
    // Phase 0 blanks the caption and phase 1 restores it, so the text alternates kBlinkMs shown
    // and kBlinkMs hidden.
    SetWindowText(before == 1 ? savedCaption_ : L"");
}

bool CxSkinButton::CursorOverButton() const {
    Desktop& desktop = Desktop::Get();
    // This is true only when the topmost window under the cursor is this button, so a window
    // overlapping it counts as outside.
    return desktop.WindowFromPoint(desktop.CursorPos()) == this;
}

void CxSkinButton::DrawSkinBitmap(Canvas& dc, const Bitmap* face, const RECT& r) {
    if (!face)
        return;
    int w = r.Width(), h = r.Height();
    // Tile mode fills r directly and ignores the mask.
    if (drawMode_ == 2) {
        dc.TileBitmap(*face, r);
        return;
    }
    // At natural size each bitmap is drawn at its own size from the origin. Otherwise it is
    // stretched to r from the face's dimensions, and that holds for the mask too.
    auto put = [&](Canvas& target, const Bitmap& bitmap, DWORD rop) {
        if (drawMode_ == 0)
            target.BitBlt(0, 0, bitmap.Width(), bitmap.Height(), bitmap, 0, 0, rop);
        else
            target.StretchBlt(0, 0, w, h, bitmap, 0, 0, face->Width(), face->Height(), rop);
    };
    if (!mask_) {
        // This canvas moves the origin to r's corner and clips to r's size, so put can always draw
        // at (0,0).
        Canvas shifted(dc.Target(), POINT{dc.Origin().x + r.left, dc.Origin().y + r.top},
                       RECT{0, 0, dc.Target().Width(), dc.Target().Height()});
        shifted.IntersectClip(RECT{0, 0, w, h});
        put(shifted, *face, SRCCOPY);
        return;
    }
    // Face XOR, mask AND, face XOR over a copy of what is beneath: where the
    // mask is black the face shows, where it is white the surface stays.
    std::unique_ptr<Bitmap> work = dc.CopyArea(r);
    Canvas off(*work);
    put(off, *face, SRCINVERT);
    put(off, *mask_, SRCAND);
    put(off, *face, SRCINVERT);
    // The composited copy replaces the button area in a single blit.
    dc.BitBlt(r.left, r.top, w, h, *work, 0, 0, SRCCOPY);
}

void CxSkinButton::DrawItem(DRAWITEMSTRUCT* item) {
    Canvas& dc = *item->hDC;
    dc.SelectFont(DefaultGuiFont());
    // While the mouse is held with capture, a paint whose pushed state disagrees with the cursor
    // position only flips the state and returns without painting this time.
    if (pressed_ && GetCapture() == this) {
        bool over = CursorOverButton();
        bool pushed = (GetState() & BST_PUSHED) != 0;
        if (over && !pushed) {
            SetState(TRUE);
            return;
        }
        if (!over && pushed) {
            SetState(FALSE);
            return;
        }
    }
    RECT r = item->rcItem;
    RECT caption = r;
    // The caption is inset by the focus inset plus two pixels on each side; a focus inset of 3
    // trims 5 pixels from the left and right.
    caption.left += focusInset_ + 2;
    caption.right -= focusInset_ + 2;
    dc.SetBkMode(TRANSPARENT);
    std::wstring text = GetWindowText();

    // The disabled state outranks pressed and checked.
    if (item->itemState & ODS_DISABLED) {
        if (const Bitmap* face = DisabledFace())
            DrawSkinBitmap(dc, face, r);
        else
            dc.FillRect(r, GetSysColor(COLOR_BTNFACE));
        if (border_)
            dc.DrawEdge(r, EDGE_RAISED, BF_RECT);
        // An embossed caption: highlight beneath, grey one pixel up and left.
        dc.SetTextColor(GetSysColor(COLOR_BTNHIGHLIGHT));
        dc.DrawText(text, caption, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        caption.Offset(-1, -1);
        dc.SetTextColor(GetSysColor(COLOR_GRAYTEXT));
    } else if ((item->itemState & ODS_SELECTED) || checked_) {
        if (down_)
            DrawSkinBitmap(dc, down_.get(), r);
        else
            dc.FillRect(r, GetSysColor(COLOR_BTNFACE));
        // The caption moves one pixel down and right so the text looks pushed in.
        caption.Offset(1, 1);
        if (border_)
            dc.DrawEdge(r, EDGE_SUNKEN, BF_RECT);
        dc.SetTextColor(captionColor_);
    } else {
        // Without a normal face the plain button colour is used even when hover or focus faces
        // exist; hover outranks focus.
        if (!normal_)
            dc.FillRect(r, GetSysColor(COLOR_BTNFACE));
        else if (hover_ && over_)
            DrawSkinBitmap(dc, over_.get(), r);
        else if ((item->itemState & ODS_FOCUS) && focus_)
            DrawSkinBitmap(dc, focus_.get(), r);
        else
            DrawSkinBitmap(dc, normal_.get(), r);
        if (border_)
            dc.DrawEdge(r, EDGE_RAISED, BF_RECT);
        // The dotted focus rectangle is drawn only for a positive inset, inset that far from the
        // edge.
        if ((item->itemState & ODS_FOCUS) && focusInset_ > 0) {
            RECT f = r;
            f.Inflate(-focusInset_, -focusInset_);
            dc.DrawFocusRect(f);
        }
        dc.SetTextColor(captionColor_);
    }
    dc.DrawText(text, caption, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void CxSkinButton::RelayToTip(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!tooltip_)
        return;
    // The tooltip is given the cursor's screen position, not the client point from the mouse
    // message.
    MSG msg{this, message, wParam, lParam, 0, Desktop::Get().CursorPos()};
    tooltip_->RelayEvent(&msg);
}

void CxSkinButton::OnLButtonDown(UINT flags, POINT point) {
    RelayToTip(WM_LBUTTONDOWN, flags, MAKELPARAM(point.x, point.y));
    if (hover_) {
        // A press ends hover tracking; the next mouse move re-arms it and sets hover_ again.
        TRACKMOUSEEVENT track{TME_CANCEL | TME_LEAVE, this};
        if (TrackMouseEvent(&track))
            hover_ = false;
    }
    Button::OnLButtonDown(flags, point);
    pressed_ = true;
    // The link opens on the press, whatever the release does.
    if (!link_.empty())
        ShellOpen(link_);
}

void CxSkinButton::OnLButtonUp(UINT flags, POINT point) {
    // A release counts only over the button: a check box toggles and a radio button is only ever
    // set.
    if (mode_ == 2 || mode_ == 4) {
        if (CursorOverButton()) {
            if (mode_ == 2)
                SendMessage(BM_SETCHECK, checked_ ? BST_UNCHECKED : BST_CHECKED);
            else
                SendMessage(BM_SETCHECK, BST_CHECKED);
        }
    }
    RelayToTip(WM_LBUTTONUP, flags, MAKELPARAM(point.x, point.y));
    pressed_ = false;
    Button::OnLButtonUp(flags, point);
}

void CxSkinButton::OnLButtonDblClk(UINT flags, POINT point) {
    // A double click is handled as another press, so the second click of a pair also opens the
    // link.
    SendMessage(WM_LBUTTONDOWN, flags, MAKELPARAM(point.x, point.y));
}

void CxSkinButton::OnMouseMove(UINT flags, POINT point) {
    RelayToTip(WM_MOUSEMOVE, flags, MAKELPARAM(point.x, point.y));
    if (pressed_ && GetCapture() == this) {
        bool over = CursorOverButton();
        bool pushed = (GetState() & BST_PUSHED) != 0;
        // While captured, the pushed look follows whether the cursor is over the button.
        if (over != pushed) {
            SetState(over);
            Invalidate(TRUE);
        }
    } else if (!hover_) {
        // Leave tracking is armed once on entry; OnMouseLeave clears hover_ so the next move can
        // arm it again.
        TRACKMOUSEEVENT track{TME_LEAVE, this};
        if (TrackMouseEvent(&track)) {
            hover_ = true;
            Invalidate(TRUE);
        }
    }
    Button::OnMouseMove(flags, point);
}

void CxSkinButton::OnMouseLeave() {
    hover_ = false;
    Invalidate(TRUE);
}

void CxSkinButton::OnKillFocus(Window* next) {
    if (GetCapture() == this) {
        // Losing focus mid-press drops capture and the press, so the button cannot stay stuck
        // down.
        ReleaseCapture();
        pressed_ = false;
    }
    Button::OnKillFocus(next);
}

void CxSkinButton::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    // The space key checks like a click in check-box and radio modes.
    if ((mode_ == 2 || mode_ == 4) && key == VK_SPACE)
        SendMessage(BM_SETCHECK,
                    mode_ == 2 ? (checked_ ? BST_UNCHECKED : BST_CHECKED) : BST_CHECKED);
    Button::OnKeyDown(key, repeat, flags);
}

BOOL CxSkinButton::OnEraseBkgnd(Canvas&) {
    // The erase is skipped because DrawItem paints the whole item, which avoids flicker.
    return TRUE;
}

LRESULT CxSkinButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case BM_GETCHECK:
        return checked_ ? BST_CHECKED : BST_UNCHECKED;
    // A push button (mode 0) never stays checked, whatever wParam says.
    case BM_SETCHECK: {
        checked_ = wParam != 0;
        if (mode_ == 0)
            checked_ = false;
        // Checking a radio button posts kUncheckMessage to each other item in its dialog group.
        // The walk stops when it returns to this button or runs out. Because the messages are
        // posted, the other buttons clear after this call returns.
        if (mode_ == 4 && wParam != 0 && GetParent()) {
            for (Window* w = GetParent()->GetNextDlgGroupItem(this); w && w != this;
                 w = GetParent()->GetNextDlgGroupItem(w))
                w->PostMessage(kUncheckMessage);
        }
        Invalidate(TRUE);
        return 0;
    }
    case kUncheckMessage:
        if (checked_) {
            checked_ = false;
            Invalidate(TRUE);
        }
        return 0;
    default:
        return Button::WindowProc(message, wParam, lParam);
    }
}

} // namespace ui
