/*
 * A web browser control with no native engine. Navigate fires BeforeNavigate2, then either posts a
 * built-in page as a task or starts a worker that fetches the page and up to kMaxImages PNG
 * pictures with libcurl. The worker holds a WorkToken until its result is queued, and a generation
 * number lets Completed drop the results of replaced navigations. Completed lays out the page,
 * caches it, fires the completion events and arms a requested refresh. The Shared block outlives
 * the control, so a worker's task can still check the cancel flag and the self pointer.
 */
#include "platform/web/headless_web_browser.h"

#include <curl/curl.h>

#include "platform/desktop.h"
#include "platform/menu.h"
#include "platform/text.h"
#include "platform/web_cache.h"
#include "platform/window.h"

namespace platform {
namespace {

// One sink for every control, read and replaced only under g_sinkLock; Navigate calls it with the
// UTF-8 address before firing any event.
std::mutex g_sinkLock;
std::function<void(const std::string&)> g_sink;

// Caps one response body at 16 MiB; Write refuses more.
constexpr size_t kMaxBody = 16u << 20;
constexpr size_t kMaxImages = 16;

bool FetchableScheme(const std::string& url) {
    return url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
}

std::string ErrorPage(const std::string& url, const std::string& why) {
    std::string escaped;
    // Only < and & are escaped, which is enough for text placed inside the paragraph below.
    for (char c : url + ": " + why)
        escaped += c == '<'   ? std::string("&lt;")
                   : c == '&' ? std::string("&amp;")
                              : std::string(1, c);
    return "<html><head><title>Cannot show the page</title></head><body bgcolor=\"#ffffff\">"
           "<h2>This page cannot be shown</h2><p>" +
           escaped + "</p></body></html>";
}

} // namespace

// What the workers share with the control: the flag that stops them, and
// the way back to the loop.
struct HeadlessWebBrowser::Shared {
    std::atomic<bool> cancelled{false};
    std::mutex lock;
    HeadlessWebBrowser* self = nullptr; // read on the user-interface thread only
};

HeadlessWebBrowser::HeadlessWebBrowser() : shared_(std::make_shared<Shared>()) {
    shared_->self = this;
}

HeadlessWebBrowser::~HeadlessWebBrowser() {
    // Setting cancelled first makes running transfers stop at their next progress callback, so the
    // joins do not wait for whole downloads.
    shared_->cancelled = true;
    for (std::thread& t : workers_)
        t.join();
    // Cleared after the joins, so a task a worker already queued finds no control and does
    // nothing.
    shared_->self = nullptr;
}

void HeadlessWebBrowser::SetNavigationSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    g_sink = std::move(sink);
}

void* HeadlessWebBrowser::QueryInterface(const char* iid) {
    std::string id = iid ? iid : "";
    // Only the IWebBrowser2 id is answered; any other id, or a null one, gives null.
    if (id == IWebBrowser2::kIid)
        return static_cast<IWebBrowser2*>(this);
    return nullptr;
}

// The workers stop (a transfer under way is broken off) before the control
// leaves its window, so no result arrives for a window that is gone.
void HeadlessWebBrowser::Detach() {
    shared_->cancelled = true;
    for (std::thread& t : workers_)
        t.join();
    workers_.clear();
    handler_ = nullptr;
    sinks_.clear();
    // Releasing the token tells the loop no refresh navigation is coming any more.
    refreshPending_.Release();
    Control::Detach();
}

HRESULT HeadlessWebBrowser::put_Silent(bool silent) {
    silent_ = silent;
    return S_OK;
}

HRESULT HeadlessWebBrowser::get_Document(ICustomDoc** document) {
    if (!document)
        return E_POINTER;
    *document = static_cast<ICustomDoc*>(this);
    return S_OK;
}

HRESULT HeadlessWebBrowser::SetUIHandler(IDocHostUIHandler* handler) {
    handler_ = handler;
    if (site_)
        site_->Invalidate(TRUE);
    return S_OK;
}

HRESULT HeadlessWebBrowser::Advise(IWebBrowserEvents* sink, DWORD* cookie) {
    if (!sink || !cookie)
        return E_POINTER;
    *cookie = nextCookie_++;
    sinks_[*cookie] = sink;
    return S_OK;
}

HRESULT HeadlessWebBrowser::Unadvise(DWORD cookie) {
    return sinks_.erase(cookie) ? S_OK : E_INVALIDARG;
}

std::wstring HeadlessWebBrowser::LocationURL() const {
    return text::Utf8ToWide(url_);
}

