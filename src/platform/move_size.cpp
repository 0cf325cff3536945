// The move or size the system runs after SC_MOVE or SC_SIZE: while the left
// button stays down, the window follows the cursor; a size goes through
// WM_SIZING, so the window can hold its own limits.

#include "platform/desktop.h"

namespace platform {

void Desktop::BeginMoveSize(Window* window, LRESULT hit) {
    if (!leftDown_)
        return;
    moveSize_ = MoveSize{window->Handle(), hit, cursor_, window->GetWindowRect()};
}

bool Desktop::MoveSizeTo(POINT p) {
    Window* w = FromHandle(moveSize_.window);
    if (!w)
        return false;
    int dx = p.x - moveSize_.start.x, dy = p.y - moveSize_.start.y;
    RECT r = moveSize_.startRect;
    LRESULT hit = moveSize_.hit;
    if (hit == HTCAPTION) {
        r.Offset(dx, dy);
    } else {
        if (hit == HTLEFT || hit == HTTOPLEFT || hit == HTBOTTOMLEFT)
            r.left += dx;
        if (hit == HTRIGHT || hit == HTTOPRIGHT || hit == HTBOTTOMRIGHT)
            r.right += dx;
        if (hit == HTTOP || hit == HTTOPLEFT || hit == HTTOPRIGHT)
            r.top += dy;
        if (hit == HTBOTTOM || hit == HTBOTTOMLEFT || hit == HTBOTTOMRIGHT)
            r.bottom += dy;
        WindowHandle handle = w->Handle();
        // WMSZ_LEFT (1) .. WMSZ_BOTTOMRIGHT (8) follow the hit codes HTLEFT (10) .. HTBOTTOMRIGHT
        // (17).
        Send(w, WM_SIZING, static_cast<WPARAM>(hit - HTLEFT + WMSZ_LEFT),
             reinterpret_cast<LPARAM>(&r));
        if (FromHandle(handle) != w)
            return true;
    }
    if (w->IsChild())
        r = w->GetParent()->ScreenToClient(r);
    w->SetWindowPos(nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

} // namespace platform
