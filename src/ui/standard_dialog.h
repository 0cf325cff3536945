#pragma once

// A dialog made a layered window with a colour key: every pixel painted in
// the key colour is transparent and lets the mouse through, so only what
// its controls and its own painting draw in other colours is seen. Its
// background is erased with the key colour.

#include "platform/dialog.h"

namespace ui {

class CTranslucentDialog;

class CStandardDialog : public platform::Dialog {
public:
    CStandardDialog(const platform::DialogTemplate& dialogTemplate, platform::COLORREF colorKey,
                    platform::Window* parent);
    ~CStandardDialog() override;

    platform::BOOL OnInitDialog() override;
    // Closes the parent (the owner of a popup) first, then ends this dialog.
    void OnOK() override;
    void OnCancel() override;
    const platform::COLORREF* OnCtlColor(platform::Canvas& dc, platform::Window* window,
                                         platform::UINT type) override;

    // Tears down what a subclass made inside the dialog; the partner calls
    // it before closing the companion.
    virtual void DestroyContent() {}

    void SetImageWindow(CTranslucentDialog* window) { imageWindow_ = window; }
    CTranslucentDialog* GetImageWindow() const { return imageWindow_; }
    platform::COLORREF ColorKey() const { return colorKey_; }

private:
    platform::COLORREF colorKey_;
    platform::COLORREF keyBrush_ = 0;
    CTranslucentDialog* imageWindow_ = nullptr; // not owned
};

} // namespace ui
