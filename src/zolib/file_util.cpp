#include "zolib/file_util.h"

#include <cerrno>
#include <sys/stat.h>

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

} // namespace zolib
