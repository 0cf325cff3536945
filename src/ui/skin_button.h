#pragma once

// An owner-drawn push button whose faces are bitmaps: normal and pressed,
// optional hover, disabled and focus faces, and an optional mask that also
// shapes the window. It opens its link when pressed, tracks hover, may act
// as a check box or radio button, carries a tooltip and can blink its caption.

#include <memory>
#include <string>

#include "platform/button.h"
#include "platform/tooltip.h"

namespace ui {

class CxSkinButton : public platform::Button {
public:
    static constexpr platform::UINT kBlinkTimer = 99;
    static constexpr platform::UINT kBlinkMs = 500;
    static constexpr platform::UINT kUncheckMessage = platform::WM_USER + 256; // 0x500
    static constexpr platform::COLORREF kMaskKey = 0xFF00FF;

    CxSkinButton();
    ~CxSkinButton() override;

    // The button takes every bitmap; a missing disabled face is the normal one.
    void SetBitmaps(std::unique_ptr<platform::Bitmap> normal,
                    std::unique_ptr<platform::Bitmap> down,
                    std::unique_ptr<platform::Bitmap> over = nullptr,
                    std::unique_ptr<platform::Bitmap> disabled = nullptr,
                    std::unique_ptr<platform::Bitmap> focus = nullptr,
                    std::unique_ptr<platform::Bitmap> mask = nullptr, short drawMode = 0,
                    short border = 0, short focusInset = 0);
    // Stores the link (ANSI text) with every ";" made "&".
    void SetLinkUrl(const std::string& url);
    const std::wstring& GetLinkUrl() const { return link_; }
    void SetButtonType(uint8_t type) { buttonType_ = type; }
    uint8_t GetButtonType() const { return buttonType_; }
    void SetButtonIndex(int index) { buttonIndex_ = index; }
    int GetButtonIndex() const { return buttonIndex_; }
    platform::COLORREF SetCaptionColor(platform::COLORREF color);
    void SetTipText(const std::wstring& text);
    void SetBlink(bool on);
    bool IsBlinking() const { return blinking_; }
    int Mode() const { return mode_; }
    bool IsHover() const { return hover_; }
    platform::ToolTipCtrl* ToolTip() { return tooltip_.get(); }

    // Rows from the bottom up; each run of pixels unlike the key colour is a
    // one-pixel-high rectangle.
    static std::unique_ptr<platform::Region> RegionFromMask(const platform::Bitmap& mask,
                                                            platform::COLORREF key = kMaskKey);

    void PreSubclassWindow() override;
    void DrawItem(platform::DRAWITEMSTRUCT* item) override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam,
                                 platform::LPARAM lParam) override;
    void OnLButtonDown(platform::UINT flags, platform::POINT point) override;
    void OnLButtonUp(platform::UINT flags, platform::POINT point) override;
    void OnLButtonDblClk(platform::UINT flags, platform::POINT point) override;
    void OnMouseMove(platform::UINT flags, platform::POINT point) override;
    void OnMouseLeave() override;
    void OnKillFocus(platform::Window* next) override;
    void OnKeyDown(platform::UINT key, platform::UINT repeat, platform::UINT flags) override;
    platform::BOOL OnEraseBkgnd(platform::Canvas& dc) override;
    void OnTimer(platform::UINT id) override;

private:
    void DrawSkinBitmap(platform::Canvas& dc, const platform::Bitmap* face,
                        const platform::RECT& r);
    void RelayToTip(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
    bool CursorOverButton() const;
    const platform::Bitmap* DisabledFace() const {
        return disabledIsNormal_ ? normal_.get() : disabled_.get();
    }

    std::wstring link_;
    bool checked_ = false;
    int mode_ = 0; // 0 push button, 2 check box, 4 radio button
    bool hover_ = false;
    bool pressed_ = false;
    std::unique_ptr<platform::ToolTipCtrl> tooltip_;
    std::unique_ptr<platform::Bitmap> normal_, down_, disabled_, mask_, over_, focus_;
    bool disabledIsNormal_ = false;
    short focusInset_ = 0;
    platform::COLORREF captionColor_;
    short border_ = 0;
    uint8_t buttonType_ = 0;
    short drawMode_ = 1; // 0 natural size, 1 stretch, 2 tile
    int buttonIndex_ = 0;
    int blinkPhase_ = 0;
    bool blinking_ = false;
    std::wstring savedCaption_;
};

} // namespace ui
