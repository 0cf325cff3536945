/*
 * Turns the dialog into a colour-keyed layered window at init and erases its background with the
 * key colour. OK and Cancel also close the parent window.
 */
#include "ui/standard_dialog.h"

namespace ui {

using namespace platform;

CStandardDialog::CStandardDialog(const DialogTemplate& dialogTemplate, COLORREF colorKey,
                                 Window* parent)
    : Dialog(dialogTemplate, parent), colorKey_(colorKey) {}

CStandardDialog::~CStandardDialog() = default;

BOOL CStandardDialog::OnInitDialog() {
    Dialog::OnInitDialog();
    // The key is stored in a member because OnCtlColor returns its address, which must stay valid
    // after the call.
    keyBrush_ = colorKey_;
    ModifyStyleEx(0, WS_EX_LAYERED);
    // With LWA_COLORKEY the alpha argument is ignored; only the key colour matters.
    SetLayeredWindowAttributes(colorKey_, 0, LWA_COLORKEY);
    return TRUE;
}

void CStandardDialog::OnOK() {
    if (Window* parent = GetParent())
        parent->SendMessage(WM_CLOSE);
    Dialog::OnOK();
}

void CStandardDialog::OnCancel() {
    if (Window* parent = GetParent())
        parent->SendMessage(WM_CLOSE);
    Dialog::OnCancel();
}

const COLORREF* CStandardDialog::OnCtlColor(Canvas& dc, Window* window, UINT type) {
    if (type == CTLCOLOR_DLG)
        return &keyBrush_;
    return Dialog::OnCtlColor(dc, window, type);
}

} // namespace ui
