#pragma once

// The web engine's cache of fetched pages and files, as the platform's
// internet layer keeps it: entries named by the address they came from,
// which the embedded web page fills and the game window's cache clearing
// empties. Here it is a folder, one file per entry (a line with the address,
// then the bytes), in the user's cache folder; a real desktop's web engine
// keeps its own and the backend empties that too.

#include <string>
#include <vector>

namespace platform {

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

    // Enumerating: an opaque position over the entries present when it began.
    struct Enumeration {
        std::vector<std::string> files;
        size_t next = 0;
    };
    // The first entry's address; false when the cache is empty.
    bool FindFirst(Enumeration* e, std::string* url) const;
    bool FindNext(Enumeration* e, std::string* url) const;
    bool Delete(const std::string& url);

private:
    std::string FileFor(const std::string& url) const;
    bool ReadUrl(const std::string& file, std::string* url) const;
    std::string folder_;
};

} // namespace platform
