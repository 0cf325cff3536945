#pragma once

// A progress bar that fills with a tiled bitmap and can show its percentage
// ("%d%%"). Without a fill bitmap it paints like the plain control.

#include <memory>

#include "platform/button.h"

namespace ui {

class CProgressCtrlST : public platform::ProgressCtrl {
public:
    // Takes the bitmap (null clears the fill); 1 when its size cannot be read.
    int SetFillBitmap(std::unique_ptr<platform::Bitmap> bitmap, bool repaint);
    void SetRange(int lower, int upper);
    void SetStep(int step);
    void SetPos(int position);
    void StepIt();
    void SetPercentTextColor(platform::COLORREF color) { textColor_ = color; }
    void ShowPercentText(bool show) { showText_ = show; }

    int GetPos() const { return position_; }
    int Percent() const { return (position_ - lower_) * 100 / range_; }

    void OnPaint() override;

private:
    platform::COLORREF textColor_ = 0xFFFFFF;
    bool showText_ = false;
    int lower_ = 0, upper_ = 100, range_ = 100, step_ = 10, position_ = 0;
    std::unique_ptr<platform::Bitmap> fill_; // the tile
};

} // namespace ui
