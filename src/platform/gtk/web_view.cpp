#include "platform/gtk/web_view.h"

#include <cmath>

#include "platform/desktop.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/web_engine.h"
#include "platform/menu.h"
#include "platform/text.h"

namespace platform {
namespace {

// Scroll bars of every frame, hidden; the page still scrolls.
constexpr char kNoScrollBars[] =
    "::-webkit-scrollbar { display: none !important; width: 0 !important; height: 0 !important }"
    "html { scrollbar-width: none !important }";
constexpr char kRelayout[] = "(function() { var root = document.documentElement; if (!root) return;"
                             " var was = root.style.overflow; root.style.overflow = 'hidden';"
                             " void root.offsetHeight; root.style.overflow = was; })()";

// A navigation WebKit waits on. Whoever holds the last copy decides; a
// decision nobody made (the control went first) is "ignore".
class PendingDecision {
public:
    explicit PendingDecision(WebKitPolicyDecision* decision)
        : decision_(WEBKIT_POLICY_DECISION(g_object_ref(decision))) {}
    ~PendingDecision() {
        if (!made_)
            webkit_policy_decision_ignore(decision_);
        g_object_unref(decision_);
    }
    PendingDecision(const PendingDecision&) = delete;
    PendingDecision& operator=(const PendingDecision&) = delete;
    void Decide(bool use) {
        made_ = true;
        if (use)
            webkit_policy_decision_use(decision_);
        else
            webkit_policy_decision_ignore(decision_);
    }

private:
    WebKitPolicyDecision* decision_;
    bool made_ = false;
};

// A script dialog WebKit waits on: closed with the last copy.
class PendingDialog {
public:
    explicit PendingDialog(WebKitScriptDialog* dialog)
        : dialog_(webkit_script_dialog_ref(dialog)) {}
    ~PendingDialog() {
        webkit_script_dialog_close(dialog_);
        webkit_script_dialog_unref(dialog_);
    }
    PendingDialog(const PendingDialog&) = delete;
    PendingDialog& operator=(const PendingDialog&) = delete;
    WebKitScriptDialog* get() const { return dialog_; }

private:
    WebKitScriptDialog* dialog_;
};

std::string Utf8(const char* text) {
    return text ? text : "";
}

Variant Text(const std::string& utf8) {
    Variant v;
    v.type = Variant::Bstr;
    v.bstr = text::Utf8ToWide(utf8);
    return v;
}

} // namespace

WebView::WebView(GtkBackend& backend, WebEngine& engine)
    : backend_(backend), link_(std::make_shared<Link>()) {
    content_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.Context(),
                                       "user-content-manager", content_, nullptr)));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    link_->self = this;
    Connect();
}

WebView::~WebView() {
    link_->self = nullptr;
    Disconnect();
    if (!destroyed_)
        gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
    g_object_unref(content_);
}

// Every handler goes with Disconnect, when the control leaves its window.
void WebView::Connect() {
    g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(OnScriptDialog), this);
    g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
}

void WebView::Disconnect() {
    g_signal_handlers_disconnect_by_data(view_, this);
}

void* WebView::QueryInterface(const char* iid) {
    std::string id = iid ? iid : "";
    if (id == IWebBrowser2::kIid)
        return static_cast<IWebBrowser2*>(this);
    return nullptr;
}

void WebView::Attach(Window& site) {
    Control::Attach(site);
    site.AttachNativeView(backend_.HostWidget(&site, GTK_WIDGET(view_)));
}

// Nothing of the page reaches the window once it goes: the handlers are
// disconnected, the page is closed, and what is still queued finds no
// control (a navigation waiting on its event is ignored).
void WebView::Detach() {
    link_->self = nullptr;
    Disconnect();
    handler_ = nullptr;
    sinks_.clear();
    if (!destroyed_) {
        destroyed_ = true;
        gtk_widget_destroy(GTK_WIDGET(view_));
    }
    Control::Detach();
}

bool WebView::HandleMessage(UINT message, WPARAM, LPARAM, LRESULT* result) {
    *result = 0;
    switch (message) {
    case WM_ERASEBKGND:
        *result = TRUE; // the page covers the window
        return true;
    case WM_PAINT:
        // What shows until WebKit has drawn the page: white, as an empty
        // page, never what lies below (a key-coloured window's key).
        if (Canvas* dc = site_->BeginPaint()) {
            dc->FillRect(site_->GetClientRect(), RGB(255, 255, 255));
            site_->EndPaint();
        }
        return true;
    default:
        return false;
    }
}

