/*
 * Holds the desktop's single WebKit web context and lists or deletes cached website data in it.
 * The context is created on first use: it is persistent under the parent of the web cache folder,
 * or ephemeral when there is none, and it carries the user's preferred languages. Entries fetches
 * the cached sites and keeps a reference to each one in sites_ by name, and Delete can only remove
 * names that the latest Entries returned. Both wait for WebKit's asynchronous answer by running
 * the main context, bounded by kAnswerLimitMs.
 */
#include "platform/gtk/web_engine.h"

#include <cstdlib>

namespace platform {
namespace {

// Only caches are listed and removed; other website data such as cookies or local storage is left
// alone.
constexpr WebKitWebsiteDataTypes kCacheTypes = static_cast<WebKitWebsiteDataTypes>(
    WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE);

// One asynchronous call of the data manager, waited for.
struct Answer {
    bool arrived = false;
    GAsyncResult* result = nullptr;

    ~Answer() {
        if (result)
            g_object_unref(result);
    }
    static void Arrive(GObject*, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        // The result is referenced because GIO keeps it alive only for the duration of the
        // callback.
        answer->result = G_ASYNC_RESULT(g_object_ref(result));
        answer->arrived = true;
    }
    // Iterates the main context until the answer is there; false when it
    // did not come in time (the call is then left to finish on its own,
    // into an answer that must stay alive: see the callers).
    bool Wait(int limitMs) {
        gint64 end = g_get_monotonic_time() + static_cast<gint64>(limitMs) * 1000;
        // A 50 ms timer makes the blocking iteration return at least that often, so the deadline
        // is checked even when no other event arrives.
        guint wake = g_timeout_add(
            50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        while (!arrived && g_get_monotonic_time() < end)
            g_main_context_iteration(nullptr, TRUE);
        g_source_remove(wake);
        return arrived;
    }
};

// The user's language as a language tag ("de_DE.UTF-8" → "de-DE"), then
// English; a C or POSIX locale has none, and Ruffle refuses to start
// without one.
std::vector<std::string> PreferredLanguages() {
    std::vector<std::string> tags;
    // Uses the first variable that names a real language. For example, LANGUAGE="fr_FR:en" gives
    // "fr-FR", and "en-US" is then added after it.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* set = std::getenv(name);
        std::string value = set ? set : "";
        value = value.substr(0, value.find_first_of(":.@"));
        if (value.empty() || value == "C" || value == "POSIX")
            continue;
        for (char& c : value)
            if (c == '_')
                c = '-';
        tags.push_back(value);
        break;
    }
    // English is added unless it is already first, so "en_US.UTF-8" gives just {"en-US"} and an
    // unset or C locale also gives {"en-US"}.
    if (tags.empty() || tags[0] != "en-US")
        tags.push_back("en-US");
    return tags;
}

std::string Parent(const std::string& folder) {
    size_t slash = folder.find_last_of('/');
    // "/a/b/web" gives "/a/b". A path without a slash, or with only a leading one such as "/web",
    // gives "", which selects the ephemeral context.
    return slash == std::string::npos || slash == 0 ? std::string() : folder.substr(0, slash);
}

} // namespace

WebEngine::WebEngine() {
    // Makes this engine the one WebCache hands out. The destructor clears it only if no other
    // engine has replaced it since.
    WebCache::Get().SetEngine(this);
}

WebEngine::~WebEngine() {
    if (WebCache::Get().Engine() == this)
        WebCache::Get().SetEngine(nullptr);
    Forget();
    if (context_)
        g_object_unref(context_);
}

void WebEngine::Forget() {
    for (auto& [name, data] : sites_)
        webkit_website_data_unref(data);
    sites_.clear();
}

WebKitWebContext* WebEngine::Context() {
    if (context_)
        return context_;
    std::string base = Parent(WebCache::Get().Folder());
    if (base.empty()) {
        context_ = webkit_web_context_new_ephemeral();
    } else {
        std::string data = base + "/webkit/data", cache = base + "/webkit/cache";
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        context_ = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
    }
    std::vector<std::string> languages = PreferredLanguages();
    std::vector<const gchar*> list;
    for (const std::string& l : languages)
        list.push_back(l.c_str());
    list.push_back(nullptr);
    // The list is terminated by nullptr, as WebKit expects.
    webkit_web_context_set_preferred_languages(context_, list.data());
    return context_;
}

void WebEngine::AddScheme(const std::string& scheme, WebKitURISchemeRequestCallback serve) {
    // A scheme already added keeps its first serve callback; repeated calls return before touching
    // WebKit.
    if (!schemes_.insert(scheme).second)
        return;
    WebKitWebContext* context = Context();
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::vector<std::string> WebEngine::Entries() {
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(Context());
    // An answer that comes too late still has somewhere to go.
    auto* answer = new Answer;
    webkit_website_data_manager_fetch(manager, kCacheTypes, nullptr, Answer::Arrive, answer);
    if (!answer->Wait(kAnswerLimitMs))
        return {}; // the answer leaks rather than being written after it is gone
    // References from the previous listing are dropped before the new one is filled, so sites_
    // always mirrors the latest answer.
    Forget();
    std::vector<std::string> names;
    GList* list = webkit_website_data_manager_fetch_finish(manager, answer->result, nullptr);
    for (GList* item = list; item; item = item->next) {
        auto* data = static_cast<WebKitWebsiteData*>(item->data);
        std::string name = webkit_website_data_get_name(data);
        // Ownership of each listed item passes to sites_. A second item with a name already seen
        // is released instead, so each name appears only once.
        if (sites_.emplace(name, data).second)
            names.push_back(name);
        else
            webkit_website_data_unref(data);
    }
    g_list_free(list);
    delete answer;
    return names;
}

bool WebEngine::Delete(const std::string& name) {
    auto it = sites_.find(name);
    if (it == sites_.end())
        return false;
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(Context());
    // A one-element list on the stack is enough to name the single site being removed.
    GList one{it->second, nullptr, nullptr};
    auto* answer = new Answer;
    webkit_website_data_manager_remove(manager, kCacheTypes, &one, nullptr, Answer::Arrive, answer);
    bool arrived = answer->Wait(kAnswerLimitMs);
    // The entry is dropped even when the answer did not come in time, so deleting the same name
    // again needs a fresh Entries first.
    webkit_website_data_unref(it->second);
    sites_.erase(it);
    if (!arrived)
        return false;
    bool removed =
        webkit_website_data_manager_remove_finish(manager, answer->result, nullptr) != FALSE;
    delete answer;
    return removed;
}

} // namespace platform
