/*
 * Keeps its own copy of the range, step and position beside the native control and forwards each
 * change to it by message. When a fill bitmap is set, it paints a tiled fill and the percentage
 * from that copy. Percent works from the copied values, so SetRange should come before SetPos for
 * the clamping to use the new bounds.
 */
#include "ui/progress_ctrl_st.h"

#include <cstdlib>
#include <string>

namespace ui {

using namespace platform;

int CProgressCtrlST::SetFillBitmap(std::unique_ptr<Bitmap> bitmap, bool repaint) {
    fill_.reset();
    if (bitmap) {
        if (bitmap->IsEmpty())
            return 1; // its size cannot be read
        fill_ = std::move(bitmap);
    }
    if (repaint)
        Invalidate(TRUE);
    return 0;
}

void CProgressCtrlST::SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    // range_ is kept nonzero so Percent never divides by zero; SetRange(5, 5) gives range_ 1.
    range_ = std::abs(upper - lower);
    if (range_ == 0)
        range_ = 1;
    SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
}

void CProgressCtrlST::SetStep(int step) {
    step_ = step;
    SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step));
}

void CProgressCtrlST::SetPos(int position) {
    // The position is clamped to [lower_, upper_]; with 0..100, SetPos(130) stores 100 and
    // SetPos(-4) stores 0.
    position_ = position < lower_ ? lower_ : (position > upper_ ? upper_ : position);
    SendMessage(PBM_SETPOS, static_cast<WPARAM>(position_));
}

void CProgressCtrlST::StepIt() {
    position_ += step_;
    // Stepping past the top wraps around by the span: with 0..100 and step 10, position 95 becomes
    // 105, then 105 + 0 - 100 = 5.
    if (position_ > upper_)
        position_ = position_ + lower_ - upper_;
    SendMessage(PBM_STEPIT);
}

void CProgressCtrlST::OnPaint() {
    if (!fill_) {
        ProgressCtrl::OnPaint();
        return;
    }
    Canvas* dc = BeginPaint();
    if (!dc)
        return;
    RECT client = GetClientRect();
    RECT inner = client;
    if (GetStyle() & WS_BORDER) {
        dc->FrameRect(inner, RGB(0, 0, 0));
        inner.Inflate(-1, -1);
    }
    // One more pixel of margin is taken inside the frame, or inside the client area when there is
    // no border.
    inner.Inflate(-1, -1);
    int width = inner.Width(), height = inner.Height();
    int percent = Percent();

    RECT fill = inner;
    if (GetStyle() & PBS_VERTICAL)
        fill.top = inner.bottom - static_cast<int>(height * static_cast<double>(percent) / 100);
    else
        fill.right = inner.left + static_cast<int>(width * static_cast<double>(percent) / 100);

    // The tile pattern starts at the fill's top-left corner.
    if (!fill.IsEmpty()) {
        // Tiling into an offscreen bitmap the size of the fill keeps tiles from spilling past the
        // filled part.
        Bitmap off(fill.Width(), fill.Height());
        Canvas(off).TileBitmap(*fill_, RECT{0, 0, fill.Width(), fill.Height()});
        dc->BitBlt(fill.left, fill.top, fill.Width(), fill.Height(), off, 0, 0, SRCCOPY);
    }
    if (showText_) {
        dc->SetTextColor(textColor_);
        dc->SetBkMode(TRANSPARENT);
        // The text is centred on the whole client area, not on the fill, so it stays put as the
        // bar grows.
        dc->DrawText(std::to_wstring(percent) + L"%", client,
                     DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
}

} // namespace ui
