#pragma once

// The read-only stream through which every movie reaches the Flash control.
// It presents the movie's bytes as the control expects an in-memory movie:
//
//   offset 0   66 55 66 55   the signature ("fUfU", 0x55665566 little-endian)
//   offset 4   UI32          the movie's length
//   offset 8   the movie
//
// A four-byte read at 0 gives the signature and one at 4 the length; any
// other read copies from that virtual sequence, clamped to its end (S_FALSE
// when nothing is left). The stream owns nothing and counts no references:
// whoever makes it keeps the bytes alive until Load has returned.

#include <cstdint>

#include "platform/com.h"

namespace game {

class FlashMemoryStream : public platform::IStream {
public:
    FlashMemoryStream(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}

    platform::HRESULT Read(void* buffer, platform::ULONG count, platform::ULONG* read) override;
    uint32_t Position() const { return position_; }

    // Every other member answers E_NOTIMPL and changes nothing.
    platform::HRESULT QueryInterface(const char*, void**) override { return platform::E_NOTIMPL; }
    platform::ULONG AddRef() override { return static_cast<platform::ULONG>(platform::E_NOTIMPL); }
    platform::ULONG Release() override { return static_cast<platform::ULONG>(platform::E_NOTIMPL); }
    platform::HRESULT Write(const void*, platform::ULONG, platform::ULONG*) override {
        return platform::E_NOTIMPL;
    }
    platform::HRESULT Seek(int64_t, platform::DWORD, uint64_t*) override {
        return platform::E_NOTIMPL;
    }
    platform::HRESULT SetSize(uint64_t) override { return platform::E_NOTIMPL; }
    platform::HRESULT CopyTo(platform::IStream*, uint64_t, uint64_t*, uint64_t*) override {
        return platform::E_NOTIMPL;
    }
    platform::HRESULT Commit(platform::DWORD) override { return platform::E_NOTIMPL; }
    platform::HRESULT Revert() override { return platform::E_NOTIMPL; }
    platform::HRESULT LockRegion(uint64_t, uint64_t, platform::DWORD) override {
        return platform::E_NOTIMPL;
    }
    platform::HRESULT UnlockRegion(uint64_t, uint64_t, platform::DWORD) override {
        return platform::E_NOTIMPL;
    }
    platform::HRESULT Stat(void*, platform::DWORD) override { return platform::E_NOTIMPL; }
    platform::HRESULT Clone(platform::IStream**) override { return platform::E_NOTIMPL; }

private:
    uint8_t At(uint64_t offset) const;

    const uint8_t* data_;
    uint32_t length_;
    uint32_t position_ = 0;
};

} // namespace game
