/*
 * Opens the file from a wide path converted for the local file system, keeps the descriptor and
 * any errno, and closes it on destruction.
 */
#include "zolib/file_stream.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "zolib/text_convert.h"

namespace zolib::stream {

static int OpenFlags(unsigned mode) {
    if (mode & kModeCreate)
        return O_RDWR | O_CREAT | O_TRUNC;
    // Sharing bits alone grant access, so kOpenExisting (0x103) maps to O_RDWR.
    bool read = mode & (kModeRead | kModeShareRead);
    bool write = mode & (kModeWrite | kModeShareWrite);
    if (read && write)
        return O_RDWR;
    return write ? O_WRONLY : O_RDONLY;
}

CFileStream::CFileStream(const wchar_t* filePath, unsigned mode) : path(filePath ? filePath : L"") {
    std::string local = string::WideToPath(path);
    do {
        // An interrupted open is retried; mode 0644 matters only when the file is created.
        handle = ::open(local.c_str(), OpenFlags(mode) | O_CLOEXEC, 0644);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        openError_ = errno;
        handle = kInvalidHandle;
    }
}

CFileStream::~CFileStream() {
    if (handle != kInvalidHandle)
        ::close(handle);
}

} // namespace zolib::stream
