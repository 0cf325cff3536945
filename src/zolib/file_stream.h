#pragma once

#include <string>

#include "zolib/handle_stream.h"

namespace zolib::stream {

// Open-mode bits. Sharing bits have no meaning on POSIX and only imply access.
enum : unsigned {
    kModeRead = 0x0001,
    kModeWrite = 0x0002,
    kModeShareRead = 0x0100,  // read access
    kModeShareWrite = 0x0200, // write access
    kModeShareDelete = 0x0400,
    kModeCreate = 0x1000, // read and write, create or truncate; other bits ignored
};

// Opens an existing file for reading and writing.
constexpr unsigned kOpenExisting = 0x103;
// Creates or truncates a file for writing.
constexpr unsigned kCreateAlways = 0x1002;

// A stream over a file it opened and owns. A failed open leaves an invalid
// handle; every later call then fails and callers test IsValid().
class CFileStream : public CHandleStream {
public:
    CFileStream(const wchar_t* path, unsigned mode);
    CFileStream(const std::wstring& path, unsigned mode) : CFileStream(path.c_str(), mode) {}
    ~CFileStream() override;
    CFileStream(const CFileStream&) = delete;
    CFileStream& operator=(const CFileStream&) = delete;

    // errno of a failed open, 0 otherwise.
    int OpenError() const { return openError_; }

    std::wstring path;

private:
    int openError_ = 0;
};

} // namespace zolib::stream
