#include "zolib/file_util.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "zolib/text_convert.h"

namespace zolib {

bool FileExists(const std::wstring& path) {
    struct stat st;
    return !path.empty() && stat(string::WideToPath(path).c_str(), &st) == 0;
}

std::wstring GetDirectoryPart(const std::wstring& path) {
    size_t pos = path.find_last_of(L"/\\");
    if (pos == std::wstring::npos || pos == 0)
        return {};
    return path.substr(0, pos);
}

bool CreateDirectoryChain(const std::wstring& path) {
    constexpr size_t kMaxChars = 4096;
    if (path.size() >= kMaxChars)
        return false;
    std::wstring prefix;
    if (!path.empty() && (path[0] == L'/' || path[0] == L'\\'))
        prefix = L"/";
    size_t i = 0;
    while (i < path.size()) {
        size_t start = path.find_first_not_of(L"/\\", i);
        if (start == std::wstring::npos)
            break;
        size_t end = path.find_first_of(L"/\\", start);
        if (end == std::wstring::npos)
            end = path.size();
        if (!prefix.empty() && prefix.back() != L'/')
            prefix += L'/';
        prefix.append(path, start, end - start);
        i = end;

        std::string local = string::WideToPath(prefix);
        struct stat st;
        if (stat(local.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
        } else if (errno == ENOENT) {
            if (mkdir(local.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
        // Other failures (no permission to look) are passed over; a later
        // component then fails or succeeds on its own.
    }
    return true;
}

namespace {

// One directory step below `dir`, never through a link; made first when
// missing and `create` is set.
int OpenDirectoryStep(int dir, const std::string& name, bool create) {
    int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create &&
        (::mkdirat(dir, name.c_str(), 0755) == 0 || errno == EEXIST))
        next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0)
        return -1;
    // O_PATH with O_NOFOLLOW may hand back the link itself.
    struct stat st;
    if (fstat(next, &st) != 0 || !S_ISDIR(st.st_mode)) {
        ::close(next);
        errno = ELOOP;
        return -1;
    }
    return next;
}

// Walks the components one by one, refusing links: for kernels without
// openat2, and for making directories. Each step holds its directory open,
// so nothing renamed meanwhile can lead the walk outside. With
// `directoryChain` every component is a directory and the last one is
// returned as an O_PATH descriptor.
int WalkBeneath(int rootFd, const char* relative, int flags, bool directoryChain) {
    if (relative[0] == '/') {
        errno = EXDEV;
        return -1;
    }
    std::vector<std::string> parts;
    for (const char* at = relative; *at;) {
        const char* end = std::strchr(at, '/');
        std::string part(at, end ? static_cast<size_t>(end - at) : std::strlen(at));
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
        if (!part.empty() && part != ".")
            parts.push_back(part);
        if (!end)
            break;
        at = end + 1;
    }
    int dir = ::openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t directories = directoryChain || parts.empty() ? parts.size() : parts.size() - 1;
    for (size_t i = 0; i < directories && dir >= 0; ++i) {
        int next = OpenDirectoryStep(dir, parts[i], directoryChain);
        int error = errno;
        ::close(dir);
        errno = error;
        dir = next;
    }
    if (dir < 0 || directoryChain)
        return dir;
    int fd =
        ::openat(dir, parts.empty() ? "." : parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    ::close(dir);
    errno = error;
    return fd;
}

} // namespace

namespace {
std::atomic<bool> g_walkOnly{false};
} // namespace

void UseComponentWalkOnly(bool on) {
    g_walkOnly = on;
}

int OpenBeneath(int rootFd, const char* relative, int flags) {
    // "..", even one that would stay inside, is refused like the walk does.
    for (const char* at = relative; (at = std::strstr(at, "..")) != nullptr; at += 2) {
        bool starts = at == relative || at[-1] == '/';
        bool ends = at[2] == '\0' || at[2] == '/';
        if (starts && ends) {
            errno = EXDEV;
            return -1;
        }
    }
    if (g_walkOnly)
        return WalkBeneath(rootFd, relative, flags, false);
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, rootFd, relative, &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return static_cast<int>(fd);
    return WalkBeneath(rootFd, relative, flags, false);
}

int OpenDirectoryBeneath(int rootFd, const std::string& relative, bool create) {
    if (!create)
        return OpenBeneath(rootFd, relative.empty() ? "." : relative.c_str(), O_PATH | O_DIRECTORY);
    return WalkBeneath(rootFd, relative.c_str(), O_PATH | O_DIRECTORY, true);
}

bool ReadWholeFile(const std::string& path, std::string* out, size_t limit) {
    out->clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) <= limit;
    // The size is a hint: a file that grows or shrinks meanwhile is read to
    // its end all the same.
    if (ok)
        out->reserve(static_cast<size_t>(st.st_size));
    char chunk[1 << 16];
    while (ok) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = out->size() + static_cast<size_t>(n) <= limit;
        if (ok)
            out->append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok)
        std::string().swap(*out);
    return ok;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size) {
    std::string temp = path + ".part";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const char* at = static_cast<const char*>(data);
    size_t left = size;
    bool ok = true;
    while (left > 0 && ok) {
        ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok) {
            at += n;
            left -= static_cast<size_t>(n);
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace zolib
