/*
 * Keeps a process-wide on-disk cache of fetched bytes, one file per address, named by a hash of
 * that address. Store writes the address on the first line and the bytes after it. Lookup reads
 * the entry back and checks that address line, so two addresses that share a hash never get each
 * other's bytes. FindFirst takes a snapshot of the folder's entry files and the engine's names,
 * and FindNext walks it. Nothing is read or written until SetName or SetFolder gives a folder.
 */
#include "platform/web_cache.h"

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/app_base.h"

namespace platform {
namespace {

// Creates each prefix that ends before a slash, then the whole path. Starting at 1 skips a leading
// slash, so "/a/b" makes "/a" then "/a/b". Errors such as an existing directory are ignored.
void MakeDirectories(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at)
        if (at == path.size() || path[at] == '/')
            mkdir(path.substr(0, at).c_str(), 0700);
}

// FNV-1a, 64 bits: a stable file name for an address.
std::string Hash(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char name[32];
    // Sixteen hex digits plus the suffix make a fixed 22-character name, which fits the 32-byte
    // buffer.
    std::snprintf(name, sizeof name, "%016llx.entry", static_cast<unsigned long long>(h));
    return name;
}

} // namespace

WebCache& WebCache::Get() {
    static WebCache cache;
    return cache;
}

void WebCache::SetName(const std::string& name) {
    SetFolder(GetUserCacheFolder() + "/" + (name.empty() ? "launcher" : name) + "/web");
}

void WebCache::SetFolder(const std::string& folder) {
    folder_ = folder;
}

std::string WebCache::FileFor(const std::string& url) const {
    return folder_ + "/" + Hash(url);
}

// Written under a temporary name and renamed, so a reader never sees half an entry.
bool WebCache::Store(const std::string& url, const std::string& bytes) {
    // An address that contains a newline would break the one-line header that Lookup and ReadUrl
    // read back with getline.
    if (folder_.empty() || url.find('\n') != std::string::npos)
        return false;
    MakeDirectories(folder_);
    std::string file = FileFor(url), temp = file + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << url << '\n';
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            std::remove(temp.c_str());
            return false;
        }
    }
    return std::rename(temp.c_str(), file.c_str()) == 0;
}

bool WebCache::Lookup(const std::string& url, std::string* bytes) const {
    std::ifstream in(FileFor(url), std::ios::binary);
    std::string stored;
    // A first line that differs from the address is how a hash collision shows up, and it counts
    // as a miss.
    if (folder_.empty() || !in || !std::getline(in, stored) || stored != url)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool WebCache::ReadUrl(const std::string& file, std::string* url) const {
    std::ifstream in(folder_ + "/" + file, std::ios::binary);
    return in && std::getline(in, *url);
}

bool WebCache::FindFirst(Enumeration* e, std::string* url) const {
    e->files.clear();
    e->engineEntries.clear();
    e->next = 0;
    if (DIR* dir = folder_.empty() ? nullptr : opendir(folder_.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            // Only names longer than the suffix that end in ".entry" count, so leftover ".part"
            // files are skipped.
            if (name.size() > 6 && name.compare(name.size() - 6, 6, ".entry") == 0)
                e->files.push_back(name);
        }
        closedir(dir);
    }
    if (engine_)
        e->engineEntries = engine_->Entries();
    return FindNext(e, url);
}

bool WebCache::FindNext(Enumeration* e, std::string* url) const {
    // The position runs through files first, and a file that cannot be read is skipped rather than
    // ending the walk. Positions past files.size() index engineEntries.
    while (e->next < e->files.size())
        if (ReadUrl(e->files[e->next++], url))
            return true;
    size_t engineAt = e->next - e->files.size();
    if (engineAt >= e->engineEntries.size())
        return false;
    ++e->next;
    *url = e->engineEntries[engineAt];
    return true;
}

bool WebCache::Delete(const std::string& url) {
    // The engine is asked, with the address as its entry name, only when no folder is set or
    // unlinking the folder's file fails.
    if (!folder_.empty() && unlink(FileFor(url).c_str()) == 0)
        return true;
    return engine_ && engine_->Delete(url);
}

} // namespace platform
