#pragma once

// The web engine of the GTK desktop: one WebKit web context for every web
// view of the process (the web page's and the Flash control's, so they share
// one network process), keeping its website data (cookies, local storage,
// its disk cache) in NAME/webkit beside the web cache's folder NAME/web, or
// nothing on disk while the web cache has no folder. It serves as the web
// cache's engine: the cache's enumeration lists the sites whose pages and
// files the engine keeps in its memory and disk caches, and deleting one
// removes them.
//
// WebKit answers those questions asynchronously; Entries and Delete wait
// for the answer by iterating GLib's main context, whose handlers only
// queue work for the window system's loop, so nothing of the product runs
// out of turn while they wait.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/web_cache.h"

#include <webkit2/webkit2.h>

namespace platform {

class WebEngine : public WebCacheEngine {
public:
    // Becomes the web cache's engine.
    WebEngine();
    ~WebEngine() override;
    WebEngine(const WebEngine&) = delete;
    WebEngine& operator=(const WebEngine&) = delete;

    // The context, made on first use; its pages ask for the user's
    // language (and English).
    WebKitWebContext* Context();
    // Serves a URI scheme of the application's own pages through serve,
    // secure and CORS-enabled; registered once, later calls change nothing.
    void AddScheme(const std::string& scheme, WebKitURISchemeRequestCallback serve);

    // --- WebCacheEngine: the sites with cached pages, by name ---
    std::vector<std::string> Entries() override;
    bool Delete(const std::string& name) override;

    // How long Entries and Delete wait for the engine at most.
    static constexpr int kAnswerLimitMs = 10000;

private:
    void Forget();

    WebKitWebContext* context_ = nullptr;
    std::set<std::string> schemes_;
    std::map<std::string, WebKitWebsiteData*> sites_; // as last listed, one reference each
};

} // namespace platform
