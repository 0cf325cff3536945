/*
 * Stores cache files by writing to a temporary file and renaming it. WriteCacheFile checks that
 * the target lies under the root, opens the base directory, walks down to the target's directory
 * with OpenDirectoryBeneath and hands that descriptor to WriteInDirectory. WriteInDirectory
 * creates an exclusive temporary file, writes the scrambled head followed by the untouched rest,
 * then renames it over the name. ScrambleCacheHead is a plain XOR, so the same call reverses it.
 */
#include "fetch/cache_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zolib/file_util.h"
#include "zolib/text_convert.h"

namespace fetch {
namespace {

// Loops over partial writes and retries writes interrupted by a signal.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

} // namespace

void ScrambleCacheHead(void* bytes, size_t length) {
    auto* p = static_cast<uint8_t*>(bytes);
    // For length 10 this gives 2 words, so bytes 8 and 9 stay as they are; for 300 it gives 64
    // words. Key byte b is shifted out of the key word, so the byte order does not depend on the
    // host.
    size_t words = (length < kCacheScrambleBytes ? length : kCacheScrambleBytes) / 4;
    for (size_t i = 0; i < words; ++i) {
        uint32_t key = kCacheFileKey[i % 4];
        for (size_t b = 0; b < 4; ++b)
            p[i * 4 + b] ^= static_cast<uint8_t>(key >> (8 * b));
    }
}

namespace {

// Writes the scrambled body into a new temporary file in `dir` and renames
// it to `name` there.
bool WriteInDirectory(int dir, const std::string& name, const char* data, size_t size) {
    std::string temp;
    int fd = -1;
    // Tries up to 100 random suffixes: EEXIST moves on to the next one, and any other error fails
    // at once. O_EXCL and O_NOFOLLOW never reuse or follow an existing entry.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".part-%08x", static_cast<unsigned>(random()));
        temp = name + suffix;
        fd =
            ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // Scrambles a copy so the caller's buffer stays unchanged; the rest of the body is written
    // straight from data.
    char head[kCacheScrambleBytes];
    size_t headLength = std::min(size, sizeof head);
    if (headLength)
        std::memcpy(head, data, headLength);
    ScrambleCacheHead(head, headLength);
    bool ok = WriteAll(fd, head, headLength) &&
              WriteAll(fd, data + headLength, size - headLength) && fchmod(fd, 0644) == 0;
    // The descriptor is always closed, and a failing close also counts as failure.
    ok = (::close(fd) == 0) && ok;
    // renameat replaces the directory entry itself, so a link standing there is swapped out, not
    // written through.
    if (ok && ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0)
        return true;
    ::unlinkat(dir, temp.c_str(), 0);
    return false;
}

} // namespace

bool WriteCacheFile(const std::wstring& targetFile, const char* data, size_t size,
                    const std::wstring& root) {
    if (targetFile.empty())
        return false;
    std::string target = zolib::string::WideToPath(targetFile);
    std::string base;
    if (!root.empty()) {
        base = zolib::string::WideToPath(root);
        // Trailing slashes are dropped while "/" itself is kept. With root "/c/" the base is "/c":
        // "/c/a/b" is inside, but "/cx/a" fails on index 2 and "/c/" fails the length test.
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        bool inside = base == "/"
                          ? target.size() > 1 && target[0] == '/'
                          : target.compare(0, base.size(), base) == 0 &&
                                target.size() > base.size() + 1 && target[base.size()] == '/';
        if (!inside)
            return false;
    } else {
        // Without a root the base is the target's own directory: "a/b" gives "a", "/b" gives "/",
        // and "b" gives ".".
        size_t slash = target.rfind('/');
        base = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    }
    // The root itself is trusted as it is; below it nothing is followed.
    zolib::CreateDirectoryChain(zolib::string::PathToWide(base));
    int rootFd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return false;
    // "/c/a/b" under root "/c" becomes "a/b", split below into directory "a" and name "b"; without
    // a root only the file name is kept and the directory is "".
    std::string relative = root.empty() ? target.substr(target.rfind('/') + 1)
                                        : target.substr(base == "/" ? 1 : base.size() + 1);
    size_t slash = relative.rfind('/');
    std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    std::string directory = slash == std::string::npos ? "" : relative.substr(0, slash);
    int dir = zolib::OpenDirectoryBeneath(rootFd, directory, true);
    ::close(rootFd);
    // name is empty when the target ends in a slash.
    if (dir < 0 || name.empty()) {
        if (dir >= 0)
            ::close(dir);
        return false;
    }
    bool ok = WriteInDirectory(dir, name, data, size);
    ::close(dir);
    return ok;
}

} // namespace fetch