// Events go to every advised sink and to the container's event map; the
// handlers may do anything, the window going included.
void HeadlessWebBrowser::Fire(int dispatchId, const std::vector<Variant>& args,
                              const std::vector<std::wstring>& plain) {
    // Sinks are copied first, because a handler may Advise or Unadvise and change sinks_ during
    // the loop.
    std::vector<IWebBrowserEvents*> sinks;
    for (const auto& [cookie, sink] : sinks_)
        sinks.push_back(sink);
    for (IWebBrowserEvents* sink : sinks) {
        // An earlier handler cleared site_, so the control has left its window, and the remaining
        // sinks are skipped.
        if (!site_)
            return;
        sink->Invoke(dispatchId, &args);
    }
    if (site_)
        site_->FireControlEvent(dispatchId, plain);
}

HRESULT HeadlessWebBrowser::Navigate(const std::wstring& wide) {
    if (!site_)
        return E_FAIL;
    std::string url = text::WideToUtf8(wide);
    {
        std::lock_guard<std::mutex> guard(g_sinkLock);
        if (g_sink)
            g_sink(url);
    }
    // cancel points at a local flag. A handler that sets it stops the navigation before
    // generation_ changes, so a fetch already under way still counts.
    Variant target;
    target.type = Variant::Bstr;
    target.bstr = wide;
    bool cancelled = false;
    Variant cancel;
    cancel.type = Variant::BoolRef;
    cancel.boolRef = &cancelled;
    Fire(kDispidBeforeNavigate2, {target, cancel}, {wide});
    if (!site_ || cancelled)
        return S_OK;
    // Each navigation that goes ahead takes a new generation; Completed drops results carrying an
    // older one.
    uint64_t generation = ++generation_;
    busy_ = true;
    // A pending refresh is cancelled, and its token released, because this navigation replaces it.
    site_->KillTimer(kRefreshTimer);
    refreshPending_.Release();
    if (url == "about:blank" || !FetchableScheme(url)) {
        Fetched result;
        result.url = url;
        result.ok = url == "about:blank";
        result.body = result.ok ? "<html><body></body></html>"
                                : ErrorPage(url, "only http and https addresses are shown");
        WindowHandle site = site_->Handle();
        // The built-in page also arrives as a queued task, so Completed never runs inside
        // Navigate. The task finds the window by handle and checks that it still hosts this
        // control before using this.
        Desktop::Get().PostTask([this, site, generation, result]() mutable {
            Window* w = Desktop::Get().FromHandle(site);
            if (w && w->GetControlUnknown() == this)
                Completed(generation, std::move(result));
        });
        return S_OK;
    }
    // The worker holds its own reference to Shared, so the flag and self pointer stay valid while
    // it runs.
    std::shared_ptr<Shared> shared = shared_;
    // Finished workers are joined as new ones start, so they do not pile up.
    // The work is outstanding from now on, before the worker even runs.
    workers_.emplace_back(Fetch, shared, generation, url, Desktop::Get().BeginWork());
    return S_OK;
}

