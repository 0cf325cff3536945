#pragma once

// A dialog whose whole look is one image with per-pixel alpha, pushed to
// the screen as a layered window. Such a window shows no child windows, so
// it is paired with a colour-keyed companion of the same size and position
// that carries the real controls: the image layer underneath, the companion
// an owned popup above it that follows every move and size.

#include <memory>
#include <vector>

#include "platform/dialog.h"
#include "ui/standard_dialog.h"

namespace ui {

class LayeredChild;

class IRenderListener {
public:
    virtual ~IRenderListener() = default;
    // A registered child's appearance changed.
    virtual void OnChildInvalidated(LayeredChild* child) = 0;
};

// Something drawn over a translucent dialog's image on every render.
class LayeredChild {
public:
    virtual ~LayeredChild() = default;
    // Draws the child in the image's coordinates.
    virtual void Render(platform::Canvas& graphics) = 0;
    void Invalidate() {
        if (listener)
            listener->OnChildInvalidated(this);
    }

    IRenderListener* listener = nullptr;
    bool visible = true;
};

class CTranslucentDialog : public platform::Dialog, public IRenderListener {
public:
    CTranslucentDialog(const platform::DialogTemplate& dialogTemplate,
                       std::unique_ptr<platform::Bitmap> image, platform::Window* parent);
    ~CTranslucentDialog() override;

    // A new companion (not yet created), or null for none; ownership passes here.
    virtual CStandardDialog* CreateCompanion() = 0;
    // Registers layered children, once, before the first render.
    virtual void InitLayeredChildren() = 0;

    // Composes the image and the visible layered children and pushes them.
    void RenderLayer();
    void AddLayeredChild(LayeredChild* child);
    void RemoveLayeredChild(LayeredChild* child);
    void SuspendRender();
    void ResumeRender();
    void SetDragEnabled(bool on) { dragEnabled_ = on; }
    void SetCentred(bool on) { centred_ = on; }
    void OnChildInvalidated(LayeredChild* child) override;

    CStandardDialog* Companion() const { return companion_.get(); }
    const platform::Bitmap* Image() const { return image_.get(); }

    platform::BOOL OnInitDialog() override;
    int OnCreate(platform::CREATESTRUCT* cs) override;
    void OnMove(int x, int y) override;
    void OnSize(platform::UINT type, int cx, int cy) override;
    platform::BOOL OnEraseBkgnd(platform::Canvas& dc) override;
    void OnLButtonDown(platform::UINT flags, platform::POINT point) override;
    void OnDestroy() override;

private:
    void ReleaseCompanion();

    platform::BLENDFUNCTION blend_;
    std::unique_ptr<platform::Bitmap> image_;
    bool dragEnabled_ = true;
    bool centred_ = true;
    bool renderSuspended_ = false;
    std::unique_ptr<CStandardDialog> companion_;
    std::vector<LayeredChild*> layeredChildren_; // not owned
};

} // namespace ui
