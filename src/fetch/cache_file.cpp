#include "fetch/cache_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zolib/file_util.h"
#include "zolib/text_convert.h"

namespace fetch {
namespace {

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
    size_t words = (length < kCacheScrambleBytes ? length : kCacheScrambleBytes) / 4;
    for (size_t i = 0; i < words; ++i) {
        uint32_t key = kCacheFileKey[i % 4];
        for (size_t b = 0; b < 4; ++b)
            p[i * 4 + b] ^= static_cast<uint8_t>(key >> (8 * b));
    }
}

bool WriteCacheFile(const std::wstring& targetFile, const char* data, size_t size) {
    if (targetFile.empty())
        return false;
    if (!zolib::FileExists(targetFile))
        zolib::CreateDirectoryChain(zolib::GetDirectoryPart(targetFile));

    std::string target = zolib::string::WideToPath(targetFile);
    std::string temp = target + ".part-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    char head[kCacheScrambleBytes];
    size_t headLength = std::min(size, sizeof head);
    if (headLength)
        std::memcpy(head, data, headLength);
    ScrambleCacheHead(head, headLength);
    bool ok = WriteAll(fd, head, headLength) &&
              WriteAll(fd, data + headLength, size - headLength) && fchmod(fd, 0644) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && std::rename(temp.c_str(), target.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

} // namespace fetch