namespace {

struct Transfer {
    std::string body;
    std::atomic<bool>* cancelled;
    bool tooLarge = false;
};

size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // Returning fewer bytes than offered makes libcurl abort with an error; tooLarge lets Get
    // report the size instead.
    if (t->body.size() + size * count > kMaxBody) {
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, size * count);
    return size * count;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return aborts the transfer, so cancelling stops a download at its next progress
    // callback.
    return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

// One GET, redirects followed; the address it ended at.
bool Get(const std::string& url, std::atomic<bool>* cancelled, std::string* body,
         std::string* finalUrl, std::string* error) {
    CURL* curl = curl_easy_init();
    if (!curl) {
        *error = "no transfer could be made";
        return false;
    }
    Transfer t{{}, cancelled};
    char buffer[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Only http and https are allowed, both for the first request and for each of at most 8
    // redirects.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 8L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Keeps libcurl from using signals for its timeouts, which suits a worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, buffer);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "launcher-web-view/1");
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    *finalUrl = effective ? effective : url;
    curl_easy_cleanup(curl);
    *body = std::move(t.body);
    if (rc != CURLE_OK) {
        *error = t.tooLarge ? "the page is too large" : (*buffer ? buffer : curl_easy_strerror(rc));
        return false;
    }
    // Example: a completed transfer answered with 404 gives "the server answered 404" and false,
    // and the body is still returned.
    if (status < 200 || status > 299) {
        *error = "the server answered " + std::to_string(status);
        return false;
    }
    return true;
}

} // namespace

// On a worker: the page, then its pictures; the result goes back to the
// loop, which is told there is work until it has arrived.
void HeadlessWebBrowser::Fetch(std::shared_ptr<Shared> shared, uint64_t generation, std::string url,
                               WorkToken token) {
    // With no desktop the worker ends, and the token's destructor still releases its count.
    Desktop* desktop = Desktop::Find();
    if (!desktop)
        return;
    Fetched result;
    result.ok = Get(url, &shared->cancelled, &result.body, &result.url, &result.error);
    if (!result.ok) {
        // A failed fetch still completes the navigation, with an error page as the body.
        result.body = ErrorPage(url, result.error);
    } else {
        HtmlPage page = ParseHtml(result.body);
        for (const HtmlBlock& block : page.blocks) {
            // Pictures are fetched one after another; once cancelled, or once kMaxImages are held,
            // the rest are skipped.
            if (block.kind != HtmlBlock::Image || result.images.size() >= kMaxImages ||
                shared->cancelled)
                continue;
            std::string src = ResolveUrl(result.url, block.src), bytes, end, error;
            // Images are keyed by src as written in the page, so a src already loaded is not
            // fetched again. Only bytes that decode as PNG are kept.
            if (!result.images.count(block.src) &&
                Get(src, &shared->cancelled, &bytes, &end, &error))
                if (auto image = Bitmap::FromPng(bytes.data(), bytes.size()))
                    result.images[block.src] = std::shared_ptr<Bitmap>(std::move(image));
        }
    }
    std::lock_guard<std::mutex> guard(shared->lock);
    if (shared->cancelled)
        return;
    desktop->PostTask([shared, generation, result = std::move(result)]() mutable {
        // Checked again on the loop, because the control may have been destroyed or detached after
        // the post.
        if (HeadlessWebBrowser* self = shared->self; self && !shared->cancelled)
            self->Completed(generation, std::move(result));
    });
    // Released only after the post, so the loop never sees zero work while the result is still to
    // come.
    token.Release(); // the result is in the loop's queue now
}

void HeadlessWebBrowser::Completed(uint64_t generation, Fetched result) {
    // Example: navigating to A, then B, gives generations 1 and 2. A's result arrives with 1 while
    // generation_ is 2, and it is dropped.
    if (generation != generation_ || !site_)
        return; // a later navigation replaced this one
    url_ = result.url;
    page_ = ParseHtml(result.body);
    images_ = std::move(result.images);
    scroll_ = 0;
    busy_ = false;
    Relayout();
    if (result.ok && url_ != "about:blank") {
        // Failures and about:blank are not cached. Images are stored under their resolved address,
        // as PNG.
        WebCache::Get().Store(url_, result.body);
        for (const auto& [src, image] : images_)
            WebCache::Get().Store(ResolveUrl(url_, src), image->EncodePng());
    }
    Variant browser;
    browser.type = Variant::Dispatch;
    browser.dispatch = this;
    Variant where;
    where.type = Variant::Bstr;
    where.bstr = text::Utf8ToWide(url_);
    Fire(kDispidNavigateComplete2, {browser, where}, {where.bstr});
    // Handlers may take the control out of its window, so site_ is checked before each later step.
    if (!site_)
        return;
    Fire(kDispidDocumentComplete, {browser, where}, {where.bstr});
    // A handler that navigated again has advanced generation_, and this page's refresh is then not
    // armed.
    if (!site_ || !page_.hasRefresh || generation != generation_)
        return;
    refreshTarget_ = ResolveUrl(url_, page_.refreshUrl);
    // Example: a refresh of 0 seconds gives 0 ms, raised to 1 so the timer is still armed.
    site_->SetTimer(kRefreshTimer, static_cast<UINT>(std::max(1, page_.refreshSeconds * 1000)));
    refreshPending_ = Desktop::Get().BeginWork(); // a navigation is still to come
}

void HeadlessWebBrowser::Relayout() {
    if (!site_)
        return;
    RECT client = site_->GetClientRect();
    // Keeps 16 pixels for the scroll bar Paint draws unless the host turns scrolling off; the
    // width is at least 1.
    int width = client.Width() - ((HostFlags() & DOCHOSTUIFLAG_SCROLL_NO) ? 0 : 16);
    layout_ = LayOutPage(page_, std::max(width, 1), images_);
    site_->Invalidate(TRUE);
}

DWORD HeadlessWebBrowser::HostFlags() {
    DOCHOSTUIINFO info;
    if (handler_ && handler_->GetHostInfo(&info) == S_OK)
        return info.dwFlags;
    return 0;
}

void HeadlessWebBrowser::Paint() {
    Canvas* dc = site_->BeginPaint();
    if (!dc)
        return;
    RECT client = site_->GetClientRect();
    dc->FillRect(client, page_.hasBackground ? page_.background : RGB(255, 255, 255));
    PaintPage(*dc, page_, layout_, scroll_, images_);
    DWORD flags = HostFlags();
    if (!(flags & DOCHOSTUIFLAG_SCROLL_NO) && layout_.height > client.Height()) {
        RECT track{client.right - 16, 0, client.right, client.bottom};
        dc->FillRect(track, RGB(230, 230, 230));
        // Example: a 200-pixel client over an 800-pixel page gives a 50-pixel thumb (at least 20);
        // with scroll_ 300 its top is 150 * 300 / 600 = 75.
        int thumb = std::max(20, client.Height() * client.Height() / layout_.height);
        int top =
            (client.Height() - thumb) * scroll_ / std::max(1, layout_.height - client.Height());
        dc->FillRect(RECT{track.left + 2, top, track.right - 2, top + thumb}, RGB(160, 160, 160));
    }
    if (!(flags & DOCHOSTUIFLAG_NO3DBORDER))
        dc->DrawEdge(client, EDGE_SUNKEN, BF_RECT);
}

bool HeadlessWebBrowser::FindLink(const std::string& part, POINT* screen) const {
    if (!site_)
        return false;
    // Uses the first link whose href contains part: a point 1 pixel inside its left edge and
    // halfway down, shifted by the scroll, in screen coordinates.
    for (const HtmlBox& box : layout_.boxes)
        if (!box.href.empty() && box.href.find(part) != std::string::npos) {
            RECT r = box.rect;
            r.Offset(0, -scroll_);
            *screen = site_->ClientToScreen(POINT{r.left + 1, r.top + r.Height() / 2});
            return true;
        }
    return false;
}

bool HeadlessWebBrowser::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                       LRESULT* result) {
    *result = 0;
    switch (message) {
    case WM_ERASEBKGND:
        *result = TRUE;
        return true;
    case WM_PAINT:
        Paint();
        return true;
    case WM_SIZE:
        Relayout();
        // Returns false after the layout, so the message still gets its default handling.
        return false;
    case WM_TIMER:
        if (wParam != kRefreshTimer)
            return false;
        // Killed and its token released before navigating, since the new page may arm the timer
        // again.
        site_->KillTimer(kRefreshTimer);
        refreshPending_.Release();
        Navigate(text::Utf8ToWide(refreshTarget_));
        return true;
    case WM_LBUTTONUP: {
        // Adding scroll_ moves the click into page coordinates, the ones box.rect uses; a click
        // outside any link still counts as handled.
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam) + scroll_};
        for (const HtmlBox& box : layout_.boxes)
            if (!box.href.empty() && box.rect.Contains(p)) {
                Navigate(text::Utf8ToWide(ResolveUrl(url_, box.href)));
                return true;
            }
        return true;
    }
    case WM_RBUTTONUP: {
        POINT screen = site_->ClientToScreen(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        // A host handler that returns S_OK replaces the control's own menu.
        if (handler_ && handler_->ShowContextMenu(screen) == S_OK)
            return true;
        Menu menu; // the control's own menu
        menu.AppendMenu(MF_STRING, 1, L"Refresh");
        if (menu.TrackPopupMenu(TPM_RETURNCMD, screen.x, screen.y, site_) == 1 && site_)
            Navigate(text::Utf8ToWide(url_));
        return true;
    }
    case WM_MOUSEWHEEL: {
        // The wheel delta is the signed high word. A notch of 120 scrolls 30 pixels, up for a
        // positive delta, clamped between 0 and the page's overflow.
        int delta = static_cast<int16_t>(HIWORD(wParam));
        int most = std::max(0, layout_.height - site_->GetClientRect().Height());
        scroll_ = std::max(0, std::min(most, scroll_ - delta / 4));
        site_->Invalidate(TRUE);
        return true;
    }
    case WM_DESTROY:
        // Stops the transfers as the window goes; their result tasks then see cancelled and
        // complete nothing.
        shared_->cancelled = true;
        return false;
    default:
        return false;
    }
}

} // namespace platform
