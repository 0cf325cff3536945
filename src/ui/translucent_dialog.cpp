/*
 * A per-pixel-alpha popup that draws its image and its visible layered children into one
 * premultiplied bitmap, then hands it to UpdateLayeredWindow. During creation it builds a
 * companion dialog from CreateCompanion, shows it modeless, and keeps it over the client area
 * through OnMove and OnSize. The companion is torn down in OnDestroy or in the destructor,
 * whichever runs first. Children report changes through OnChildInvalidated, which repaints at once
 * unless SuspendRender has deferred the repaint until ResumeRender.
 */
#include "ui/translucent_dialog.h"

#include <algorithm>

#include "platform/desktop.h"

namespace ui {

using namespace platform;

CTranslucentDialog::CTranslucentDialog(const DialogTemplate& dialogTemplate,
                                       std::unique_ptr<Bitmap> image, Window* parent)
    : Dialog(dialogTemplate, parent), image_(std::move(image)) {}

CTranslucentDialog::~CTranslucentDialog() {
    ReleaseCompanion();
}

void CTranslucentDialog::ReleaseCompanion() {
    if (!companion_)
        return;
    // companion_ is emptied first, so a second call (from the destructor after OnDestroy) returns
    // early. The subclass content is removed before the window closes.
    std::unique_ptr<CStandardDialog> companion = std::move(companion_);
    companion->DestroyContent();
    if (companion->IsWindow())
        companion->SendMessage(WM_CLOSE);
    // Closing a modeless dialog only ends it; the window goes with its object.
    if (companion->IsWindow())
        companion->DestroyWindow();
}

int CTranslucentDialog::OnCreate(CREATESTRUCT* cs) {
    // The window takes the image's size; a 400x300 image gives a 400x300 window whatever size the
    // template asks for.
    int w = image_ ? image_->Width() : cs->cx;
    int h = image_ ? image_->Height() : cs->cy;
    int x = cs->x, y = cs->y;
    if (centred_) {
        // Centred as if the window kept its frame: the outer size of a w x h client.
        RECT outer = AdjustWindowRect(RECT{0, 0, w, h}, GetStyle());
        RECT work = GetWorkArea();
        x = work.left + (work.Width() - outer.Width()) / 2;
        y = work.top + (work.Height() - outer.Height()) / 2;
    }
    if (Dialog::OnCreate(cs) == -1)
        return -1;
    companion_.reset(CreateCompanion());
    if (companion_) {
        companion_->CreateModeless();
        companion_->ShowWindow(SW_SHOW);
    }
    // The caption goes and the popup style comes, so no frame surrounds the image.
    ModifyStyle(WS_CAPTION, WS_POPUP, 0);
    MoveWindow(x, y, w, h, TRUE);
    return 0;
}

BOOL CTranslucentDialog::OnInitDialog() {
    Dialog::OnInitDialog();
    blend_.BlendOp = AC_SRC_OVER;
    blend_.BlendFlags = 0;
    // A constant alpha of 255 with AC_SRC_ALPHA leaves each pixel's own alpha in charge.
    blend_.SourceConstantAlpha = 255;
    blend_.AlphaFormat = AC_SRC_ALPHA;
    InitLayeredChildren();
    RenderLayer();
    return TRUE;
}

// The companion sits on the client area, the coordinates WM_MOVE and
// WM_SIZE report, not on the outer rectangle.
void CTranslucentDialog::OnMove(int x, int y) {
    Dialog::OnMove(x, y);
    if (companion_ && companion_->IsWindow())
        companion_->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
}

void CTranslucentDialog::OnSize(UINT type, int cx, int cy) {
    Dialog::OnSize(type, cx, cy);
    if (companion_ && companion_->IsWindow())
        companion_->SetWindowPos(nullptr, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOMOVE);
}

BOOL CTranslucentDialog::OnEraseBkgnd(Canvas&) {
    return TRUE;
}

void CTranslucentDialog::OnLButtonDown(UINT flags, POINT point) {
    // A press anywhere starts a caption-style drag that moves the window.
    if (dragEnabled_)
        SendMessage(WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    Dialog::OnLButtonDown(flags, point);
}

void CTranslucentDialog::OnDestroy() {
    ReleaseCompanion();
    Dialog::OnDestroy();
}

void CTranslucentDialog::RenderLayer() {
    if (!image_ || !IsWindow())
        return;
    int w = image_->Width(), h = image_->Height();
    if (!(GetExStyle() & WS_EX_LAYERED))
        ModifyStyleEx(0, WS_EX_LAYERED);
    // A fully transparent section, the image, then the children over it.
    Bitmap section(w, h, 0);
    // UpdateLayeredWindow with ULW_ALPHA expects premultiplied colours, so the section is marked
    // that way for the drawing.
    section.hasAlpha = true;
    section.premultiplied = true;
    Canvas graphics(section);
    graphics.DrawImage(*image_, 0, 0, w, h);
    // Visible children are drawn in the order they were added, so later children appear on top.
    for (LayeredChild* child : layeredChildren_)
        if (child->visible)
            child->Render(graphics);
    RECT r = GetWindowRect();
    // The destination is the window's current screen position, so the layer redraws in place.
    POINT destination{r.left, r.top};
    SIZE size{w, h};
    POINT source{0, 0};
    UpdateLayeredWindow(&destination, &size, section, &source, 0, &blend_, ULW_ALPHA);
}

void CTranslucentDialog::AddLayeredChild(LayeredChild* child) {
    // The child's listener is pointed here so its invalidations come back through
    // OnChildInvalidated; RemoveLayeredChild clears the pointer.
    child->listener = this;
    layeredChildren_.push_back(child);
}

void CTranslucentDialog::RemoveLayeredChild(LayeredChild* child) {
    child->listener = nullptr;
    auto it = std::find(layeredChildren_.begin(), layeredChildren_.end(), child);
    if (it != layeredChildren_.end())
        layeredChildren_.erase(it);
}

void CTranslucentDialog::SuspendRender() {
    // A second suspend renders first. With no counter, one ResumeRender ends every suspension.
    if (renderSuspended_)
        RenderLayer();
    renderSuspended_ = true;
}

void CTranslucentDialog::ResumeRender() {
    if (renderSuspended_) {
        RenderLayer();
        renderSuspended_ = false;
    }
}

void CTranslucentDialog::OnChildInvalidated(LayeredChild*) {
    if (!renderSuspended_)
        RenderLayer();
}

} // namespace ui
