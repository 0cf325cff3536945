#pragma once

// The embedded web page of the launcher window: the web browser control
// hosted as a child control, and a controller that receives the control's
// navigation events and, installed as the UI handler of every completed
// document, asks for no border and no scroll bars, shows no context menu
// and gives page script no object.

#include <string>
#include <vector>

#include "platform/web/web_browser.h"
#include "platform/window.h"

namespace ui {

class CWebUIController : public platform::IWebBrowserEvents, public platform::IDocHostUIHandler {
public:
    CWebUIController() = default;
    ~CWebUIController() override;
    CWebUIController(const CWebUIController&) = delete;
    CWebUIController& operator=(const CWebUIController&) = delete;

    // Connects to the browser's events (ending an earlier connection).
    void Connect(platform::IWebBrowser2* browser);
    void Disconnect();
    void SetBorder(bool on) { border3d_ = on; }
    void SetScrollBars(bool on) { scrollBars_ = on; }
    platform::IWebBrowser2* Browser() const { return browser_; }

    // --- events: NavigateComplete2 installs the UI handler ---
    platform::HRESULT Invoke(int dispatchId, const std::vector<platform::Variant>* args) override;

    // --- IDocHostUIHandler ---
    platform::HRESULT ShowContextMenu(platform::POINT) override { return platform::S_OK; }
    platform::HRESULT GetHostInfo(platform::DOCHOSTUIINFO* info) override;
    platform::HRESULT GetExternal(void**) override { return platform::E_NOTIMPL; }

private:
    platform::IWebBrowser2* browser_ = nullptr;
    platform::DWORD cookie_ = 0;
    bool border3d_ = true;
    bool scrollBars_ = true;
};

class CWebBrowser : public platform::Window {
public:
    // Creates the control as a child: false on failure.
    bool Create(const std::wstring& name, platform::DWORD style, const platform::RECT& rect,
                platform::Window* parent, platform::UINT id);
    platform::IWebBrowser2* Browser() const;
    void Navigate(const std::wstring& url);
    void put_Silent(bool silent);
};

class CWebBrowserEx : public CWebBrowser {
public:
    ~CWebBrowserEx() override;
    // No border; no scroll bars unless wanted. False when the control gives
    // no browser interface.
    bool AttachUIController(bool scrollBars);
    CWebUIController& Controller() { return controller_; }
    // The connection ends while the control is still there to end it.
    void OnDestroy() override;

private:
    CWebUIController controller_;
};

} // namespace ui
