/*
 * Wraps the web browser control as a child window and connects a controller to its events. When a
 * navigation completes, the controller installs itself as that document's UI handler, and its
 * GetHostInfo then adds the no-border and no-scroll flags. AttachUIController needs a created
 * control. The connection is ended on window destruction and again in the destructors.
 */
#include "ui/web_browser.h"

namespace ui {

using namespace platform;

CWebUIController::~CWebUIController() {
    Disconnect();
}

void CWebUIController::Connect(IWebBrowser2* browser) {
    // Ending the earlier connection first keeps its cookie from being overwritten while that
    // browser is still advised.
    Disconnect();
    browser_ = browser;
    if (browser_)
        browser_->Advise(this, &cookie_);
}

void CWebUIController::Disconnect() {
    // A cookie still at 0 means no connection was recorded, so nothing is unadvised; the pointer
    // is cleared either way.
    if (browser_ && cookie_)
        browser_->Unadvise(cookie_);
    browser_ = nullptr;
    cookie_ = 0;
}

// Every document that completes a navigation gets this handler; a step that
// fails leaves that document with the control's own UI.
HRESULT CWebUIController::Invoke(int dispatchId, const std::vector<Variant>* args) {
    if (!args)
        return E_INVALIDARG;
    // Every other event is accepted and ignored.
    if (dispatchId != kDispidNavigateComplete2)
        return S_OK;
    if (args->size() < 2 || (*args)[0].type != Variant::Dispatch || !(*args)[0].dispatch)
        return E_INVALIDARG;
    ICustomDoc* document = nullptr;
    // A failed call or a null document is passed over, and the event still returns S_OK.
    if ((*args)[0].dispatch->get_Document(&document) == S_OK && document)
        document->SetUIHandler(this);
    return S_OK;
}

HRESULT CWebUIController::GetHostInfo(DOCHOSTUIINFO* info) {
    if (!info)
        return S_OK;
    // Flags are only OR-ed into what the caller set, never cleared.
    if (!border3d_)
        info->dwFlags |= DOCHOSTUIFLAG_NO3DBORDER;
    if (!scrollBars_)
        info->dwFlags |= DOCHOSTUIFLAG_SCROLL_NO;
    return S_OK;
}

bool CWebBrowser::Create(const std::wstring& name, DWORD style, const RECT& rect, Window* parent,
                         UINT id) {
    return CreateControl(kWebBrowserClsid, name, style, rect, parent, id);
}

IWebBrowser2* CWebBrowser::Browser() const {
    Control* control = GetControlUnknown();
    // Null until a control has been created.
    return control ? control->Query<IWebBrowser2>() : nullptr;
}

void CWebBrowser::Navigate(const std::wstring& url) {
    if (IWebBrowser2* browser = Browser())
        browser->Navigate(url);
}

void CWebBrowser::put_Silent(bool silent) {
    if (IWebBrowser2* browser = Browser())
        browser->put_Silent(silent);
}

// No event reaches a destroyed wrapper: the connection ends with it.
CWebBrowserEx::~CWebBrowserEx() {
    controller_.Disconnect();
}

void CWebBrowserEx::OnDestroy() {
    controller_.Disconnect();
    CWebBrowser::OnDestroy();
}

bool CWebBrowserEx::AttachUIController(bool scrollBars) {
    IWebBrowser2* browser = Browser();
    if (!GetControlUnknown() || !browser)
        return false;
    controller_.SetBorder(false);
    // Scroll bars are only ever switched off here, so passing true after an earlier false leaves
    // them off.
    if (!scrollBars)
        controller_.SetScrollBars(false);
    // Connecting last means every completed document sees the settings above.
    controller_.Connect(browser);
    return true;
}

} // namespace ui