HRESULT WebView::Navigate(const std::wstring& url) {
    if (!site_ || destroyed_)
        return E_FAIL;
    webkit_web_view_load_uri(view_, text::WideToUtf8(url).c_str());
    return S_OK;
}

HRESULT WebView::put_Silent(bool silent) {
    silent_ = silent;
    return S_OK;
}

HRESULT WebView::get_Document(ICustomDoc** document) {
    if (!document)
        return E_POINTER;
    *document = static_cast<ICustomDoc*>(this);
    return S_OK;
}

HRESULT WebView::SetUIHandler(IDocHostUIHandler* handler) {
    handler_ = handler;
    ApplyHostInfo();
    return S_OK;
}

HRESULT WebView::Advise(IWebBrowserEvents* sink, DWORD* cookie) {
    if (!sink || !cookie)
        return E_POINTER;
    *cookie = nextCookie_++;
    sinks_[*cookie] = sink;
    return S_OK;
}

HRESULT WebView::Unadvise(DWORD cookie) {
    return sinks_.erase(cookie) ? S_OK : E_INVALIDARG;
}

std::wstring WebView::LocationURL() const {
    return text::Utf8ToWide(Utf8(destroyed_ ? nullptr : webkit_web_view_get_uri(view_)));
}

// --- events ---------------------------------------------------------------------------

void WebView::Post(std::function<void(WebView&)> work) {
    Desktop* desktop = Desktop::Find();
    if (!desktop)
        return;
    std::shared_ptr<Link> link = link_;
    desktop->PostTask([link, work = std::move(work)] {
        if (link->self)
            work(*link->self);
    });
}

// Events go to every advised sink and to the container's event map. A
// handler may do anything, end the window and this control included (or
// run nested loops in which that happens): the link says whether the
// control is still there.
void WebView::Fire(int dispatchId, const std::vector<Variant>& args,
                   const std::vector<std::wstring>& plain) {
    std::shared_ptr<Link> link = link_;
    std::vector<IWebBrowserEvents*> sinks;
    for (const auto& [cookie, sink] : sinks_)
        sinks.push_back(sink);
    for (IWebBrowserEvents* sink : sinks) {
        if (!link->self || !site_)
            return;
        sink->Invoke(dispatchId, &args);
    }
    if (link->self && site_)
        site_->FireControlEvent(dispatchId, plain);
}

void WebView::FireCompletion(int dispatchId, const std::string& url) {
    Variant browser;
    browser.type = Variant::Dispatch;
    browser.dispatch = this;
    Variant where = Text(url);
    Fire(dispatchId, {browser, where}, {where.bstr});
}

