#pragma once

// The web browser control on the GTK desktop: a WebKitWebView shown as the
// native view of its site window, so it is placed over the child's
// rectangle inside the top-level window and is moved, clipped, shown and
// hidden with it.
//
// WebKit's signals become the control's events, delivered from the window
// system's loop, never inside the signal:
//
//   decide-policy (navigation)   BeforeNavigate2; WebKit waits for the
//                                decision until the event has been handled
//                                (use, or ignore when a sink cancelled or
//                                the control went meanwhile)
//   load-changed: committed      NavigateComplete2, with the address then shown
//   load-changed: finished       DocumentComplete, for a load that committed
//
// Because the decision waits for the event, a handler that runs nested
// loops (the launcher enters the game from inside BeforeNavigate2) holds
// that one navigation back until it returns; the page shown stays as it is
// meanwhile. A server's redirect is part of the navigation it ends and
// raises no event of its own; frames raise BeforeNavigate2, the page alone
// the completions. A failed load completes with WebKit's error page.
//
// The UI handler is asked once it is installed (from NavigateComplete2's
// handler, in the loop): without scroll bars, a user style sheet hides
// them (the page still scrolls by wheel and keys). The page's context menu
// is never WebKit's while a handler is installed: the handler is asked from
// the loop, and when it declines the control shows its own (Refresh).
// Script dialogs show nothing when silent, and are the window system's
// message boxes otherwise. A page's request for a new window opens its
// address with the desktop's browser.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/web/web_browser.h"
#include "platform/window.h"

#include <webkit2/webkit2.h>

namespace platform {

class GtkBackend;
class WebEngine;

class WebView : public Control, public IWebBrowser2, public ICustomDoc {
public:
    WebView(GtkBackend& backend, WebEngine& engine);
    ~WebView() override;
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // --- Control ---
    void* QueryInterface(const char* iid) override;
    void Attach(Window& site) override;
    void Detach() override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // --- IWebBrowser2 ---
    HRESULT Navigate(const std::wstring& url) override;
    HRESULT put_Silent(bool silent) override;
    HRESULT get_Document(ICustomDoc** document) override;
    HRESULT Advise(IWebBrowserEvents* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    std::wstring LocationURL() const override;

    // --- ICustomDoc ---
    HRESULT SetUIHandler(IDocHostUIHandler* handler) override;

    // --- what tests look at ---
    WebKitWebView* view() const { return view_; }
    bool ScrollBarsHidden() const { return scrollBarsHidden_; }

    static constexpr UINT kRefreshCommand = 1;

private:
    // What queued work reaches: cleared when the control leaves its window.
    struct Link {
        WebView* self = nullptr;
    };

    void Connect();
    void Disconnect();
    void Post(std::function<void(WebView&)> work);
    void Fire(int dispatchId, const std::vector<Variant>& args,
              const std::vector<std::wstring>& plain);
    void FireCompletion(int dispatchId, const std::string& url);
    void ApplyHostInfo();
    void ContextMenu(POINT screen);
    void ScriptDialog(WebKitScriptDialog* dialog);

    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self);
    static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent* event,
                                  WebKitHitTestResult*, gpointer self);
    static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);

    GtkBackend& backend_;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::shared_ptr<Link> link_;
    bool destroyed_ = false; // the view is closed: the control left its window
    bool committed_ = false; // the load under way has committed
    bool silent_ = false;
    bool scrollBarsHidden_ = false;
    IDocHostUIHandler* handler_ = nullptr; // not owned: the host's
    std::map<DWORD, IWebBrowserEvents*> sinks_;
    DWORD nextCookie_ = 1;
};

} // namespace platform
