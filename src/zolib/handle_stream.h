#pragma once

#include "zolib/base_stream.h"

namespace zolib::stream {

constexpr int kInvalidHandle = -1;

// A stream over a file descriptor it does not own: the destructor leaves it open.
class CHandleStream : public CBaseStream {
public:
    explicit CHandleStream(int fd = kInvalidHandle) : handle(fd) {}

    bool SetSize(int64_t size) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Read(void* buffer, uint64_t count) override;
    int64_t Write(const void* buffer, uint64_t count) override;

    bool IsValid() const { return handle != kInvalidHandle; }

    int handle;
};

} // namespace zolib::stream
