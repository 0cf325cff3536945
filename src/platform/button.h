#pragma once

// The push button control. A press captures the mouse and pushes the
// button; the pushed state follows the cursor in and out; a release over the
// button sends BN_CLICKED in WM_COMMAND to the parent. Owner-drawn buttons
// (BS_OWNERDRAW) are painted by DrawItem.

#include "platform/window.h"

namespace platform {

class Button : public Window {
public:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    virtual void DrawItem(DRAWITEMSTRUCT* item);

    UINT GetState() { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
    void SetState(BOOL pushed) { SendMessage(BM_SETSTATE, pushed); }
    int GetCheck() { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }

private:
    void Paint();

    bool pushed_ = false;
    bool checked_ = false;
    bool tracking_ = false; // the left button went down on it and is still down
};

// The progress bar control with its own default painting.
class ProgressCtrl : public Window {
public:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    int GetPos() const { return pos_; }

private:
    int lower_ = 0, upper_ = 100, pos_ = 0, step_ = 10;
    COLORREF background_ = 0xFF000000u; // default: the face colour
};

// The static control; with SS_BITMAP it shows the bitmap it was given.
class StaticCtrl : public Window {
public:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    const Bitmap* bitmap_ = nullptr; // not owned
};

} // namespace platform
