#pragma once

// The web browser control of the headless desktop: a small real browser for
// tests, the simulator and machines without a display. It fetches http and
// https pages with libcurl on a worker (the result comes back through the
// loop), answers about:blank itself, follows redirects and a page's meta
// refresh, parses the page with libxml2 and paints it plainly, follows a
// link that is clicked, and keeps what it fetched in the web cache.
//
// Event order, as the control raises them: BeforeNavigate2 before every
// navigation (its own first one and every meta refresh included), then,
// once the page is there, NavigateComplete2 and DocumentComplete. A failed
// fetch completes too, with an error page. A navigation that a sink
// cancels does not begin: the page shown stays.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_queue.h"
#include "platform/web/html_page.h"
#include "platform/web/web_browser.h"

namespace platform {

class HeadlessWebBrowser : public Control, public IWebBrowser2, public ICustomDoc {
public:
    HeadlessWebBrowser();
    ~HeadlessWebBrowser() override;

    // Every navigation any view begins, as it begins (the simulator prints them).
    static void SetNavigationSink(std::function<void(const std::string&)> sink);

    // --- Control ---
    void* QueryInterface(const char* iid) override;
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
    const HtmlPage& Page() const { return page_; }
    bool Silent() const { return silent_; }
    bool Busy() const { return busy_; }
    // The screen point of the first link whose address contains `part`.
    bool FindLink(const std::string& part, POINT* screen) const;

    static constexpr UINT kRefreshTimer = 0x5EB1;

private:
    struct Fetched {
        std::string url; // where it ended, redirects followed
        bool ok = false;
        std::string body, error;
        std::map<std::string, std::shared_ptr<Bitmap>> images;
    };
    struct Shared; // what the workers and the control both reach

    void Fire(int dispatchId, const std::vector<Variant>& args,
              const std::vector<std::wstring>& plain);
    void Completed(uint64_t generation, Fetched result);
    static void Fetch(std::shared_ptr<Shared> shared, uint64_t generation, std::string url,
                      WorkToken token);
    void Paint();
    DWORD HostFlags();
    void Relayout();

    std::shared_ptr<Shared> shared_;
    std::vector<std::thread> workers_;
    uint64_t generation_ = 0;
    std::string url_;
    HtmlPage page_;
    HtmlLayout layout_;
    std::map<std::string, std::shared_ptr<Bitmap>> images_;
    int scroll_ = 0;
    bool silent_ = false;
    bool busy_ = false;
    IDocHostUIHandler* handler_ = nullptr; // not owned: the host's
    std::map<DWORD, IWebBrowserEvents*> sinks_;
    DWORD nextCookie_ = 1;
    std::string refreshTarget_;
    WorkToken refreshPending_;
};

} // namespace platform
