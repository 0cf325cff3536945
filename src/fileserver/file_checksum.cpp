#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <zlib.h>

#include "fetch/cache_file.h"
#include "fileserver/file_server.h"
#include "zolib/text_convert.h"

namespace fileserver {
namespace {

std::mutex g_suffixLock;
std::string g_suffixes = "cbp,swf,zip,txt,dat"; // UTF-8, as the setting is

// What a file is while nobody changes it: a rewrite through a rename is
// another inode, a rewrite in place moves the times on.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    int64_t modifiedNs;
    int64_t changedNs;
    bool scrambled;

    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modifiedNs == o.modifiedNs && changedNs == o.changedNs && scrambled == o.scrambled;
    }
};

struct IdentityHash {
    size_t operator()(const FileIdentity& id) const {
        uint64_t h = static_cast<uint64_t>(id.inode) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(id.device) + (h << 6) + (h >> 2);
        h ^= static_cast<uint64_t>(id.size) + (h << 6) + (h >> 2);
        h ^= static_cast<uint64_t>(id.modifiedNs) + (h << 6) + (h >> 2);
        h ^= static_cast<uint64_t>(id.changedNs) * 31 + id.scrambled;
        return static_cast<size_t>(h);
    }
};

// Checksums of files already read, so a cache hit costs no pass over the
// file. Forgotten all at once when it grows too large.
constexpr size_t kMostRemembered = 65536;
std::mutex g_checksumLock;
std::unordered_map<FileIdentity, uint32_t, IdentityHash> g_checksums;

int64_t Nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The CRC-32 of the file's bytes, its head unscrambled first when asked.
bool CrcOfFile(int fd, bool scrambled, uint32_t* crcOut) {
    static thread_local unsigned char step[65536];
    uLong crc = crc32(0L, Z_NULL, 0);
    off_t at = 0;
    for (;;) {
        ssize_t got = ::pread(fd, step, sizeof step, at);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (at == 0 && scrambled)
            fetch::ScrambleCacheHead(step, static_cast<size_t>(got));
        crc = crc32(crc, step, static_cast<uInt>(got));
        at += got;
    }
    *crcOut = static_cast<uint32_t>(crc);
    return true;
}

// The extension of the file name (after the last separator), or false when
// the name has none.
bool ExtensionOf(std::string_view path, std::string_view* extension) {
    size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (name.empty() || dot == std::string_view::npos)
        return false;
    *extension = name.substr(dot + 1);
    return true;
}

} // namespace

void SetChecksumSuffixes(const std::wstring& suffixes) {
    std::lock_guard<std::mutex> guard(g_suffixLock);
    g_suffixes = zolib::string::WideToUtf8(suffixes);
}

void ResetChecksumSuffixText() {
    SetChecksumSuffixes(kDefaultChecksumSuffixes);
    ForgetFileChecksums();
}

ChecksumRule ChecksumRuleFor(std::string_view path) {
    std::string_view extension;
    if (!ExtensionOf(path, &extension))
        return ChecksumRule::kNone;
    std::lock_guard<std::mutex> guard(g_suffixLock);
    // A plain substring search, with case.
    return g_suffixes.find(extension) != std::string::npos ? ChecksumRule::kCrc
                                                           : ChecksumRule::kSize;
}

uint32_t ContentChecksum(std::string_view path, const void* data, size_t length) {
    switch (ChecksumRuleFor(path)) {
    case ChecksumRule::kCrc:
        return static_cast<uint32_t>(
            crc32(0L, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
    case ChecksumRule::kSize:
        return static_cast<uint32_t>(length);
    default:
        return 0;
    }
}

uint32_t OpenFileChecksum(int fd, const struct stat& st, std::string_view path, bool scrambled) {
    ChecksumRule rule = ChecksumRuleFor(path);
    if (rule == ChecksumRule::kNone)
        return 0;
    if (rule == ChecksumRule::kSize)
        return static_cast<uint32_t>(st.st_size);
    FileIdentity id{
        st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim),
        scrambled};
    {
        std::lock_guard<std::mutex> guard(g_checksumLock);
        auto it = g_checksums.find(id);
        if (it != g_checksums.end())
            return it->second;
    }
    uint32_t crc;
    if (!CrcOfFile(fd, scrambled, &crc))
        return 0;
    // A file changed while it was read is not remembered under the identity
    // it had before.
    struct stat after;
    if (fstat(fd, &after) != 0 || after.st_size != st.st_size ||
        Nanoseconds(after.st_mtim) != id.modifiedNs || Nanoseconds(after.st_ctim) != id.changedNs)
        return crc;
    std::lock_guard<std::mutex> guard(g_checksumLock);
    if (g_checksums.size() >= kMostRemembered)
        g_checksums.clear();
    g_checksums.emplace(id, crc);
    return crc;
}

void ForgetFileChecksums() {
    std::lock_guard<std::mutex> guard(g_checksumLock);
    g_checksums.clear();
}

uint32_t FileChecksum(const std::wstring& path, const void* buffer, int64_t length,
                      bool scrambled) {
    std::string local = zolib::string::WideToPath(path);
    if (local.empty() || ChecksumRuleFor(local) == ChecksumRule::kNone)
        return 0;
    if (buffer && length > 0)
        return ContentChecksum(local, buffer, static_cast<size_t>(length));
    // Read access is enough: published files may well be read-only.
    int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    uint32_t checksum = fstat(fd, &st) == 0 ? OpenFileChecksum(fd, st, local, scrambled) : 0;
    ::close(fd);
    return checksum;
}

} // namespace fileserver
