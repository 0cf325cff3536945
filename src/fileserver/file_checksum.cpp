#include <mutex>
#include <zlib.h>

#include "fetch/cache_file.h"
#include "fileserver/file_server.h"
#include "zolib/file_stream.h"

namespace fileserver {
namespace {

std::mutex g_suffixLock;
std::wstring g_suffixes = kDefaultChecksumSuffixes;

bool IsListedExtension(const std::wstring& extension) {
    std::lock_guard<std::mutex> guard(g_suffixLock);
    // A plain substring search, with case.
    return g_suffixes.find(extension) != std::wstring::npos;
}

} // namespace

void SetChecksumSuffixes(const std::wstring& suffixes) {
    std::lock_guard<std::mutex> guard(g_suffixLock);
    g_suffixes = suffixes;
}

void ResetChecksumSuffixText() {
    SetChecksumSuffixes(kDefaultChecksumSuffixes);
}

uint32_t FileChecksum(const std::wstring& path, const void* buffer, int64_t length,
                      bool scrambled) {
    size_t dot = path.rfind(L'.');
    if (path.empty() || dot == std::wstring::npos)
        return 0;
    bool listed = IsListedExtension(path.substr(dot + 1));

    if (buffer && length > 0) {
        if (!listed)
            return static_cast<uint32_t>(length);
        return static_cast<uint32_t>(
            crc32(0L, static_cast<const Bytef*>(buffer), static_cast<uInt>(length)));
    }

    // Read access is enough: published files may well be read-only.
    zolib::stream::CFileStream file(path, zolib::stream::kModeRead);
    if (!file.IsValid())
        return 0;
    if (!listed)
        return static_cast<uint32_t>(file.GetSize());
    uLong crc = crc32(0L, Z_NULL, 0);
    unsigned char step[1024];
    bool first = true;
    for (;;) {
        int64_t got = file.Read(step, sizeof step);
        if (got <= 0)
            break;
        if (first && scrambled)
            fetch::ScrambleCacheHead(step, static_cast<size_t>(got));
        first = false;
        crc = crc32(crc, step, static_cast<uInt>(got));
    }
    return static_cast<uint32_t>(crc);
}

} // namespace fileserver
