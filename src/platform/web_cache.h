#pragma once

// The web engine's cache of fetched pages and files, as the platform's
// internet layer keeps it: entries named by the address they came from,
// which the embedded web page fills and the game window's cache clearing
// empties. Here it is a folder, one file per entry (a line with the address,
// then the bytes), in the user's cache folder; a real desktop's web engine
// keeps a cache of its own, whose entries the backend adds to the
// enumeration (WebCacheEngine), so that emptying the cache empties both.

#include <string>
#include <vector>

namespace platform {

// A web engine's own cache, as the enumeration sees it: entries by name,
// each deleted through the engine.
class WebCacheEngine {
public:
    virtual ~WebCacheEngine() = default;
    // What the engine keeps now, one name per entry.
    virtual std::vector<std::string> Entries() = 0;
    virtual bool Delete(const std::string& name) = 0;
};

class WebCache {
public:
    // The process-wide cache; its folder is NAME/web in the user's cache
    // folder once SetName has been called (tests may set a folder).
    static WebCache& Get();
    void SetName(const std::string& name);
    void SetFolder(const std::string& folder);
    const std::string& Folder() const { return folder_; }

    bool Store(const std::string& url, const std::string& bytes);
    // The bytes stored for the address; false when there are none.
    bool Lookup(const std::string& url, std::string* bytes) const;

    // The engine whose entries follow the folder's (null: none); not owned.
    void SetEngine(WebCacheEngine* engine) { engine_ = engine; }
    WebCacheEngine* Engine() const { return engine_; }

    // Enumerating: an opaque position over the entries present when it
    // began, the folder's first, then the engine's.
    struct Enumeration {
        std::vector<std::string> files;
        std::vector<std::string> engineEntries;
        size_t next = 0;
    };
    // The first entry's address; false when the cache is empty.
    bool FindFirst(Enumeration* e, std::string* url) const;
    bool FindNext(Enumeration* e, std::string* url) const;
    // Deletes the folder's entry for the address, else the engine's entry
    // of that name.
    bool Delete(const std::string& url);

private:
    std::string FileFor(const std::string& url) const;
    bool ReadUrl(const std::string& file, std::string* url) const;
    std::string folder_;
    WebCacheEngine* engine_ = nullptr;
};

} // namespace platform