void WebView::ApplyHostInfo() {
    DOCHOSTUIINFO info;
    DWORD flags = handler_ && handler_->GetHostInfo(&info) == S_OK ? info.dwFlags : 0;
    bool hide = (flags & DOCHOSTUIFLAG_SCROLL_NO) != 0;
    if (hide == scrollBarsHidden_ || destroyed_)
        return;
    scrollBarsHidden_ = hide;
    if (hide) {
        WebKitUserStyleSheet* sheet =
            webkit_user_style_sheet_new(kNoScrollBars, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                        WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content_, sheet);
        webkit_user_style_sheet_unref(sheet);
    } else {
        webkit_user_content_manager_remove_all_style_sheets(content_);
    }
    // The page shown keeps the scroll bars it was laid out with until its
    // root's overflow changes; a moment's change makes it take the sheet.
    webkit_web_view_evaluate_javascript(view_, kRelayout, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

void WebView::ContextMenu(POINT screen) {
    if (handler_ && handler_->ShowContextMenu(screen) == S_OK)
        return;
    if (!site_)
        return;
    std::shared_ptr<Link> link = link_;
    Menu menu; // the control's own
    menu.AppendMenu(MF_STRING, kRefreshCommand, L"Refresh");
    UINT chosen = menu.TrackPopupMenu(TPM_RETURNCMD, screen.x, screen.y, site_);
    if (chosen == kRefreshCommand && link->self && !destroyed_)
        webkit_web_view_reload(view_);
}

void WebView::ScriptDialog(WebKitScriptDialog* dialog) {
    if (!site_)
        return;
    std::wstring message = text::Utf8ToWide(Utf8(webkit_script_dialog_get_message(dialog)));
    // Captioned with the page's title, or its address when it has none.
    std::string title = Utf8(webkit_web_view_get_title(view_));
    std::wstring caption =
        text::Utf8ToWide(title.empty() ? Utf8(webkit_web_view_get_uri(view_)) : title);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        MessageBox(site_, message, caption, MB_OK);
        break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(
            dialog, MessageBox(site_, message, caption, MB_OKCANCEL) == IDOK);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // The window system's box has no text field: OK answers the
        // page's own suggestion.
        if (MessageBox(site_, message, caption, MB_OKCANCEL) == IDOK)
            webkit_script_dialog_prompt_set_text(
                dialog, Utf8(webkit_script_dialog_prompt_get_default_text(dialog)).c_str());
        break;
    }
}

// --- signals: each one translates and queues, nothing more -------------------------------

gboolean WebView::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE; // WebKit's own: new windows come to "create", responses are shown
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_is_redirect(action))
        return FALSE; // part of the navigation it ends
    std::string url =
        Utf8(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    auto pending = std::make_shared<PendingDecision>(decision);
    std::shared_ptr<Link> link = self->link_;
    self->Post([link, pending, url](WebView& view) {
        bool cancelled = false;
        Variant cancel;
        cancel.type = Variant::BoolRef;
        cancel.boolRef = &cancelled;
        Variant target = Text(url);
        view.Fire(kDispidBeforeNavigate2, {target, cancel}, {target.bstr});
        pending->Decide(!cancelled && link->self && view.site_);
    });
    return TRUE;
}

void WebView::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    std::string url = Utf8(webkit_web_view_get_uri(view));
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        self->committed_ = false;
        break;
    case WEBKIT_LOAD_COMMITTED:
        self->committed_ = true;
        self->Post([url](WebView& v) { v.FireCompletion(kDispidNavigateComplete2, url); });
        break;
    case WEBKIT_LOAD_FINISHED:
        // A load that never committed (it was replaced, or refused) completes nothing.
        if (self->committed_)
            self->Post([url](WebView& v) { v.FireCompletion(kDispidDocumentComplete, url); });
        self->committed_ = false;
        break;
    default:
        break;
    }
}

// A page that cannot be had is replaced by an error page under its own
// address, which completes as the page would have. A load that was
// replaced or refused shows nothing.
gboolean WebView::OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer) {
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return TRUE;
    std::string escaped =
        text::XmlEscape(Utf8(uri) + ": " + Utf8(error ? error->message : nullptr));
    std::string page = "<html><head><title>Cannot show the page</title></head><body>"
                       "<h2>This page cannot be shown</h2><p>" +
                       escaped + "</p></body></html>";
    webkit_web_view_load_alternate_html(view, page.c_str(), uri, nullptr);
    return TRUE;
}

gboolean WebView::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent* event,
                                WebKitHitTestResult*, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (!self->handler_)
        return FALSE; // WebKit's own menu
    double x = 0, y = 0;
    if (!event || !gdk_event_get_root_coords(event, &x, &y)) {
        GdkDisplay* display = gdk_display_get_default();
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int px = 0, py = 0;
        gdk_device_get_position(pointer, nullptr, &px, &py);
        x = px;
        y = py;
    }
    POINT screen{static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
    self->Post([screen](WebView& v) { v.ContextMenu(screen); });
    return TRUE;
}

gboolean WebView::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (self->silent_)
        return TRUE; // nothing shown: a confirmation is declined, a prompt gets nothing
    auto pending = std::make_shared<PendingDialog>(dialog);
    self->Post([pending](WebView& v) { v.ScriptDialog(pending->get()); });
    return TRUE;
}

GtkWidget* WebView::OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    std::string url =
        Utf8(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (!url.empty())
        self->Post([url](WebView& v) { v.backend_.ShellOpen(text::Utf8ToWide(url)); });
    return nullptr;
}

} // namespace platform
