#pragma once

// A dialog: a window made from a template, initialised by OnInitDialog,
// ended by EndDialog. DoModal runs a nested message loop until the dialog
// ends; such loops nest (a handler may run another dialog modally).

#include "platform/window.h"

namespace platform {

struct DialogTemplate {
    DWORD style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 200, cy = 100;
    std::wstring caption;
};

class Dialog : public Window {
public:
    explicit Dialog(const DialogTemplate& dialogTemplate, Window* parent = nullptr);

    // Runs the dialog modally: its result, or -1 when it could not be made
    // or its loop could never end.
    virtual intptr_t DoModal();
    // Creates the dialog modeless.
    BOOL CreateModeless(Window* parent = nullptr);
    void EndDialog(int result);
    bool IsEnded() const { return ended_; }
    bool IsModal() const { return modal_; }

    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

    BOOL PreTranslateMessage(MSG* msg) override;
    // Enter and Escape become IDOK and IDCANCEL; other keys for the dialog
    // or its controls are dispatched here. TRUE when the message was taken.
    BOOL IsDialogMessage(MSG* msg);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    const DialogTemplate& Template() const { return template_; }

protected:
    DialogTemplate template_;
    Window* createParent_; // the parent or owner the dialog is made with

private:
    bool CreateFromTemplate(Window* parent);

    int result_ = 0;
    bool ended_ = false;
    bool modal_ = false;
};

} // namespace platform
