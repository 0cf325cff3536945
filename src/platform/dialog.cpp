#include "platform/dialog.h"

#include "platform/desktop.h"

namespace platform {

Dialog::Dialog(const DialogTemplate& dialogTemplate, Window* parent)
    : template_(dialogTemplate), createParent_(parent) {}

bool Dialog::CreateFromTemplate(Window* parent) {
    DWORD exStyle = template_.exStyle;
    if (template_.style & DS_MODALFRAME)
        exStyle |= WS_EX_DLGMODALFRAME;
    RECT r{template_.x, template_.y, template_.x + template_.cx, template_.y + template_.cy};
    if (parent && !(template_.style & WS_CHILD)) {
        POINT o = parent->GetTopLevel()->ClientOrigin();
        r.Offset(o.x, o.y);
    }
    ended_ = false;
    if (!CreateEx(exStyle, template_.caption, template_.style & ~WS_VISIBLE, r, parent, 0))
        return false;
    SendMessage(WM_INITDIALOG);
    if (IsWindow() && (template_.style & WS_VISIBLE) && !ended_)
        ShowWindow(SW_SHOW);
    return IsWindow();
}

BOOL Dialog::CreateModeless(Window* parent) {
    modal_ = false;
    return CreateFromTemplate(parent ? parent : createParent_) ? TRUE : FALSE;
}

intptr_t Dialog::DoModal() {
    Desktop& desktop = Desktop::Get();
    Window* owner = createParent_ ? createParent_->GetTopLevel() : nullptr;
    bool reenable = owner && owner->IsWindowEnabled();
    if (reenable)
        owner->EnableWindow(FALSE);
    modal_ = true;
    result_ = -1;
    if (!CreateFromTemplate(createParent_)) {
        if (reenable && owner->IsWindow())
            owner->EnableWindow(TRUE);
        modal_ = false;
        return -1;
    }
    WindowHandle ownerHandle = owner ? owner->Handle() : WindowHandle{};
    bool finished = desktop.RunLoop([this] { return ended_ || !IsWindow(); });
    if (!finished || (!ended_ && desktop.QuitPosted()))
        result_ = -1;
    // The owner comes back before the dialog goes, so the activation
    // returns to it rather than to nobody.
    bool ownerAlive = owner && desktop.FromHandle(ownerHandle) == owner;
    if (reenable && ownerAlive)
        owner->EnableWindow(TRUE);
    Window* active = desktop.ActiveWindow();
    if (ownerAlive && owner->IsShown() && (!active || active == this))
        desktop.Activate(owner, Desktop::FocusReason::Explicit);
    if (IsWindow())
        DestroyWindow();
    modal_ = false;
    return result_;
}

void Dialog::EndDialog(int result) {
    result_ = result;
    ended_ = true;
    if (IsWindow())
        ShowWindow(SW_HIDE);
}

BOOL Dialog::PreTranslateMessage(MSG* msg) {
    return IsDialogMessage(msg);
}

BOOL Dialog::IsDialogMessage(MSG* msg) {
    UINT m = msg->message;
    if (m != WM_KEYDOWN && m != WM_KEYUP && m != WM_SYSKEYDOWN && m != WM_SYSKEYUP && m != WM_CHAR)
        return FALSE;
    bool ours = false;
    for (Window* w = msg->hwnd; w; w = w->IsChild() ? w->GetParent() : nullptr)
        if (w == this)
            ours = true;
    if (!ours)
        return FALSE;
    if (m == WM_KEYDOWN && msg->wParam == static_cast<WPARAM>(VK_ESCAPE)) {
        SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return TRUE;
    }
    if (m == WM_KEYDOWN && msg->wParam == static_cast<WPARAM>(VK_RETURN)) {
        SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return TRUE;
    }
    msg->hwnd->SendMessage(msg->message, msg->wParam, msg->lParam);
    return TRUE;
}

LRESULT Dialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG)
        return OnInitDialog();
    return Window::WindowProc(message, wParam, lParam);
}

BOOL Dialog::OnCommand(WPARAM wParam, LPARAM) {
    switch (LOWORD(wParam)) {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    default:
        return FALSE;
    }
}

// The dialog's own default processing: closing is a cancel, and the
// background is erased with the colour WM_CTLCOLORDLG answers.
LRESULT Dialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    case WM_ERASEBKGND: {
        auto* dc = reinterpret_cast<Canvas*>(wParam);
        auto* color = reinterpret_cast<const COLORREF*>(
            SendMessage(WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(this)));
        dc->FillRect(GetClientRect(), color ? *color : GetSysColor(COLOR_BTNFACE));
        return TRUE;
    }
    default:
        return Window::DefWindowProc(message, wParam, lParam);
    }
}

} // namespace platform
