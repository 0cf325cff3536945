/*
 * Shows a tool's text in a topmost popup once the cursor has rested on the tool. RelayEvent, fed
 * with the owner's mouse messages, remembers the tool under the cursor and starts timer 1. OnTimer
 * checks that this tool still exists, that the tip is active and that the cursor is still over the
 * tool, then sizes the popup from the measured text and shows it below the cursor. OnPaint draws
 * the pending tool's text, and any click hides the popup.
 */
#include "platform/tooltip.h"

#include "platform/desktop.h"

namespace platform {

BOOL ToolTipCtrl::Create(Window* owner, DWORD style) {
    return CreateEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"", WS_POPUP | WS_BORDER | style,
                    RECT{0, 0, 10, 10}, owner, 0)
               ? TRUE
               : FALSE;
}

BOOL ToolTipCtrl::AddTool(Window* tool, const std::wstring& text) {
    tools_[tool] = text;
    return TRUE;
}

void ToolTipCtrl::UpdateTipText(const std::wstring& text, Window* tool) {
    tools_[tool] = text;
    if (IsWindowVisible())
        Invalidate(TRUE);
}

std::wstring ToolTipCtrl::GetText(Window* tool) const {
    auto it = tools_.find(tool);
    return it == tools_.end() ? std::wstring() : it->second;
}

void ToolTipCtrl::RelayEvent(MSG* msg) {
    if (!IsWindow() || !msg)
        return;
    switch (msg->message) {
    case WM_MOUSEMOVE:
        if (tools_.count(msg->hwnd) && active_) {
            // Moving within the same tool does not restart the delay; entering another tool hides
            // the old tip and starts kShowDelayMs afresh.
            if (pending_ != msg->hwnd) {
                pending_ = msg->hwnd;
                pendingHandle_ = msg->hwnd->Handle();
                ShowWindow(SW_HIDE);
                SetTimer(1, kShowDelayMs);
            }
        } else {
            pending_ = nullptr;
            KillTimer(1);
            ShowWindow(SW_HIDE);
        }
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
        KillTimer(1);
        ShowWindow(SW_HIDE);
        break;
    default:
        break;
    }
}

void ToolTipCtrl::OnTimer(UINT id) {
    if (id != 1)
        return;
    KillTimer(1);
    Desktop& desktop = Desktop::Get();
    // The stored handle catches a tool destroyed during the delay, even when another window now
    // lives at the same address.
    if (!pending_ || desktop.FromHandle(pendingHandle_) != pending_ || !active_)
        return;
    if (pending_->GetWindowRect().Contains(desktop.CursorPos()) == false)
        return;
    Canvas measure(*Surface());
    measure.SelectFont(DefaultGuiFont());
    SIZE size = measure.MeasureText(tools_[pending_]);
    POINT at = desktop.CursorPos();
    // Example: text measuring 60 by 14 gives a 68 by 18 popup, 20 pixels below the cursor.
    SetWindowPos(HWND_TOPMOST, at.x, at.y + 20, size.cx + 8, size.cy + 4,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

BOOL ToolTipCtrl::OnEraseBkgnd(Canvas& dc) {
    dc.FillRect(GetClientRect(), RGB(255, 255, 225));
    return TRUE;
}

void ToolTipCtrl::OnPaint() {
    Canvas* dc = BeginPaint();
    if (!dc || !pending_)
        return;
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(RGB(0, 0, 0));
    dc->DrawText(tools_[pending_], GetClientRect(), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

} // namespace platform
