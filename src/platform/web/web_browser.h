#pragma once

// The web browser control: what the launcher's embedded page relies on of
// it. It is hosted in a window by class id (CreateControl), navigates on
// request, raises its navigation events to its container (the window's
// parent, through OnControlEvent) and to every advised event sink, and lets
// a host install a UI handler on each completed document, which it then
// asks whether to draw a border and scroll bars, whether to show a context
// menu, and for an object to give page script (none, here).
//
// Event arguments are given in order of the event's parameters:
//   BeforeNavigate2 (250)    url, cancel (a flag an advised sink may set to
//                            stop the navigation before it begins)
//   NavigateComplete2 (252)  browser (the IWebBrowser2 that completed), url
//   DocumentComplete (259)   browser, url
// The container's event map gets the addresses alone, and cannot cancel.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com.h"

namespace platform {

constexpr wchar_t kWebBrowserClsid[] = L"{8856F961-340A-11D0-A96B-00C04FD705A2}";

constexpr int kDispidBeforeNavigate2 = 250;
constexpr int kDispidNavigateComplete2 = 252;
constexpr int kDispidDocumentComplete = 259;

constexpr DWORD DOCHOSTUIFLAG_NO3DBORDER = 0x4;
constexpr DWORD DOCHOSTUIFLAG_SCROLL_NO = 0x8;

struct DOCHOSTUIINFO {
    DWORD cbSize = sizeof(DOCHOSTUIINFO);
    DWORD dwFlags = 0;
    DWORD dwDoubleClick = 0;
};

class IWebBrowser2;

// One argument of an event.
struct Variant {
    enum Type { Empty, Bstr, Dispatch, BoolRef } type = Empty;
    std::wstring bstr;
    IWebBrowser2* dispatch = nullptr;
    bool* boolRef = nullptr; // an out parameter, with BoolRef
};

// What an advised sink receives: every event, by dispatch id.
class IWebBrowserEvents {
public:
    virtual ~IWebBrowserEvents() = default;
    // args in the order of the event's parameters; null args: E_INVALIDARG.
    virtual HRESULT Invoke(int dispatchId, const std::vector<Variant>* args) = 0;
};

// The document's host UI handler: the control asks it on every document it
// was installed on.
class IDocHostUIHandler {
public:
    virtual ~IDocHostUIHandler() = default;
    // S_OK: the host handled it (showing nothing); anything else: the
    // control shows its own menu.
    virtual HRESULT ShowContextMenu(POINT screen) = 0;
    virtual HRESULT GetHostInfo(DOCHOSTUIINFO* info) = 0;
    // The object page script reaches as window.external; E_NOTIMPL: none.
    virtual HRESULT GetExternal(void** object) = 0;
};

// A document, through which a UI handler is installed.
class ICustomDoc {
public:
    virtual ~ICustomDoc() = default;
    virtual HRESULT SetUIHandler(IDocHostUIHandler* handler) = 0;
};

class IWebBrowser2 {
public:
    static constexpr const char* kIid = "IWebBrowser2";
    virtual ~IWebBrowser2() = default;
    virtual HRESULT Navigate(const std::wstring& url) = 0;
    virtual HRESULT put_Silent(bool silent) = 0;
    virtual HRESULT get_Document(ICustomDoc** document) = 0;
    // The connection point of the navigation events.
    virtual HRESULT Advise(IWebBrowserEvents* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    // The address of the document shown now.
    virtual std::wstring LocationURL() const = 0;
};

} // namespace platform
